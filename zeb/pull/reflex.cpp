// Where a working mesh is not convex: reflex edges and vertices, and the
// no-reflex-edge check around every extraction.
#include <utility>
#include <vector>

#include "pull/pull.h"
#include "core/key_map.h"

static void poly_plane(const zeb_polygon* poly, double* plane) { normal_to_plane(poly->normal, poly->center, plane); }

// 1 when a corner of polygon a lies in front of b's plane, off it.
static int corner_in_front(zeb_mesh* mesh, const zeb_polygon* a, const double* plane_b)
{
    const double on_plane = tol_on_plane();
    for (int k = 0; k < a->loop_total; k++)
        if (plane_polarity(plane_b, zeb_mesh_vert(mesh, mesh->loops[a->loop_start + k].index)) > on_plane)
            return 1;
    return 0;
}

// Picks the one loop of each shared edge that speaks for it.
static int zeb_loop_unique_edge(const zeb_loop* lp) { return lp->poly_left <= lp->poly_right; }

int zeb_edge_reflex(zeb_mesh* mesh, const zeb_polygon* a, const zeb_polygon* b)
{
    v4f plane_b;
    poly_plane(b, plane_b);
    // The parallel-normal test sits inside the corner scan on purpose: a
    // polygon without corners never tags.
    const double on_plane = tol_on_plane();
    for (int k = 0; k < a->loop_total; k++) {
        const double* v = zeb_mesh_vert(mesh, mesh->loops[a->loop_start + k].index);
        if (plane_polarity(plane_b, v) > on_plane || v3_dot(b->normal, a->normal) > k_tol_parallel_dot)
            return 1;
    }
    return 0;
}

zeb_block<int> zeb_mesh_reflex_edges(zeb_mesh* mesh)
{
    // Cleared first: an edge no loop speaks for stays open.
    zeb_block<int> tags = zeb_zeroed_block<int>(mesh->abedges.count + 1);
    for (u32 i = 0; i < mesh->abloops.count; i++) {
        const zeb_loop* lp = &mesh->loops[i];
        if (zeb_loop_unique_edge(lp))
            tags[lp->edge_index] = zeb_edge_reflex(mesh, &mesh->polys[lp->poly_left], &mesh->polys[lp->poly_right]);
    }
    return tags;
}

// The polygons using each vertex of the mesh, ascending, each once: those
// of vertex[s] are polys[offsets[s] .. offsets[s + 1]). Only the mesh's own
// vertices get a slot, since an island uses few of the world's; built in
// one pass so the vertex test does not rescan the mesh per vertex.
struct vertex_polys {
    std::vector<i32> vertex;
    std::vector<int> offsets;
    std::vector<int> polys;
};

static vertex_polys collect_vertex_polys(zeb_mesh* mesh)
{
    vertex_polys vp;
    key_map slot_of;
    slot_of.init(mesh->abloops.count);
    std::vector<int> last;
    std::vector<std::pair<int, int>> uses; // (slot, polygon) in polygon order
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            const i32 v = mesh->loops[poly->loop_start + k].index;
            const int slot = slot_of.at((u32)v, (i32)vp.vertex.size());
            if (slot == (int)vp.vertex.size()) {
                vp.vertex.push_back(v);
                last.push_back(-1);
            }
            if (last[(size_t)slot] == (int)p)
                continue;
            last[(size_t)slot] = (int)p;
            uses.emplace_back(slot, (int)p);
        }
    }
    vp.offsets.assign(vp.vertex.size() + 1, 0);
    for (const auto& [slot, p] : uses)
        vp.offsets[(size_t)slot + 1]++;
    for (size_t s = 0; s < vp.vertex.size(); s++)
        vp.offsets[s + 1] += vp.offsets[s];
    std::vector<int> fill(vp.offsets.begin(), vp.offsets.end() - 1);
    vp.polys.resize(uses.size());
    for (const auto& [slot, p] : uses)
        vp.polys[(size_t)fill[(size_t)slot]++] = p;
    return vp;
}

int zeb_vertex_reflex(zeb_mesh* mesh, const int* connected, int n)
{
    for (int j = 0; j < n; j++)
        for (int k = j + 1; k < n; k++)
            if (v3_dot(mesh->polys[connected[j]].normal, mesh->polys[connected[k]].normal) > k_tol_parallel_dot)
                return 1;
    for (int j = 0; j < n; j++)
        for (int k = j + 1; k < n; k++) {
            v4f plane_k;
            poly_plane(&mesh->polys[connected[k]], plane_k);
            if (corner_in_front(mesh, &mesh->polys[connected[j]], plane_k))
                return 1;
        }
    return 0;
}

zeb_block<int> zeb_mesh_reflex_vertices(zeb_mesh* mesh)
{
    zeb_block<int> tags = zeb_zeroed_block<int>(mesh->p_abverts->count + 1);
    const vertex_polys vp = collect_vertex_polys(mesh);
    for (size_t s = 0; s < vp.vertex.size(); s++)
        tags[vp.vertex[s]] =
            zeb_vertex_reflex(mesh, vp.polys.data() + vp.offsets[s], vp.offsets[s + 1] - vp.offsets[s]);
    return tags;
}

int zeb_reflex_err(zeb_mesh* mesh)
{
    const zeb_block<int> tags = zeb_mesh_reflex_edges(mesh);
    int count = 0;
    for (u32 e = 0; e < mesh->abedges.count; e++) {
        if (!tags[e])
            continue;
        const zeb_edge* edge = &mesh->edges[e];
        zeb_debug_line(zeb_mesh_vert(mesh, edge->i0), zeb_mesh_vert(mesh, edge->i1), colour_error);
        count++;
    }
    return count;
}
