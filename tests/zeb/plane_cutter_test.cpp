// The plane cutter on the meshes people model: each shape as modelled and
// triangulated, at a small and a map scale, rotated about an oblique axis,
// must become solids that cover it exactly and keep its texture mapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <string>

#include "geom_kit.h"
#include "modelled_shapes.h"
#include "decompose/decompose.h"

namespace {

struct variant {
    const char* name;
    bool triangulate;
    double scale;
    bool rotate;
};

constexpr variant variants[] = {
    {"as_modelled", false, 1, false}, {"small_rotated", false, 0.02, true},    {"map_rotated", false, 64, true},
    {"tri", true, 1, false},          {"tri_small_rotated", true, 0.02, true}, {"tri_map_rotated", true, 64, true},
};

test_mesh_desc make_variant(const test_mesh_desc& d, const variant& v)
{
    test_mesh_desc out = v.triangulate ? triangulated(d) : d;
    return transformed(out, v.scale, {1, 2, 3}, v.rotate ? 0.7 : 0);
}

class Modelled : public ::testing::TestWithParam<named_shape> {};

TEST_P(Modelled, EveryVariantDecomposesExactly)
{
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        test_mesh m = make_test_mesh(make_variant(GetParam().desc, v));
        i32 err = 0;
        zeb_world* w = zeb_decompose(m.get(), &err);
        ASSERT_NE(w, nullptr) << "code " << err;
        EXPECT_TRUE(world_covers_exactly(w, m.get()));
        zeb_free_world(w);
        // The fewest-brushes default takes the same shape, merged.
        zeb_world* fewest = zeb_decompose_ex(m.get(), nullptr, &err);
        ASSERT_NE(fewest, nullptr) << "code " << err;
        EXPECT_TRUE(world_covers_exactly(fewest, m.get()));
        zeb_free_world(fewest);
    }
}

std::vector<std::string> logged;

struct Fallback : ::testing::Test {
    void SetUp() override
    {
        logged.clear();
        zeb_set_log_function([](const char* m) { logged.push_back(m); });
    }
    void TearDown() override { zeb_set_log_function(nullptr); }
};

test_mesh_desc inside_out(test_mesh_desc d)
{
    for (auto& p : d.polys)
        std::reverse(p.begin(), p.end());
    return d;
}

// Where the pull stops on a closed island, one line says so and the plane
// cutter's solids stand in for the island.
TEST_F(Fallback, APullThatStopsOnAClosedIslandHandsItOver)
{
    test_mesh m = make_test_mesh(box_mapped(voxel_picture({{"###", "#.#", "###"}})));
    i32 err = 0;
    zeb_world* w = zeb_decompose(m.get(), &err);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(world_covers_exactly(w, m.get()));
    EXPECT_THAT(logged, ::testing::Contains(::testing::MatchesRegex(
                            "Island 0: the pull stopped with code [12347]; the plane cutter took over\n")));
    zeb_free_world(w);
}

// What the plane cutter cannot take fails as it always did: open and
// non-manifold surfaces, inside-out ones, non-convex and non-planar faces.
TEST_F(Fallback, InputItCannotTakeFailsAsBefore)
{
    const std::pair<test_mesh_desc, zeb_soliderr> cases[] = {
        {open_box_shape(), k_soliderr_non_manifold},          {finned_cube_shape(), k_soliderr_non_manifold},
        {inside_out(cube_shape()), k_soliderr_no_solids},     {inside_out(l_prism_shape()), k_soliderr_bad_result},
        {non_convex_cap_shape(), k_soliderr_non_convex_poly},
    };
    for (const auto& [desc, code] : cases) {
        test_mesh m = make_test_mesh(desc);
        i32 err = 0;
        EXPECT_EQ(zeb_decompose(m.get(), &err), nullptr);
        EXPECT_EQ(err, code);
    }
    test_mesh lifted = lifted_corner_cube(0.003);
    i32 err = 0;
    EXPECT_EQ(zeb_decompose(lifted.get(), &err), nullptr);
    EXPECT_EQ(err, k_soliderr_non_coplanar_vertices);
    for (const std::string& line : logged)
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("plane cutter")));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Modelled, ::testing::ValuesIn(modelled_shapes()),
                         [](const auto& info) { return info.param.name; });

} // namespace
