// Cutting one island: choosing its methods (the pull, the plane cutter, or
// both for the fewer brushes), running them, and putting the chosen solids
// in the island's place.
#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <unordered_map>
#include <system_error>
#include <utility>
#include <vector>

#include "decompose/decompose.h"
#include "failure.h"
#include "cells/plane_cutter.h"
#include "core/mesh_measure.h"
#include "core/world.h"
#include "pull/pull.h"

namespace {

// Islands up to this many polygons are cut both ways for the fewest
// brushes. On larger ones the pull's steps cost more than the whole plane
// cutter, and on no benchmark mesh of that size did the merged pull make
// fewer brushes.
constexpr u32 k_fewest_pull_polygons = 1000;

// Which methods cut an island, and how.
struct island_plan {
    bool closed;     // a closed surface around a volume: the plane cutter can cut it
    bool planes;     // the plane cutter runs; set too where it takes over from the pull
    bool pull_first; // the pull runs first, beside the plane cutter where both run
    bool pull_after; // the pull runs after the plane cutter, unless that made one brush
    bool recut;      // merged cells are cut to fit their neighbours
    u32 max_pulls;
};

// What the methods made of the island.
struct island_cuts {
    std::vector<zeb_mesh*> pulled; // the pull's solids: the island's slot, then the world's from first on
    cell_set pull_cells;           // the pull's solids as cells, where merged or weighed against the plane cutter's
    cell_set plane_cells;
    size_t planes_cut = 0; // the plane cutter's cells before merging
    bool exact = false;    // the plane cutter's cells fill the island
};

// The plane cutter's cells, and their count before merging.
struct plane_cut {
    cell_set cells;
    size_t count = 0;
};

// A closed surface around a positive volume: an inside-out one encloses
// nothing to cut.
bool cuttable(zeb_mesh* island) { return zeb_island_closed(island) && zeb_mesh_volume(island) > 0; }

// Convex to the plane cutter's own tolerance.
bool convex_to_planes(zeb_mesh* mesh)
{
    double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    zeb_mesh_grow_box(mesh, box);
    return zeb_mesh_convex(mesh, zeb_cell_scale(box).plane);
}

// A convex island is one brush whichever way it is cut: for the fewest
// brushes the pull, slow on round shapes, waits to see whether the plane
// cutter makes one.
island_plan choose_methods(zeb_mesh* copy, u32 polys, i32 method)
{
    const bool closed = cuttable(copy);
    const bool fewest = method == k_method_fewest;
    const bool small = polys <= k_fewest_pull_polygons;
    const bool pull_after = fewest && closed && small && convex_to_planes(copy);
    // Cutting cells to fit their neighbours changes what the merge leaves:
    // only the fewest-brushes method does it.
    return {.closed = closed,
            .planes = closed && method != k_method_pull,
            .pull_first = method == k_method_pull || (fewest && (!closed || small) && !pull_after),
            .pull_after = pull_after,
            .recut = fewest,
            .max_pulls = 8 * polys + 64};
}

// Failures of the pull itself on a closed island, which the plane cutter
// can cut instead.
bool pull_failure(zeb_soliderr code)
{
    return code == k_soliderr_non_manifold || code == k_soliderr_bad_manifold || code == k_soliderr_no_solids ||
           code == k_soliderr_degenerate_implicit || code == k_soliderr_bad_result;
}

// The pull on the island's slot; a failure the plane cutter cannot take
// over ends the cut.
zeb_soliderr run_pull(zeb_world* world, u32 i, u32 first, const cut_mode& mode, island_plan& plan, island_cuts& cuts)
{
    const zeb_soliderr code = zeb_cut_island(world, i, plan.max_pulls, mode.keep_state);
    if (code != k_soliderr_none) {
        if (!mode.plane_fallback || !pull_failure(code) || !plan.closed)
            return code;
        zeb_log("Island %u: the pull stopped with code %d; the plane cutter took over\n", i, (int)code);
        // What the pull marked red is no place of a failure now.
        failure::forget_place();
        plan.planes = true;
        return k_soliderr_none;
    }
    cuts.pulled.push_back(solid_at(world, i)->pmesh);
    for (u32 k = first; k < world->absolids.count; k++)
        cuts.pulled.push_back(solid_at(world, k)->pmesh);
    // The merge joins cells over one table of planes, which is what finds
    // two faces coplanar and a union convex, and the choice between the
    // methods counts and measures cells: so the pull's solids become cells
    // for either. A cell the merge leaves alone goes back as the very mesh
    // it came from (see zeb_cells_to_meshes); only joined cells are rebuilt.
    if (mode.merge_solids || plan.planes) {
        zeb_cells_of_solids(cuts.pulled.data(), cuts.pulled.size(), &cuts.pull_cells, mode.by_geometry);
        if (mode.merge_solids)
            zeb_merge_cells(&cuts.pull_cells, plan.recut);
    }
    return k_soliderr_none;
}

plane_cut cut_by_planes(zeb_mesh* mesh, bool merge, bool recut, bool exact)
{
    plane_cut cut;
    zeb_plane_cut(mesh, &cut.cells, exact);
    cut.count = cut.cells.cells.size();
    if (merge)
        zeb_merge_cells(&cut.cells, recut);
    return cut;
}

double cells_volume(const cell_set& set)
{
    double v = 0;
    for (const convex_cell& c : set.cells)
        v += zeb_cell_volume(c);
    return v;
}

// The plane cutter's cells of the copy, from the thread beside the pull
// where one ran. A cover that misses volume is a fault of the cutter: it is
// never handed out.
void take_planes(u32 i, zeb_mesh* copy, const cut_mode& mode, const island_plan& plan, std::future<plane_cut>& beside,
                 island_cuts& cuts)
{
    plane_cut cut =
        beside.valid() ? beside.get() : cut_by_planes(copy, mode.merge_planes, plan.recut, mode.by_geometry);
    cuts.plane_cells = std::move(cut.cells);
    cuts.planes_cut = cut.count;
    const double expected = zeb_mesh_volume(copy);
    cuts.exact =
        !cuts.plane_cells.cells.empty() && std::fabs(cells_volume(cuts.plane_cells) - expected) <=
                                               cell_scale::measure * std::fabs(expected) + cuts.plane_cells.slack;
    if (!cuts.exact)
        zeb_log("Island %u: the plane cutter's solids do not fill it\n", i);
}

// Runs the plan on island i. Where both methods run, the plane cutter cuts
// the copy on a thread of its own beside the pull, which cuts the world's;
// the copy is left alone here until its cut is taken.
zeb_soliderr run_methods(zeb_world* world, u32 i, u32 first, zeb_mesh* copy, const cut_mode& mode, island_plan& plan,
                         island_cuts& cuts)
{
    std::future<plane_cut> beside;
    if (plan.planes && plan.pull_first) {
        try {
            beside =
                std::async(std::launch::async, cut_by_planes, copy, mode.merge_planes, plan.recut, mode.by_geometry);
        } catch (const std::system_error&) {
            // No thread to be had: the cut runs after the pull.
        }
    }
    if (plan.pull_first) {
        const zeb_soliderr code = run_pull(world, i, first, mode, plan, cuts);
        if (code != k_soliderr_none)
            return code;
    }
    if (plan.planes)
        take_planes(i, copy, mode, plan, beside, cuts);
    if (plan.pull_after && (!cuts.exact || cuts.plane_cells.cells.size() > 1))
        return run_pull(world, i, first, mode, plan, cuts);
    return k_soliderr_none;
}

// The plane cutter's cells where they fill the island and the pull made
// none, or more, or as many with a thinner one.
bool planes_win(const island_cuts& cuts)
{
    if (!cuts.exact || cuts.pulled.empty())
        return cuts.exact;
    const size_t a = cuts.pull_cells.cells.size(), b = cuts.plane_cells.cells.size();
    return b < a || (b == a && zeb_thinnest_cell(cuts.plane_cells) > zeb_thinnest_cell(cuts.pull_cells));
}

// Every mesh not among the given ones is a closed solid of four faces or more.
bool all_closed(const std::vector<zeb_mesh*>& meshes, const std::vector<zeb_mesh*>& given)
{
    for (zeb_mesh* m : meshes)
        if (std::find(given.begin(), given.end(), m) == given.end() && (m->abpolys.count < 4 || !zeb_island_closed(m)))
            return false;
    return true;
}

// Drops the new meshes no thicker than flat: cells whose corners rounded
// into one plane, which fill nothing and are no brushes. False where none
// is left.
bool drop_flat(cell_meshes* out, double flat)
{
    for (size_t k = out->made.size(); k-- > 0;) {
        zeb_mesh* m = out->made[k].get();
        if (zeb_mesh_thickness(m) > flat)
            continue;
        out->meshes.erase(std::find(out->meshes.begin(), out->meshes.end(), m));
        out->made.erase(out->made.begin() + (std::ptrdiff_t)k);
    }
    return !out->meshes.empty();
}

// The chosen cells as closed meshes over the world's vertices; false where
// a cell still comes out open, a fault of the cutter that never reaches the
// map. Nearly meeting planes can leave a cell's faces with corners apart by
// more than the clipping's rounding; taken as one within the coplanar
// tolerance, they close the cell again. Cut by the geometry alone, a cell
// whose corners rounded into one plane is left out.
bool closed_meshes(zeb_world* world, cell_set& chosen, const std::vector<zeb_mesh*>& pulled, bool by_geometry,
                   cell_meshes* out)
{
    *out = zeb_cells_to_meshes(&chosen, &world->abverts, chosen.scale.point);
    if (all_closed(out->meshes, pulled) && (!by_geometry || drop_flat(out, chosen.scale.point)))
        return true;
    *out = cell_meshes();
    *out = zeb_cells_to_meshes(&chosen, &world->abverts, chosen.scale.plane);
    if (all_closed(out->meshes, pulled) && (!by_geometry || drop_flat(out, chosen.scale.point)))
        return true;
    *out = cell_meshes();
    return false;
}

// Replaces the island's solids (its slot and those from first on) by meshes.
// The room comes first: nothing after it allocates, so the world takes
// over every new mesh or none.
void replace_solids(zeb_world* world, u32 i, u32 first, cell_meshes& meshes)
{
    std::vector<zeb_mesh*> old = {solid_at(world, i)->pmesh};
    for (u32 k = first; k < world->absolids.count; k++)
        old.push_back(solid_at(world, k)->pmesh);
    const std::vector<zeb_mesh*>& list = meshes.meshes;
    const size_t needed = first + list.size() - 1;
    if (needed > world->absolids.count)
        zeb_ab_reserve(&world->absolids, (u32)(needed - world->absolids.count));
    for (zeb_mesh* m : old)
        if (std::find(list.begin(), list.end(), m) == list.end())
            zeb_free_mesh(m);
    world->absolids.count = first;
    solid_at(world, i)->pmesh = list[0];
    for (size_t k = 1; k < list.size(); k++)
        push_solid(world, list[k]);
    meshes.hand_over();
}

// Puts the chosen solids in the island's place, and whatever the island's
// slot and a failed pull left goes. Where the chosen cells do not come out
// closed, the pull's solids as cut stand in if there are any.
zeb_soliderr pick_result(zeb_world* world, u32 i, u32 first, const cut_mode& mode, const island_plan& plan,
                         island_cuts& cuts, i32* unmerged)
{
    const bool pulled = !cuts.pulled.empty();
    // Neither merged nor weighed against the plane cutter's, the pull's
    // solids stay as they are.
    if (pulled && !plan.planes && !mode.merge_solids) {
        *unmerged += (i32)cuts.pulled.size();
        return k_soliderr_none;
    }
    if (plan.planes && !cuts.exact && !pulled)
        return k_soliderr_bad_result;
    bool use_planes = planes_win(cuts);
    cell_meshes meshes;
    if (!closed_meshes(world, use_planes ? cuts.plane_cells : cuts.pull_cells, cuts.pulled, mode.by_geometry,
                       &meshes)) {
        zeb_log("Island %u: a cut solid is not closed\n", i);
        if (!pulled)
            return k_soliderr_bad_result;
        meshes.meshes = cuts.pulled;
        use_planes = false;
    }
    *unmerged += (i32)(use_planes ? cuts.planes_cut : cuts.pulled.size());
    replace_solids(world, i, first, meshes);
    return k_soliderr_none;
}

bool position_less(vec3d a, vec3d b) { return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z; }

// -1, 0 or 1 as polygon a's corners from start_a come before, with or after
// polygon b's from start_b, by position, then count, material and texture
// coordinates.
int compare_polygons(zeb_mesh* m, const zeb_polygon& a, int start_a, const zeb_polygon& b, int start_b)
{
    auto loop = [&](const zeb_polygon& p, int start, int k) {
        return &m->loops[p.loop_start + (start + k) % p.loop_total];
    };
    auto at = [&](const zeb_loop* lp) { return v3_load(zeb_mesh_vert(m, lp->index)); };
    const int n = std::min(a.loop_total, b.loop_total);
    for (int k = 0; k < n; k++) {
        const vec3d pa = at(loop(a, start_a, k)), pb = at(loop(b, start_b, k));
        if (position_less(pa, pb))
            return -1;
        if (position_less(pb, pa))
            return 1;
    }
    if (a.loop_total != b.loop_total)
        return a.loop_total < b.loop_total ? -1 : 1;
    if (a.material_id != b.material_id)
        return a.material_id < b.material_id ? -1 : 1;
    for (int k = 0; k < n; k++)
        for (int c = 0; c < 2; c++) {
            const double ua = loop(a, start_a, k)->uv[c], ub = loop(b, start_b, k)->uv[c];
            if (ua != ub)
                return ua < ub ? -1 : 1;
        }
    return 0;
}

// Puts island i's polygons in an order of their corners' positions, each
// polygon starting at the corner from which its run of positions is the
// least, over copies of its vertices numbered in the order the polygons
// first use them. Every choice the methods make by index (seed polygons,
// plane numbers, the order of cells) is then one of the geometry: however
// the host numbered the mesh, it is cut alike.
void order_by_geometry(zeb_world* world, u32 i)
{
    zeb_mesh* island = solid_at(world, i)->pmesh;
    const u32 count = island->abpolys.count;
    std::vector<int> start(count, 0);
    for (u32 p = 0; p < count; p++)
        for (int k = 1; k < island->polys[p].loop_total; k++)
            if (compare_polygons(island, island->polys[p], k, island->polys[p], start[p]) < 0)
                start[p] = k;
    std::vector<u32> order(count);
    for (u32 p = 0; p < count; p++)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
        return compare_polygons(island, island->polys[a], start[a], island->polys[b], start[b]) < 0;
    });
    mesh_ptr out(zeb_alloc_mesh(0, (int)island->abloops.count, (int)count, &world->abverts));
    zeb_mesh* m = out.get();
    std::unordered_map<i32, i32> copy_of;
    for (u32 p : order) {
        const zeb_polygon& poly = island->polys[p];
        zeb_polygon* dst = &m->polys[m->abpolys.count];
        *dst = poly;
        dst->loop_start = (i32)m->abloops.count;
        for (int k = 0; k < poly.loop_total; k++) {
            const zeb_loop& in = island->loops[poly.loop_start + (start[p] + k) % poly.loop_total];
            auto [at, fresh] = copy_of.insert({in.index, (i32)world->abverts.count});
            if (fresh) {
                double v[3];
                v3_copy(zeb_mesh_vert(island, in.index), v);
                zeb_ab_push(&world->abverts, v);
            }
            zeb_loop* lp = &m->loops[m->abloops.count++];
            *lp = in;
            lp->poly_left = (i32)m->abpolys.count;
            lp->poly_right = -1;
            lp->index = at->second;
        }
        m->abpolys.count++;
    }
    zeb_mesh_edges_from(m, island->edges, island->abedges.count);
    zeb_mesh_link_loops(m);
    zeb_free_mesh(island);
    solid_at(world, i)->pmesh = out.release();
}

