// Where a working mesh is not convex: reflex edges and vertices, and the
// no-reflex-edge check around every extraction.
#include <cstdlib>

#include "zeb_decompose.h"

static void poly_plane(const zeb_polygon* poly, double* plane) { normal_to_plane(poly->normal, poly->center, plane); }

// 1 when a corner of polygon a lies in front of b's plane, off it.
static int corner_in_front(zeb_mesh* mesh, const zeb_polygon* a, const double* plane_b)
{
    for (int k = 0; k < a->loop_total; k++)
        if (plane_polarity(plane_b, zeb_mesh_vert(mesh, mesh->loops[a->loop_start + k].index)) > k_tol_on_plane)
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
    for (int k = 0; k < a->loop_total; k++) {
        const double* v = zeb_mesh_vert(mesh, mesh->loops[a->loop_start + k].index);
        if (plane_polarity(plane_b, v) > k_tol_on_plane || v3_dot(b->normal, a->normal) > k_tol_parallel_dot)
            return 1;
    }
    return 0;
}

int* zeb_mesh_reflex_edges(zeb_mesh* mesh)
{
    // Cleared first: an edge no loop speaks for stays open.
    int* tags = (int*)zeb_calloc(mesh->abedges.count + 1, sizeof(int));
    for (u32 i = 0; i < mesh->abloops.count; i++) {
        const zeb_loop* lp = &mesh->loops[i];
        if (zeb_loop_unique_edge(lp))
            tags[lp->edge_index] = zeb_edge_reflex(mesh, &mesh->polys[lp->poly_left], &mesh->polys[lp->poly_right]);
    }
    return tags;
}

// The polygons using each vertex, ascending, each once: offsets[v] ..
// offsets[v + 1] index into polys. Built in one pass so the vertex test does
// not rescan the mesh per vertex.
struct vertex_polys {
    int* offsets;
    int* polys;
};

// Calls use(v, p) once for every vertex v of every polygon p, in polygon
// order; last has one entry per vertex.
template <class F> static void for_vertex_uses(zeb_mesh* mesh, int* last, u32 vertex_count, F use)
{
    for (u32 v = 0; v < vertex_count; v++)
        last[v] = -1;
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            const int v = mesh->loops[poly->loop_start + k].index;
            if (last[v] == (int)p)
                continue;
            last[v] = (int)p;
            use(v, (int)p);
        }
    }
}

static vertex_polys collect_vertex_polys(zeb_mesh* mesh, u32 vertex_count)
{
    vertex_polys vp;
    vp.offsets = (int*)zeb_calloc(vertex_count + 1, sizeof(int));
    int* last = (int*)zeb_malloc((vertex_count + 1) * sizeof(int));
    int total = 0;
    for_vertex_uses(mesh, last, vertex_count, [&](int v, int) {
        vp.offsets[v + 1]++;
        total++;
    });
    for (u32 v = 0; v < vertex_count; v++)
        vp.offsets[v + 1] += vp.offsets[v];
    vp.polys = (int*)zeb_malloc((total + 1) * sizeof(int));
    int* fill = (int*)zeb_malloc((vertex_count + 1) * sizeof(int));
    for (u32 v = 0; v < vertex_count; v++)
        fill[v] = vp.offsets[v];
    for_vertex_uses(mesh, last, vertex_count, [&](int v, int p) { vp.polys[fill[v]++] = p; });
    std::free(fill);
    std::free(last);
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

int* zeb_mesh_reflex_vertices(zeb_mesh* mesh)
{
    const u32 vertex_count = mesh->p_abverts->count;
    int* tags = (int*)zeb_calloc(vertex_count + 1, sizeof(int));
    vertex_polys vp = collect_vertex_polys(mesh, vertex_count);
    for (u32 v = 0; v < vertex_count; v++)
        tags[v] = zeb_vertex_reflex(mesh, vp.polys + vp.offsets[v], vp.offsets[v + 1] - vp.offsets[v]);
    std::free(vp.offsets);
    std::free(vp.polys);
    return tags;
}

int zeb_reflex_err(zeb_mesh* mesh)
{
    int* tags = zeb_mesh_reflex_edges(mesh);
    int count = 0;
    for (u32 e = 0; e < mesh->abedges.count; e++) {
        if (!tags[e])
            continue;
        const zeb_edge* edge = &mesh->edges[e];
        zeb_debug_line(zeb_mesh_vert(mesh, edge->i0), zeb_mesh_vert(mesh, edge->i1), colour_error);
        count++;
    }
    std::free(tags);
    return count;
}
