// Candidate solids: the polygons of a linked mesh grouped into patches grown
// across unblocked edges while they could still bound one convex solid.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zeb_decompose.h"
#include "zeb_key_map.h"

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

// Uniform grid over the vertex pairs of the mesh's edges for the
// through-volume test. A segment only meets the edges whose box, grown by
// more than the test's distance, meets its own box; the test asks whether any
// edge is near and reads nothing of an edge but its two vertices, so looking
// at just those pairs, each once, in another order gives the same answer.
// Across the steps of one island the grid follows the working mesh instead of
// being rebuilt: once the edge list has been cleaned, it holds exactly the
// vertex pairs (lower index first) that polygon sides use, so counting the
// sides per pair tells which pairs a step removes and adds.
struct edge_grid {
    const zeb_mesh* owner = nullptr; // the grid holds the pairs of owner's edge list
    int tracking = 0;                // side counts are kept, so steps can be followed
    int clean_next = 0;              // the next build sees a cleaned edge list
    double lo[3] = {0, 0, 0};
    double scale = 1; // cells per unit length
    int dim[3] = {1, 1, 1};
    long cell_count = 0;
    int pair_count = 0; // pair ids in use, live or not
    int live_count = 0;
    int pair_room = 0;
    i32* pairs = nullptr;    // per pair: i0, i1
    i32* uses = nullptr;     // per pair: sides using it; tracking only
    float* boxes = nullptr;  // per pair: grown min x, y, z, max x, y, z, rounded outwards
    u32* seen = nullptr;
    u32 stamp = 0;
    int* start = nullptr; // cell c has room items[start[c] .. start[c + 1])
    int* fill = nullptr;  // of which the first fill[c] are used
    int* items = nullptr;
    int* big = nullptr; // pairs over too many cells, tried by every query
    int big_count = 0;
    int big_room = 0;
    key_map ids; // pair -> id
    int* unique = nullptr; // corner scratch of the overlap test
    int unique_room = 0;

    edge_grid() = default;
    edge_grid(const edge_grid&) = delete;
    edge_grid& operator=(const edge_grid&) = delete;
    ~edge_grid()
    {
        std::free(pairs);
        std::free(uses);
        std::free(boxes);
        std::free(seen);
        std::free(start);
        std::free(fill);
        std::free(items);
        std::free(big);
        std::free(unique);
    }
};

// More than the test's 0.025, so rounding in the closest points cannot drop
// an edge the test would find.
static const double grid_margin = 0.05;
static const int big_edge_cells = 64;

// Monotone in x and clamped, so boxes that meet always share a cell, also
// boxes outside the grid's bounds.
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

template <class T> static T* grow(T* block, int* room, int need)
{
    if (need <= *room)
        return block;
    int size = *room ? *room : 16;
    while (size < need)
        size *= 2;
    *room = size;
    return (T*)zeb_realloc(block, (size_t)size * sizeof(T));
}

// Id of the pair, added without box or cell when new.
static int pair_id(edge_grid* g, i32 i0, i32 i1)
{
    const int id = g->ids.at(pair_key(i0, i1), g->pair_count);
    if (id != g->pair_count)
        return id;
    g->pair_count++;
    if (g->pair_count > g->pair_room) {
        const int old = g->pair_room;
        int room = old ? old : 64;
        while (room < g->pair_count)
            room *= 2;
        g->pairs = (i32*)zeb_realloc(g->pairs, (size_t)room * 2 * sizeof(i32));
        g->uses = (i32*)zeb_realloc(g->uses, (size_t)room * sizeof(i32));
        g->boxes = (float*)zeb_realloc(g->boxes, (size_t)room * 6 * sizeof(float));
        g->seen = (u32*)zeb_realloc(g->seen, (size_t)room * sizeof(u32));
        for (int k = old; k < room; k++)
            g->seen[k] = 0;
        g->pair_room = room;
    }
    g->pairs[2 * id] = i0;
    g->pairs[2 * id + 1] = i1;
    g->uses[id] = 0;
    return id;
}

// Boxes are only a filter before the exact test, so single precision does,
// rounded outwards so that it never cuts a box short.
static void pair_box(zeb_mesh* mesh, edge_grid* g, int id)
{
    const double* p0 = zeb_mesh_vert(mesh, g->pairs[2 * id]);
    const double* p1 = zeb_mesh_vert(mesh, g->pairs[2 * id + 1]);
    float* box = &g->boxes[(size_t)id * 6];
    for (int a = 0; a < 3; a++) {
        box[a] = std::nextafter((float)(zeb_minf(p0[a], p1[a]) - grid_margin), -HUGE_VALF);
        box[3 + a] = std::nextafter((float)(zeb_maxf(p0[a], p1[a]) + grid_margin), HUGE_VALF);
    }
}

