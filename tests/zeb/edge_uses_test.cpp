// How polygon sides use a mesh's edge records, and the closed-surface test
// built on it: every edge used exactly twice, once each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cells/plane_cutter.h"
#include "core/edge_uses.h"
#include "mesh_builder.h"
#include "working_mesh.h"

namespace {

// Takes the shared-edge records of a closed cube as the reference case: each edge must carry one
// side from each of two different faces, running opposite ways.
TEST(EdgeUses, ClosedCubeUsesEveryEdgeOnceEachWay)
{
    test_mesh m = make_test_mesh(box_desc({0, 0, 0}, {1, 1, 1}));
    working_mesh w(m);
    std::vector<edge_use> uses;
    ASSERT_TRUE(zeb_mesh_edge_uses(w.mesh, uses));
    // Six quads have 24 sides and each edge takes two of them, so 24 / 2 = 12 records.
    ASSERT_EQ(uses.size(), 12u);
    for (const edge_use& u : uses) {
        EXPECT_TRUE(u.once_each_way());
        EXPECT_GE(u.face[0], 0);
        EXPECT_GE(u.face[1], 0);
        // A single polygon running along an edge and back would also use it once each way, so the
        // two faces are compared as well.
        EXPECT_NE(u.face[0], u.face[1]);
    }
    EXPECT_EQ(zeb_island_closed(w.mesh), 1);
}

TEST(EdgeUses, SurfacesThatAreNotClosedOrAgreeNotOnTheirOrientation)
{
    struct row {
        const char* what;
        test_mesh_desc desc;
    };
    test_mesh_desc open = box_desc({0, 0, 0}, {1, 1, 1});
    // Without the last face, its four edges keep one user each.
    open.polys.pop_back();
    test_mesh_desc flipped = box_desc({0, 0, 0}, {1, 1, 1});
    // Reversed winding leaves two users on each of this face's four edges, but both run the same
    // way.
    std::reverse(flipped.polys[2].begin(), flipped.polys[2].end());
    // Every edge used five times the same way: closed by a count of uses
    // alone, but no surface.
    test_mesh_desc stacked;
    stacked.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    stacked.polys.assign(5, {0, 1, 2});
    test_mesh_desc fin = box_desc({0, 0, 0}, {1, 1, 1});
    fin.vertices.push_back({0.5, 0.5, 2});
    // The two triangles wind oppositely over the same corners, so sides 5-8 and 8-4 are used once
    // each way. Side 4-5 is also an edge of the cube, which brings it to four users, balanced in
    // direction but too many.
    fin.polys.push_back({4, 5, 8});
    fin.polys.push_back({5, 4, 8});
    for (const row& r : {row{"open", open}, row{"one face flipped", flipped}, row{"stacked triangles", stacked},
                         row{"a fin on a face", fin}}) {
        SCOPED_TRACE(r.what);
        test_mesh m = make_test_mesh(r.desc);
        working_mesh w(m);
        std::vector<edge_use> uses;
        // True means only that corners and edge records agree; whether the surface is closed is
        // the separate answer below.
        EXPECT_TRUE(zeb_mesh_edge_uses(w.mesh, uses));
        EXPECT_EQ(zeb_island_closed(w.mesh), 0);
    }
}

TEST(EdgeUses, ACornerNamingAnotherEdgeIsRefused)
{
    test_mesh m = make_test_mesh(box_desc({0, 0, 0}, {1, 1, 1}));
    // The first polygon's first two corners now each name the other's edge, whose ends are not
    // that side's two vertices.
    std::swap(m.loops[0].edge_index, m.loops[1].edge_index);
    working_mesh w(m);
    std::vector<edge_use> uses;
    EXPECT_FALSE(zeb_mesh_edge_uses(w.mesh, uses));
    EXPECT_EQ(zeb_island_closed(w.mesh), 0);
}

TEST(EdgeUses, FirstTwoSidesNameTheirFaces)
{
    edge_use u;
    u.add(4, true);
    u.add(9, false);
    EXPECT_TRUE(u.once_each_way());
    // A third side still counts as a user but must not overwrite the faces 4 and 9 already
    // recorded.
    u.add(2, false);
    EXPECT_EQ(u.users(), 3);
    EXPECT_FALSE(u.once_each_way());
    EXPECT_EQ(u.face[0], 4);
    EXPECT_EQ(u.face[1], 9);
}

} // namespace
