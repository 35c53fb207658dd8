// The decomposition driver and its extraction step: solid order, the steps
// that cut the L-prism and the V-groove box, input validation at the door,
// and the failures that only the extraction can find.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decompose_fixture.h"
#include "geom_kit.h"
#include "shapes.h"
#include "core/world.h"

using ::testing::ElementsAre;

namespace {

constexpr i32 untouched = -77;

struct Decompose : Capture {
    zeb_world* world = nullptr;
    i32 err = untouched;

    void TearDown() override
    {
        Capture::TearDown();
        zeb_free_world(world);
    }
    zeb_world* decompose(zeb_static_mesh* src)
    {
        zeb_free_world(world);
        err = untouched;
        world = zeb_decompose(src, &err);
        return world;
    }
    // The pull without the plane cutter behind it, for the pull's own
    // failures and their diagnostics.
    zeb_world* pull_alone(zeb_static_mesh* src)
    {
        zeb_free_world(world);
        err = untouched;
        world = zeb_decompose_with(src, &err, 1, 0);
        return world;
    }
    int solid_count() const { return world ? (int)world->absolids.count : 0; }
    const zeb_solid& solid(int i) const { return ((const zeb_solid*)world->absolids.arr)[i]; }
};

// Every input face carries material 0, so caps (material -1) stand out.
test_mesh_desc with_material(test_mesh_desc d)
{
    d.materials = {{"dev/floor", 256, 128}};
    d.material_ids.assign(d.polys.size(), 0);
    return d;
}

int caps_in(zeb_mesh* mesh)
{
    int n = 0;
    for (u32 p = 0; p < mesh->abpolys.count; p++)
        n += mesh->polys[p].material_id == -1;
    return n;
}

// Caps come after the candidate's faces: the last polygon of a pulled unit
// cube is its one cap, a unit square on a grid plane without material.
void expect_grid_square_cap(zeb_mesh* mesh)
{
    const int last = (int)mesh->abpolys.count - 1;
    EXPECT_EQ(mesh->polys[last].material_id, -1);
    const auto pts = poly_points(mesh, last);
    ASSERT_EQ(pts.size(), 4u);
    int flat_axes = 0;
    for (int c = 0; c < 3; c++) {
        bool same = true;
        for (const auto& q : pts)
            same = same && q[c] == pts[0][c];
        flat_axes += same;
        if (same) {
            EXPECT_EQ(pts[0][c], std::round(pts[0][c]));
        }
    }
    EXPECT_EQ(flat_axes, 1);
}

TEST_F(Decompose, LPrismIsCutOneUnitCubeAtATime)
{
    working_mesh w(with_material(l_prism_shape()), false);
    ASSERT_EQ(w.mesh->abpolys.count, 14u);
    zeb_soliderr code = k_soliderr_bad_result;

    mesh_ptr first(zeb_pull_best_solid(w.mesh, 0, &code));
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(code, k_soliderr_none);
    EXPECT_EQ(first->abpolys.count, 6u);
    expect_grid_square_cap(first.get());
    EXPECT_EQ(w.mesh->abpolys.count, 10u);
    EXPECT_EQ(caps_in(w.mesh), 1);
    EXPECT_EQ(w.mesh->polys[9].material_id, -1);

    mesh_ptr second(zeb_pull_best_solid(w.mesh, 0, &code));
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(code, k_soliderr_none);
    EXPECT_EQ(second->abpolys.count, 6u);
    expect_grid_square_cap(second.get());
    EXPECT_EQ(w.mesh->abpolys.count, 6u);

    code = k_soliderr_bad_result;
    EXPECT_EQ(zeb_pull_best_solid(w.mesh, 0, &code), nullptr);
    EXPECT_EQ(code, k_soliderr_none);
    EXPECT_EQ(w.mesh->abpolys.count, 6u);
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(drawn.empty());
}

TEST_F(Decompose, LPrismWorldHoldsTheLastCubeThenThePulledOnes)
{
    test_mesh m = make_test_mesh(with_material(l_prism_shape()));
    ASSERT_NE(decompose(m.get()), nullptr) << "error " << err;
    EXPECT_EQ(err, untouched);
    EXPECT_THAT(solid_keys(world), ElementsAre(box_key({0, 1, 0}, {1, 2, 1}), box_key({1, 0, 0}, {2, 1, 1}),
                                               box_key({0, 0, 0}, {1, 1, 1})));
    EXPECT_TRUE(world_is_valid(world, 3));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(solid(i).displacement, 0);
        EXPECT_EQ(solid(i).invalid, 0);
    }
    // Two cuts, each leaving a cap on the pulled cube and its reverse on the
    // rest.
    int caps = 0;
    for (int i = 0; i < 3; i++)
        caps += caps_in(solid(i).pmesh);
    EXPECT_EQ(caps, 4);
}

