// Border tracing: trimming, the walk with its split marks, and its outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "decompose_fixture.h"
#include "shapes.h"

using ::testing::ElementsAre;

namespace {

struct Manifold : Capture {};

// Runs the trace over the listed polygons; buffer receives the (possibly
// trimmed) list.
struct traced {
    csolid solid{};
    std::vector<int> buffer;
    temp_manifold m{};

    traced(zeb_mesh* mesh, std::vector<int> faces) : buffer(std::move(faces))
    {
        solid.start = 0;
        solid.count = (i32)buffer.size();
        for (int f : buffer)
            solid.edge_count += mesh->polys[f].loop_total;
        zeb_link_manifold(mesh, &solid, buffer.data(), &m);
    }
    std::vector<int> indices() const
    {
        std::vector<int> out;
        for (int i = 0; i < m.loop_count; i++)
            out.push_back(m.loops[i].loop.index);
        return out;
    }
    std::vector<int> kept() const { return std::vector<int>(buffer.begin(), buffer.begin() + solid.count); }
};

// Rotation of v that starts with its smallest entry.
std::vector<int> canonical(std::vector<int> v)
{
    std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
    return v;
}

// box_desc order: -z, +z, -y, +y, -x, +x; top is {4, 5, 7, 6}.
TEST_F(Manifold, OpenTopBoxTracesTheRimAsTheMissingTopFace)
{
    working_mesh w(cube_shape());
    traced t(w.mesh, {0, 2, 3, 4, 5});
    EXPECT_EQ(t.m.status, k_manifold_complete);
    EXPECT_EQ(t.m.loop_count, 4);
    EXPECT_EQ(t.m.split_count, 0);
    EXPECT_EQ(t.kept().size(), 5u);
    EXPECT_EQ(canonical(t.indices()), canonical({4, 5, 7, 6}));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(t.m.loops[i].loop.poly_right, 1);
        EXPECT_EQ(t.m.loops[i].split, 0);
    }
}

