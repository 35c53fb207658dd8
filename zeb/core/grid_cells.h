// What the two grids over boxes have in common: the candidates' edge grid
// (dense cells over the mesh's bounds, filled once and then followed) and the
// island cutter's box index (hashed cells, boxes coming and going). Boxes are
// (min x, y, z, max x, y, z); a box is filed under every cell it covers,
// unless it covers too many, and queries look at each filed box once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zeb.h"

// A box over more cells than this goes to a list of its own that every query
// tries, so that a few long boxes do not fill the grid.
constexpr int64_t k_big_box_cells = 64;

struct cell_span {
    int64_t from[3];
    int64_t to[3];
};

// floor((x - origin) * scale), clamped to lo .. hi. Monotone in x, so boxes
// that meet share a cell also outside the clamped range; NaN goes to lo.
inline int64_t cell_coord(double x, double origin, double scale, int64_t lo, int64_t hi)
{
    const double c = (x - origin) * scale;
    if (!(c > (double)lo))
        return lo;
    return c >= (double)hi ? hi : (int64_t)std::floor(c);
}

// The cells a box covers, from its low corner's to its high corner's, in
// each axis clamped to the range of bounds.
inline cell_span box_span(const double* box, const double* origin, double scale, const cell_span& bounds)
{
    cell_span s;
    for (int a = 0; a < 3; a++) {
        s.from[a] = cell_coord(box[a], origin[a], scale, bounds.from[a], bounds.to[a]);
        s.to[a] = cell_coord(box[3 + a], origin[a], scale, bounds.from[a], bounds.to[a]);
    }
    return s;
}

inline int64_t cells_in(const cell_span& s)
{
    return (s.to[0] - s.from[0] + 1) * (s.to[1] - s.from[1] + 1) * (s.to[2] - s.from[2] + 1);
}

inline bool span_is_big(const cell_span& s) { return cells_in(s) > k_big_box_cells; }

// visit(x, y, z) for every cell of the span.
template <class F> void for_cells(const cell_span& s, F visit)
{
    for (int64_t z = s.from[2]; z <= s.to[2]; z++)
        for (int64_t y = s.from[1]; y <= s.to[1]; y++)
            for (int64_t x = s.from[0]; x <= s.to[0]; x++)
                visit(x, y, z);
}

// Whether the closed boxes share a point (touching counts): the cheap
// filter before an exact test. Boxes may be stored in either precision.
template <class A, class B> bool boxes_touch(const A* a, const B* b)
{
    for (int k = 0; k < 3; k++)
        if (a[k] > b[3 + k] || b[k] > a[3 + k])
            return false;
    return true;
}

// Marks the ids a query has looked at; a new query forgets them in O(1).
struct visit_marks {
    std::vector<u32> seen;
    u32 stamp = 0;

    void start(size_t ids)
    {
        if (seen.size() < ids)
            seen.resize(ids, 0);
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            stamp = 1;
        }
    }
    // True the first time the current query meets id.
    bool first(size_t id)
    {
        if (seen[id] == stamp)
            return false;
        seen[id] = stamp;
        return true;
    }
};