// The L-prism needs two pulls; a limit of one stops it with the bad-result
// code and says why, leaving a world that frees cleanly.
TEST_F(Decompose, IslandStopsAtItsPullLimit)
{
    test_mesh m = make_test_mesh(l_prism_shape());
    for (u32 limit : {1u, 2u, 3u}) {
        zeb_world* w = zeb_alloc_world();
        zeb_mesh* mesh = zeb_to_internal_format(m.get(), &w->abverts);
        zeb_ab_init(&w->absolids, sizeof(zeb_solid), 2);
        const zeb_solid island = {mesh, 0, 0};
        zeb_ab_push(&w->absolids, &island);
        logged.clear();
        const zeb_soliderr code = zeb_cut_island(w, 0, limit);
        if (limit < 3) {
            EXPECT_EQ(code, k_soliderr_bad_result) << limit;
            EXPECT_THAT(logged, ElementsAre("Stopped cutting island 0 after " + std::to_string(limit) + " solids\n"));
        } else {
            EXPECT_EQ(code, k_soliderr_none);
            EXPECT_TRUE(logged.empty());
        }
        EXPECT_EQ(w->absolids.count, std::min(limit, 2u) + 1);
        zeb_free_world(w);
    }
}

TEST_F(Decompose, VGrooveBoxIsCutAtItsValleyIntoTwoHalves)
{
    working_mesh w(with_material(v_groove_box_shape()), false);
    zeb_soliderr code = k_soliderr_bad_result;
    mesh_ptr half(zeb_pull_best_solid(w.mesh, 0, &code));
    ASSERT_NE(half.get(), nullptr);
    EXPECT_EQ(code, k_soliderr_none);
    ASSERT_EQ(half->abpolys.count, 6u);
    EXPECT_EQ(caps_in(half.get()), 1);

    // The cap is the vertical unit square under the valley edge, facing the
    // other half; the working mesh holds it reversed.
    const zeb_polygon* cap = &half->polys[5];
    EXPECT_EQ(cap->material_id, -1);
    for (const auto& p : poly_points(half.get(), 5))
        EXPECT_EQ(p[0], 1);
    EXPECT_THAT(std::vector<double>(cap->normal, cap->normal + 3), ElementsAre(1, 0, 0));
    ASSERT_EQ(w.mesh->abpolys.count, 6u);
    const zeb_polygon* back = &w.mesh->polys[5];
    EXPECT_EQ(back->material_id, -1);
    EXPECT_THAT(std::vector<double>(back->normal, back->normal + 3), ElementsAre(-1, 0, 0));

    code = k_soliderr_bad_result;
    EXPECT_EQ(zeb_pull_best_solid(w.mesh, 0, &code), nullptr);
    EXPECT_EQ(code, k_soliderr_none);

    test_mesh m = make_test_mesh(v_groove_box_shape());
    ASSERT_NE(decompose(m.get()), nullptr);
    const std::string left =
        points_key({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1.5}, {0, 1, 1.5}, {1, 0, 1}, {1, 1, 1}});
    const std::string right =
        points_key({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 1.5}, {2, 1, 1.5}, {1, 0, 1}, {1, 1, 1}});
    EXPECT_THAT(solid_keys(world), ElementsAre(right, left));
}

