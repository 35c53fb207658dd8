// Where a player starts in a map of the host's worlds: inside the largest
// space the brushes close off from the outside, on its lowest floor, else in
// front of the geometry on its floor. The brushes are rasterised into a grid
// of cubes; a cube counts as solid when no brush plane separates it from a
// brush, so thin walls never leak. Empty cubes the outside cannot reach are
// enclosed space.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/export_guard.h"
#include "map/solid_blocks.h"

namespace {

constexpr int k_cells_across = 96;
constexpr double k_feet_above_floor = 16;
// In front of the geometry: this far before its low y side.
constexpr double k_in_front = 64;

using point = std::array<double, 3>;

// A convex brush as the planes n.x <= w that bound it, with its box.
struct brush_planes {
    std::vector<std::array<double, 4>> planes; // nx, ny, nz, w
    point lo, hi;
};

struct grid {
    point origin;
    double cell;
    int n[3];
    std::vector<int8_t> state; // 0 empty, 1 solid, 2 outside, 3 a space already measured
    int index(int x, int y, int z) const { return (z * n[1] + y) * n[0] + x; }
    double centre(int axis, int i) const { return origin[(size_t)axis] + (i + 0.5) * cell; }
};

const zeb_solid* solids_of(const zeb_world* world) { return (const zeb_solid*)world->absolids.arr; }

// The brushes of every world as planes in map units; displacements bound no
// space and are left out.
std::vector<brush_planes> map_brushes(zeb_world* const* worlds, i32 count, const zeb_vmf_context& ctx)
{
    std::vector<brush_planes> out;
    for (i32 w = 0; w < count; ++w)
        for (u32 i = 0; i < worlds[w]->absolids.count; ++i) {
            const zeb_solid& solid = solids_of(worlds[w])[i];
            if (solid.displacement)
                continue;
            brush_planes b;
            b.lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
            b.hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            zeb_mesh* m = solid.pmesh;
            for (u32 p = 0; p < m->abpolys.count; ++p) {
                const zeb_polygon& poly = m->polys[p];
                if (poly.loop_total < 3)
                    continue;
                double c[3];
                zeb_vmf_place(&ctx, poly.center, c);
                b.planes.push_back({poly.normal[0], poly.normal[1], poly.normal[2], v3_dot(poly.normal, c)});
                for (int k = 0; k < poly.loop_total; ++k) {
                    double v[3];
                    zeb_vmf_place(&ctx, zeb_mesh_vert(m, m->loops[poly.loop_start + k].index), v);
                    v3_minv(b.lo.data(), v, b.lo.data());
                    v3_maxv(b.hi.data(), v, b.hi.data());
                }
            }
            if (!b.planes.empty())
                out.push_back(std::move(b));
        }
    return out;
}

// Box of every solid's corners, displacements included, in map units.
bool map_bounds(zeb_world* const* worlds, i32 count, const zeb_vmf_context& ctx, point& lo, point& hi)
{
    lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (i32 w = 0; w < count; ++w)
        for (u32 i = 0; i < worlds[w]->absolids.count; ++i) {
            zeb_mesh* m = solids_of(worlds[w])[i].pmesh;
            for (u32 l = 0; l < m->abloops.count; ++l) {
                double v[3];
                zeb_vmf_place(&ctx, zeb_mesh_vert(m, m->loops[l].index), v);
                v3_minv(lo.data(), v, lo.data());
                v3_maxv(hi.data(), v, hi.data());
            }
        }
    return lo[0] <= hi[0];
}

bool overlaps(const brush_planes& b, const double c[3], double half)
{
    for (const auto& p : b.planes) {
        const double reach = (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])) * half;
        if (p[0] * c[0] + p[1] * c[1] + p[2] * c[2] - reach > p[3])
            return false;
    }
    return true;
}

void rasterise(const std::vector<brush_planes>& brushes, grid& g)
{
    for (const brush_planes& b : brushes) {
        int from[3], to[3];
        for (int k = 0; k < 3; ++k) {
            from[k] = std::clamp((int)std::floor((b.lo[(size_t)k] - g.origin[(size_t)k]) / g.cell), 0, g.n[k] - 1);
            to[k] = std::clamp((int)std::floor((b.hi[(size_t)k] - g.origin[(size_t)k]) / g.cell), 0, g.n[k] - 1);
        }
        for (int z = from[2]; z <= to[2]; ++z)
            for (int y = from[1]; y <= to[1]; ++y)
                for (int x = from[0]; x <= to[0]; ++x) {
                    const double c[3] = {g.centre(0, x), g.centre(1, y), g.centre(2, z)};
                    if (overlaps(b, c, g.cell / 2))
                        g.state[(size_t)g.index(x, y, z)] = 1;
                }
    }
}

// Floods the empty cells reachable from start with mark; returns them.
std::vector<int> flood(grid& g, int start, int8_t mark)
{
    std::vector<int> cells{start};
    g.state[(size_t)start] = mark;
    for (size_t i = 0; i < cells.size(); ++i) {
        const int c = cells[i];
        const int x = c % g.n[0], y = c / g.n[0] % g.n[1], z = c / (g.n[0] * g.n[1]);
        const int next[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& q : next) {
            if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= g.n[0] || q[1] >= g.n[1] || q[2] >= g.n[2])
                continue;
            const int k = g.index(q[0], q[1], q[2]);
            if (g.state[(size_t)k] == 0) {
                g.state[(size_t)k] = mark;
                cells.push_back(k);
            }
        }
    }
    return cells;
}

