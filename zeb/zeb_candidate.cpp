// Candidate solids: the polygons of a linked mesh grouped into patches grown
// across unblocked edges while they could still bound one convex solid.
#include <cmath>
#include <cstdlib>

#include "zeb_decompose.h"

static int poly_uses_vertex(zeb_mesh* mesh, const zeb_polygon* poly, int vertex)
{
    for (int k = 0; k < poly->loop_total; k++)
        if (mesh->loops[poly->loop_start + k].index == vertex)
            return 1;
    return 0;
}

int zeb_valid_solid(zeb_mesh* mesh, const int* solid, int len)
{
    for (int i = 0; i < len; i++) {
        const zeb_polygon* pi = &mesh->polys[solid[i]];
        v4f plane;
        normal_to_plane(pi->normal, pi->center, plane);
        for (int j = 0; j < len; j++) {
            if (j == i)
                continue;
            const zeb_polygon* pj = &mesh->polys[solid[j]];
            for (int k = 0; k < pj->loop_total; k++) {
                const int vertex = mesh->loops[pj->loop_start + k].index;
                if (poly_uses_vertex(mesh, pi, vertex))
                    continue;
                if (std::fabs(plane_polarity(plane, zeb_mesh_vert(mesh, vertex))) < 0.001)
                    return 0;
            }
        }
    }
    return 1;
}

// Corners of poly other than the common edge's ends, in loop order. Written
// to out, which has room for loop_total entries, so a polygon that repeats a
// corner or misses an end of the edge cannot overrun it.
static int collect_unique(zeb_mesh* mesh, const zeb_polygon* poly, const zeb_edge* ce, int* out)
{
    int n = 0;
    for (int k = 0; k < poly->loop_total; k++) {
        const int vertex = mesh->loops[poly->loop_start + k].index;
        if (vertex != ce->i0 && vertex != ce->i1)
            out[n++] = vertex;
    }
    return n;
}

int zeb_solid_overlap(zeb_mesh* mesh, const zeb_polygon* pa, const zeb_polygon* pb, int common_edge_index)
{
    const zeb_edge ce = mesh->edges[common_edge_index];
    int* unique = (int*)zeb_malloc((pa->loop_total + pb->loop_total + 1) * sizeof(int));
    const int na = collect_unique(mesh, pa, &ce, unique);
    const int nb = collect_unique(mesh, pb, &ce, unique + na);
    int overlap = 0;
    for (int a = 0; a < na && !overlap; a++) {
        const int u = unique[a];
        for (int b = 0; b < nb && !overlap; b++) {
            const int w = unique[na + b];
            for (u32 e = 0; e < mesh->abedges.count; e++) {
                const zeb_edge* edge = &mesh->edges[e];
                if (edge->i0 == u || edge->i0 == w || edge->i1 == u || edge->i1 == w)
                    continue;
                v3f ca, cb;
                if (segment_segment_dist(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, edge->i0),
                                         zeb_mesh_vert(mesh, edge->i1), ca, cb) < 0.025) {
                    overlap = 1;
                    break;
                }
            }
        }
    }
    std::free(unique);
    return overlap;
}

// Breadth-first growth from faceid across open edges; returns the number of
// polygons written to solid.
static int zeb_buildsolid(zeb_mesh* mesh, int faceid, int* solid, const int* reflex_edges, int* faces_tagged)
{
    solid[0] = faceid;
    int len = 1;
    for (int j = 0; j < len; j++) {
        const zeb_polygon* poly = &mesh->polys[solid[j]];
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
            const int q = lp->poly_right;
            if (q < 0 || faces_tagged[q] != -1)
                continue;
            if (reflex_edges[lp->edge_index])
                continue;
            if (zeb_solid_overlap(mesh, poly, &mesh->polys[q], lp->edge_index))
                continue;
            solid[len] = q;
            if (!zeb_valid_solid(mesh, solid, len + 1))
                continue;
            faces_tagged[q] = faceid;
            len++;
        }
    }
    return len;
}

void zeb_generate_candidates(zeb_mesh* mesh, const int* blocked_edges, candidate_list* list)
{
    const u32 poly_count = mesh->abpolys.count;
    list->faces_tagged = (i32*)zeb_malloc((poly_count + 1) * sizeof(i32));
    list->solid_buffer = (i32*)zeb_malloc((poly_count + 1) * sizeof(i32));
    list->candidates = (csolid*)zeb_malloc((poly_count + 1) * sizeof(csolid));
    list->solid_buffer_len = 0;
    list->candidate_count = 0;
    for (u32 i = 0; i < poly_count; i++)
        list->faces_tagged[i] = -1;

    for (u32 i = 0; i < poly_count; i++) {
        if (list->faces_tagged[i] != -1)
            continue;
        list->faces_tagged[i] = (i32)i;
        int* solid = list->solid_buffer + list->solid_buffer_len;
        const int len = zeb_buildsolid(mesh, (int)i, solid, blocked_edges, list->faces_tagged);
        csolid* c = &list->candidates[list->candidate_count++];
        c->start = list->solid_buffer_len;
        c->count = len;
        c->edge_count = 0;
        for (int k = 0; k < len; k++)
            c->edge_count += mesh->polys[solid[k]].loop_total;
        list->solid_buffer_len += len;
    }
}

void zeb_free_candidates(candidate_list* list)
{
    std::free(list->faces_tagged);
    std::free(list->solid_buffer);
    std::free(list->candidates);
    list->faces_tagged = nullptr;
    list->solid_buffer = nullptr;
    list->candidates = nullptr;
}