// Islands first (each holding polygon 0 of what was left), then the last
// island, then every pulled solid, island by island. A split-off island
// lists its polygons in search order, so the L is cut differently than
// when it is the whole input.
TEST_F(Decompose, SolidsFollowIslandOrderThenPullOrder)
{
    test_mesh_desc d = translated(l_prism_shape(), {10, 0, 0});
    append_shape(d, cube_shape());
    append_shape(d, translated(v_groove_box_shape(), {20, 0, 0}));
    test_mesh m = make_test_mesh(d);
    ASSERT_NE(decompose(m.get()), nullptr) << "error " << err;
    const std::string left = points_key(
        {{20, 0, 0}, {21, 0, 0}, {20, 1, 0}, {21, 1, 0}, {20, 0, 1.5}, {20, 1, 1.5}, {21, 0, 1}, {21, 1, 1}});
    const std::string right = points_key(
        {{21, 0, 0}, {22, 0, 0}, {21, 1, 0}, {22, 1, 0}, {22, 0, 1.5}, {22, 1, 1.5}, {21, 0, 1}, {21, 1, 1}});
    EXPECT_THAT(solid_keys(world), ElementsAre(box_key({11, 0, 0}, {12, 1, 1}), box_key({0, 0, 0}, {1, 1, 1}), right,
                                               box_key({10, 1, 0}, {11, 2, 1}), box_key({10, 0, 0}, {11, 1, 1}), left));
    EXPECT_TRUE(world_is_valid(world, static_mesh_volume(m.get())));
}

TEST_F(Decompose, MaterialsAreCopiedWithTheirNames)
{
    test_mesh_desc d = with_material(cube_shape());
    d.materials.push_back({"dev/wall", 64, 32});
    test_mesh m = make_test_mesh(d);
    ASSERT_NE(decompose(m.get()), nullptr);
    ASSERT_NE(world->materials, nullptr);
    ASSERT_EQ(world->material_count, 2);
    EXPECT_STREQ(world->materials[1].name, "dev/wall");
    EXPECT_NE(world->materials[1].name, m.materials[1].name);
    EXPECT_EQ(world->materials[1].res[0], 64);
    EXPECT_EQ(world->materials[1].res[1], 32);

    test_mesh bare = make_test_mesh(cube_shape());
    ASSERT_NE(decompose(bare.get()), nullptr);
    EXPECT_EQ(world->materials, nullptr);
}

// The first search links the input and finds no third user, but the edge
// rebuild after splitting off the first cube merges the fin's duplicate edge
// record with the cube's own: the second search must not follow poly_right
// values that its linking never wrote.
TEST_F(Decompose, EdgeWithThirdUserFoundOnALaterIslandFailsAsNonManifold)
{
    test_mesh_desc d = cube_shape({5, 0, 0});
    append_shape(d, cube_shape());
    const int a = find_vertex(d, {1, 0, 1}), b = find_vertex(d, {1, 1, 1});
    d.vertices.push_back({2, 0, 2});
    d.vertices.push_back({2, 1, 2});
    const int fin = (int)d.polys.size();
    d.polys.push_back({a, (int)d.vertices.size() - 2, (int)d.vertices.size() - 1, b});
    test_mesh m = make_test_mesh(d);
    // The fin's side along the cube gets an edge record of its own.
    const int corner = m.polys[fin].loop_start + 3;
    ASSERT_EQ(m.loops[corner].index, b);
    m.edges.push_back(zeb_edge{std::min(a, b), std::max(a, b), 0, 0});
    m.loops[corner].edge_index = (i32)m.edges.size() - 1;

    EXPECT_EQ(decompose(m.get()), nullptr);
    EXPECT_EQ(err, k_soliderr_non_manifold);
    EXPECT_THAT(logged, ElementsAre(non_manifold_message, "Error 1\n"));
    EXPECT_GT(drawn_in(colours_random[1]), 0);
}

