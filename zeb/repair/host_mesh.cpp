// The host's mesh and the repair: its polygons read into faces under repair
// (displacement islands set aside), and the repaired faces written back as a
// host's mesh.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "repair/repair.h"
#include "core/key_map.h"
#include "repair/union_find.h"

namespace {

// Per polygon: whether its island, by shared vertex pairs, has a marked edge
// and so is a displacement.
std::vector<char> in_displacement(const zeb_static_mesh* src)
{
    // Each polygon starts as its own island; the loop below joins those that use the same vertex
    // pair, so islands form from vertex indices and not from the host's edge indices.
    union_find islands((size_t)src->poly_count);
    {
        key_map first_user;
        first_user.init((size_t)src->loop_count);
        for (i32 p = 0; p < src->poly_count; p++) {
            const zeb_polygon& poly = src->polys[p];
            for (i32 k = 0; k < poly.loop_total; k++) {
                const i32 a = src->loops[poly.loop_start + k].index;
                // The modulo closes the outline: with four corners, k = 3 pairs corner 3 with
                // corner 0.
                const i32 b = src->loops[poly.loop_start + (k + 1) % poly.loop_total].index;
                // The map answers with the first polygon stored for a pair, or stores p when the
                // pair is new. A first user is thus united with itself, which changes nothing, and
                // later users join it.
                islands.unite(first_user.at(pair_key(a, b), p), p);
            }
        }
    }
    std::vector<char> displacement((size_t)src->poly_count, 0);
    // The marks sit on island roots, so this has to wait until all unions are done; a root found
    // earlier could stop being one.
    for (i32 p = 0; p < src->poly_count; p++)
        for (i32 k = 0; k < src->polys[p].loop_total; k++)
            if (src->edges[src->loops[src->polys[p].loop_start + k].edge_index].freestyle)
                displacement[(size_t)islands.find(p)] = 1;
    std::vector<char> member((size_t)src->poly_count);
    // One marked edge anywhere in an island sets its root, and here each member reads that root.
    // An island of six polygons with one marked edge is therefore set aside whole.
    for (i32 p = 0; p < src->poly_count; p++)
        member[(size_t)p] = displacement[(size_t)islands.find(p)];
    return member;
}

} // namespace

repair_input zeb_read_repair_input(const zeb_static_mesh* src)
{
    const std::vector<char> displacement = in_displacement(src);
    repair_input in;
    // All vertices are copied, even those used by displacements alone, so corner indices carry
    // over without renumbering.
    in.mesh.points.resize((size_t)src->vertex_count);
    if (src->vertex_count)
        std::memcpy(in.mesh.points.data(), src->vertices, (size_t)src->vertex_count * sizeof(v3f));
    in.mesh.faces.reserve((size_t)src->poly_count);
    for (i32 p = 0; p < src->poly_count; p++) {
        if (displacement[(size_t)p]) {
            // Only the index is kept; the polygon is read again from src when the result is
            // written, so src must still be there and unchanged.
            in.kept.push_back(p);
            continue;
        }
        repair_face f{.material_id = src->polys[p].material_id, .merged = 0};
        f.corners.reserve((size_t)src->polys[p].loop_total);
        f.uvs.reserve((size_t)src->polys[p].loop_total);
        for (i32 k = 0; k < src->polys[p].loop_total; k++) {
            const zeb_static_loop& lp = src->loops[src->polys[p].loop_start + k];
            f.corners.push_back(lp.index);
            f.uvs.push_back({lp.uv[0], lp.uv[1]});
        }
        in.mesh.faces.push_back(std::move(f));
    }
    return in;
}

namespace {

// Allocates room for at least one item, so an empty list still yields a block to free. The bytes
// are copied raw, which requires a trivially copyable T.
template <typename T> T* heap_copy(const std::vector<T>& items)
{
    T* out = (T*)zeb_malloc((items.empty() ? 1 : items.size()) * sizeof(T));
    if (!items.empty())
        std::memcpy(out, items.data(), items.size() * sizeof(T));
    return out;
}

// The mesh being written; its corner and polygon counts are known ahead,
// so those two lists are written straight into the blocks handed out.
struct mesh_writer {
    std::vector<zeb_edge> edges;
    zeb_block<zeb_static_loop> loops;
    zeb_block<zeb_polygon> polys;
    i32 loop_count = 0;
    i32 poly_count = 0;
    key_map edge_of;

    mesh_writer(size_t loop_total, size_t poly_total)
        : loops(zeb_alloc_block<zeb_static_loop>(std::max<size_t>(loop_total, 1))),
          polys(zeb_alloc_block<zeb_polygon>(std::max<size_t>(poly_total, 1)))
    {
    }

