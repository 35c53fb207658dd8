// Candidate solids: the polygons of a linked mesh grouped into patches grown
// across unblocked edges while they could still bound one convex solid.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Uniform grid over the mesh's edges for the through-volume test. A segment
// only meets the edges whose box, grown by more than the test's distance,
// meets its own box; the test asks whether any edge is near, so looking at
// just those edges in another order gives the same answer.
struct edge_grid {
    double lo[3] = {0, 0, 0};
    double scale = 1; // cells per unit length
    int dim[3] = {1, 1, 1};
    double* boxes = nullptr; // per edge: grown min x, y, z, max x, y, z
    int* ranges = nullptr;   // per edge: first cell x, y, z, last cell x, y, z
    int* start = nullptr;    // cell c holds items[start[c] .. start[c + 1])
    int* items = nullptr;
    int* big = nullptr; // edges over too many cells, tried by every query
    int big_count = 0;
    u32* seen = nullptr;
    u32 stamp = 0;

    edge_grid() = default;
    edge_grid(const edge_grid&) = delete;
    edge_grid& operator=(const edge_grid&) = delete;
    ~edge_grid()
    {
        std::free(boxes);
        std::free(ranges);
        std::free(start);
        std::free(items);
        std::free(big);
        std::free(seen);
    }
};

// More than the test's 0.025, so rounding in the closest points cannot drop
// an edge the test would find.
static const double grid_margin = 0.05;
static const int big_edge_cells = 64;

// Monotone in x, so boxes that meet always share a cell.
static int cell_of(const edge_grid* g, int axis, double x)
{
    const double c = (x - g->lo[axis]) * g->scale;
    if (!(c > 0))
        return 0;
    return c >= g->dim[axis] - 1 ? g->dim[axis] - 1 : (int)c;
}

static void cell_range(const edge_grid* g, const double* box, int* from, int* to)
{
    for (int a = 0; a < 3; a++) {
        from[a] = cell_of(g, a, box[a]);
        to[a] = cell_of(g, a, box[3 + a]);
    }
}

static long cells_in(const int* from, const int* to)
{
    return (long)(to[0] - from[0] + 1) * (to[1] - from[1] + 1) * (to[2] - from[2] + 1);
}

template <class F> static void for_cells(const edge_grid* g, const int* from, const int* to, F visit)
{
    for (int z = from[2]; z <= to[2]; z++)
        for (int y = from[1]; y <= to[1]; y++)
            for (int x = from[0]; x <= to[0]; x++)
                visit(((long)z * g->dim[1] + y) * g->dim[0] + x);
}

static void build_edge_grid(zeb_mesh* mesh, edge_grid* g)
{
    const u32 edge_count = mesh->abedges.count;
    g->boxes = (double*)zeb_malloc(((size_t)edge_count * 6 + 1) * sizeof(double));
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double extent = 0;
    for (u32 e = 0; e < edge_count; e++) {
        const double* p0 = zeb_mesh_vert(mesh, mesh->edges[e].i0);
        const double* p1 = zeb_mesh_vert(mesh, mesh->edges[e].i1);
        double* box = &g->boxes[(size_t)e * 6];
        double longest = 0;
        for (int a = 0; a < 3; a++) {
            box[a] = zeb_minf(p0[a], p1[a]) - grid_margin;
            box[3 + a] = zeb_maxf(p0[a], p1[a]) + grid_margin;
            lo[a] = zeb_minf(lo[a], box[a]);
            hi[a] = zeb_maxf(hi[a], box[3 + a]);
            longest = zeb_maxf(longest, box[3 + a] - box[a]);
        }
        extent += longest;
    }
    // Cells about as large as an edge, and not many more cells than edges.
    double cell = edge_count ? zeb_maxf(extent / edge_count, grid_margin) : 1;
    for (;;) {
        double cells = 1;
        for (int a = 0; a < 3; a++)
            cells *= std::floor(zeb_maxf(hi[a] - lo[a], 0) / cell) + 1;
        if (cells <= 2.0 * edge_count + 64)
            break;
        cell *= 1.5;
    }
    g->scale = 1 / cell;
    for (int a = 0; a < 3; a++) {
        g->lo[a] = edge_count ? lo[a] : 0;
        g->dim[a] = edge_count ? (int)std::floor((hi[a] - lo[a]) / cell) + 1 : 1;
    }
    // Counting sort into cells without a cursor array: counts go to
    // start[c + 2], the running sums make start[c + 1] cell c's first item,
    // and filling advances start[c + 1] to cell c's end, where c + 1 begins.
    const long cell_count = (long)g->dim[0] * g->dim[1] * g->dim[2];
    g->start = (int*)zeb_calloc((size_t)cell_count + 2, sizeof(int));
    g->ranges = (int*)zeb_malloc(((size_t)edge_count * 6 + 1) * sizeof(int));
    g->big = (int*)zeb_malloc(((size_t)edge_count + 1) * sizeof(int));
    g->big_count = 0;
    for (u32 e = 0; e < edge_count; e++) {
        int* from = &g->ranges[(size_t)e * 6];
        int* to = from + 3;
        cell_range(g, &g->boxes[(size_t)e * 6], from, to);
        if (cells_in(from, to) > big_edge_cells) {
            g->big[g->big_count++] = (int)e;
            continue;
        }
        for_cells(g, from, to, [&](long c) { g->start[(size_t)c + 2]++; });
    }
    for (long c = 0; c < cell_count; c++)
        g->start[(size_t)c + 2] += g->start[(size_t)c + 1];
    g->items = (int*)zeb_malloc(((size_t)g->start[(size_t)cell_count + 1] + 1) * sizeof(int));
    for (u32 e = 0; e < edge_count; e++) {
        const int* from = &g->ranges[(size_t)e * 6];
        const int* to = from + 3;
        if (cells_in(from, to) > big_edge_cells)
            continue;
        for_cells(g, from, to, [&](long c) { g->items[(size_t)g->start[(size_t)c + 1]++] = (int)e; });
    }
    g->seen = (u32*)zeb_calloc((size_t)edge_count + 1, sizeof(u32));
    g->stamp = 0;
}