test_mesh_desc inside_out(test_mesh_desc d)
{
    for (auto& p : d.polys)
        std::reverse(p.begin(), p.end());
    return d;
}

// Corner block whose bottom face centre is pulled toward the origin corner
// and whose bottom front edge point is pushed away from it: the three
// corner faces' caps meet in a point outside the bottom face's plane.
test_mesh_desc skewed_corner_block()
{
    test_mesh_desc d = corner_block_shape();
    d.vertices[find_vertex(d, {1, 1, 0})] = {0.6, 0.6, 0};
    d.vertices[find_vertex(d, {1, 0, 0})] = {1.3, 0, 0};
    return d;
}

struct extraction_failure {
    const char* name;
    std::function<test_mesh_desc()> make;
    zeb_soliderr code;
    std::vector<std::string> log;
    int red_lines;
};

struct ExtractionFailures : Decompose, ::testing::WithParamInterface<extraction_failure> {};

TEST_P(ExtractionFailures, EndTheCallWithTheirCodeAndMessage)
{
    const extraction_failure& c = GetParam();
    test_mesh m = make_test_mesh(c.make());
    EXPECT_EQ(pull_alone(m.get()), nullptr);
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(logged, c.log);
    EXPECT_EQ(drawn_in(colour_error), c.red_lines);
}