static void pair_cells(const edge_grid* g, int id, int* from, int* to)
{
    double box[6];
    for (int k = 0; k < 6; k++)
        box[k] = g->boxes[(size_t)id * 6 + k];
    cell_range(g, box, from, to);
}

static int pair_is_big(const edge_grid* g, int id)
{
    int from[3], to[3];
    pair_cells(g, id, from, to);
    return cells_in(from, to) > big_edge_cells;
}

// The pairs of the edge list, each once, and with clean_next their side
// counts; cells of a grid that follows the mesh get room for half as many
// entries again as they hold, so that a step's new pairs mostly fit.
static void build_edge_grid(zeb_mesh* mesh, edge_grid* g)
{
    g->owner = mesh;
    g->tracking = g->clean_next;
    g->clean_next = 0;
    g->pair_count = 0;
    g->ids.init(mesh->abedges.count);
    for (u32 e = 0; e < mesh->abedges.count; e++)
        pair_id(g, mesh->edges[e].i0, mesh->edges[e].i1);
    const int n = g->pair_count;
    g->live_count = n;
    if (g->tracking)
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            const zeb_polygon* poly = &mesh->polys[p];
            const zeb_loop* first = &mesh->loops[poly->loop_start];
            for (int k = 0; k < poly->loop_total; k++) {
                const i32 a = first[k].index, b = first[k + 1 < poly->loop_total ? k + 1 : 0].index;
                const i32 id = g->ids.get(pair_key(a, b));
                // A side missing from the list means it was not cleaned;
                // the grid still matches the list, it just cannot follow.
                if (id < 0) {
                    g->tracking = 0;
                    break;
                }
                g->uses[id]++;
            }
        }
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double extent = 0;
    for (int id = 0; id < n; id++) {
        pair_box(mesh, g, id);
        const float* box = &g->boxes[(size_t)id * 6];
        double longest = 0;
        for (int a = 0; a < 3; a++) {
            lo[a] = zeb_minf(lo[a], box[a]);
            hi[a] = zeb_maxf(hi[a], box[3 + a]);
            longest = zeb_maxf(longest, box[3 + a] - box[a]);
        }
        extent += longest;
    }
    // Cells about as large as an edge, and not many more cells than edges.
    double cell = n ? zeb_maxf(extent / n, grid_margin) : 1;
    for (;;) {
        double cells = 1;
        for (int a = 0; a < 3; a++)
            cells *= std::floor(zeb_maxf(hi[a] - lo[a], 0) / cell) + 1;
        if (cells <= 2.0 * n + 64)
            break;
        cell *= 1.5;
    }
    g->scale = 1 / cell;
    for (int a = 0; a < 3; a++) {
        g->lo[a] = n ? lo[a] : 0;
        g->dim[a] = n ? (int)std::floor((hi[a] - lo[a]) / cell) + 1 : 1;
    }
    g->cell_count = (long)g->dim[0] * g->dim[1] * g->dim[2];
    std::free(g->start);
    std::free(g->fill);
    g->start = (int*)zeb_malloc(((size_t)g->cell_count + 1) * sizeof(int));
    g->fill = (int*)zeb_calloc((size_t)g->cell_count + 1, sizeof(int));
    g->big_count = 0;
    for (int id = 0; id < n; id++) {
        int from[3], to[3];
        pair_cells(g, id, from, to);
        if (cells_in(from, to) > big_edge_cells) {
            g->big = grow(g->big, &g->big_room, g->big_count + 1);
            g->big[g->big_count++] = id;
            continue;
        }
        for_cells(g, from, to, [&](long c) { g->fill[c]++; });
    }
    int total = 0;
    for (long c = 0; c < g->cell_count; c++) {
        g->start[c] = total;
        total += g->fill[c] + (g->tracking ? g->fill[c] / 2 + 1 : 0);
        g->fill[c] = 0;
    }
    g->start[g->cell_count] = total;
    std::free(g->items);
    g->items = (int*)zeb_malloc(((size_t)total + 1) * sizeof(int));
    for (int id = 0; id < n; id++) {
        int from[3], to[3];
        pair_cells(g, id, from, to);
        if (cells_in(from, to) <= big_edge_cells)
            for_cells(g, from, to, [&](long c) { g->items[g->start[c] + g->fill[c]++] = id; });
    }
    std::memset(g->seen, 0, (size_t)g->pair_room * sizeof(u32));
    g->stamp = 0;
}