    // Gives the pair's index in edges, adding it on first use. With 5 edges stored, a new pair is
    // offered 5, gets 5 back and is pushed at that place; a known pair gets its earlier, smaller
    // index.
    i32 edge(i32 a, i32 b, const zeb_edge* flags)
    {
        const i32 e = edge_of.at(pair_key(a, b), (i32)edges.size());
        if (e == (i32)edges.size())
            edges.push_back({.i0 = zeb_min(a, b), .i1 = zeb_max(a, b), .freestyle = 0, .sharp = 0});
        // Flags are only ever added, so host edges that fall on one pair merge without losing a
        // mark, and a face passing null leaves them alone.
        if (flags) {
            edges[(size_t)e].freestyle |= flags->freestyle;
            edges[(size_t)e].sharp |= flags->sharp;
        }
        return e;
    }

    // A host's polygon as it is, with its edges' flags.
    void keep_polygon(const zeb_static_mesh* src, i32 p)
    {
        // The copy brings normal, centre and material along; only the start moves. With 12 loops
        // already written, a four-corner polygon takes 12 to 15.
        zeb_polygon poly = src->polys[p];
        poly.loop_start = loop_count;
        for (i32 k = 0; k < poly.loop_total; k++) {
            const zeb_static_loop& lp = src->loops[src->polys[p].loop_start + k];
            const i32 next = src->loops[src->polys[p].loop_start + (k + 1) % poly.loop_total].index;
            // The vertex index is taken over unchanged, so the repaired points must still hold the
            // host's vertices at their old indices.
            zeb_static_loop out = lp;
            out.edge_index = edge(lp.index, next, &src->edges[lp.edge_index]);
            loops[loop_count++] = out;
        }
        polys[poly_count++] = poly;
    }

    // A repaired face, with its Newell normal and the mean of its corners.
    void add_face(const repair_mesh& mesh, const repair_face& f)
    {
        zeb_polygon poly{.loop_start = loop_count,
                         .loop_total = (i32)f.corners.size(),
                         .normal = {0, 0, 0},
                         .center = {0, 0, 0},
                         .material_id = f.material_id};
        zeb_face_normal(mesh, f, poly.normal);
        zeb_face_centre(mesh, f, poly.center);
        for (size_t k = 0; k < f.corners.size(); k++) {
            zeb_static_loop lp{.index = f.corners[k],
                               .edge_index = edge(f.corners[k], f.corners[(k + 1) % f.corners.size()], nullptr),
                               .uv = {f.uvs[k][0], f.uvs[k][1]}};
            loops[loop_count++] = lp;
        }
        polys[poly_count++] = poly;
    }
};

} // namespace

// Displacement polygons keep their corners, planes and edge flags as the
// host gave them.
zeb_static_mesh* zeb_write_repaired(const zeb_static_mesh* src, const repair_mesh& mesh, const std::vector<i32>& kept)
{
    // The totals must match what the two loops below write, since the blocks are sized once from
    // them.
    size_t loop_total = 0;
    for (i32 p : kept)
        loop_total += (size_t)src->polys[p].loop_total;
    for (const repair_face& f : mesh.faces)
        loop_total += f.corners.size();
    mesh_writer w(loop_total, kept.size() + mesh.faces.size());
    // This has to come before the first polygon is written, as each corner looks up its edge here.
    w.edge_of.init((size_t)src->edge_count + 4 * mesh.faces.size());
    for (i32 p : kept)
        w.keep_polygon(src, p);
    for (const repair_face& f : mesh.faces)
        w.add_face(mesh, f);
    // No edge is looked up from here on, so the map is emptied before the output arrays are
    // allocated.
    w.edge_of = key_map();
    prepared_ptr out((zeb_static_mesh*)zeb_calloc(1, sizeof(zeb_static_mesh)));
    out->vertices = (v3f*)heap_copy(mesh.points);
    out->edges = heap_copy(w.edges);
    out->loops = w.loops.release();
    out->polys = w.polys.release();
    // Borrowed, not copied: the host's materials must outlive the result.
    out->materials = src->materials;
    out->vertex_count = (i32)mesh.points.size();
    out->edge_count = (i32)w.edges.size();
    out->loop_count = w.loop_count;
    out->poly_count = w.poly_count;
    out->material_count = src->material_count;
    return out.release();
}

// Releases the four arrays before the record that points to them, and leaves the materials, which
// belong to the host. Null is accepted.
void zeb_free_repaired(zeb_static_mesh* copy)
{
    if (!copy)
        return;
    std::free(copy->vertices);
    std::free(copy->edges);
    std::free(copy->loops);
    std::free(copy->polys);
    std::free(copy);
}