const extraction_failure extraction_failures[] = {
    // Every edge is concave: each candidate is a single face, also on the
    // retry with more edges left open.
    {"inside_out_cube", [] { return inside_out(cube_shape()); }, k_soliderr_no_solids, {"Error 3\n"}, 0},
    // Only the L's inner edge is convex: a two-face candidate is never traced,
    // so nothing can be cut while the other 27 edges are reflex (drawn in red).
    {"inside_out_l_prism", [] { return inside_out(l_prism_shape()); }, k_soliderr_bad_result, {"Error 7\n"}, 27},
    {"skewed_corner_block",
     skewed_corner_block,
     k_soliderr_degenerate_implicit,
     {"degen vert, planes 0, 1, 2 [max:3]\n", "Error 4\n"},
     0},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ExtractionFailures, ::testing::ValuesIn(extraction_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decompose, DegenerateImplicitVertexDrawsTheThreeCaps)
{
    test_mesh m = make_test_mesh(skewed_corner_block());
    EXPECT_EQ(pull_alone(m.get()), nullptr);
    // Three triangles: three 3-line arrows and a normal line each.
    EXPECT_EQ(drawn_in(colours_random[3]), 10);
    EXPECT_EQ(drawn_in(colours_random[1]), 10);
    EXPECT_EQ(drawn_in(colours_random[2]), 10);
    EXPECT_EQ(drawn.size(), 30u);
}

TEST_F(Decompose, ZeroCountsAreRefusedWithTheErrorLineOnly)
{
    for (int which = 0; which < 3; which++) {
        test_mesh m = make_test_mesh(cube_shape());
        zeb_static_mesh* src = m.get();
        (which == 0 ? src->edge_count : which == 1 ? src->loop_count : src->poly_count) = 0;
        logged.clear();
        EXPECT_EQ(decompose(src), nullptr);
        EXPECT_EQ(err, k_soliderr_invalid_input);
        EXPECT_THAT(logged, ElementsAre("Error 8\n"));
        EXPECT_EQ(zeb_decompose(src, nullptr), nullptr);
    }
}

struct invalid_case {
    const char* name;
    std::function<void(zeb_static_mesh*)> corrupt;
    const char* message;
};

struct InvalidInput : Decompose, ::testing::WithParamInterface<invalid_case> {};

TEST_P(InvalidInput, IsRefusedBeforeAnythingIsRead)
{
    test_mesh m = make_test_mesh(with_material(cube_shape()));
    zeb_static_mesh* src = m.get();
    GetParam().corrupt(src);
    EXPECT_EQ(decompose(src), nullptr);
    EXPECT_EQ(err, k_soliderr_invalid_input);
    EXPECT_THAT(logged, ElementsAre(GetParam().message, "Error 8\n"));
    EXPECT_TRUE(drawn.empty());
}

const invalid_case invalid_cases[] = {
    {"negative_vertex_count", [](zeb_static_mesh* s) { s->vertex_count = -1; },
     "invalid input: negative count (polys 6, vertices -1, edges 12, loops 24, materials 1)\n"},
    {"negative_poly_count", [](zeb_static_mesh* s) { s->poly_count = -6; },
     "invalid input: negative count (polys -6, vertices 8, edges 12, loops 24, materials 1)\n"},
    {"negative_material_count", [](zeb_static_mesh* s) { s->material_count = -1; },
     "invalid input: negative count (polys 6, vertices 8, edges 12, loops 24, materials -1)\n"},
    {"too_many_loops_for_a_buffer", [](zeb_static_mesh* s) { s->loop_count = 1 << 26; },
     "invalid input: mesh too large (polys 6, vertices 8, edges 12, loops 67108864)\n"},
    {"null_vertices", [](zeb_static_mesh* s) { s->vertices = nullptr; },
     "invalid input: null array with a non-zero count\n"},
    {"null_loops", [](zeb_static_mesh* s) { s->loops = nullptr; }, "invalid input: null array with a non-zero count\n"},
    {"null_materials", [](zeb_static_mesh* s) { s->materials = nullptr; },
     "invalid input: null array with a non-zero count\n"},
    {"material_without_name", [](zeb_static_mesh* s) { s->materials[0].name = nullptr; },
     "invalid input: material 0 has no name\n"},
    {"edge_vertex_out_of_range", [](zeb_static_mesh* s) { s->edges[3].i1 = 8; },
     "invalid input: edge 3 joins vertices 0 and 8 of 8\n"},
    {"loop_vertex_negative", [](zeb_static_mesh* s) { s->loops[5].index = -2; },
     "invalid input: loop 5 uses vertex -2 of 8\n"},
    {"loop_edge_out_of_range", [](zeb_static_mesh* s) { s->loops[23].edge_index = 12; },
     "invalid input: loop 23 uses edge 12 of 12\n"},
    {"polygon_of_two_corners", [](zeb_static_mesh* s) { s->polys[2].loop_total = 2; },
     "invalid input: polygon 2 has 2 corners\n"},
    {"loop_range_past_the_end", [](zeb_static_mesh* s) { s->polys[5].loop_start = 22; },
     "invalid input: polygon 5 uses loops 22 to 25 of 24\n"},
    {"loop_range_overflowing", [](zeb_static_mesh* s) { s->polys[5].loop_start = 2147483646; },
     "invalid input: polygon 5 uses loops 2147483646 to 2147483649 of 24\n"},
    {"loop_start_negative", [](zeb_static_mesh* s) { s->polys[0].loop_start = -1; },
     "invalid input: polygon 0 uses loops -1 to 2 of 24\n"},
    {"material_out_of_range", [](zeb_static_mesh* s) { s->polys[4].material_id = 1; },
     "invalid input: polygon 4 uses material 1 of 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Records, InvalidInput, ::testing::ValuesIn(invalid_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decompose, NullMeshIsRefused)
{
    EXPECT_EQ(decompose(nullptr), nullptr);
    EXPECT_EQ(err, k_soliderr_invalid_input);
    EXPECT_THAT(logged, ElementsAre("invalid input: no mesh\n", "Error 8\n"));
}

} // namespace