// Takes a pair out of the cells or the big list.
static void grid_remove(edge_grid* g, int id)
{
    g->live_count--;
    if (pair_is_big(g, id)) {
        for (int i = 0; i < g->big_count; i++)
            if (g->big[i] == id) {
                g->big[i] = g->big[--g->big_count];
                break;
            }
        return;
    }
    int from[3], to[3];
    pair_cells(g, id, from, to);
    for_cells(g, from, to, [&](long c) {
        int* cell = &g->items[g->start[c]];
        for (int i = 0; i < g->fill[c]; i++)
            if (cell[i] == id) {
                cell[i] = cell[--g->fill[c]];
                break;
            }
    });
}

// Puts a pair into its cells; 0 when one of them has no room left.
static int grid_insert(zeb_mesh* mesh, edge_grid* g, int id)
{
    g->live_count++;
    pair_box(mesh, g, id);
    int from[3], to[3];
    pair_cells(g, id, from, to);
    if (cells_in(from, to) > big_edge_cells) {
        g->big = grow(g->big, &g->big_room, g->big_count + 1);
        g->big[g->big_count++] = id;
        return 1;
    }
    int fits = 1;
    for_cells(g, from, to, [&](long c) {
        if (g->start[c] + g->fill[c] < g->start[c + 1])
            g->items[g->start[c] + g->fill[c]++] = id;
        else
            fits = 0;
    });
    return fits;
}

static void count_sides(zeb_mesh* mesh, edge_grid* g, u32 first, u32 end, int delta, int* fits)
{
    for (u32 p = first; p < end; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        const zeb_loop* corner = &mesh->loops[poly->loop_start];
        for (int k = 0; k < poly->loop_total; k++) {
            const i32 a = corner[k].index, b = corner[k + 1 < poly->loop_total ? k + 1 : 0].index;
            const int id = pair_id(g, zeb_min(a, b), zeb_max(a, b));
            g->uses[id] += delta;
            if (delta < 0 && g->uses[id] == 0)
                grid_remove(g, id);
            else if (delta > 0 && g->uses[id] == 1 && !grid_insert(mesh, g, id))
                *fits = 0;
        }
    }
}

void zeb_edge_grid_follow(edge_grid* g, zeb_mesh* mesh, zeb_mesh* pulled, u32 pulled_faces, u32 first_cap)
{
    if (!g)
        return;
    int fits = g->owner == mesh && g->tracking;
    if (fits) {
        count_sides(pulled, g, 0, pulled_faces, -1, &fits);
        count_sides(mesh, g, first_cap, mesh->abpolys.count, 1, &fits);
    }
    // A full cell, or ids mostly of dead pairs: build afresh from the
    // cleaned list at the next step.
    if (!fits || g->pair_count > 2 * g->live_count + 1024) {
        g->owner = nullptr;
        g->clean_next = 1;
    }
}

void zeb_edge_grid_track(edge_grid* g, zeb_mesh* mesh)
{
    g->clean_next = 1;
    build_edge_grid(mesh, g);
}

int zeb_edge_grid_follows(const edge_grid* g, const zeb_mesh* mesh) { return g->owner == mesh && g->tracking; }

void zeb_edge_grid_forget(edge_grid* g)
{
    if (g) {
        g->owner = nullptr;
        g->clean_next = 0;
    }
}

edge_grid* zeb_edge_grid_new()
{
    void* block = zeb_malloc(sizeof(edge_grid));
    return new (block) edge_grid();
}

void zeb_edge_grid_free(edge_grid* g)
{
    if (!g)
        return;
    g->~edge_grid();
    std::free(g);
}

static double abs_sum(const double* a) { return std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]); }

