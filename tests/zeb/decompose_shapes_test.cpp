// Breadth tests of zeb_decompose over whole shapes: every result is checked
// for closed, convex, planar solids that fill the input's volume, and every
// rejection for its code, its log lines and its debug drawing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "geom_kit.h"
#include "shapes.h"
#include "core/internal.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// A line passed to the debug callback, copied by value because the callback only gets pointers.
// Keeping the colour as an array lets one == compare all four components.
struct drawn_line {
    std::array<double, 3> p0, p1;
    std::array<double, 4> colour;
};

// Globals, because the library's log and line callbacks are plain functions with no argument
// through which a fixture could be passed. SetUp clears both, so a test sees only its own output.
std::vector<std::string> logged;
std::vector<drawn_line> lines;

void capture_log(const char* message) { logged.push_back(message); }

void capture_line(double* p0, double* p1, double* colour)
{
    lines.push_back({{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {colour[0], colour[1], colour[2], colour[3]}});
}

// The comparison is exact, with no tolerance: a line counts as drawn in a colour only if all four
// components equal that colour's constant.
bool drawn_in(const drawn_line& l, const double* colour)
{
    return l.colour == std::array<double, 4>{colour[0], colour[1], colour[2], colour[3]};
}

int lines_in(const double* colour)
{
    int n = 0;
    for (const drawn_line& l : lines)
        n += drawn_in(l, colour);
    return n;
}

// Written by the library only on failure.
constexpr i32 untouched = -77;

// The trailing newline belongs to the expected text, since logged messages are compared as whole
// strings.
const char* const non_manifold_message =
    "non-manifold edges are in the mesh: implicit internal geometry does not have full support\n";

// Owns the world of the latest decompose call, so a test may call decompose several times and
// never frees a world itself. Solids and pointers taken from an earlier result are dead after the
// next call.
struct DecomposeShapes : ::testing::Test {
    zeb_world* world = nullptr;
    i32 err = untouched;

    void SetUp() override
    {
        logged.clear();
        lines.clear();
        zeb_set_log_function(capture_log);
        zeb_set_line_function(capture_line);
    }
    // The callbacks are process-wide state, so they are unhooked here to keep later tests from
    // writing into these vectors.
    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        zeb_set_line_function(nullptr);
        zeb_free_world(world);
    }
    zeb_world* decompose(test_mesh& m)
    {
        // On a test's first call world is still null, so the fixture relies on zeb_free_world
        // accepting null, as TearDown does after a failed decomposition.
        zeb_free_world(world);
        // Reset before each call, so that a value left by an earlier failure cannot pass for one
        // written by this call.
        err = untouched;
        world = zeb_decompose(m.get(), &err);
        return world;
    }
    // Gives 0 for a failed decomposition, so count checks fail normally instead of reading through
    // a null world.
    int solid_count() const { return world ? (int)world->absolids.count : 0; }
    // Checks neither world nor the index: assert on decompose and solid_count first.
    const zeb_solid& solid(int i) const { return ((const zeb_solid*)world->absolids.arr)[i]; }
};

// One row of the success table. The name becomes part of the gtest test name, so it must be unique
// and hold only letters, digits and underscores. The shape is a function, so it is built when its
// test runs and not during static initialisation.
struct success_case {
    const char* name;
    std::function<test_mesh_desc()> make;
    int solids; // 0: any number
};

struct SuccessShapes : DecomposeShapes, ::testing::WithParamInterface<success_case> {};

TEST_P(SuccessShapes, GiveClosedConvexSolidsOfTheInputsVolume)
{
    test_mesh m = make_test_mesh(GetParam().make());
    // Vector members are copied deeply, so this snapshot stays as it was even if the library wrote
    // to the records of m.
    const test_mesh before = m;
    ASSERT_NE(decompose(m), nullptr) << "error " << err;
    EXPECT_EQ(err, untouched);
    // Only error lines are ruled out. Other messages may appear on success, such as the one for a
    // cap of length 2 that is skipped between neighbouring splits.
    EXPECT_THAT(logged, Not(Contains(HasSubstr("Error"))));
    EXPECT_TRUE(world_is_valid(world, static_mesh_volume(m.get())));
    if (GetParam().solids) {
        EXPECT_EQ(solid_count(), GetParam().solids);
    }

    // The host's records are only read.
    EXPECT_EQ(0, memcmp(m.vertices.data(), before.vertices.data(), m.vertices.size() * sizeof(m.vertices[0])));
    EXPECT_EQ(0, memcmp(m.edges.data(), before.edges.data(), m.edges.size() * sizeof(zeb_edge)));
    EXPECT_EQ(0, memcmp(m.loops.data(), before.loops.data(), m.loops.size() * sizeof(zeb_static_loop)));
    EXPECT_EQ(0, memcmp(m.polys.data(), before.polys.data(), m.polys.size() * sizeof(zeb_polygon)));
}

