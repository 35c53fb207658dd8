// Uniform grid over the vertex pairs of a mesh's edge list, for the
// candidates' through-volume test. A segment only meets the edges whose box,
// grown by more than the test's distance, meets its own box; the test asks
// whether any edge is near and reads nothing of an edge but its two
// vertices, so looking at just those pairs, each once, in another order gives
// the same answer. Across the steps of one island the grid follows the
// working mesh instead of being rebuilt: once the edge list has been cleaned,
// it holds exactly the vertex pairs (lower index first) that polygon sides
// use, so counting the sides per pair tells which pairs a step removes and
// adds.
#pragma once

#include <vector>

#include "core/grid_cells.h"
#include "core/internal.h"
#include "core/key_map.h"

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
    i32* pairs = nullptr;   // per pair: i0, i1
    i32* uses = nullptr;    // per pair: sides using it; tracking only
    float* boxes = nullptr; // per pair: grown min x, y, z, max x, y, z, rounded outwards
    visit_marks marks;      // per pair
    int* start = nullptr;   // cell c has room items[start[c] .. start[c + 1])
    int* fill = nullptr;    // of which the first fill[c] are used
    int* items = nullptr;
    int* big = nullptr; // pairs over too many cells, tried by every query
    int big_count = 0;
    int big_room = 0;
    key_map ids;             // pair -> id
    std::vector<int> unique; // corner scratch of the overlap test

    edge_grid() = default;
    edge_grid(const edge_grid&) = delete;
    edge_grid& operator=(const edge_grid&) = delete;
    ~edge_grid();
};

// A grid kept across the extraction steps of one working mesh. After a step
// that pulled the first pulled_faces polygons of pulled and appended caps
// from polygon first_cap on, follow it before the working mesh is tidied;
// forget it after a step that changed the mesh otherwise. Null grids are
// ignored.
edge_grid* zeb_edge_grid_new();
void zeb_edge_grid_free(edge_grid* grid);
void zeb_edge_grid_follow(edge_grid* grid, zeb_mesh* mesh, zeb_mesh* pulled, u32 pulled_faces, u32 first_cap);
void zeb_edge_grid_forget(edge_grid* grid);
// Builds the grid over a mesh whose edge list holds exactly the sides its
// polygons use, ready to follow it; zeb_edge_grid_follows tells whether it
// still does.
void zeb_edge_grid_track(edge_grid* grid, zeb_mesh* mesh);
int zeb_edge_grid_follows(const edge_grid* grid, const zeb_mesh* mesh);
// Builds the grid over the mesh's edge list unless it holds it already.
void zeb_edge_grid_cover(edge_grid* grid, zeb_mesh* mesh);

void zeb_edge_grid_span(const edge_grid* g, const double* box, cell_span* span);

// Calls near(i0, i1) for the pairs whose grown box meets box, each once,
// until one returns true; returns whether one did.
template <class F> bool zeb_edge_grid_any(edge_grid* g, const double* box, F near)
{
    for (int i = 0; i < g->big_count; i++) {
        const int id = g->big[i];
        if (boxes_touch(box, &g->boxes[(size_t)id * 6]) && near(g->pairs[2 * id], g->pairs[2 * id + 1]))
            return true;
    }
    g->marks.start((size_t)g->pair_room);
    cell_span span;
    zeb_edge_grid_span(g, box, &span);
    bool hit = false;
    for_cells(span, [&](int64_t x, int64_t y, int64_t z) {
        const long c = ((long)z * g->dim[1] + (long)y) * g->dim[0] + (long)x;
        const int* cell = &g->items[g->start[c]];
        for (int i = 0; i < g->fill[c] && !hit; i++) {
            const int id = cell[i];
            if (!g->marks.first((size_t)id))
                continue;
            hit = boxes_touch(box, &g->boxes[(size_t)id * 6]) && near(g->pairs[2 * id], g->pairs[2 * id + 1]);
        }
    });
    return hit;
}