// 1 when the segments a0-a1 and b0-b1 are certainly not within 0.025 by the
// measure of segment_segment_dist, which stays the decider otherwise.
// That measure is |a - b| for a = a0 + S u on the first segment and
// b = b0 + T v on the second, so it is never below the distance of the two
// lines, |r . n| / |n| with r = b0 - a0 and n = u x v. Rounding is covered as
// follows. Unless the lines are nearly parallel (|n|^2 <= 1e-6 |u|^2 |v|^2,
// left to the exact test), |n| >= 1e-3 |u| |v| while n carries an error of a
// few ulps of |u| |v|, which moves the computed line distance by less than
// 1e-11 |r|; the inputs u, v, r, and the points a, b the exact test forms,
// are off by a few ulps of the coordinates, which are at most
// |a0| + |r| + |u| + |v| in the 1-norm; the final square root and sum add a
// few ulps of the result. The slack of 1e-9 times that coordinate bound plus
// |r| exceeds all of these together many times over, and the factor 1.001
// absorbs the rounding of the squared comparison itself.
static int lines_apart(const double* a0, const double* a1, const double* b0, const double* b1)
{
    double u[3], v[3], r[3], n[3];
    v3_sub(a1, a0, u);
    v3_sub(b1, b0, v);
    v3_sub(b0, a0, r);
    v3_cross(u, v, n);
    const double nn = v3_dot(n, n);
    if (!(nn > 0.000001 * v3_dot(u, u) * v3_dot(v, v)))
        return 0;
    const double rn = v3_dot(r, n);
    const double limit = 0.025 + 1e-9 * (abs_sum(a0) + 2 * abs_sum(r) + abs_sum(u) + abs_sum(v));
    return rn * rn > 1.001 * limit * limit * nn;
}

// Whether the edge i0-i1, sharing no end with the segment u-w, runs within
// 0.025 of it.
static int edge_near_segment(zeb_mesh* mesh, int u, int w, i32 i0, i32 i1)
{
    if (i0 == u || i0 == w || i1 == u || i1 == w)
        return 0;
    if (lines_apart(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, i0), zeb_mesh_vert(mesh, i1)))
        return 0;
    v3f ca, cb;
    return segment_segment_dist(zeb_mesh_vert(mesh, u), zeb_mesh_vert(mesh, w), zeb_mesh_vert(mesh, i0),
                                zeb_mesh_vert(mesh, i1), ca, cb) < 0.025;
}

static int boxes_meet(const double* a, const float* b)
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
    for (int i = 0; i < g->big_count; i++) {
        const int id = g->big[i];
        if (boxes_meet(box, &g->boxes[(size_t)id * 6]) &&
            edge_near_segment(mesh, u, w, g->pairs[2 * id], g->pairs[2 * id + 1]))
            return 1;
    }
    if (++g->stamp == 0) {
        std::memset(g->seen, 0, (size_t)g->pair_room * sizeof(u32));
        g->stamp = 1;
    }
    int from[3], to[3];
    cell_range(g, box, from, to);
    int hit = 0;
    for_cells(g, from, to, [&](long c) {
        const int* cell = &g->items[g->start[c]];
        for (int i = 0; i < g->fill[c] && !hit; i++) {
            const int id = cell[i];
            if (g->seen[id] == g->stamp)
                continue;
            g->seen[id] = g->stamp;
            hit = boxes_meet(box, &g->boxes[(size_t)id * 6]) &&
                  edge_near_segment(mesh, u, w, g->pairs[2 * id], g->pairs[2 * id + 1]);
        }
    });
    return hit;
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

int zeb_buildsolid(zeb_mesh* mesh, edge_grid* grid, int faceid, int* solid, const int* reflex_edges,
                   int* faces_tagged, int* previous, double* tested)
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
            grid->unique = grow(grid->unique, &grid->unique_room, poly->loop_total + pq->loop_total);
            if (tested) {
                zeb_poly_grow_box(mesh, poly, tested);
                zeb_poly_grow_box(mesh, pq, tested);
            }
            if (overlap_in(mesh, grid, poly, pq, lp->edge_index, grid->unique))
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
    list->faces_tagged = (i32*)zeb_malloc((poly_count + 1) * sizeof(i32));
    list->solid_buffer = (i32*)zeb_malloc((poly_count + 1) * sizeof(i32));
    list->candidates = (csolid*)zeb_malloc((poly_count + 1) * sizeof(csolid));
    list->solid_buffer_len = 0;
    list->candidate_count = 0;
    for (u32 i = 0; i < poly_count; i++)
        list->faces_tagged[i] = -1;
    edge_grid local;
    edge_grid* grid = kept ? kept : &local;
    if (grid->owner != mesh)
        build_edge_grid(mesh, grid);

    for (u32 i = 0; i < poly_count; i++) {
        if (list->faces_tagged[i] != -1)
            continue;
        list->faces_tagged[i] = (i32)i;
        int* solid = list->solid_buffer + list->solid_buffer_len;
        const int len = zeb_buildsolid(mesh, grid, (int)i, solid, blocked_edges, list->faces_tagged, nullptr, nullptr);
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