TEST_F(Manifold, ClosedCandidateHasNoBorder)
{
    working_mesh w(cube_shape());
    traced t(w.mesh, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(t.m.status, k_manifold_none);
    EXPECT_EQ(t.m.loops, nullptr);
}

TEST_F(Manifold, TubeClosesAroundOneOpeningOnly)
{
    working_mesh w(cube_shape());
    traced t(w.mesh, {2, 3, 4, 5});
    EXPECT_EQ(t.m.status, k_manifold_fragmented);
    EXPECT_EQ(t.m.loop_count, 4);
}

// Three faces meeting at the origin corner: each has two border edges in a
// row, and the count of three such faces keeps them all.
TEST_F(Manifold, FacesWithTwoBorderEdgesInARowMarkSplits)
{
    working_mesh w(cube_shape());
    traced t(w.mesh, {0, 2, 4});
    EXPECT_EQ(t.kept(), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(t.m.status, k_manifold_complete);
    ASSERT_EQ(t.m.loop_count, 6);
    EXPECT_EQ(t.m.split_count, 3);
    for (int i = 0; i < 6; i++) {
        const manifold_loop& r = t.m.loops[i];
        const manifold_loop& prev = t.m.loops[(i + 5) % 6];
        EXPECT_EQ(r.split, r.loop.poly_left == prev.loop.poly_left) << "record " << i;
    }
}

int poly_at(zeb_mesh* mesh, std::array<double, 3> centre)
{
    for (u32 p = 0; p < mesh->abpolys.count; p++)
        if (std::array<double, 3>{mesh->polys[p].center[0], mesh->polys[p].center[1], mesh->polys[p].center[2]} ==
            centre)
            return (int)p;
    return -1;
}

// On the 2 x 2 x 2 block: the bottom layer (bottom quads and the eight lower
// side quads) has one border edge per face. Upper side quads added on top
// have two or three, and are dropped unless their count has bit 1 set.
TEST_F(Manifold, DroppedFaceCountDecidesTheTrim)
{
    working_mesh w(corner_block_shape());
    std::vector<int> layer;
    for (const std::array<double, 3>& c : std::vector<std::array<double, 3>>{{0.5, 0.5, 0},
                                                                             {1.5, 0.5, 0},
                                                                             {0.5, 1.5, 0},
                                                                             {1.5, 1.5, 0},
                                                                             {0.5, 0, 0.5},
                                                                             {1.5, 0, 0.5},
                                                                             {0.5, 2, 0.5},
                                                                             {1.5, 2, 0.5},
                                                                             {0, 0.5, 0.5},
                                                                             {0, 1.5, 0.5},
                                                                             {2, 0.5, 0.5},
                                                                             {2, 1.5, 0.5}})
        layer.push_back(poly_at(w.mesh, c));
    ASSERT_THAT(layer, ::testing::Not(::testing::Contains(-1)));

    struct trim_case {
        std::vector<std::array<double, 3>> upper;
        bool trimmed;
    };
    const trim_case cases[] = {
        {{{0.5, 0, 1.5}}, true},                                              // 1 dropped
        {{{0.5, 0, 1.5}, {1.5, 0, 1.5}}, false},                              // 2 dropped
        {{{0.5, 0, 1.5}, {1.5, 2, 1.5}, {0, 1.5, 1.5}, {2, 0.5, 1.5}}, true}, // 4 dropped
    };
    for (const trim_case& c : cases) {
        std::vector<int> faces = layer;
        for (const auto& centre : c.upper)
            faces.push_back(poly_at(w.mesh, centre));
        traced t(w.mesh, faces);
        EXPECT_EQ(t.kept(), c.trimmed ? layer : faces) << c.upper.size() << " upper quads";
    }
}

// Two squares that touch at vertex 5, listed so that the walk, once it
// reaches 5, keeps choosing the second square's first edge: it circles that
// square and never comes back to its start.
TEST_F(Manifold, WalkCaughtInACycleStopsWhenItsRecordsAreFull)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 1, 0}, {3, 2, 0}, {2, 2, 0}};
    d.polys = {{0, 1, 2, 3}, {5, 6, 7, 8}, {1, 4, 5, 2}};
    working_mesh w(d);
    traced t(w.mesh, {0, 1, 2});
    EXPECT_EQ(t.m.status, k_manifold_err);
    EXPECT_EQ(t.m.loop_count, 12);
}

TEST_F(Manifold, LoopOfTwoRecordsMakesNoPolygon)
{
    working_mesh w(cube_shape());
    temp_manifold m{};
    m.loops = zeb_zeroed_block<manifold_loop>(2);
    m.loops[0].loop.index = 0;
    m.loops[1].loop.index = 1;
    m.loop_count = 2;
    const u32 polys = w.mesh->abpolys.count, loops = w.mesh->abloops.count;
    zeb_create_poly_full(w.mesh, &m);
    EXPECT_EQ(w.mesh->abpolys.count, polys);
    EXPECT_EQ(w.mesh->abloops.count, loops);
    EXPECT_THAT(logged, ElementsAre("tried to add new poly with length 2!\n"));
}

TEST_F(Manifold, FullLoopBecomesOnePolygonWithoutMaterial)
{
    working_mesh w(cube_shape());
    traced t(w.mesh, {0, 2, 3, 4, 5});
    zeb_create_poly_full(w.mesh, &t.m);
    ASSERT_EQ(w.mesh->abpolys.count, 7u);
    const zeb_polygon& cap = w.mesh->polys[6];
    EXPECT_EQ(cap.material_id, -1);
    EXPECT_EQ(cap.loop_total, 4);
    EXPECT_THAT(std::vector<double>(cap.normal, cap.normal + 3), ElementsAre(0, 0, 1));
    EXPECT_THAT(std::vector<double>(cap.center, cap.center + 3), ElementsAre(0.5, 0.5, 1));
}

} // namespace
