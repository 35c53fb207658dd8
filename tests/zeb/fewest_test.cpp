// zeb_decompose_ex: the fewest-brushes default on the shapes a designer
// would cut by hand, the merge's refusals, and the options record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "geom_kit.h"
#include "golden/decompose_golden.h"
#include "modelled_shapes.h"
#include "cells/plane_cutter.h"

namespace {

struct Fewest : ::testing::Test {
    void SetUp() override
    {
        zeb_set_log_function([](const char*) {});
    }
    void TearDown() override { zeb_set_log_function(nullptr); }
};

int brushes(const zeb_world* w)
{
    int n = 0;
    for (u32 i = 0; i < w->absolids.count; i++)
        n += !((const zeb_solid*)w->absolids.arr)[i].displacement;
    return n;
}

zeb_decompose_options options_for(i32 method)
{
    zeb_decompose_options o;
    zeb_default_options(&o);
    o.method = method;
    return o;
}

struct count_case {
    const char* name;
    std::function<test_mesh_desc()> make;
    int most; // brushes a designer would make
};

const count_case count_cases[] = {
    {"staircase_4", [] { return staircase_shape(4); }, 5},
    {"staircase_16", [] { return staircase_shape(16); }, 17},
    {"staircase_8_deep", [] { return staircase_shape(8, 3); }, 9},
    // Sixteen pillars on a 7 x 7 slab.
    {"pillars_7", [] { return golden::pillars_on_slab(7); }, 17},
    {"comb_5", [] { return comb_shape(5, 3); }, 6},
    {"comb_12", [] { return comb_shape(12, 6); }, 13},
    {"square_ring",
     [] {
         return voxel_picture({{"###", "#.#", "###"}});
     },
     4},
    {"wall_with_doorway",
     [] {
         return voxel_picture({{"##.##"}, {"##.##"}, {"#####"}, {"#####"}});
     },
     3},
    {"box_as_two_cells", [] { return voxel_picture({{"##"}}); }, 1},
    // Slabs across the stem leave three pieces that no two merge; the stem
    // cut to fit the bar joins it.
    {"tee",
     [] {
         return voxel_picture({{".##", "###", ".##"}});
     },
     2},
    {"loop_cut_cube", [] { return subdivided_box(2); }, 1},
    {"subdivided_cube", [] { return subdivided_box(8); }, 1},
    {"triangulated_cube", [] { return triangulated(cube_shape()); }, 1},
    {"triangulated_subdivided_cube", [] { return triangulated(subdivided_box(4)); }, 1},
    {"triangulated_staircase", [] { return triangulated(staircase_shape(6)); }, 7},
};

class Counts : public Fewest, public ::testing::WithParamInterface<count_case> {};

// Each brush count at most the designer's, every result an exact cover
// with the input's texture mapping, and never more than either method.
TEST_P(Counts, AreAtMostADesignersAndNeverAboveEitherMethod)
{
    test_mesh m = make_test_mesh(box_mapped(GetParam().make()));
    i32 err = 0;
    zeb_world* w = zeb_decompose_ex(m.get(), nullptr, &err);
    ASSERT_NE(w, nullptr) << "code " << err;
    EXPECT_TRUE(world_covers_exactly(w, m.get()));
    EXPECT_LE(brushes(w), GetParam().most);
    EXPECT_GE(zeb_world_unmerged_count(w), brushes(w));
    for (i32 method : {k_method_pull, k_method_planes}) {
        const zeb_decompose_options o = options_for(method);
        zeb_world* other = zeb_decompose_ex(m.get(), &o, &err);
        ASSERT_NE(other, nullptr) << "method " << method << " code " << err;
        EXPECT_TRUE(world_covers_exactly(other, m.get())) << "method " << method;
        EXPECT_LE(brushes(w), brushes(other)) << "method " << method;
        zeb_free_world(other);
    }
    zeb_free_world(w);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Counts, ::testing::ValuesIn(count_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two cells side by side that a merge must keep apart, and the same pair
// that it joins: the refusals are about the faces, not the geometry.
TEST_F(Fewest, MergeKeepsApartWhatWouldShowTwoLooksOnOneFace)
{
    struct refusal {
        const char* name;
        std::function<void(test_mesh_desc&, size_t)> change; // given the second cell's top
        int brushes;
    };
    const refusal cases[] = {
        {"same look", [](test_mesh_desc&, size_t) {}, 1},
        {"another material on the top", [](test_mesh_desc& d, size_t top) { d.material_ids[top] = 1; }, 2},
        {"another mapping on the top",
         [](test_mesh_desc& d, size_t top) {
             for (auto& uv : d.uvs[top])
                 uv[0] += 0.5;
         },
         2},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Two unit boxes, each six quads (bottom, top, sides), meeting at x = 1.
        test_mesh_desc d = box_mapped(box_desc({0, 0, 0}, {1, 1, 1}));
        test_mesh_desc b = box_mapped(box_desc({1, 0, 0}, {2, 1, 1}));
        append_shape(d, b);
        // Stitch the pair into one closed surface: drop the two inner faces.
        test_mesh_desc joined = d;
        joined.polys.clear();
        joined.uvs.clear();
        joined.material_ids.clear();
        size_t top = 0;
        for (size_t p = 0; p < d.polys.size(); p++) {
            bool second_top = true;
            for (int v : d.polys[p])
                second_top &= d.vertices[(size_t)v][2] == 1 && d.vertices[(size_t)v][0] >= 1;
            if (second_top)
                top = joined.polys.size();
            bool inner = true;
            for (int v : d.polys[p])
                inner &= d.vertices[(size_t)v][0] == 1;
            if (inner)
                continue;
            joined.polys.push_back(d.polys[p]);
            joined.uvs.push_back(d.uvs[p]);
            joined.material_ids.push_back(d.material_ids[p]);
        }
        // Shared corners become one vertex each.
        for (std::vector<int>& poly : joined.polys)
            for (int& v : poly)
                for (int u = 0; u < v; u++)
                    if (joined.vertices[(size_t)u] == joined.vertices[(size_t)v]) {
                        v = u;
                        break;
                    }
        c.change(joined, top);
        test_mesh m = make_test_mesh(joined);
        zeb_decompose_options o = options_for(k_method_planes);
        o.merge_faces = 0;
        i32 err = 0;
        zeb_world* w = zeb_decompose_ex(m.get(), &o, &err);
        ASSERT_NE(w, nullptr) << "code " << err;
        EXPECT_TRUE(world_covers_exactly(w, m.get()));
        EXPECT_EQ(brushes(w), c.brushes);
        zeb_free_world(w);
    }
}

// An L of two cells: their union is not convex, so they stay two. Three
// cells whose pair shares only part of a face join once the other pair has
// made that face whole.
TEST_F(Fewest, MergeNeedsAConvexUnionAndAWholeSharedFace)
{
    zeb_abuffer verts{};
    auto box = [&](std::array<double, 3> lo, std::array<double, 3> hi) {
        test_mesh m = make_test_mesh(box_desc(lo, hi));
        zeb_abuffer own{};
        zeb_mesh* mesh = zeb_to_internal_format(m.get(), &own);
        // Over one shared vertex list, as a world's solids are.
        const u32 base = verts.count;
        if (!verts.esize)
            zeb_ab_init(&verts, sizeof(v3f), 64);
        for (u32 v = 0; v < own.count; v++)
            zeb_ab_push(&verts, __zeb_ab_ptr(&own, v));
        for (u32 l = 0; l < mesh->abloops.count; l++)
            mesh->loops[l].index += (i32)base;
        mesh->p_abverts = &verts;
        zeb_ab_free(&own);
        return mesh;
    };
    struct merge_case {
        const char* name;
        std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> boxes;
        size_t cells;
    };
    const merge_case cases[] = {
        {"L of two", {{{0, 0, 0}, {2, 1, 1}}, {{0, 0, 1}, {1, 1, 2}}}, 2},
        {"slab under two halves", {{{0, 0, 0}, {2, 1, 1}}, {{0, 0, 1}, {1, 1, 2}}, {{1, 0, 1}, {2, 1, 2}}}, 1},
        {"row of three", {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}, {{2, 0, 0}, {3, 1, 1}}}, 1},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<zeb_mesh*> meshes;
        for (const auto& [lo, hi] : c.boxes)
            meshes.push_back(box(lo, hi));
        cell_set set;
        zeb_cells_of_solids(meshes.data(), meshes.size(), &set, true);
        zeb_merge_cells(&set);
        EXPECT_EQ(set.cells.size(), c.cells);
        double volume = 0;
        for (const convex_cell& cell : set.cells)
            volume += zeb_cell_volume(cell);
        double expected = 0;
        for (const auto& [lo, hi] : c.boxes)
            expected += (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]);
        EXPECT_NEAR(volume, expected, 1e-12);
        for (zeb_mesh* mesh : meshes)
            zeb_free_mesh(mesh);
    }
    zeb_ab_free(&verts);
}

// Null options are the defaults; a record of an older, smaller size keeps
// the defaults past its end; the pull with nothing merged or repaired is
// exactly zeb_decompose.
TEST_F(Fewest, OptionsRecord)
{
    test_mesh m = make_test_mesh(box_mapped(staircase_shape(5)));
    i32 err = 0;
    zeb_world* plain = zeb_decompose(m.get(), &err);
    ASSERT_NE(plain, nullptr);

    zeb_decompose_options defaults;
    zeb_default_options_sized(&defaults, sizeof defaults);
    EXPECT_EQ(defaults.size, sizeof(zeb_decompose_options));
    EXPECT_EQ(defaults.method, k_method_fewest);
    zeb_world* by_null = zeb_decompose_ex(m.get(), nullptr, &err);
    zeb_world* by_defaults = zeb_decompose_ex(m.get(), &defaults, &err);
    ASSERT_TRUE(by_null && by_defaults);
    EXPECT_EQ(golden::world_digest(by_null), golden::world_digest(by_defaults));

    // A caller that knows only size and method: the merges stay on.
    zeb_decompose_options older = options_for(k_method_pull);
    older.merge_faces = older.merge_solids = 0;
    older.size = offsetof(zeb_decompose_options, merge_faces);
    zeb_world* by_older = zeb_decompose_ex(m.get(), &older, &err);
    const zeb_decompose_options pull = options_for(k_method_pull);
    zeb_world* by_pull = zeb_decompose_ex(m.get(), &pull, &err);
    ASSERT_TRUE(by_older && by_pull);
    EXPECT_EQ(golden::world_digest(by_older), golden::world_digest(by_pull));
    EXPECT_LT(brushes(by_pull), brushes(plain));

    zeb_decompose_options exact = options_for(k_method_pull);
    exact.merge_faces = exact.merge_solids = exact.split_non_convex = exact.split_non_planar = exact.dissolve_straight =
        exact.weld_vertices = exact.flip_inside_out = 0;
    zeb_world* as_plain = zeb_decompose_ex(m.get(), &exact, &err);
    ASSERT_TRUE(as_plain);
    EXPECT_EQ(golden::world_digest(as_plain), golden::world_digest(plain));
    EXPECT_EQ(zeb_world_unmerged_count(plain), brushes(plain));

    // A program built against the first record has only its fields: the
    // plain call writes those and nothing past them.
    zeb_decompose_options first;
    std::memset(&first, 0xA5, sizeof first);
    zeb_default_options(&first);
    EXPECT_EQ(first.size, offsetof(zeb_decompose_options, split_touching));
    EXPECT_EQ(first.flip_inside_out, 1);
    const unsigned char* past = (const unsigned char*)&first + first.size;
    EXPECT_TRUE(std::all_of(past, (const unsigned char*)(&first + 1), [](unsigned char b) { return b == 0xA5; }));

    // A method the library does not know is the default one.
    zeb_decompose_options unknown = defaults;
    unknown.method = 99;
    zeb_world* by_unknown = zeb_decompose_ex(m.get(), &unknown, &err);
    ASSERT_TRUE(by_unknown);
    EXPECT_EQ(golden::world_digest(by_unknown), golden::world_digest(by_defaults));

    for (zeb_world* w : {plain, by_null, by_defaults, by_older, by_pull, as_plain, by_unknown})
        zeb_free_world(w);
}

} // namespace
