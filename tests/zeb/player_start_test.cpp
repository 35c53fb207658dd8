// zeb_player_start: inside the largest space the brushes enclose, on its
// floor; in front of geometry that encloses nothing; at the offset without
// geometry; and the arguments it refuses.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shapes.h"
#include "zeb.h"

namespace {

// Cuts simple boxes and a displacement patch into worlds, hands arrays of them to zeb_player_start
// and checks both the position it writes and the code it returns. The codes tell the cases apart:
// 1 for a spot in an enclosed space, 0 for one in front of the geometry, -1 when there is no
// geometry and -2 for refused arguments. Expected positions are the offset plus the scale times
// the model position, with the clearances of 16 and 64 added unscaled. The worlds are owned by
// wrappers that must outlive the raw pointer arrays made from them.
struct world_ptr {
    zeb_world* world = nullptr;
    explicit world_ptr(const test_mesh_desc& d)
    {
        test_mesh m = make_test_mesh(d);
        i32 err = 0;
        world = zeb_decompose_ex(m.get(), nullptr, &err);
        EXPECT_NE(world, nullptr) << err << " " << zeb_last_error();
    }
    ~world_ptr() { zeb_free_world(world); }
    // Each wrapper frees its world, so a copy would free the same world twice. Declaring these
    // also rules out an implicit move, which is why room_and_block keeps its wrappers behind
    // unique_ptr.
    world_ptr(const world_ptr&) = delete;
    world_ptr& operator=(const world_ptr&) = delete;
};

// A closed room of six walls one unit thick, 10 units across, with its floor
// at z = 1, and beside it a block that must not draw the player out; one
// world each, as a host cuts its objects.
std::vector<std::unique_ptr<world_ptr>> room_and_block()
{
    // In order: floor, ceiling, the two x walls, the two y walls, then the block. The y walls run
    // from x = 1 to 9, between the x walls, so the boxes touch without overlapping and leave a
    // hollow from 1 to 9 on each axis. The ceiling must stay at index 1, where the test below
    // removes it.
    const std::array<std::pair<vec3, vec3>, 7> boxes = {{{{0, 0, 0}, {10, 10, 1}},
                                                         {{0, 0, 9}, {10, 10, 10}},
                                                         {{0, 0, 1}, {1, 10, 9}},
                                                         {{9, 0, 1}, {10, 10, 9}},
                                                         {{1, 0, 1}, {9, 1, 9}},
                                                         {{1, 9, 1}, {9, 10, 9}},
                                                         {{20, 0, -5}, {30, 10, 0}}}};
    std::vector<std::unique_ptr<world_ptr>> worlds;
    for (const auto& [lo, hi] : boxes)
        worlds.push_back(std::make_unique<world_ptr>(box_desc(lo, hi)));
    return worlds;
}

TEST(PlayerStart, stands_on_the_floor_of_the_enclosed_room)
{
    const auto room = room_and_block();
    std::vector<zeb_world*> worlds;
    for (const auto& w : room)
        worlds.push_back(w->world);
    const double offset[3] = {100, -50, 8};
    double at[3] = {};
    EXPECT_EQ(zeb_player_start(worlds.data(), (i32)worlds.size(), 32, offset, at), 1);
    EXPECT_STREQ(zeb_last_error(), "");
    // The x and y tests accept any spot between the inner wall faces, here x from 132 to 388. The
    // height is exact: 8 + 32 + 16 = 56, which is 16 above the floor.
    EXPECT_GT(at[0], 100 + 32 * 1);
    EXPECT_LT(at[0], 100 + 32 * 9);
    EXPECT_GT(at[1], -50 + 32 * 1);
    EXPECT_LT(at[1], -50 + 32 * 9);
    EXPECT_DOUBLE_EQ(at[2], 8 + 32 * 1 + 16);
    // Without its ceiling the room encloses nothing.
    worlds.erase(worlds.begin() + 1);
    // The erase dropped just the pointer; room still owns the ceiling's world and frees it.
    EXPECT_EQ(zeb_player_start(worlds.data(), (i32)worlds.size(), 32, offset, at), 0);
}

// Nothing enclosed: 64 units before the low y side, over the middle of the
// x extent, 16 above the lowest corner, displacements counted in the box.
TEST(PlayerStart, stands_in_front_of_geometry_that_encloses_nothing)
{
    world_ptr block(box_desc({0, 0, 0}, {4, 2, 1}));
    test_mesh_desc patch = translated(displacement_patch_shape(4), {0, -10, -3});
    world_ptr ground(patch);
    const double offset[3] = {10, 20, 30};
    double at[3] = {};
    EXPECT_EQ(zeb_player_start(&block.world, 1, 2, offset, at), 0);
    // At scale 2 the block spans 8 units in x, so its middle is 10 + 4 = 14; y is 20 - 64 = -44
    // and z is 30 + 16 = 46.
    EXPECT_EQ((std::array<double, 3>{at[0], at[1], at[2]}), (std::array<double, 3>{10 + 4, 20 - 64, 30 + 16}));
    zeb_world* both[2] = {block.world, ground.world};
    EXPECT_EQ(zeb_player_start(both, 2, 2, offset, at), 0);
    EXPECT_DOUBLE_EQ(at[1], 20 + 2 * -10 - 64);
    // The block alone would give 46. A height below 41 shows that the lower displacement was
    // counted too.
    EXPECT_LT(at[2], 30 + 2 * -3 + 16 + 1);
}

TEST(PlayerStart, without_geometry_stands_at_the_offset)
{
    const double offset[3] = {1, 2, 3};
    double at[3] = {};
    EXPECT_EQ(zeb_player_start(nullptr, 0, 1, offset, at), -1);
    EXPECT_EQ((std::array<double, 3>{at[0], at[1], at[2]}), (std::array<double, 3>{1, 2, 19}));
    // This world is a zeroed local and was not made by the cutter, so it is not passed to
    // zeb_free_world. It shows that a world without content counts as no geometry, and the null
    // offset below acts as zero.
    zeb_world empty{};
    zeb_world* worlds[1] = {&empty};
    EXPECT_EQ(zeb_player_start(worlds, 1, 1, nullptr, at), -1);
    EXPECT_EQ((std::array<double, 3>{at[0], at[1], at[2]}), (std::array<double, 3>{0, 0, 16}));
}

TEST(PlayerStart, refuses_arguments_it_cannot_use)
{
    world_ptr block(box_desc({0, 0, 0}, {1, 1, 1}));
    // The count decides whether the null entry is seen: rows that pass 1 stop at the block, and
    // the row that passes 2 reaches it.
    zeb_world* worlds[2] = {block.world, nullptr};
    double at[3] = {7, 7, 7};
    struct row {
        const char* name;
        zeb_world* const* worlds;
        i32 count;
        double scale;
        std::array<double, 3> offset;
        double* out;
        const char* reason;
    };
    const row rows[] = {
        {"no out", worlds, 1, 1, {0, 0, 0}, nullptr, "zeb_player_start: no out array was given"},
        {"negative count", worlds, -1, 1, {0, 0, 0}, at, "zeb_player_start: -1 worlds were given"},
        {"no array", nullptr, 1, 1, {0, 0, 0}, at, "zeb_player_start: 1 worlds were given without the array of them"},
        {"a null world", worlds, 2, 1, {0, 0, 0}, at, "zeb_player_start: world 1 of 2 is null"},
        {"zero scale", worlds, 1, 0, {0, 0, 0}, at, "zeb_player_start: the scale 0 is not a positive finite number"},
        {"infinite scale",
         worlds,
         1,
         INFINITY,
         {0, 0, 0},
         at,
         "zeb_player_start: the scale inf is not a positive finite number"},
        {"nan offset", worlds, 1, 1, {0, NAN, 0}, at, "zeb_player_start: the offset (0, nan, 0) is not finite"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zeb_player_start(r.worlds, r.count, r.scale, r.offset.data(), r.out), -2);
        EXPECT_STREQ(zeb_last_error(), r.reason);
        // A refused call must leave the output as it was. In the row without an out array this
        // holds anyway, as at is not passed.
        EXPECT_EQ((std::array<double, 3>{at[0], at[1], at[2]}), (std::array<double, 3>{7, 7, 7}));
    }
}

} // namespace