// Whether mesh edge e, sharing no end with the segment u-w, runs within 0.025
// of it.
static int edge_near_segment(zeb_mesh* mesh, int u, int w, const zeb_edge* edge)
{
    if (edge->i0 == u || edge->i0 == w || edge->i1 == u || edge->i1 == w)
        return 0;
    v3f ca, cb;
    return segment_segment_dist(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, edge->i0),
                                zeb_mesh_vert(mesh, edge->i1), ca, cb) < 0.025;
}

static int boxes_meet(const double* a, const double* b)
{
    for (int k = 0; k < 3; k++)
        if (a[k] > b[3 + k] || b[k] > a[3 + k])
            return 0;
    return 1;
}

static int segment_blocked(zeb_mesh* mesh, edge_grid* g, int u, int w)
{
    if (!g) {
        for (u32 e = 0; e < mesh->abedges.count; e++)
            if (edge_near_segment(mesh, u, w, &mesh->edges[e]))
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
    for (int i = 0; i < g->big_count; i++) {
        const int e = g->big[i];
        if (boxes_meet(box, &g->boxes[(size_t)e * 6]) && edge_near_segment(mesh, u, w, &mesh->edges[e]))
            return 1;
    }
    if (++g->stamp == 0) {
        std::memset(g->seen, 0, (size_t)mesh->abedges.count * sizeof(u32));
        g->stamp = 1;
    }
    int from[3], to[3];
    cell_range(g, box, from, to);
    int hit = 0;
    for_cells(g, from, to, [&](long c) {
        for (int i = g->start[(size_t)c]; i < g->start[(size_t)c + 1] && !hit; i++) {
            const int e = g->items[(size_t)i];
            if (g->seen[(size_t)e] == g->stamp)
                continue;
            g->seen[(size_t)e] = g->stamp;
            hit = boxes_meet(box, &g->boxes[(size_t)e * 6]) && edge_near_segment(mesh, u, w, &mesh->edges[e]);
        }
    });
    return hit;
}

// The test of zeb_solid_overlap, over every mesh edge or, with a grid, over
// the edges near each segment.
static int overlap_in(zeb_mesh* mesh, edge_grid* grid, const zeb_polygon* pa, const zeb_polygon* pb,
                      int common_edge_index)
{
    const zeb_edge ce = mesh->edges[common_edge_index];
    std::vector<int> unique((size_t)(pa->loop_total + pb->loop_total + 1));
    const int na = collect_unique(mesh, pa, &ce, unique.data());
    const int nb = collect_unique(mesh, pb, &ce, unique.data() + na);
    for (int a = 0; a < na; a++)
        for (int b = 0; b < nb; b++)
            if (segment_blocked(mesh, grid, unique[(size_t)a], unique[(size_t)(na + b)]))
                return 1;
    return 0;
}

int zeb_solid_overlap(zeb_mesh* mesh, const zeb_polygon* pa, const zeb_polygon* pb, int common_edge_index)
{
    return overlap_in(mesh, nullptr, pa, pb, common_edge_index);
}

// Breadth-first growth from faceid across open edges; returns the number of
// polygons written to solid.
static int zeb_buildsolid(zeb_mesh* mesh, edge_grid* grid, int faceid, int* solid, const int* reflex_edges,
                          int* faces_tagged)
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
            if (overlap_in(mesh, grid, poly, &mesh->polys[q], lp->edge_index))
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
    edge_grid grid;
    build_edge_grid(mesh, &grid);

    for (u32 i = 0; i < poly_count; i++) {
        if (list->faces_tagged[i] != -1)
            continue;
        list->faces_tagged[i] = (i32)i;
        int* solid = list->solid_buffer + list->solid_buffer_len;
        const int len = zeb_buildsolid(mesh, &grid, (int)i, solid, blocked_edges, list->faces_tagged);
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
