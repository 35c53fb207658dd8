// Reflex edges and vertices, and the closed-manifold and reflex checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "decompose_fixture.h"
#include "shapes.h"

using ::testing::Each;
using ::testing::ElementsAre;

namespace {

// Each test turns a shape description into a working_mesh, runs the taggers or checks on its mesh,
// and compares the result with edges and vertices known from the shape. Tag arrays hold one int
// per edge or vertex and pass through tags_of to become vectors that matchers can read. The error
// checks are judged by their return value and by what they leave in the shared logged and drawn
// records.
struct Reflex : Capture {};

// The copy outlives the temporary block that callers pass in. The count must not exceed the
// block's length: the edge count for edge tags, the length of the vertex list for vertex tags.
std::vector<int> tags_of(const zeb_block<int>& tags, int count)
{
    return std::vector<int>(tags.get(), tags.get() + count);
}

// Keys edges by end positions rather than by index, so the result does not depend on edge
// numbering. Direction still counts: each pair runs from i0 to i1.
std::set<std::pair<std::array<double, 3>, std::array<double, 3>>> tagged_edges(working_mesh& w)
{
    std::set<std::pair<std::array<double, 3>, std::array<double, 3>>> out;
    const auto tags = tags_of(zeb_mesh_reflex_edges(w.mesh), (int)w.mesh->abedges.count);
    for (size_t e = 0; e < tags.size(); e++) {
        if (!tags[e])
            continue;
        const double* a = w.vert(w.mesh->edges[e].i0);
        const double* b = w.vert(w.mesh->edges[e].i1);
        out.insert({{a[0], a[1], a[2]}, {b[0], b[1], b[2]}});
    }
    return out;
}

TEST_F(Reflex, ConvexCubeHasNothingTaggedAndPassesBothChecks)
{
    working_mesh w(cube_shape());
    EXPECT_THAT(tags_of(zeb_mesh_reflex_edges(w.mesh), 12), Each(0));
    EXPECT_THAT(tags_of(zeb_mesh_reflex_vertices(w.mesh), 8), Each(0));
    EXPECT_EQ(zeb_reflex_err(w.mesh), 0);
    EXPECT_EQ(zeb_non_manifold_err(w.mesh), 0);
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(drawn.empty());
}

// The valley edge and the three edges between coplanar halves, whatever the
// order of the polygons; the four vertices on the dividing plane.
TEST_F(Reflex, VGrooveTagsTheValleyAndTheCoplanarSeams)
{
    test_mesh_desc d = v_groove_box_shape();
    for (int rotate = 0; rotate < (int)d.polys.size(); rotate += 3) {
        test_mesh_desc r = d;
        std::rotate(r.polys.begin(), r.polys.begin() + rotate, r.polys.end());
        working_mesh w(r);
        using seg = std::pair<std::array<double, 3>, std::array<double, 3>>;
        EXPECT_EQ(tagged_edges(w),
                  (std::set<seg>{
                      {{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}}, {{1, 1, 0}, {1, 1, 1}}, {{1, 0, 1}, {1, 1, 1}}}))
            << "rotated by " << rotate;
        // Exactly the vertices with x = 1 must carry tag 1; the comparison yields 0 or 1, so
        // another nonzero tag would fail too.
        const auto vtags = tags_of(zeb_mesh_reflex_vertices(w.mesh), 12);
        for (int v = 0; v < 12; v++)
            EXPECT_EQ(vtags[v], w.vert(v)[0] == 1) << "vertex " << v;
        // Drawn lines accumulate, so without this the second rotation would count the first one's
        // four as well.
        drawn.clear();
        EXPECT_EQ(zeb_reflex_err(w.mesh), 4);
        EXPECT_EQ(drawn_in(colour_error), 4);
        EXPECT_EQ(drawn.size(), 4u);
    }
}

TEST_F(Reflex, CoplanarTrianglesTagTheirSharedEdgeAndItsVertices)
{
    test_mesh_desc d = cube_shape();
    // Split the top quad (the one whose corners all have z = 1) into two triangles.
    for (size_t p = 0; p < d.polys.size(); p++) {
        bool top = true;
        for (int v : d.polys[p])
            top = top && d.vertices[v][2] == 1;
        if (!top)
            continue;
        // A copy, because the next lines overwrite this polygon and grow the vector that holds it.
        const std::vector<int> q = d.polys[p];
        // Both halves keep the quad's winding and share only the diagonal from q[0] to q[2], the
        // one edge expected to be tagged.
        d.polys[p] = {q[0], q[1], q[2]};
        d.polys.push_back({q[0], q[2], q[3]});
        working_mesh w(d);
        const auto tags = tags_of(zeb_mesh_reflex_edges(w.mesh), (int)w.mesh->abedges.count);
        int tagged = 0;
        for (size_t e = 0; e < tags.size(); e++)
            if (tags[e]) {
                tagged++;
                const zeb_edge& edge = w.mesh->edges[e];
                EXPECT_EQ(std::set<int>({edge.i0, edge.i1}), std::set<int>({q[0], q[2]}));
            }
        EXPECT_EQ(tagged, 1);
        const auto vtags = tags_of(zeb_mesh_reflex_vertices(w.mesh), 8);
        EXPECT_EQ(vtags[q[0]], 1);
        EXPECT_EQ(vtags[q[2]], 1);
        return;
    }
    FAIL() << "no top face";
}

// A thin fin: face A folds back behind face B (plane x = 1) so that its far
// corners lie gap in front of B. Only the lower-numbered face's corners are
// tested, and only a gap strictly above 0.001 makes the hinge reflex.
TEST_F(Reflex, ConcavityThresholdIsStrict)
{
    // The gap is measured along B's normal from x = 1: far corners at x = 1.0011 lie 0.0011 in
    // front and tag the hinge, while those at 0.5 lie behind B and do not.
    for (const auto& [gap, reflex] : std::vector<std::pair<double, int>>{{0.001, 0}, {0.0011, 1}, {-0.5, 0}}) {
        test_mesh_desc d;
        d.vertices = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1 + gap, 0, -1}, {1 + gap, 1, -1}};
        d.polys = {{1, 0, 4, 5}, {0, 1, 2, 3}};
        working_mesh w(d);
        zeb_polygon* a = &w.mesh->polys[0];
        zeb_polygon* b = &w.mesh->polys[1];
        // Set by hand once the mesh is built, so the same normals hold for every gap.
        a->normal[0] = -1, a->normal[1] = 0, a->normal[2] = 0;
        b->normal[0] = 1, b->normal[1] = 0, b->normal[2] = 0;
        const auto tags = tags_of(zeb_mesh_reflex_edges(w.mesh), (int)w.mesh->abedges.count);
        int hinge = -1;
        for (u32 e = 0; e < w.mesh->abedges.count; e++)
            if (std::set<int>({w.mesh->edges[e].i0, w.mesh->edges[e].i1}) == std::set<int>({0, 1}))
                hinge = (int)e;
        // Stops here if no edge joins vertices 0 and 1, since -1 would index before the tags.
        ASSERT_NE(hinge, -1);
        EXPECT_EQ(tags[hinge], reflex) << "gap " << gap;
    }
}

TEST_F(Reflex, OpenBoxLogsOnceAndOverdrawsItsRim)
{
    working_mesh w(open_box_shape(), false);
    EXPECT_EQ(zeb_non_manifold_err(w.mesh), 1);
    EXPECT_THAT(logged, ElementsAre(non_manifold_message));
    // Five quads have 5 × 4 = 20 sides, so an edge between two faces is drawn twice; the four rim
    // edges are then drawn again in the error colour.
    EXPECT_EQ(drawn_in(colours_random[1]), 20);
    EXPECT_EQ(drawn_in(colour_error), 4);
}

TEST_F(Reflex, VertexOfAnotherIslandIsNotTagged)
{
    test_mesh_desc d = cube_shape();
    // This ninth vertex is in the vertex list but in no face, so its tag must stay 0.
    d.vertices.push_back({5, 5, 5});
    working_mesh w(d);
    EXPECT_EQ(w.mesh->p_abverts->count, 9u);
    EXPECT_THAT(tags_of(zeb_mesh_reflex_vertices(w.mesh), 9), Each(0));
}

} // namespace
