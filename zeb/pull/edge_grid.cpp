// The edge grid of the candidates' through-volume test: building it over an
// edge list, and following a working mesh from one extraction step to the
// next.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "pull/edge_grid.h"

edge_grid::~edge_grid()
{
    std::free(pairs);
    std::free(uses);
    std::free(boxes);
    std::free(start);
    std::free(fill);
    std::free(items);
    std::free(big);
}

void zeb_edge_grid_span(const edge_grid* g, const double* box, cell_span* span)
{
    const cell_span all = {{0, 0, 0}, {g->dim[0] - 1, g->dim[1] - 1, g->dim[2] - 1}};
    *span = box_span(box, g->lo, g->scale, all);
}

template <class F> static void for_grid_cells(const edge_grid* g, const cell_span& span, F visit)
{
    for_cells(span,
              [&](int64_t x, int64_t y, int64_t z) { visit(((long)z * g->dim[1] + (long)y) * g->dim[0] + (long)x); });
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
        int room = g->pair_room ? g->pair_room : 64;
        while (room < g->pair_count)
            room *= 2;
        g->pairs = (i32*)zeb_realloc(g->pairs, (size_t)room * 2 * sizeof(i32));
        g->uses = (i32*)zeb_realloc(g->uses, (size_t)room * sizeof(i32));
        g->boxes = (float*)zeb_realloc(g->boxes, (size_t)room * 6 * sizeof(float));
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
    const double margin = tol_near_margin();
    for (int a = 0; a < 3; a++) {
        box[a] = std::nextafter((float)(zeb_minf(p0[a], p1[a]) - margin), -HUGE_VALF);
        box[3 + a] = std::nextafter((float)(zeb_maxf(p0[a], p1[a]) + margin), HUGE_VALF);
    }
}

static cell_span pair_span(const edge_grid* g, int id)
{
    double box[6];
    for (int k = 0; k < 6; k++)
        box[k] = g->boxes[(size_t)id * 6 + k];
    cell_span span;
    zeb_edge_grid_span(g, box, &span);
    return span;
}

static void push_big(edge_grid* g, int id)
{
    g->big = grow(g->big, &g->big_room, g->big_count + 1);
    g->big[g->big_count++] = id;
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
    double cell = n ? zeb_maxf(extent / n, tol_near_margin()) : 1;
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
    // Cleared as they go, so that the grid never keeps a freed block when
    // the next request fails.
    std::free(std::exchange(g->start, nullptr));
    std::free(std::exchange(g->fill, nullptr));
    g->start = (int*)zeb_malloc(((size_t)g->cell_count + 1) * sizeof(int));
    g->fill = (int*)zeb_calloc((size_t)g->cell_count + 1, sizeof(int));
    g->big_count = 0;
    for (int id = 0; id < n; id++) {
        const cell_span span = pair_span(g, id);
        if (span_is_big(span))
            push_big(g, id);
        else
            for_grid_cells(g, span, [&](long c) { g->fill[c]++; });
    }
    int total = 0;
    for (long c = 0; c < g->cell_count; c++) {
        g->start[c] = total;
        total += g->fill[c] + (g->tracking ? g->fill[c] / 2 + 1 : 0);
        g->fill[c] = 0;
    }
    g->start[g->cell_count] = total;
    std::free(std::exchange(g->items, nullptr));
    g->items = (int*)zeb_malloc(((size_t)total + 1) * sizeof(int));
    for (int id = 0; id < n; id++) {
        const cell_span span = pair_span(g, id);
        if (!span_is_big(span))
            for_grid_cells(g, span, [&](long c) { g->items[g->start[c] + g->fill[c]++] = id; });
    }
}

// Takes a pair out of the cells or the big list.
static void grid_remove(edge_grid* g, int id)
{
    g->live_count--;
    const cell_span span = pair_span(g, id);
    if (span_is_big(span)) {
        for (int i = 0; i < g->big_count; i++)
            if (g->big[i] == id) {
                g->big[i] = g->big[--g->big_count];
                break;
            }
        return;
    }
    for_grid_cells(g, span, [&](long c) {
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
    const cell_span span = pair_span(g, id);
    if (span_is_big(span)) {
        push_big(g, id);
        return 1;
    }
    int fits = 1;
    for_grid_cells(g, span, [&](long c) {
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

void zeb_edge_grid_cover(edge_grid* g, zeb_mesh* mesh)
{
    if (g->owner != mesh)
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