double island_size(zeb_mesh* island)
{
    double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    zeb_mesh_grow_box(island, box);
    return v3_length(v3_load(box + 3) - v3_load(box));
}

} // namespace

zeb_soliderr zeb_decompose_island(zeb_world* world, u32 i, const cut_mode& mode, i32* unmerged)
{
    // zeb_decompose_ex cuts an island as its geometry is, whatever its
    // numbering and size.
    std::optional<tolerance_unit> unit;
    if (mode.by_geometry) {
        order_by_geometry(world, i);
        unit.emplace(island_size(solid_at(world, i)->pmesh));
    }
    zeb_mesh* island = solid_at(world, i)->pmesh;
    const u32 first = world->absolids.count;
    const mesh_copy original(island);
    island_plan plan = choose_methods(original.mesh.get(), island->abpolys.count, mode.method);
    if (mode.method == k_method_planes && !plan.closed) {
        zeb_log("Island %u is not a closed surface around a volume, which the plane cutter needs\n", i);
        return k_soliderr_non_manifold;
    }
    island_cuts cuts;
    const zeb_soliderr code = run_methods(world, i, first, original.mesh.get(), mode, plan, cuts);
    if (code != k_soliderr_none)
        return code;
    return pick_result(world, i, first, mode, plan, cuts, unmerged);
}
