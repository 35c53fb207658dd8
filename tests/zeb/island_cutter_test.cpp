// The island cutter keeps its state across extraction steps; every row here
// must equal the row of the same mesh cut with a full recomputation at every
// step: same solids, polygons, corners, vertices, map text and log and debug
// lines, whether the decomposition succeeds or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "golden/decompose_golden.h"
#include "decompose/decompose.h"

namespace {

// Both paths end where the pull ends, so that its failures are compared too.
zeb_world* kept_state(zeb_static_mesh* src, i32* err) { return zeb_decompose_with(src, err, 1, 0); }
zeb_world* full_steps(zeb_static_mesh* src, i32* err) { return zeb_decompose_with(src, err, 0, 0); }

// Compares both paths on mesh and returns the row of the kept state.
golden::row expect_same(const std::string& name, test_mesh& mesh)
{
    const golden::row kept = golden::compute(name, mesh, kept_state);
    const golden::row full = golden::compute(name, mesh, full_steps);
    EXPECT_EQ(golden::format(kept), golden::format(full));
    return kept;
}

golden::row expect_same(const std::string& name, const test_mesh_desc& desc)
{
    test_mesh mesh = make_test_mesh(desc);
    return expect_same(name, mesh);
}

// Sets sharp on each host edge with probability one in every.
void mark_sharp(test_mesh& m, uint32_t seed, unsigned every)
{
    std::mt19937 rng(seed);
    for (zeb_edge& e : m.edges)
        e.sharp = rng() % every == 0;
}

// Renumbers the host edges by perm (new index of old edge e is perm[e]).
void renumber_edges(test_mesh& m, const std::vector<int>& perm)
{
    std::vector<zeb_edge> edges(m.edges.size());
    for (size_t e = 0; e < m.edges.size(); e++)
        edges[(size_t)perm[e]] = m.edges[e];
    m.edges = edges;
    for (zeb_static_loop& lp : m.loops)
        lp.edge_index = perm[(size_t)lp.edge_index];
}

// Puts an edge record no polygon uses at index at.
void insert_unused_edge(test_mesh& m, size_t at, zeb_edge extra)
{
    m.edges.insert(m.edges.begin() + (long)at, extra);
    for (zeb_static_loop& lp : m.loops)
        if ((size_t)lp.edge_index >= at)
            lp.edge_index++;
}

test_mesh_desc apart(test_mesh_desc d, double x) { return translated(std::move(d), {x, 0, 0}); }

// Blob of about cells cells in the smallest grid that holds eight times as many.
test_mesh_desc blob(int cells, uint32_t seed, vec3 cell = {1, 1, 1})
{
    int size = 4;
    while (size * size * size < 8 * cells)
        size++;
    return voxel_shape(random_voxel_blob(size, cells, seed), cell);
}

TEST(IslandCutter, TestShapesAndSmallFamiliesMatchFullSteps)
{
    for (const golden::mesh_case& c : golden::test_cases())
        expect_same(c.name, c.make());
    for (int steps = 2; steps <= 10; steps++)
        for (int depth = 1; depth <= 3; depth++)
            expect_same("staircase_" + std::to_string(steps) + "_" + std::to_string(depth),
                        staircase_shape(steps, depth));
    for (int size = 3; size <= 13; size++)
        expect_same("pillars_" + std::to_string(size), golden::pillars_on_slab(size));
    for (int teeth = 1; teeth <= 12; teeth++)
        for (double length : {1.0, 2.5, 6.0})
            expect_same("comb_" + std::to_string(teeth) + "_" + std::to_string(length),
                        comb_shape(teeth, length, teeth % 2 ? 1.0 : 3.0));
    expect_same("l_prism_far", translated(l_prism_shape(), {1e4, -2e4, 3e3}));
    expect_same("u_prism_far", translated(u_prism_shape(), {-512.25, 64.5, 0.125}));
}

// Blobs reach every ending of the cutter: clean cuts, hand-overs to the full
// step, and failures (non-manifold meshes, bad results) after some pulls.
TEST(IslandCutter, RandomBlobsMatchFullSteps)
{
    std::set<int> codes;
    struct blob_size {
        int cells;
        uint32_t seeds;
    };
    for (const blob_size& b : {blob_size{8, 30}, {16, 30}, {30, 30}, {60, 24}, {120, 10}, {250, 3}})
        for (uint32_t seed = 1; seed <= b.seeds; seed++)
            codes.insert(
                expect_same("blob_" + std::to_string(b.cells) + "_" + std::to_string(seed), blob(b.cells, 7000u + seed))
                    .code);
    // Cells that are not cubes move every reflex and overlap test off the unit grid.
    for (uint32_t seed = 1; seed <= 12; seed++)
        codes.insert(expect_same("scaled_blob_" + std::to_string(seed), blob(40, 9000u + seed, {1.5, 0.5, 2.25})).code);
    EXPECT_TRUE(codes.count(0)) << "no blob decomposed";
    EXPECT_GT(codes.size(), 1u) << "no blob ended in a failure code";
}

// The host's edge list need not be the one the library's cleaning would
// build: other numbering, i0 > i1, records no polygon uses.
TEST(IslandCutter, HostEdgeListsInAnyFormMatchFullSteps)
{
    const std::vector<golden::mesh_case> shapes = {
        {"l_prism", l_prism_shape},
        {"t_prism", t_prism_shape},
        {"staircase_4_3", [] { return staircase_shape(4, 3); }},
        {"blob_40", [] { return blob(40, 41); }},
        {"blob_90", [] { return blob(90, 42); }},
    };
    struct edit {
        const char* name;
        std::function<void(test_mesh&, std::mt19937&)> apply;
    };
    const std::vector<edit> edits = {
        {"shuffled",
         [](test_mesh& m, std::mt19937& rng) {
             std::vector<int> perm(m.edges.size());
             std::iota(perm.begin(), perm.end(), 0);
             std::shuffle(perm.begin(), perm.end(), rng);
             renumber_edges(m, perm);
         }},
        {"reversed_list",
         [](test_mesh& m, std::mt19937&) {
             std::vector<int> perm(m.edges.size());
             for (size_t e = 0; e < perm.size(); e++)
                 perm[e] = (int)(perm.size() - 1 - e);
             renumber_edges(m, perm);
         }},
        {"swapped_ends",
         [](test_mesh& m, std::mt19937& rng) {
             for (zeb_edge& e : m.edges)
                 if (rng() % 2)
                     std::swap(e.i0, e.i1);
         }},
        {"unused_first",
         [](test_mesh& m, std::mt19937&) {
             insert_unused_edge(m, 0, {0, 1, 0, 1});
         }},
        {"unused_last",
         [](test_mesh& m, std::mt19937&) {
             insert_unused_edge(m, m.edges.size(), {0, 0, 0, 0});
         }},
        {"unused_middle_duplicate",
         [](test_mesh& m, std::mt19937&) {
             zeb_edge copy = m.edges[1];
             copy.sharp = 1;
             insert_unused_edge(m, m.edges.size() / 2, copy);
         }},
        {"shuffled_swapped_unused",
         [](test_mesh& m, std::mt19937& rng) {
             std::vector<int> perm(m.edges.size());
             std::iota(perm.begin(), perm.end(), 0);
             std::shuffle(perm.begin(), perm.end(), rng);
             renumber_edges(m, perm);
             for (zeb_edge& e : m.edges)
                 if (rng() % 3 == 0)
                     std::swap(e.i0, e.i1);
             insert_unused_edge(m, m.edges.size() / 3, {2, 3, 0, 1});
         }},
    };
    for (const golden::mesh_case& c : shapes)
        for (const edit& e : edits)
            for (bool sharp : {false, true}) {
                test_mesh m = make_test_mesh(c.make());
                if (sharp)
                    mark_sharp(m, 5, 2);
                std::mt19937 rng(77);
                e.apply(m, rng);
                expect_same(c.name + "_" + e.name + (sharp ? "_sharp" : ""), m);
            }
}

TEST(IslandCutter, SeveralIslandsMatchFullSteps)
{
    const std::vector<golden::mesh_case> cases = {
        {"l_t_plus",
         [] {
             test_mesh_desc d = l_prism_shape();
             append_shape(d, apart(t_prism_shape(), 5));
             append_shape(d, apart(plus_prism_shape(), 10));
             return d;
         }},
        {"cube_staircase_cube",
         [] {
             test_mesh_desc d = cube_shape();
             append_shape(d, apart(staircase_shape(6, 2), 3));
             append_shape(d, cube_shape({12, 0, 0}));
             return d;
         }},
        {"comb_then_blob",
         [] {
             test_mesh_desc d = comb_shape(5, 2);
             append_shape(d, apart(blob(70, 51), 20));
             return d;
         }},
        {"displacement_between",
         [] {
             test_mesh_desc d = u_prism_shape();
             append_shape(d, apart(displacement_patch_shape(3), 6));
             append_shape(d, apart(l_prism_shape(), 12));
             return d;
         }},
    };
    for (const golden::mesh_case& c : cases) {
        expect_same(c.name, c.make());
        test_mesh m = make_test_mesh(c.make());
        mark_sharp(m, 61, 2);
        expect_same(c.name + "_sharp", m);
    }
    // Several blobs side by side, some of which may fail after others were cut.
    for (uint32_t seed = 1; seed <= 10; seed++) {
        test_mesh_desc d = blob(20 + 5 * (int)seed, 8000u + seed);
        for (int k = 1; k <= 3; k++)
            append_shape(d, apart(blob(15 * k, 8100u + 10 * seed + (uint32_t)k), 20.0 * k));
        expect_same("blobs_" + std::to_string(seed), d);
    }
}

// Cells of an nx-wide grid from rows of '#' (filled) and '.', x along a row,
// ny rows to a layer, layers from z = 0 up.
voxel_grid grid_from_rows(int nx, int ny, const std::vector<std::string>& rows)
{
    voxel_grid g(nx, ny, (int)rows.size() / ny);
    for (size_t r = 0; r < rows.size(); r++)
        for (int x = 0; x < nx; x++)
            g.set(x, (int)r % ny, (int)r / ny, rows[r][(size_t)x] == '#');
    return g;
}

// A step can change what the overlap tests of a candidate not next to the cut
// see, and that candidate must then be grown again.
TEST(IslandCutter, StepsThatChangeEdgesNearOtherCandidatesMatchFullSteps)
{
    // A step adds edges within reach of a candidate that is next to nothing
    // it pulled or capped. The cell at (3, 2, 1) is cut off by its three
    // outer faces, and the implicit vertex of its caps is a new vertex on
    // its inner corner, where the faces of the candidate of the cell at
    // (2, 2, 2) meet the cut at that point only; the cap edges at the new
    // vertex end on that candidate's segments, so two of its faces no
    // longer pass the overlap test together.
    const voxel_grid corner_cut = grid_from_rows(4, 4,
                                                 {"###.", "###.", "###.", "....", //
                                                  "####", "####", "####", "###.", //
                                                  "####", "#..#", "#.##", "###."});
    expect_same("implicit_vertex_on_a_corner_above", voxel_shape(corner_cut, {1, 1, 2}));
}

} // namespace
