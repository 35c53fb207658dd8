// The brushes are rasterised into a grid of cubes; a cube counts as solid when
// no brush plane separates it from a brush, so thin walls never leak. Empty
// cubes the outside cannot reach are enclosed space.
#include "obj_player.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Applies to the longest side of the map, so the cube size grows with the map: 960 units across
// gives cubes of 10 units.
constexpr int kCellsAcross = 96;
constexpr double kFeetAboveFloor = 16;

// Cells are numbered with x fastest, then y, then z. The code below undoes this with % and /, and
// subtracts n[0] * n[1] to reach the cell directly underneath, so a change to index() has to be
// made there too.
struct Grid {
    std::array<double, 3> origin;
    double cell;
    int n[3];
    // enclosed_start also writes 3, for enclosed cells it has already visited.
    std::vector<int8_t> state; // 0 empty, 1 solid, 2 outside
    int index(int x, int y, int z) const { return (z * n[1] + y) * n[0] + x; }
    double centre(int axis, int i) const { return origin[axis] + (i + 0.5) * cell; }
};

bool overlaps(const BrushPlanes& b, const double c[3], double half)
{
    for (const auto& p : b.planes) {
        // The cube's half extent along the plane normal. With plane x <= 10 and half 2, a centre
        // at x = 11 still overlaps (11 - 2 = 9), while one at 13 is separated (11 > 10). A cube
        // that only touches the plane counts as overlapping.
        const double reach = (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])) * half;
        if (p[0] * c[0] + p[1] * c[1] + p[2] * c[2] - reach > p[3])
            return false;
    }
    return true;
}

void rasterise(const std::vector<BrushPlanes>& brushes, Grid& g)
{
    for (const BrushPlanes& b : brushes) {
        int from[3], to[3];
        for (int k = 0; k < 3; ++k) {
            // Rounding down before the cast keeps values just below zero out of cell 0 until the
            // clamp decides, and the clamp keeps both ends inside the grid.
            from[k] = std::clamp((int)std::floor((b.lo[k] - g.origin[k]) / g.cell), 0, g.n[k] - 1);
            to[k] = std::clamp((int)std::floor((b.hi[k] - g.origin[k]) / g.cell), 0, g.n[k] - 1);
        }
        for (int z = from[2]; z <= to[2]; ++z)
            for (int y = from[1]; y <= to[1]; ++y)
                for (int x = from[0]; x <= to[0]; ++x) {
                    const double c[3] = {g.centre(0, x), g.centre(1, y), g.centre(2, z)};
                    if (overlaps(b, c, g.cell / 2))
                        g.state[g.index(x, y, z)] = 1;
                }
    }
}

// Floods the empty cells reachable from `start` with `mark`; returns them.
std::vector<int> flood(Grid& g, int start, int8_t mark)
{
    // Serves as both work queue and result. The loop goes by index because push_back may move the
    // storage.
    std::vector<int> cells{start};
    g.state[start] = mark;
    for (size_t i = 0; i < cells.size(); ++i) {
        const int c = cells[i];
        const int x = c % g.n[0], y = c / g.n[0] % g.n[1], z = c / (g.n[0] * g.n[1]);
        // Only cells that share a side connect, so a flood does not slip diagonally between two
        // solid cubes that meet along an edge.
        const int next[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& q : next) {
            // Must come before index(), since x = -1 would otherwise name the last cell of the
            // previous row.
            if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= g.n[0] || q[1] >= g.n[1] || q[2] >= g.n[2])
                continue;
            const int k = g.index(q[0], q[1], q[2]);
            if (g.state[k] == 0) {
                g.state[k] = mark;
                cells.push_back(k);
            }
        }
    }
    return cells;
}