// Highest brush top straight below (x, y, z), or nothing.
std::optional<double> floor_below(const std::vector<brush_planes>& brushes, double x, double y, double z)
{
    std::optional<double> best;
    for (const brush_planes& b : brushes) {
        double bottom = -HUGE_VAL, top = HUGE_VAL;
        for (const auto& p : b.planes) {
            const double rest = p[3] - p[0] * x - p[1] * y;
            if (p[2] > 1e-9)
                top = std::min(top, rest / p[2]);
            else if (p[2] < -1e-9)
                bottom = std::max(bottom, rest / p[2]);
            else if (rest < 0)
                top = -HUGE_VAL;
        }
        if (bottom <= top && top <= z && (!best || top > *best))
            best = top;
    }
    return best;
}

// Feet of the player, 16 units above the floor, or nothing when the brushes
// enclose no space.
std::optional<point> enclosed_start(const std::vector<brush_planes>& brushes)
{
    if (brushes.empty())
        return std::nullopt;
    point lo = brushes[0].lo, hi = brushes[0].hi;
    for (const brush_planes& b : brushes) {
        v3_minv(lo.data(), b.lo.data(), lo.data());
        v3_maxv(hi.data(), b.hi.data(), hi.data());
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (!(extent > 0 && std::isfinite(extent)))
        return std::nullopt;
    grid g;
    g.cell = extent / k_cells_across;
    // One empty layer all round joins the whole outside into one region.
    for (int k = 0; k < 3; ++k) {
        g.origin[(size_t)k] = lo[(size_t)k] - g.cell;
        g.n[k] = (int)std::ceil((hi[(size_t)k] - lo[(size_t)k]) / g.cell) + 2;
    }
    g.state.assign((size_t)g.n[0] * (size_t)g.n[1] * (size_t)g.n[2], 0);
    rasterise(brushes, g);
    flood(g, 0, 2);

    std::vector<int> largest;
    for (int c = 0; c < (int)g.state.size(); ++c)
        if (g.state[(size_t)c] == 0) {
            std::vector<int> space = flood(g, c, 3);
            if (space.size() > largest.size())
                largest = std::move(space);
        }
    // The lowest cells of the space that stand on something solid, and of
    // those the one nearest the middle of the floor they make.
    const int layer = g.n[0] * g.n[1];
    int floor_z = g.n[2];
    std::vector<int> floor;
    for (int c : largest) {
        const int z = c / layer;
        if (z == 0 || g.state[(size_t)(c - layer)] != 1 || z > floor_z)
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
        mx += g.centre(0, c % g.n[0]) / (double)floor.size();
        my += g.centre(1, c / g.n[0] % g.n[1]) / (double)floor.size();
    }
    auto distance = [&](int c) {
        return std::hypot(g.centre(0, c % g.n[0]) - mx, g.centre(1, c / g.n[0] % g.n[1]) - my);
    };
    const int best =
        *std::min_element(floor.begin(), floor.end(), [&](int a, int b) { return distance(a) < distance(b); });
    const double x = g.centre(0, best % g.n[0]), y = g.centre(1, best / g.n[0] % g.n[1]);
    const double z = g.centre(2, floor_z);
    const double ground = floor_below(brushes, x, y, z).value_or(z - g.cell / 2);
    return point{x, y, ground + k_feet_above_floor};
}

i32 place_player(zeb_world* const* worlds, i32 count, const zeb_vmf_context& ctx, double* out)
{
    if (const std::optional<point> inside = enclosed_start(map_brushes(worlds, count, ctx))) {
        v3_copy(inside->data(), out);
        return 1;
    }
    point lo, hi;
    if (!map_bounds(worlds, count, ctx, lo, hi)) {
        const double feet[3] = {ctx.offset[0], ctx.offset[1], ctx.offset[2] + k_feet_above_floor};
        v3_copy(feet, out);
        return -1;
    }
    const double front[3] = {(lo[0] + hi[0]) / 2, lo[1] - k_in_front, lo[2] + k_feet_above_floor};
    v3_copy(front, out);
    return 0;
}

} // namespace

i32 zeb_player_start(zeb_world* const* worlds, i32 world_count, double scale, const double* offset, double* out)
{
    failure::clear();
    if (!out)
        return failure::fail(-2, "zeb_player_start: no out array was given");
    if (world_count < 0 || (world_count && !worlds))
        return failure::fail(-2, "zeb_player_start: %d worlds were given%s", world_count,
                             world_count < 0 ? "" : " without the array of them");
    for (i32 w = 0; w < world_count; ++w)
        if (!worlds[w])
            return failure::fail(-2, "zeb_player_start: world %d of %d is null", w, world_count);
    if (!(std::isfinite(scale) && scale > 0))
        return failure::fail(-2, "zeb_player_start: the scale %g is not a positive finite number", scale);
    zeb_vmf_context ctx{};
    ctx.scale = scale;
    if (offset)
        v3_copy(offset, ctx.offset);
    if (!(std::isfinite(ctx.offset[0]) && std::isfinite(ctx.offset[1]) && std::isfinite(ctx.offset[2])))
        return failure::fail(-2, "zeb_player_start: the offset (%g, %g, %g) is not finite", ctx.offset[0],
                             ctx.offset[1], ctx.offset[2]);
    return zeb_guard(-2, "placing the player", [&] { return place_player(worlds, world_count, ctx, out); });
}
