// Candidate solids: the polygons of a linked mesh grouped into patches grown
// across unblocked edges while they could still bound one convex solid.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pull/pull.h"
#include "core/mesh_measure.h"
#include "pull/edge_grid.h"

static int poly_uses_vertex(zeb_mesh* mesh, const zeb_polygon* poly, int vertex)
{
    for (int k = 0; k < poly->loop_total; k++)
        if (mesh->loops[poly->loop_start + k].index == vertex)
            return 1;
    return 0;
}

int zeb_valid_solid(zeb_mesh* mesh, const int* solid, int len)
{
    const double on_plane = tol_on_plane();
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
                if (std::fabs(plane_polarity(plane, zeb_mesh_vert(mesh, vertex))) < on_plane)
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

static double abs_sum(const double* a) { return std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]); }

// 1 when the segments a0-a1 and b0-b1 are certainly not within
// tol_through_volume() by the measure of segment_segment_dist, which stays
// the decider otherwise.
// That measure is |a - b| for a = a0 + S u on the first segment and
// b = b0 + T v on the second, so it is never below the distance of the two
// lines, |r . n| / |n| with r = b0 - a0 and n = u x v. Rounding is covered as
// follows. Unless the lines are nearly parallel (|n|^2 <= 1e-6 |u|^2 |v|^2,
// k_rel_nearly_parallel, left to the exact test), |n| >= 1e-3 |u| |v| while
// n carries an error of a few ulps of |u| |v|, which moves the computed line
// distance by less than 1e-11 |r|; the inputs u, v, r, and the points a, b
// the exact test forms, are off by a few ulps of the coordinates, which are
// at most |a0| + |r| + |u| + |v| in the 1-norm; the final square root and
// sum add a few ulps of the result. The slack of 1e-9 times that coordinate
// bound plus |r| exceeds all of these together many times over, and the
// margin of 1.001 absorbs the rounding of the squared comparison itself.
static int lines_apart(const double* a0, const double* a1, const double* b0, const double* b1)
{
    constexpr double slack = 1e-9, margin = 1.001;
    double u[3], v[3], r[3], n[3];
    v3_sub(a1, a0, u);
    v3_sub(b1, b0, v);
    v3_sub(b0, a0, r);
    v3_cross(u, v, n);
    const double nn = v3_dot(n, n);
    if (!(nn > k_rel_nearly_parallel * v3_dot(u, u) * v3_dot(v, v)))
        return 0;
    const double rn = v3_dot(r, n);
    const double limit = tol_through_volume() + slack * (abs_sum(a0) + 2 * abs_sum(r) + abs_sum(u) + abs_sum(v));
    return rn * rn > margin * limit * limit * nn;
}

// Whether the edge i0-i1, sharing no end with the segment u-w, runs through
// the volume along it.
static int edge_near_segment(zeb_mesh* mesh, int u, int w, i32 i0, i32 i1)
{
    if (i0 == u || i0 == w || i1 == u || i1 == w)
        return 0;
    if (lines_apart(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, i0), zeb_mesh_vert(mesh, i1)))
        return 0;
    v3f ca, cb;
    return segment_segment_dist(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, i0),
                                zeb_mesh_vert(mesh, i1), ca, cb) < tol_through_volume();
}

static int segment_blocked(zeb_mesh* mesh, edge_grid* g, int u, int w)
{
    if (!g) {
        for (u32 e = 0; e < mesh->abedges.count; e++)
            if (edge_near_segment(mesh, u, w, mesh->edges[e].i0, mesh->edges[e].i1))
                return 1;
        return 0;
    }
    const double* pu = zeb_mesh_vert(mesh, u);
    const double* pw = zeb_mesh_vert(mesh, w);
    double box[6];
    for (int a = 0; a < 3; a++) {
        box[a] = zeb_minf(pu[a], pw[a]);
        box[3 + a] = zeb_maxf(pu[a], pw[a]);
    }
    return zeb_edge_grid_any(g, box, [&](i32 i0, i32 i1) { return edge_near_segment(mesh, u, w, i0, i1) != 0; });
}

// The test of zeb_solid_overlap, over every mesh edge or, with a grid, over
// the edges near each segment; unique has room for both polygons' corners.
static int overlap_in(zeb_mesh* mesh, edge_grid* grid, const zeb_polygon* pa, const zeb_polygon* pb,
                      int common_edge_index, int* unique)
{
    const zeb_edge ce = mesh->edges[common_edge_index];
    const int na = collect_unique(mesh, pa, &ce, unique);
    const int nb = collect_unique(mesh, pb, &ce, unique + na);
    for (int a = 0; a < na; a++)
        for (int b = 0; b < nb; b++)
            if (segment_blocked(mesh, grid, unique[a], unique[na + b]))
                return 1;
    return 0;
}

int zeb_solid_overlap(zeb_mesh* mesh, const zeb_polygon* pa, const zeb_polygon* pb, int common_edge_index)
{
    std::vector<int> unique((size_t)(pa->loop_total + pb->loop_total + 1));
    return overlap_in(mesh, nullptr, pa, pb, common_edge_index, unique.data());
}

int zeb_buildsolid(zeb_mesh* mesh, edge_grid* grid, int faceid, int* solid, const int* reflex_edges, int* faces_tagged,
                   int* previous, double* tested)
{
    solid[0] = faceid;
    int len = 1;
    for (int j = 0; j < len; j++) {
        const zeb_polygon* poly = &mesh->polys[solid[j]];
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
            const int q = lp->poly_right;
            if (q < 0 || (faces_tagged[q] != -1 && faces_tagged[q] <= faceid))
                continue;
            if (reflex_edges[lp->edge_index])
                continue;
            const zeb_polygon* pq = &mesh->polys[q];
            if (grid->unique.size() < (size_t)(poly->loop_total + pq->loop_total))
                grid->unique.resize((size_t)(poly->loop_total + pq->loop_total));
            if (tested) {
                zeb_poly_grow_box(mesh, poly, tested);
                zeb_poly_grow_box(mesh, pq, tested);
            }
            if (overlap_in(mesh, grid, poly, pq, lp->edge_index, grid->unique.data()))
                continue;
            solid[len] = q;
            if (!zeb_valid_solid(mesh, solid, len + 1))
                continue;
            if (previous)
                previous[len] = faces_tagged[q];
            faces_tagged[q] = faceid;
            len++;
        }
    }
    return len;
}

void zeb_generate_candidates(zeb_mesh* mesh, const int* blocked_edges, candidate_list* list, edge_grid* kept)
{
    const u32 poly_count = mesh->abpolys.count;
    list->faces_tagged = zeb_alloc_block<i32>(poly_count + 1);
    list->solid_buffer = zeb_alloc_block<i32>(poly_count + 1);
    list->candidates = zeb_alloc_block<csolid>(poly_count + 1);
    list->solid_buffer_len = 0;
    list->candidate_count = 0;
    for (u32 i = 0; i < poly_count; i++)
        list->faces_tagged[i] = -1;
    edge_grid local;
    edge_grid* grid = kept ? kept : &local;
    zeb_edge_grid_cover(grid, mesh);

    for (u32 i = 0; i < poly_count; i++) {
        if (list->faces_tagged[i] != -1)
            continue;
        list->faces_tagged[i] = (i32)i;
        int* solid = list->solid_buffer.get() + list->solid_buffer_len;
        const int len =
            zeb_buildsolid(mesh, grid, (int)i, solid, blocked_edges, list->faces_tagged.get(), nullptr, nullptr);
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
    list->faces_tagged.reset();
    list->solid_buffer.reset();
    list->candidates.reset();
}
