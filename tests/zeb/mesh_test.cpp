/*
 * Follows the working mesh from allocation and the copy of the host's mesh through linking,
 * clean-up of edges and faces, building polygons by hand and debug drawing. Expected neighbours
 * and edges are derived from the mesh description or from the corners, not from the linking code
 * under test. The mesh only points at a vertex buffer owned elsewhere, so the mesh is freed first
 * and the buffer after it. Log and line callbacks carry no context, so they record into global
 * lists that a test clears before use.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_builder.h"
#include "working_mesh.h"
#include "core/internal.h"

namespace {

// Corners of an empty working mesh for building polygons by hand.
struct scratch_mesh {
    // The mesh stores the address of this member, so the buffer has to stay in place for as long
    // as the mesh lives.
    zeb_abuffer verts;
    zeb_mesh* mesh;
    explicit scratch_mesh(const std::vector<std::array<double, 3>>& points, int edges = 0)
    {
        zeb_ab_init(&verts, sizeof(v3f), 0);
        for (const auto& p : points)
            zeb_ab_push(&verts, p.data());
        // Loop and polygon capacities of zero become one, so building even a single triangle has
        // to grow the loop storage.
        mesh = zeb_alloc_mesh(edges, 0, 0, &verts);
    }
    ~scratch_mesh()
    {
        zeb_free_mesh(mesh);
        zeb_ab_free(&verts);
    }
    // A copy would free the same storage twice, and its mesh would still point at the vertex
    // buffer of the source.
    scratch_mesh(const scratch_mesh&) = delete;
    scratch_mesh& operator=(const scratch_mesh&) = delete;
};

std::vector<std::string> g_messages;
void record_message(const char* message) { g_messages.emplace_back(message); }

// Two polygons on a shared side usually walk it in opposite directions; ordering the pair gives
// both the same key.
std::pair<int, int> key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Polygons using each vertex pair, found from the description alone.
std::map<std::pair<int, int>, std::vector<int>> users(const test_mesh_desc& d)
{
    std::map<std::pair<int, int>, std::vector<int>> out;
    // Polygons are visited in index order, so the lists ascend, and a polygon that uses a pair
    // twice is listed twice.
    for (size_t p = 0; p < d.polys.size(); p++) {
        const auto& c = d.polys[p];
        for (size_t k = 0; k < c.size(); k++)
            out[key(c[k], c[(k + 1) % c.size()])].push_back((int)p);
    }
    return out;
}

int successor_vertex(zeb_mesh* mesh, const zeb_polygon& poly, int k)
{
    // Wraps past the last corner: in a quad, corner 3 is followed by corner 0.
    return mesh->loops[poly.loop_start + zeb_range(k + 1, poly.loop_total)].index;
}

void expect_v3(const double* got, double x, double y, double z)
{
    EXPECT_NEAR(got[0], x, 1e-12);
    EXPECT_NEAR(got[1], y, 1e-12);
    EXPECT_NEAR(got[2], z, 1e-12);
}

TEST(Mesh, alloc_gives_empty_buffers_with_the_capacities)
{
    zeb_abuffer verts;
    zeb_ab_init(&verts, sizeof(v3f), 4);
    zeb_mesh* mesh = zeb_alloc_mesh(12, 24, 6, &verts);
    EXPECT_EQ(mesh->abedges.capacity, 12u);
    EXPECT_EQ(mesh->abloops.capacity, 24u);
    EXPECT_EQ(mesh->abpolys.capacity, 6u);
    EXPECT_EQ(mesh->abedges.count + mesh->abloops.count + mesh->abpolys.count, 0u);
    EXPECT_EQ(mesh->abloops.esize, sizeof(zeb_loop));
    EXPECT_EQ(mesh->p_abverts, &verts);
    // The typed pointers are cached copies of the buffers' storage addresses, so code that makes a
    // buffer grow has to bring them up to date.
    EXPECT_EQ((u8*)mesh->edges, mesh->abedges.arr);
    EXPECT_EQ((u8*)mesh->loops, mesh->abloops.arr);
    EXPECT_EQ((u8*)mesh->polys, mesh->abpolys.arr);
    zeb_free_mesh(mesh);

    // Reusing verts here also shows that freeing a mesh leaves the vertex buffer alone.
    mesh = zeb_alloc_mesh(0, 0, 0, &verts);
    EXPECT_EQ(mesh->abedges.capacity, 1u);
    zeb_free_mesh(mesh);
    zeb_free_mesh(nullptr);
    zeb_ab_free(&verts);
}

TEST(Mesh, internal_format_copies_the_host_mesh)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    d.polys = {{0, 1, 2, 3}, {1, 4, 2}};
    // Vertices 1 and 2 are shared, but vertex 1 has (1, 0) in the quad and (0.5, 0.25) in the
    // triangle, so texture coordinates must stay with the corner and not the vertex.
    d.uvs = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0.5, 0.25}, {2, 0}, {1, 1}}};
    d.material_ids = {1, -1};
    d.freestyle = {{1, 2}};
    test_mesh m = make_test_mesh(d);
    // Edge 1-2 carries the freestyle flag and edge 0 the sharp flag, so swapping the two fields in
    // the copy would be caught.
    m.edges[0].sharp = 1;
    working_mesh w(m);
    zeb_mesh* mesh = w.mesh;

    ASSERT_EQ(mesh->abedges.count, m.edges.size());
    ASSERT_EQ(mesh->abloops.count, m.loops.size());
    ASSERT_EQ(mesh->abpolys.count, m.polys.size());
    ASSERT_EQ(w.verts.count, m.vertices.size());
    EXPECT_EQ(w.verts.esize, sizeof(v3f));
    EXPECT_EQ(w.verts.capacity, m.vertices.size());
    for (size_t i = 0; i < m.edges.size(); i++) {
        EXPECT_EQ(mesh->edges[i].i0, m.edges[i].i0);
        EXPECT_EQ(mesh->edges[i].i1, m.edges[i].i1);
        EXPECT_EQ(mesh->edges[i].freestyle, m.edges[i].freestyle);
        EXPECT_EQ(mesh->edges[i].sharp, m.edges[i].sharp);
    }
    for (size_t p = 0; p < m.polys.size(); p++) {
        const zeb_polygon& got = mesh->polys[p];
        EXPECT_EQ(got.loop_start, m.polys[p].loop_start);
        EXPECT_EQ(got.loop_total, m.polys[p].loop_total);
        EXPECT_EQ(got.material_id, m.polys[p].material_id);
        expect_v3(got.normal, m.polys[p].normal[0], m.polys[p].normal[1], m.polys[p].normal[2]);
        expect_v3(got.center, m.polys[p].center[0], m.polys[p].center[1], m.polys[p].center[2]);
        for (int k = 0; k < got.loop_total; k++) {
            const zeb_loop& lp = mesh->loops[got.loop_start + k];
            const zeb_static_loop& in = m.loops[got.loop_start + k];
            EXPECT_EQ(lp.index, in.index);
            EXPECT_EQ(lp.edge_index, in.edge_index);
            EXPECT_EQ(lp.uv[0], in.uv[0]);
            EXPECT_EQ(lp.uv[1], in.uv[1]);
            // The copy already records the owning polygon; the neighbour stays -1 until the loops
            // are linked.
            EXPECT_EQ(lp.poly_left, (i32)p);
            EXPECT_EQ(lp.poly_right, -1);
        }
    }
    for (size_t v = 0; v < m.vertices.size(); v++)
        expect_v3(zeb_mesh_vert(mesh, (int)v), m.vertices[v][0], m.vertices[v][1], m.vertices[v][2]);
}

TEST(Mesh, internal_format_of_an_empty_mesh)
{
    test_mesh m;
    working_mesh w(m);
    EXPECT_EQ(w.mesh->abpolys.count, 0u);
    EXPECT_EQ(w.verts.count, 0u);
    EXPECT_EQ(w.verts.capacity, 1u);
    // With no edges there is none that lacks its two users, so an empty mesh counts as closed.
    EXPECT_EQ(zeb_mesh_link_loops(w.mesh), 1);
}

// Checks every loop against the polygons that share its vertex pair.
void expect_linked(zeb_mesh* mesh, const test_mesh_desc& d)
{
    const auto by_pair = users(d);
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon& poly = mesh->polys[p];
        for (int k = 0; k < poly.loop_total; k++) {
            const zeb_loop& lp = mesh->loops[poly.loop_start + k];
            const std::vector<int>& u = by_pair.at(key(lp.index, successor_vertex(mesh, poly, k)));
            // A pair with one user has no neighbour. With two, it is the user that is not p: for
            // users {2, 5}, polygon 2 expects 5 and polygon 5 expects 2. If both entries are p,
            // the result is p itself. Pairs with three users are outside what this helper can
            // check.
            const int expected = u.size() == 1 ? -1 : (u[0] == (int)p ? u[1] : u[0]);
            EXPECT_EQ(lp.poly_left, (i32)p);
            EXPECT_EQ(lp.poly_right, expected) << "polygon " << p << " corner " << k;
        }
    }
}

TEST(MeshLink, closed_cube_is_manifold)
{
    const test_mesh_desc d = box_desc({0, 0, 0}, {1, 1, 1});
    test_mesh m = make_test_mesh(d);
    ASSERT_EQ(m.edges.size(), 12u);
    working_mesh w(m);
    EXPECT_EQ(zeb_mesh_link_loops(w.mesh), 1);
    expect_linked(w.mesh, d);
}

TEST(MeshLink, open_box_leaves_rim_without_neighbours)
{
    test_mesh_desc d = box_desc({0, 0, 0}, {1, 1, 1});
    // The four sides of the removed polygon keep one user each. Linking returns 0 for that, yet
    // still writes the neighbours that do exist.
    d.polys.erase(d.polys.begin() + 1);
    test_mesh m = make_test_mesh(d);
    working_mesh w(m);
    EXPECT_EQ(zeb_mesh_link_loops(w.mesh), 0);
    expect_linked(w.mesh, d);
    int rim = 0;
    for (u32 i = 0; i < w.mesh->abloops.count; i++)
        rim += w.mesh->loops[i].poly_right == -1;
    EXPECT_EQ(rim, 4);
}

TEST(MeshLink, edge_that_no_loop_uses_makes_the_mesh_open)
{
    const test_mesh_desc d = box_desc({0, 0, 0}, {1, 1, 1});
    test_mesh m = make_test_mesh(d);
    // This edge has no users at all, which is enough for a result of 0 even though the polygons
    // around the box are completely linked.
    m.edges.push_back(zeb_edge{0, 7, 0, 0});
    working_mesh w(m);
    EXPECT_EQ(zeb_mesh_link_loops(w.mesh), 0);
    expect_linked(w.mesh, d);
}

TEST(MeshLink, third_user_stops_before_any_neighbour_is_written)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, -1, 0}, {0, -1, 0}};
    // Polygons 0, 1 and 3 all use the pair 0-1, and polygon 3 does so with its first corner, which
    // is loop 12.
    d.polys = {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 6, 7}, {0, 1, 6, 7}};
    test_mesh m = make_test_mesh(d);
    working_mesh w(m);
    zeb_mesh* mesh = w.mesh;
    // 99 is neither a polygon here nor the -1 for no neighbour, so untouched fields can be
    // recognised afterwards.
    for (u32 i = 0; i < mesh->abloops.count; i++)
        mesh->loops[i].poly_left = mesh->loops[i].poly_right = 99;

    // The same 0 is returned as for an open mesh, but here the neighbours were not written at all,
    // so the return value alone does not say whether they can be read.
    EXPECT_EQ(zeb_mesh_link_loops(mesh), 0);
    for (u32 i = 0; i < mesh->abloops.count; i++)
        EXPECT_EQ(mesh->loops[i].poly_right, 99) << "loop " << i;
    // Polygon 3's first corner is the edge's third user: it and everything
    // before it are owned, nothing after it was visited.
    for (u32 i = 0; i < mesh->abloops.count; i++)
        EXPECT_EQ(mesh->loops[i].poly_left, i <= 12 ? (i32)(i / 4) : 99) << "loop " << i;
}

TEST(MeshLink, polygon_using_an_edge_twice_is_its_own_neighbour)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    d.polys = {{0, 1, 2, 1}};
    test_mesh m = make_test_mesh(d);
    working_mesh w(m);
    // Corners 0-1, 1-2, 2-1, 1-0: both edges have two users, both polygon 0.
    EXPECT_EQ(zeb_mesh_link_loops(w.mesh), 1);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(w.mesh->loops[k].poly_right, 0);
}

// The vertex pair each corner's edge must join after a rebuild.
void expect_edges_match_corners(zeb_mesh* mesh)
{
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon& poly = mesh->polys[p];
        for (int k = 0; k < poly.loop_total; k++) {
            const zeb_loop& lp = mesh->loops[poly.loop_start + k];
            // The cast turns a negative index into a huge one, so this check catches both ends of
            // the range before the edge is read.
            ASSERT_LT((u32)lp.edge_index, mesh->abedges.count);
            const zeb_edge& e = mesh->edges[lp.edge_index];
            // A rebuilt edge stores its lower vertex first, whichever way the corner that created
            // it runs.
            EXPECT_LT(e.i0, e.i1);
            EXPECT_EQ(std::make_pair(e.i0, e.i1), key(lp.index, successor_vertex(mesh, poly, k)));
        }
    }
}

TEST(MeshCleanEdges, renumbers_by_first_use_and_carries_flags)
{
    test_mesh m = make_test_mesh(box_desc({0, 0, 0}, {1, 1, 1}));
    const std::vector<zeb_edge> first_use = m.edges; // the builder also numbers by first use
    const std::vector<zeb_static_loop> corners = m.loops;
    const int n = (int)first_use.size();

    // Old list: every edge in reverse order (odd ones stored backwards), a
    // flagged duplicate of each, and an edge that no polygon uses.
    std::vector<zeb_edge> old;
    // Entry j describes edge 11 - j and has sharp set to 100 plus that edge's number: entry 0 is
    // edge 11 with 111, entry 1 is edge 10 with 110 and its ends swapped.
    for (int j = 0; j < n; j++) {
        zeb_edge e = first_use[n - 1 - j];
        if (j % 2)
            std::swap(e.i0, e.i1);
        e.sharp = 100 + (n - 1 - j);
        old.push_back(e);
    }
    // Entry n + e is the copy of edge e with its ends swapped, freestyle 1 and sharp e. The sharp
    // value therefore tells which of the two copies the flags came from.
    for (int e = 0; e < n; e++)
        old.push_back(zeb_edge{first_use[e].i1, first_use[e].i0, 1, e});
    old.push_back(zeb_edge{0, 7, 1, 1});
    m.edges = old;

    // The first corner using each edge decides its flags: a duplicate for
    // edges 0-5, the reversed copy for 6-9, an out-of-range index for 10 and
    // 11. Later corners point at copies with other flags, which must not matter.
    std::vector<bool> seen(n);
    for (zeb_static_loop& lp : m.loops) {
        // The builder's number is read before it is overwritten, because it decides which old
        // entry this corner will point at.
        const int e = lp.edge_index;
        if (!seen[e]) {
            seen[e] = true;
            // With n = 12, edge 2 goes to its duplicate at 14, edge 7 to the reversed copy at 4,
            // edge 10 to -1 and edge 11 to 25, one past the end of the list.
            lp.edge_index = e < 6 ? n + e : e < 10 ? n - 1 - e : e == 10 ? -1 : (int)old.size();
        } else {
            // Later corners get the other copy: edge 2 now points at entry 9, whose sharp is 102,
            // and edge 7 at entry 19, whose sharp is 7.
            lp.edge_index = e < 6 ? n - 1 - e : n + e;
        }
    }

    working_mesh w(m);
    zeb_mesh_clean_edges(w.mesh);
    zeb_mesh* mesh = w.mesh;
    ASSERT_EQ(mesh->abedges.count, (u32)n);
    EXPECT_EQ((u8*)mesh->edges, mesh->abedges.arr);
    for (int e = 0; e < n; e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(mesh->edges[e].i0, first_use[e].i0);
        EXPECT_EQ(mesh->edges[e].i1, first_use[e].i1);
        EXPECT_EQ(mesh->edges[e].freestyle, e < 6 ? 1 : 0);
        // Edge 3 keeps 3 from its duplicate and edge 7 keeps 107 from the reversed copy. Edges 10
        // and 11 had no valid old entry, so they come out without flags.
        EXPECT_EQ(mesh->edges[e].sharp, e < 6 ? e : e < 10 ? 100 + e : 0);
    }
    for (size_t i = 0; i < corners.size(); i++)
        EXPECT_EQ(mesh->loops[i].edge_index, corners[i].edge_index) << "loop " << i;
    expect_edges_match_corners(mesh);
    // Linking succeeds because the duplicates and the unused edge 0-7 are gone; any of them left
    // over would have no users.
    EXPECT_EQ(zeb_mesh_link_loops(mesh), 1);
}

TEST(MeshCleanEdges, skips_removed_polygons_and_numbers_in_polygon_order)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    d.polys = {{0, 1, 4}, {2, 3, 0}, {0, 1, 2}};
    test_mesh m = make_test_mesh(d);
    working_mesh w(m);
    // A loop_total of -1 marks a polygon as removed while its loops still occupy their place in
    // the buffer.
    w.mesh->polys[0].loop_total = -1;
    zeb_mesh_clean_edges(w.mesh);
    // Polygon 1 comes first and gives 2-3, 0-3 and 0-2; polygon 2 then adds 0-1 and 1-2 and reuses
    // 0-2 for its last side. The edges to vertex 4 disappear with polygon 0.
    const std::vector<std::pair<int, int>> expected = {{2, 3}, {0, 3}, {0, 2}, {0, 1}, {1, 2}};
    std::vector<std::pair<int, int>> got;
    for (u32 e = 0; e < w.mesh->abedges.count; e++)
        got.emplace_back(w.mesh->edges[e].i0, w.mesh->edges[e].i1);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(w.mesh->loops[0].edge_index, m.loops[0].edge_index); // removed polygon untouched
}

TEST(MeshCleanEdges, built_polygons_get_edges_without_flags)
{
    for (i32 flag : {0, 1}) {
        scratch_mesh s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1);
        // No corner refers to this edge, so the rebuild must drop it and leave just the three
        // sides of the triangle.
        const zeb_edge marked = {5, 6, flag, flag};
        zeb_ab_push(&s.mesh->abedges, &marked);
        zeb_mesh_update(s.mesh);
        ASSERT_EQ(zeb_create_poly(s.mesh, 3), 1);
        for (int v = 0; v < 3; v++)
            zeb_poly_push_index(s.mesh, v);
        zeb_poly_finish(s.mesh);
        zeb_mesh_clean_edges(s.mesh);
        ASSERT_EQ(s.mesh->abedges.count, 3u);
        // Old edge 0 is flagged or not: a built corner has no edge to
        // take flags from.
        for (int e = 0; e < 3; e++) {
            EXPECT_EQ(s.mesh->edges[e].freestyle, 0);
            EXPECT_EQ(s.mesh->edges[e].sharp, 0);
        }
        expect_edges_match_corners(s.mesh);
    }
}

TEST(MeshCleanFaces, drops_removed_polygons_and_packs_loops)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 1, 0}, {2, 2, 0}};
    d.polys = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5, 2}, {3, 2, 5}};
    d.material_ids = {0, 1, 2, 3};
    test_mesh m = make_test_mesh(d);
    working_mesh w(m);
    zeb_mesh* mesh = w.mesh;
    zeb_mesh_link_loops(mesh);
    // Taken by value, as are the loops below, because packing moves later entries down over the
    // old ones in the same storage.
    const zeb_polygon former2 = mesh->polys[2];
    std::vector<zeb_loop> former2_loops(mesh->loops + former2.loop_start,
                                        mesh->loops + former2.loop_start + former2.loop_total);
    const u8* poly_storage = mesh->abpolys.arr;
    // Both -1 and 0 count as removed. Polygons 0 and 2 remain, with 3 + 4 = 7 loops.
    mesh->polys[1].loop_total = -1;
    mesh->polys[3].loop_total = 0;

    zeb_mesh_clean_faces(mesh);
    ASSERT_EQ(mesh->abpolys.count, 2u);
    EXPECT_EQ(mesh->abloops.count, 7u);
    EXPECT_EQ(mesh->abpolys.arr, poly_storage);
    EXPECT_EQ((u8*)mesh->loops, mesh->abloops.arr);

    const zeb_polygon& p1 = mesh->polys[1];
    // Former polygon 2 began at loop 6; without the three loops of polygon 1 it begins at 3. Its
    // loops must also name their owner by the new number, 1 instead of 2.
    EXPECT_EQ(p1.loop_start, mesh->polys[0].loop_total);
    EXPECT_EQ(p1.loop_total, 4);
    EXPECT_EQ(p1.material_id, 2);
    expect_v3(p1.center, former2.center[0], former2.center[1], former2.center[2]);
    for (int k = 0; k < 4; k++) {
        const zeb_loop& lp = mesh->loops[p1.loop_start + k];
        EXPECT_EQ(lp.poly_left, 1);
        EXPECT_EQ(lp.index, former2_loops[k].index);
        EXPECT_EQ(lp.edge_index, former2_loops[k].edge_index);
        // Neighbours keep the old numbering until the next linking.
        EXPECT_EQ(lp.poly_right, former2_loops[k].poly_right);
    }
    EXPECT_EQ(mesh->polys[0].material_id, 0);
    EXPECT_EQ(mesh->loops[0].poly_left, 0);
}

TEST(MeshBuild, create_poly_refuses_fewer_than_three_corners)
{
    g_messages.clear();
    zeb_set_log_function(record_message);
    scratch_mesh s({{0, 0, 0}, {1, 0, 0}});
    for (int n : {2, 0, -1}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(zeb_create_poly(s.mesh, n), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string expected = "tried to add new poly with length " + std::to_string(n) + "!\n";
        ASSERT_FALSE(g_messages.empty());
        // The refusal is reported twice, to the log callback and on standard output, with the same
        // text.
        EXPECT_EQ(g_messages.back(), expected);
        EXPECT_EQ(out, expected);
    }
    zeb_set_log_function(nullptr);
    EXPECT_EQ(g_messages.size(), 3u);
    EXPECT_EQ(s.mesh->abpolys.count, 0u);
    EXPECT_EQ(s.mesh->abloops.count, 0u);
    // Capacities still at one show that the refusal comes before any storage is reserved.
    EXPECT_EQ(s.mesh->abpolys.capacity, 1u);
    EXPECT_EQ(s.mesh->abloops.capacity, 1u);
}

TEST(MeshBuild, triangle_then_quad)
{
    scratch_mesh s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 2}});
    zeb_mesh* mesh = s.mesh;
    // Building takes three steps in this order: create with the corner count, push the corners,
    // then finish, which computes the centre and normal and adds the polygon to the count.
    ASSERT_EQ(zeb_create_poly(mesh, 3), 1);
    EXPECT_EQ(mesh->abpolys.count, 0u); // pending until finished
    for (int v : {0, 1, 2})
        zeb_poly_push_index(mesh, v);
    zeb_poly_finish(mesh);

    ASSERT_EQ(mesh->abpolys.count, 1u);
    const zeb_polygon& tri = mesh->polys[0];
    EXPECT_EQ(tri.loop_start, 0);
    EXPECT_EQ(tri.loop_total, 3);
    EXPECT_EQ(tri.material_id, -1);
    expect_v3(tri.center, 1.0 / 3, 1.0 / 3, 0);
    expect_v3(tri.normal, 0, 0, 1);
    for (int k = 0; k < 3; k++) {
        const zeb_loop& lp = mesh->loops[k];
        EXPECT_EQ(lp.poly_left, 0);
        EXPECT_EQ(lp.poly_right, -1);
        EXPECT_EQ(lp.index, k);
        // A built corner has no edge yet; zeb_mesh_clean_edges assigns one later.
        EXPECT_EQ(lp.edge_index, k_no_edge);
        EXPECT_EQ(lp.uv[0], 0.0);
        EXPECT_EQ(lp.uv[1], 0.0);
    }

    // Growing past the initial capacities keeps the cached pointers current.
    ASSERT_EQ(zeb_create_poly(mesh, 4), 1);
    for (int v : {1, 4, 2, 3})
        zeb_poly_push_index(mesh, v);
    zeb_poly_finish(mesh);
    EXPECT_EQ((u8*)mesh->polys, mesh->abpolys.arr);
    EXPECT_EQ((u8*)mesh->loops, mesh->abloops.arr);
    ASSERT_EQ(mesh->abpolys.count, 2u);
    ASSERT_EQ(mesh->abloops.count, 7u);
    const zeb_polygon& quad = mesh->polys[1];
    EXPECT_EQ(quad.loop_start, 3);
    EXPECT_EQ(quad.loop_total, 4);
    // The centre is the mean of the corners; in z that is (0 + 2 + 0 + 0) / 4 = 0.5.
    expect_v3(quad.center, 0.5, 0.5, 0.5);
    EXPECT_EQ(mesh->loops[6].poly_left, 1);
    EXPECT_EQ(mesh->loops[6].index, 3);
    EXPECT_EQ(mesh->polys[0].loop_total, 3);
}

TEST(MeshBuild, extra_corners_beyond_the_announced_count_stay_in_bounds)
{
    scratch_mesh s({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // The announced count does not limit the polygon: its final length follows the corners pushed,
    // and the loop buffer grows when they exceed the announcement.
    ASSERT_EQ(zeb_create_poly(s.mesh, 3), 1);
    for (int v : {0, 1, 2, 3})
        zeb_poly_push_index(s.mesh, v);
    zeb_poly_finish(s.mesh);
    EXPECT_EQ(s.mesh->abloops.count, 4u);
    EXPECT_GE(s.mesh->abloops.capacity, 4u);
    EXPECT_EQ(s.mesh->polys[0].loop_total, 4);
    EXPECT_EQ(s.mesh->loops[3].index, 3);
}

struct recorded_line {
    v3f p0, p1;
    // Keeps the address alone, so the test checks that the caller's colour is passed through and
    // not merely an equal one. The end points are copied, since the arrays behind them need not
    // outlive the callback.
    const double* colour;
};
std::vector<recorded_line> g_lines;

void record_line(double* p0, double* p1, double* colour)
{
    recorded_line l;
    v3_copy(p0, l.p0);
    v3_copy(p1, l.p1);
    l.colour = colour;
    g_lines.push_back(l);
}

TEST(MeshDebug, poly_draws_inset_arrows_and_the_normal)
{
    scratch_mesh s({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
    ASSERT_EQ(zeb_create_poly(s.mesh, 3), 1);
    for (int v : {0, 1, 2})
        zeb_poly_push_index(s.mesh, v);
    zeb_poly_finish(s.mesh);

    g_lines.clear();
    zeb_set_line_function(record_line);
    zeb_debug_poly(s.mesh, &s.mesh->polys[0], colours_random[1]);
    // Removed before the first assertion, so a failure that ends the test cannot leave the
    // recorder installed.
    zeb_set_line_function(nullptr);

    // Three lines for each of the three sides, two for the arrow head and then the shaft, plus one
    // for the normal.
    ASSERT_EQ(g_lines.size(), 10u);
    // Corner v moved 0.75 % of the way to the centre (1, 1, 0), lifted 0.01.
    auto inset = [](double x, double y) {
        // Corner (3, 0) becomes (2.985, 0.0075, 0.01): x moves by -2 * 0.0075 and y by 1 * 0.0075.
        return std::array<double, 3>{x + (1 - x) * 0.0075, y + (1 - y) * 0.0075, 0.01};
    };
    const std::array<double, 3> corners[3] = {inset(0, 0), inset(3, 0), inset(0, 3)};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const recorded_line& shaft = g_lines[3 * i + 2];
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % 3];
        expect_v3(shaft.p0, a[0], a[1], a[2]);
        expect_v3(shaft.p1, b[0], b[1], b[2]);
        expect_v3(g_lines[3 * i].p0, b[0], b[1], b[2]); // head starts at the tip
    }
    expect_v3(g_lines[9].p0, 1, 1, 0);
    // The normal is drawn from the centre itself, without the lift, and is 0.3 long.
    expect_v3(g_lines[9].p1, 1, 1, 0.3);
    for (const recorded_line& l : g_lines)
        EXPECT_EQ(l.colour, colours_random[1]);
}

} // namespace