// Highest brush top straight below (x, y, z), or nothing.
std::optional<double> floor_below(const std::vector<BrushPlanes>& brushes, double x, double y, double z)
{
    std::optional<double> best;
    for (const BrushPlanes& b : brushes) {
        double bottom = -HUGE_VAL, top = HUGE_VAL;
        for (const auto& p : b.planes) {
            // Cuts the vertical line through (x, y) with each plane. Upward planes lower `top`:
            // (0, 0, 1, 64) gives 64. Downward ones raise `bottom`: (0, 0, -1, -32) gives 32. A
            // vertical plane has no height to give, so it only rules the brush out when the line
            // lies beyond it.
            const double rest = p[3] - p[0] * x - p[1] * y;
            if (p[2] > 1e-9)
                top = std::min(top, rest / p[2]);
            else if (p[2] < -1e-9)
                bottom = std::max(bottom, rest / p[2]);
            else if (rest < 0)
                top = -HUGE_VAL;
        }
        // Tops above z are ignored, so a ceiling over the point is not taken for its floor.
        if (bottom <= top && top <= z && (!best || top > *best))
            best = top;
    }
    return best;
}

} // namespace

std::optional<std::array<double, 3>> enclosed_start(const std::vector<BrushPlanes>& brushes)
{
    if (brushes.empty())
        return std::nullopt;
    std::array<double, 3> lo = brushes[0].lo, hi = brushes[0].hi;
    for (const BrushPlanes& b : brushes)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], b.lo[k]);
            hi[k] = std::max(hi[k], b.hi[k]);
        }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // Written as a negation so that NaN is refused as well. A zero extent would make the cell size
    // zero and the divisions below meaningless.
    if (!(extent > 0))
        return std::nullopt;
    Grid g;
    g.cell = extent / kCellsAcross;
    // One empty layer all round joins the whole outside into one region.
    for (int k = 0; k < 3; ++k) {
        g.origin[k] = lo[k] - g.cell;
        g.n[k] = (int)std::ceil((hi[k] - lo[k]) / g.cell) + 2;
    }
    g.state.assign((size_t)g.n[0] * g.n[1] * g.n[2], 0);
    rasterise(brushes, g);
    // Cell 0 is the low corner of the added outer layer, so this marks the outside and leaves
    // state 0 to enclosed cells.
    flood(g, 0, 2);

    std::vector<int> largest;
    for (int c = 0; c < (int)g.state.size(); ++c)
        if (g.state[c] == 0) {
            // Mark 3 stops later cells of the same space from starting another flood. Of equally
            // large spaces the first one found is kept.
            std::vector<int> space = flood(g, c, 3);
            if (space.size() > largest.size())
                largest = std::move(space);
        }
    // The lowest cells of the space that stand on something solid, and of
    // those the one nearest the middle of the floor they make.
    int floor_z = g.n[2];
    std::vector<int> floor;
    for (int c : largest) {
        const int z = c / (g.n[0] * g.n[1]);
        // The z test comes first because a cell in the bottom layer has nothing below it to index.
        // Finding a lower standing cell then discards the higher ones gathered so far.
        if (z == 0 || g.state[c - g.n[0] * g.n[1]] != 1 || z > floor_z)
            continue;
        if (z < floor_z)
            floor.clear();
        floor_z = z;
        floor.push_back(c);
    }
    if (floor.empty())
        return std::nullopt;
    double mx = 0, my = 0;
    for (int c : floor) {
        mx += g.centre(0, c % g.n[0]) / floor.size();
        my += g.centre(1, c / g.n[0] % g.n[1]) / floor.size();
    }
    // The average position can lie off the floor, as in an L-shaped room, so the start is taken
    // from the floor cell closest to it.
    auto distance = [&](int c) {
        return std::hypot(g.centre(0, c % g.n[0]) - mx, g.centre(1, c / g.n[0] % g.n[1]) - my);
    };
    const int best =
        *std::min_element(floor.begin(), floor.end(), [&](int a, int b) { return distance(a) < distance(b); });
    const double x = g.centre(0, best % g.n[0]), y = g.centre(1, best / g.n[0] % g.n[1]);
    const double z = g.centre(2, floor_z);
    // The cubes only approximate the brushes, so the height comes from the actual brush top under
    // the cell centre. The bottom of the cell stands in when no brush lies on that vertical line.
    const double ground = floor_below(brushes, x, y, z).value_or(z - g.cell / 2);
    return std::array<double, 3>{x, y, ground + kFeetAboveFloor};
}