// Shapes that take arguments are wrapped in lambdas, because make is called with none. A new row
// is also picked up by AllShapesInOneMesh, which places the rows side by side.
const success_case success_cases[] = {
    {"cube", [] { return cube_shape(); }, 1},
    {"two_cubes", two_cubes_shape, 2},
    {"hexagon_prism", hexagon_prism_shape, 1},
    {"v_groove_box", v_groove_box_shape, 2},
    {"l_prism", l_prism_shape, 3},
    {"corner_block", corner_block_shape, 8},
    {"staircase_4", [] { return staircase_shape(4); }, 0},
    {"staircase_3_deep", [] { return staircase_shape(3, 2); }, 0},
    {"u_prism", u_prism_shape, 0},
    {"t_prism", t_prism_shape, 0},
    {"plus_prism", plus_prism_shape, 0},
    {"comb", [] { return comb_shape(3, 2.5); }, 0},
    {"stretched_l",
     [] {
         // Fills three of the four cells and leaves (1, 1, 0) empty, which makes an L. Its cells
         // have unequal sides, yet one solid per filled cell is still expected.
         voxel_grid g(2, 2, 1);
         g.set(0, 0, 0);
         g.set(1, 0, 0);
         g.set(0, 1, 0);
         return voxel_shape(g, {1.5, 0.75, 2});
     },
     3},
    {"voxel_blob", [] { return voxel_shape(random_voxel_blob(6, 12, 7)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Shapes, SuccessShapes, ::testing::ValuesIn(success_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every shape above side by side in one mesh: islands of many kinds, their
// cuts appending to one shared vertex list.
TEST_F(DecomposeShapes, AllShapesInOneMesh)
{
    test_mesh_desc all;
    double x = 0;
    // Shapes start 10 apart along x: the first at 0, the second at 10, the fourteenth at 130. A
    // new table row must stay narrower than that, or it can run into its neighbour and stop being
    // an island of its own.
    for (const success_case& c : success_cases) {
        append_shape(all, translated(c.make(), {x, 0, 0}));
        x += 10;
    }
    test_mesh m = make_test_mesh(all);
    ASSERT_NE(decompose(m), nullptr) << "error " << err;
    EXPECT_TRUE(world_is_valid(world, static_mesh_volume(m.get())));
}

TEST_F(DecomposeShapes, CubeIsOneUntouchedSolid)
{
    test_mesh m = make_test_mesh(cube_shape());
    ASSERT_NE(decompose(m), nullptr);
    ASSERT_EQ(solid_count(), 1);
    EXPECT_EQ(solid(0).displacement, 0);
    EXPECT_EQ(solid(0).invalid, 0);
    EXPECT_THAT(solid_keys(world), ElementsAre(box_key({0, 0, 0}, {1, 1, 1})));
    // Six polygons means no cap was added and no face was split.
    EXPECT_EQ(solid(0).pmesh->abpolys.count, 6u);
}

TEST_F(DecomposeShapes, IslandHoldingPolygonZeroComesFirst)
{
    const std::string near = box_key({0, 0, 0}, {1, 1, 1}), far = box_key({3, 0, 0}, {4, 1, 1});
    test_mesh a = make_test_mesh(two_cubes_shape());
    ASSERT_NE(decompose(a), nullptr);
    EXPECT_THAT(solid_keys(world), ElementsAre(near, far));

    // The same two cubes with the far one added first, so polygon 0 now belongs to it. The solids
    // must swap too, which shows that their order follows the polygon list and not the position in
    // space.
    test_mesh_desc swapped = cube_shape({3, 0, 0});
    append_shape(swapped, cube_shape());
    test_mesh b = make_test_mesh(swapped);
    ASSERT_NE(decompose(b), nullptr);
    EXPECT_THAT(solid_keys(world), ElementsAre(far, near));
}

TEST_F(DecomposeShapes, LPrismGivesItsThreeUnitCubes)
{
    test_mesh m = make_test_mesh(l_prism_shape());
    // Three cubes have 18 faces, and the two shared walls hide two each, which leaves 14. The
    // input is thus already divided into unit squares.
    ASSERT_EQ(m.polys.size(), 14u);
    ASSERT_NE(decompose(m), nullptr);
    EXPECT_THAT(solid_keys(world), UnorderedElementsAre(box_key({0, 0, 0}, {1, 1, 1}), box_key({1, 0, 0}, {2, 1, 1}),
                                                        box_key({0, 1, 0}, {1, 2, 1})));
}

TEST_F(DecomposeShapes, VGrooveBoxSplitsAtTheValley)
{
    test_mesh m = make_test_mesh(v_groove_box_shape());
    ASSERT_NE(decompose(m), nullptr);
    // Each half keeps the two valley points (1, 0, 1) and (1, 1, 1) and rises to 1.5 at its outer
    // side. Both keys list them because the cut runs straight down from the valley edge.
    const std::string left =
        points_key({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1.5}, {0, 1, 1.5}, {1, 0, 1}, {1, 1, 1}});
    const std::string right =
        points_key({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 1.5}, {2, 1, 1.5}, {1, 0, 1}, {1, 1, 1}});
    EXPECT_THAT(solid_keys(world), UnorderedElementsAre(left, right));
    for (int i = 0; i < solid_count(); i++)
        EXPECT_EQ(solid(i).pmesh->abpolys.count, 6u) << "solid " << i;
}

// The block's first cut takes three faces meeting at one of its corners; only
// an implicit vertex at the far corner of that unit cube can close them.
TEST_F(DecomposeShapes, CornerBlockCutsUnitCubesClosedByImplicitVertices)
{
    test_mesh m = make_test_mesh(corner_block_shape());
    // The 2 x 2 x 2 block shows four unit squares on each of its six sides, 24 in all.
    ASSERT_EQ(m.polys.size(), 24u);
    ASSERT_NE(decompose(m), nullptr);
    ASSERT_TRUE(world_is_valid(world, 8));
    // The surface has no vertex at the block's centre, where all eight unit cubes meet, so a
    // correct cut has to add to the vertex list.
    EXPECT_GT(world->abverts.count, m.vertices.size());
    std::vector<std::string> corner_cubes;
    for (int i = 0; i < 8; i++) {
        // The bits of i pick the cell: i = 5 gives x = 1, y = 0, z = 1, the cube from (1, 0, 1) to
        // (2, 1, 2).
        const double x = i & 1, y = (i >> 1) & 1, z = i >> 2;
        corner_cubes.push_back(box_key({x, y, z}, {x + 1, y + 1, z + 1}));
    }
    ASSERT_GE(solid_count(), 2);
    // Solid 0 is what remains of the island after cutting, and pulled solids are appended behind
    // it, so solid 1 is the first one cut. Which of the eight corners it takes is left open.
    EXPECT_THAT(corner_cubes, Contains(solid_key(world, 1))) << "first cut";
}

TEST_F(DecomposeShapes, DisplacementIslandIsKeptWhole)
{
    // The patch goes in first, so polygon 0 is part of it and its island becomes solid 0. Its
    // vertices also keep the indices they have in d, which the corner comparison below depends on.
    test_mesh_desc d = translated(displacement_patch_shape(4), {0, 0, 5});
    append_shape(d, l_prism_shape());
    test_mesh m = make_test_mesh(d);
    ASSERT_NE(decompose(m), nullptr) << "error " << err;
    EXPECT_THAT(logged, Not(Contains(HasSubstr("Error"))));
    ASSERT_GE(solid_count(), 2);

    // Its quads, neither planar nor cut, are the input's (in island order),
    // and the L beside it is decomposed.
    const zeb_solid& patch = solid(0);
    EXPECT_EQ(patch.displacement, 1);
    EXPECT_EQ(patch.invalid, 0);
    const zeb_polygon* polys = (const zeb_polygon*)patch.pmesh->abpolys.arr;
    const zeb_loop* loops = (const zeb_loop*)patch.pmesh->abloops.arr;
    std::vector<std::vector<int>> kept;
    for (u32 p = 0; p < patch.pmesh->abpolys.count; p++) {
        kept.emplace_back();
        for (int k = 0; k < polys[p].loop_total; k++)
            kept.back().push_back(loops[polys[p].loop_start + k].index);
    }
    // The patch is 4 x 4 quads, the first 16 polygons of d. The quads may come in any order, but
    // the corners within each must match in sequence.
    EXPECT_THAT(kept, UnorderedElementsAreArray(std::vector(d.polys.begin(), d.polys.begin() + 16)));
    for (int i = 1; i < solid_count(); i++)
        EXPECT_EQ(solid(i).displacement, 0);
    // The expected volume of 3 is that of the L alone; the patch adds nothing to it.
    EXPECT_TRUE(world_is_valid(world, 3));
    EXPECT_EQ(solid_count(), 4);
}

// Forms a pair with the corner_off_plane failure: a lift of 0.002 must pass and 0.003 must be
// rejected, so the two fix the planarity tolerance from both sides.
TEST_F(DecomposeShapes, CornerOffPlaneWithinToleranceIsAccepted)
{
    test_mesh m = lifted_corner_cube(0.002);
    ASSERT_NE(decompose(m), nullptr) << "error " << err;
    ASSERT_EQ(solid_count(), 1);
    EXPECT_TRUE(solid_is_closed(world, 0));
    EXPECT_TRUE(solid_is_planar(world, 0));
    EXPECT_EQ(lines.size(), 0u);
}

// One row of the failure table. Here make returns a finished mesh and not a description, because
// some rows adjust the mesh's records after it is built. The log must match completely and in
// order.
struct failure_case {
    const char* name;
    std::function<test_mesh()> make;
    zeb_soliderr code;
    std::vector<std::string> log;
    int red_lines;   // -1: at least one
    int other_lines; // -1: not checked
};

struct FailureShapes : DecomposeShapes, ::testing::WithParamInterface<failure_case> {};

TEST_P(FailureShapes, AreRejectedWithCodeMessagesAndDrawing)
{
    const failure_case& c = GetParam();
    test_mesh m = c.make();
    EXPECT_EQ(decompose(m), nullptr);
    EXPECT_EQ(err, c.code);
    EXPECT_THAT(logged, ElementsAreArray(c.log));
    if (c.red_lines < 0) {
        EXPECT_GT(lines_in(colour_error), 0);
    } else {
        EXPECT_EQ(lines_in(colour_error), c.red_lines);
    }
    if (c.other_lines >= 0) {
        // The size is cast to int first so that the subtraction is signed, like the expected
        // count.
        EXPECT_EQ((int)lines.size() - lines_in(colour_error), c.other_lines);
    }
}

test_mesh make(test_mesh_desc d) { return make_test_mesh(d); }

// A failing corner draws its two sides, a 12-line box and a line to the
// centre; an off-plane corner its projection and a box, and then its polygon
// as four 3-line arrows and a normal line.
constexpr int corner_drawing = 15;
// 26 lines, and only for a polygon of four corners: each corner adds a 3-line arrow, so a triangle
// would give 1 + 12 + 9 + 1 = 23.
constexpr int off_plane_drawing = 1 + 12 + 4 * 3 + 1;

// The open box has five quads, hence 20 corner edges, plus its four rim edges in red. Two failing
// corners give 2 * 15 = 30 red lines, and the combined row gives 30 + 26 = 56.
const failure_case failure_cases[] = {
    // Every corner's edge drawn, the four open ones again in red.
    {"open_box",
     [] { return make(open_box_shape()); },
     k_soliderr_non_manifold,
     {non_manifold_message, "Error 1\n"},
     4,
     20},
    // An edge with a third user is reported like an open one.
    {"finned_cube",
     [] { return make(finned_cube_shape()); },
     k_soliderr_non_manifold,
     {non_manifold_message, "Error 1\n"},
     -1,
     -1},
    {"non_convex_caps",
     [] { return make(non_convex_cap_shape()); },
     k_soliderr_non_convex_poly,
     {"Error 6\n"},
     2 * corner_drawing,
     0},
    {"collinear_corners",
     [] { return make(collinear_corner_shape()); },
     k_soliderr_non_convex_poly,
     {"Error 6\n"},
     2 * corner_drawing,
     0},
    {"corner_off_plane",
     [] { return lifted_corner_cube(0.003); },
     k_soliderr_non_coplanar_vertices,
     {"Error 5\n"},
     off_plane_drawing,
     0},
    // Classification runs over every island; the last code found is reported.
    {"non_convex_then_off_plane",
     [] {
         test_mesh_desc d = non_convex_cap_shape();
         // Must be read before the append: the count so far is the index that the lifted cube's
         // first polygon, its top, will get.
         const int lifted_top = (int)d.polys.size();
         append_shape(d, translated(lifted_corner_cube_desc(0.003), {5, 0, 0}));
         test_mesh m = make_test_mesh(d);
         // Gives the top the plane z = 1 through its middle, which the shift by 5 moved to x =
         // 5.5. The lifted corner at z = 1.003 is then exactly the intended 0.003 off the plane.
         set_plane(m, lifted_top, {0, 0, 1}, {5.5, 0.5, 1});
         return m;
     },
     k_soliderr_non_coplanar_vertices,
     {"Error 5\n"},
     2 * corner_drawing + off_plane_drawing,
     0},
};

INSTANTIATE_TEST_SUITE_P(Shapes, FailureShapes, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecomposeShapes, OpenBoxDrawsEveryCornersEdge)
{
    test_mesh m = make_test_mesh(open_box_shape());
    EXPECT_EQ(decompose(m), nullptr);
    // Counts one line per polygon corner, so an edge shared by two faces is drawn twice and a rim
    // edge once.
    EXPECT_EQ(lines_in(colours_random[1]), 20);
    // The red overdraw runs along the rim at z = 1.
    for (const drawn_line& l : lines)
        if (drawn_in(l, colour_error)) {
            EXPECT_EQ(l.p0[2], 1);
            EXPECT_EQ(l.p1[2], 1);
        }
}

TEST_F(DecomposeShapes, OffPlaneCornerIsProjectedOntoItsPlane)
{
    test_mesh m = lifted_corner_cube(0.003);
    EXPECT_EQ(decompose(m), nullptr);
    // Stops the test before lines[0] is read from an empty vector.
    ASSERT_FALSE(lines.empty());
    // The projection is the first line drawn. It runs from the foot on the plane, z = 1, up to the
    // real corner, z = 1.003.
    EXPECT_NEAR(lines[0].p0[2], 1, 1e-12);
    EXPECT_NEAR(lines[0].p1[2], 1.003, 1e-12);
    EXPECT_DOUBLE_EQ(lines[0].p1[0], 1);
    EXPECT_DOUBLE_EQ(lines[0].p1[1], 1);
}

// The code reported is the last kind of fault found; its reason and place are
// that kind's too, not those of the first red line drawn.
TEST_F(DecomposeShapes, TheReasonAndPlaceGoWithTheCodeReported)
{
    test_mesh_desc d = non_convex_cap_shape();
    const int lifted_top = (int)d.polys.size();
    // The lifted corner (1, 1, 1.003) moves to (6, 1, 1.003), well away from the non-convex caps,
    // so the reported place tells the two faults apart.
    append_shape(d, translated(lifted_corner_cube_desc(0.003), {5, 0, 0}));
    test_mesh m = make_test_mesh(d);
    set_plane(m, lifted_top, {0, 0, 1}, {5.5, 0.5, 1});
    EXPECT_EQ(decompose(m), nullptr);
    EXPECT_THAT(zeb_last_error(), HasSubstr("a polygon is not planar: its corner at (6, 1, 1.003)"));
    double place[3];
    ASSERT_EQ(zeb_last_error_point(place), 1);
    // x and y are whole numbers that a double holds exactly, so they are compared exactly; 1.003
    // has no exact form and needs a tolerance.
    EXPECT_EQ(place[0], 6);
    EXPECT_EQ(place[1], 1);
    EXPECT_NEAR(place[2], 1.003, 1e-12);
}

TEST_F(DecomposeShapes, NullErrorPointerOnFailure)
{
    test_mesh m = make_test_mesh(non_convex_cap_shape());
    // Calls the library directly because the fixture's decompose always passes an error pointer.
    // The code must still reach the log when there is nowhere to store it.
    EXPECT_EQ(zeb_decompose(m.get(), nullptr), nullptr);
    EXPECT_THAT(logged, ElementsAre("Error 6\n"));
}

} // namespace
