// Cap polygons over a traced border, and implicit vertices where three caps meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "decompose_fixture.h"
#include "shapes.h"

using ::testing::ElementsAre;

namespace {

struct Caps : Capture {
    zeb_abuffer verts{};
    zeb_mesh* mesh = nullptr;
    temp_manifold m{};

    void TearDown() override
    {
        Capture::TearDown();
        zeb_free_mesh(mesh);
        zeb_ab_free(&verts);
    }
    // An empty pulled mesh over n vertices on a circle, and a loop of n
    // records (record i at vertex i) with split set on the listed records.
    void ring(int n, std::vector<int> splits)
    {
        zeb_ab_init(&verts, sizeof(v3f), (u32)n);
        for (int i = 0; i < n; i++) {
            const double a = 2 * M_PI * i / n;
            const v3f p = {std::cos(a), std::sin(a), 0};
            zeb_ab_push(&verts, p);
        }
        mesh = zeb_alloc_mesh(0, 0, 0, &verts);
        m.loops = zeb_zeroed_block<manifold_loop>((size_t)n);
        m.loop_count = n;
        for (int i = 0; i < n; i++)
            m.loops[i].loop.index = i;
        for (int s : splits)
            m.loops[s].split = 1;
        m.split_count = (i32)splits.size();
        m.status = k_manifold_complete;
    }
    std::vector<std::vector<int>> caps() const
    {
        std::vector<std::vector<int>> out;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            out.emplace_back();
            for (int k = 0; k < mesh->polys[p].loop_total; k++)
                out.back().push_back(mesh->loops[mesh->polys[p].loop_start + k].index);
        }
        return out;
    }
};

TEST_F(Caps, BorderWithoutSplitsGetsOneCap)
{
    ring(4, {});
    EXPECT_EQ(zeb_build_caps(mesh, &m, 0, 0), k_soliderr_none);
    EXPECT_THAT(caps(), ElementsAre(ElementsAre(0, 1, 2, 3)));
    EXPECT_EQ(mesh->polys[0].material_id, -1);
}

TEST_F(Caps, EvenSplitsAreCutOffPairwiseAndTheRestClosesTheCap)
{
    ring(6, {2, 5});
    EXPECT_EQ(zeb_build_caps(mesh, &m, 2, 0), k_soliderr_none);
    EXPECT_THAT(caps(), ElementsAre(ElementsAre(2, 3, 4, 5), ElementsAre(5, 0, 1, 2)));
    EXPECT_EQ(verts.count, 6u);
}

TEST_F(Caps, SplitsSideBySideMakeNoCapBetweenThem)
{
    ring(4, {0, 1});
    EXPECT_EQ(zeb_build_caps(mesh, &m, 2, 0), k_soliderr_none);
    EXPECT_THAT(caps(), ElementsAre(ElementsAre(1, 2, 3, 0)));
    EXPECT_THAT(logged, ElementsAre("tried to add new poly with length 2!\n"));
}

TEST_F(Caps, OddSplitsFanFromSplitToSplit)
{
    ring(6, {1, 3, 5});
    // The three triangles are coplanar, so no implicit vertex is added.
    EXPECT_EQ(zeb_build_caps(mesh, &m, 3, 0), k_soliderr_none);
    EXPECT_THAT(caps(), ElementsAre(ElementsAre(1, 2, 3), ElementsAre(3, 4, 5), ElementsAre(5, 0, 1)));
    EXPECT_EQ(verts.count, 6u);
    EXPECT_TRUE(logged.empty());
}

// 11 records with split on all but the first: the pairwise cuts shrink the
// loop faster than they use up splits, and the fifth cap would outnumber
// the 4 records left.
TEST_F(Caps, TooManyCapsEndTheStepWithAFailure)
{
    ring(11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(zeb_build_caps(mesh, &m, 10, 0), k_soliderr_bad_result);
    EXPECT_THAT(logged, ElementsAre("Programming error: Too many new polys!\n"));
    EXPECT_EQ(mesh->abpolys.count, 4u);
    EXPECT_EQ(m.loop_count, 4);
}

// Three faces of a unit cube meeting at the origin: three triangular caps,
// and the vertex where their planes meet, the cube's far corner, turns each
// into the missing square.
TEST_F(Caps, ThreeCapsAroundAHoleMeetInAnImplicitVertex)
{
    working_mesh w(cube_shape());
    csolid solid{0, 3, 12};
    int faces[] = {0, 2, 4};
    temp_manifold border{};
    zeb_link_manifold(w.mesh, &solid, faces, &border);
    ASSERT_EQ(border.split_count, 3);

    zeb_mesh* pull = zeb_alloc_mesh(12, 12, 3, &w.verts);
    for (int f : faces) {
        ASSERT_TRUE(zeb_create_poly(pull, w.mesh->polys[f].loop_total));
        for (int k = 0; k < w.mesh->polys[f].loop_total; k++)
            zeb_poly_push_index(pull, w.mesh->loops[w.mesh->polys[f].loop_start + k].index);
        zeb_poly_finish(pull);
    }
    EXPECT_EQ(zeb_build_caps(pull, &border, 3, 3), k_soliderr_none);
    ASSERT_EQ(pull->abpolys.count, 6u);
    ASSERT_EQ(w.verts.count, 9u);
    EXPECT_THAT(std::vector<double>(w.vert(8), w.vert(8) + 3), ElementsAre(1, 1, 1));
    for (int c = 3; c < 6; c++) {
        const zeb_polygon& cap = pull->polys[c];
        ASSERT_EQ(cap.loop_total, 4);
        EXPECT_EQ(pull->loops[cap.loop_start + 3].index, 8) << "cap " << c;
        // The running centre includes the implicit corner: the square's middle.
        int on_far_plane = 0;
        for (int k = 0; k < 3; k++) {
            if (cap.center[k] == 1.0)
                on_far_plane++;
            else
                EXPECT_NEAR(cap.center[k], 0.5, 1e-12);
        }
        EXPECT_EQ(on_far_plane, 1) << "cap " << c;
    }
    // Corners of later polygons moved up as each corner was inserted.
    for (int p = 1; p < 6; p++)
        EXPECT_EQ(pull->polys[p].loop_start, pull->polys[p - 1].loop_start + pull->polys[p - 1].loop_total);
    zeb_free_mesh(pull);
    EXPECT_TRUE(logged.empty());
}

// A tetrahedron whose floor faces up, into it: the three side faces, taken
// as caps, meet at the apex, 1 in front of the floor.
TEST_F(Caps, ImplicitVertexOutsideASolidPlaneIsDegenerate)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    d.polys = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
    working_mesh w(d);
    EXPECT_EQ(zeb_build_implicit_geo(w.mesh, 3, 1), 0);
    EXPECT_THAT(logged, ElementsAre("degen vert, planes 0, 1, 2 [max:3]\n"));
    // Each triangle: three 3-line arrows and a normal line.
    EXPECT_EQ(drawn_in(colours_random[3]), 10);
    EXPECT_EQ(drawn_in(colours_random[1]), 10);
    EXPECT_EQ(drawn_in(colours_random[2]), 10);
    EXPECT_EQ(w.verts.count, 4u);
}

} // namespace
