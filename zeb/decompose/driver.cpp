// Decomposition driver: copies the host's mesh, splits it into islands,
// rejects non-convex and non-planar polygons, and cuts every island that is
// not a displacement into convex solids.
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <future>
#include <system_error>
#include <vector>

#include "decompose/decompose.h"
#include "core/mesh_measure.h"
#include "core/world.h"
#include "pull/pull.h"
#include "core/last_error.h"
#include "core/export_guard.h"
#include "cells/plane_cutter.h"
#include "repair/repair.h"

// Corner b lies between a and c, off the line through them by no more than
// tolerance: as straight as the input repair leaves a corner that another
// face shares.
static bool straight_corner(const double* a, const double* b, const double* c, const double* turn, double tolerance)
{
    v3f ab, ac, cb;
    v3_sub(b, a, ab);
    v3_sub(c, a, ac);
    v3_sub(c, b, cb);
    return v3_dot(ab, ac) > 0.0 && v3_dot(cb, ac) > 0.0 && v3_length(turn) <= tolerance * v3_length(ac);
}

// 1 when every corner turns the polygon's way (or, within a straight
// tolerance above 0, goes straight on); else draws the first corner that
// does not and returns 0.
static int zeb_poly_convex(zeb_mesh* mesh, const zeb_polygon* poly, double straight)
{
    const int n = poly->loop_total;
    for (int i = 0; i < n; i++) {
        double* a = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + i].index);
        double* b = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + zeb_range(i + 1, n)].index);
        double* c = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + zeb_range(i + 2, n)].index);
        v3f e1, e2, turn;
        v3_sub(b, a, e1);
        v3_sub(c, b, e2);
        v3_cross(e1, e2, turn);
        if (v3_dot(turn, poly->normal) <= 0.0 && !(straight > 0 && straight_corner(a, b, c, turn, straight))) {
            zeb_set_last_error("a polygon is not convex: its corner at (%g, %g, %g) turns the wrong way", b[0], b[1],
                               b[2]);
            zeb_debug_line(a, b, colour_error);
            zeb_debug_box(b, 0.1, colour_error);
            zeb_debug_line(b, c, colour_error);
            zeb_debug_line(b, poly->center, colour_error);
            return 0;
        }
    }
    return 1;
}

// Number of corners off their polygon's plane, each drawn with its polygon.
static int zeb_solid_checkerr(zeb_mesh* mesh)
{
    int total = 0;
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        v4f plane;
        normal_to_plane(poly->normal, poly->center, plane);
        int off = 0;
        for (int k = 0; k < poly->loop_total; k++) {
            double* v = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
            if (std::fabs(plane_polarity(plane, v)) > k_tol_off_plane) {
                zeb_set_last_error("a polygon is not planar: its corner at (%g, %g, %g) is %g off its plane", v[0],
                                   v[1], v[2], std::fabs(plane_polarity(plane, v)));
                v3f foot;
                plane_project_point(plane, v, foot);
                zeb_debug_line(foot, v, colour_error);
                zeb_debug_box(v, 0.1, colour_error);
                off++;
            }
        }
        if (off)
            zeb_debug_poly(mesh, poly, colour_error);
        total += off;
    }
    return total;
}

static bool in_range(int64_t value, int64_t count) { return value >= 0 && value < count; }

// Comparisons with NaN are false, so a point or plane that is not finite
// would pass every tolerance test and reach the map file as nan. Far out,
// doubles resolve the 0.001 tolerances ever more coarsely and differences of
// coordinates overflow (the candidates' edge grid then never finds a cell
// size); the limit, far past any map, leaves room for every product the
// geometry forms.
constexpr double k_max_coordinate = 1e12;

static bool bounded3(const double* v)
{
    return std::fabs(v[0]) <= k_max_coordinate && std::fabs(v[1]) <= k_max_coordinate &&
           std::fabs(v[2]) <= k_max_coordinate;
}

__attribute__((format(printf, 3, 4))) static int refuse(char* reason, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(reason, size, fmt, args);
    va_end(args);
    return 0;
}

// 1 when every count, pointer and index of the host's mesh can be followed
// safely; 0 with a one-line reason otherwise. The host runs us in its own
// process, so a bad record must be refused rather than read.
int zeb_check_input(const zeb_static_mesh* src, char* reason, size_t size)
{
    if (!src)
        return refuse(reason, size, "invalid input: no mesh\n");
    if (src->poly_count < 0 || src->vertex_count < 0 || src->edge_count < 0 || src->loop_count < 0 ||
        src->material_count < 0)
        return refuse(reason, size,
                      "invalid input: negative count (polys %d, vertices %d, edges %d, loops %d, materials %d)\n",
                      src->poly_count, src->vertex_count, src->edge_count, src->loop_count, src->material_count);
    // Buffer sizes are 32-bit byte counts and grow by doubling; a copy that
    // could not grow once would be cut short.
    const int64_t limit = (int64_t)1 << 31;
    if ((int64_t)src->vertex_count * (int64_t)sizeof(v3f) >= limit ||
        (int64_t)src->edge_count * (int64_t)sizeof(zeb_edge) >= limit ||
        (int64_t)src->loop_count * (int64_t)sizeof(zeb_loop) >= limit ||
        (int64_t)src->poly_count * (int64_t)sizeof(zeb_polygon) >= limit)
        return refuse(reason, size, "invalid input: mesh too large (polys %d, vertices %d, edges %d, loops %d)\n",
                      src->poly_count, src->vertex_count, src->edge_count, src->loop_count);
    if ((src->vertex_count && !src->vertices) || (src->edge_count && !src->edges) || (src->loop_count && !src->loops) ||
        (src->poly_count && !src->polys) || (src->material_count && !src->materials))
        return refuse(reason, size, "invalid input: null array with a non-zero count\n");
    for (int i = 0; i < src->material_count; i++)
        if (!src->materials[i].name)
            return refuse(reason, size, "invalid input: material %d has no name\n", i);
    for (int i = 0; i < src->vertex_count; i++)
        if (!bounded3(src->vertices[i]))
            return refuse(reason, size, "invalid input: vertex %d is not a finite point within 1e12\n", i);
    for (int i = 0; i < src->edge_count; i++) {
        const zeb_edge* e = &src->edges[i];
        if (!in_range(e->i0, src->vertex_count) || !in_range(e->i1, src->vertex_count))
            return refuse(reason, size, "invalid input: edge %d joins vertices %d and %d of %d\n", i, e->i0, e->i1,
                          src->vertex_count);
    }
    for (int i = 0; i < src->loop_count; i++) {
        const zeb_static_loop* lp = &src->loops[i];
        if (!in_range(lp->index, src->vertex_count))
            return refuse(reason, size, "invalid input: loop %d uses vertex %d of %d\n", i, lp->index,
                          src->vertex_count);
        if (!in_range(lp->edge_index, src->edge_count))
            return refuse(reason, size, "invalid input: loop %d uses edge %d of %d\n", i, lp->edge_index,
                          src->edge_count);
    }
    for (int i = 0; i < src->poly_count; i++) {
        const zeb_polygon* p = &src->polys[i];
        const int64_t end = (int64_t)p->loop_start + p->loop_total;
        if (p->loop_total < 3)
            return refuse(reason, size, "invalid input: polygon %d has %d corners\n", i, p->loop_total);
        if (p->loop_start < 0 || end > src->loop_count)
            return refuse(reason, size, "invalid input: polygon %d uses loops %d to %" PRId64 " of %d\n", i,
                          p->loop_start, end - 1, src->loop_count);
        if (!bounded3(p->normal) || !bounded3(p->center))
            return refuse(reason, size,
                          "invalid input: polygon %d has a normal or centre that is not finite within 1e12\n", i);
        if (p->material_id != -1 && !in_range(p->material_id, src->material_count))
            return refuse(reason, size, "invalid input: polygon %d uses material %d of %d\n", i, p->material_id,
                          src->material_count);
    }
    return 1;
}

// The world built so far is freed by its owner on the way out.
static zeb_world* fail(zeb_soliderr code, i32* perrcode)
{
    zeb_log("Error %d\n", (int)code);
    if (!zeb_last_error()[0])
        zeb_set_last_error("%s", zeb_error_message(code));
    if (perrcode)
        *perrcode = code;
    return nullptr;
}

static int uses_marked_edge(zeb_mesh* mesh, const zeb_polygon* poly)
{
    for (int k = 0; k < poly->loop_total; k++)
        if (mesh->edges[mesh->loops[poly->loop_start + k].edge_index].freestyle)
            return 1;
    return 0;
}

// Marks displacements and invalid solids; returns the last error found.
static zeb_soliderr classify(zeb_world* world, double straight)
{
    zeb_soliderr code = k_soliderr_none;
    for (u32 i = 0; i < world->absolids.count; i++) {
        zeb_solid* solid = solid_at(world, i);
        zeb_mesh* mesh = solid->pmesh;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            if (uses_marked_edge(mesh, &mesh->polys[p])) {
                solid->displacement = 1;
                break;
            }
            if (!zeb_poly_convex(mesh, &mesh->polys[p], straight)) {
                solid->invalid = 1;
                code = k_soliderr_non_convex_poly;
            }
        }
        if (!solid->displacement && mesh->abpolys.count && zeb_solid_checkerr(mesh) > 0) {
            solid->invalid = 1;
            code = k_soliderr_non_coplanar_vertices;
        }
    }
    return code;
}

struct cut_mode {
    i32 method;
    bool merge_solids; // the chosen method's solids
    bool merge_planes; // the plane cutter's, also where it stands in for the pull
    int keep_state;
    bool plane_fallback;
    double straight; // above 0: repaired faces may keep a corner this straight where another face meets it
};

static double cells_volume(const cell_set& set)
{
    double v = 0;
    for (const convex_cell& c : set.cells)
        v += zeb_cell_volume(c);
    return v;
}

// Failures of the pull itself on a closed island, which the plane cutter
// can cut instead.
static bool pull_failure(zeb_soliderr code)
{
    return code == k_soliderr_non_manifold || code == k_soliderr_bad_manifold || code == k_soliderr_no_solids ||
           code == k_soliderr_degenerate_implicit || code == k_soliderr_bad_result;
}

// A closed surface around a positive volume: an inside-out one encloses
// nothing to cut.
static bool cuttable(zeb_mesh* island) { return zeb_island_closed(island) && zeb_mesh_volume(island) > 0; }

// Every mesh not among the given ones is a closed solid of four faces or more.
static bool all_closed(const std::vector<zeb_mesh*>& meshes, const std::vector<zeb_mesh*>& given)
{
    for (zeb_mesh* m : meshes)
        if (std::find(given.begin(), given.end(), m) == given.end() && (m->abpolys.count < 4 || !zeb_island_closed(m)))
            return false;
    return true;
}

// Replaces the island's solids (its slot and those from first on) by meshes.
// The room comes first: nothing after it allocates, so the world takes
// over every new mesh or none.
static void replace_solids(zeb_world* world, u32 i, u32 first, const std::vector<zeb_mesh*>& old, cell_meshes& meshes)
{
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

// Islands up to this many polygons are cut both ways for the fewest
// brushes. On larger ones the pull's steps cost more than the whole plane
// cutter, and on no benchmark mesh of that size did the merged pull make
// fewer brushes.
constexpr u32 k_fewest_pull_polygons = 1000;

// Cuts island i by the mode's method. The pull's solids stay as they are
// unless a merge or the other method gives fewer; where the pull fails on a
// closed island, the plane cutter's solids replace what it left.
static zeb_soliderr cut_island(zeb_world* world, u32 i, const cut_mode& mode, i32* unmerged)
{
    zeb_mesh* island = solid_at(world, i)->pmesh;
    const u32 polys = island->abpolys.count;
    const u32 first = world->absolids.count;
    const mesh_copy original(island);
    const bool closed = cuttable(original.mesh.get());
    if (mode.method == k_method_planes && !closed) {
        zeb_log("Island %u is not a closed surface around a volume, which the plane cutter needs\n", i);
        return k_soliderr_non_manifold;
    }
    bool run_planes = closed && mode.method != k_method_pull;
    // A convex island is one brush whichever way it is cut: the pull, slow
    // on round shapes, waits to see whether the plane cutter makes one.
    const bool small = polys <= k_fewest_pull_polygons;
    const bool defer_pull = mode.method == k_method_fewest && closed && small && zeb_mesh_convex(original.mesh.get());
    const bool run_pull =
        mode.method == k_method_pull || (mode.method == k_method_fewest && (!closed || small) && !defer_pull);

    // Cutting cells to fit their neighbours changes what the merge leaves:
    // only the fewest-brushes method does it.
    const bool recut = mode.method == k_method_fewest;
    std::vector<zeb_mesh*> pull_meshes;
    cell_set pull_set, plane_set;
    // The plane cutter's cells, and their count before merging.
    auto cut_planes = [&mode, recut](zeb_mesh* mesh) {
        std::pair<cell_set, size_t> cut;
        zeb_plane_cut(mesh, &cut.first);
        cut.second = cut.first.cells.size();
        if (mode.merge_planes)
            zeb_merge_cells(&cut.first, recut);
        return cut;
    };
    // Where both methods run, the plane cutter cuts the copy of the island
    // on a thread of its own beside the pull, which cuts the world's; the
    // copy is left alone here until its cut is taken.
    std::future<std::pair<cell_set, size_t>> planes_beside;
    if (run_planes && run_pull) {
        try {
            planes_beside = std::async(std::launch::async, cut_planes, original.mesh.get());
        } catch (const std::system_error&) {
            // No thread to be had: the cut runs after the pull.
        }
    }
    // The pull on the island's slot; a failure it cannot take back ends the cut.
    auto pull = [&]() -> zeb_soliderr {
        const zeb_soliderr code = zeb_cut_island(world, i, 8 * polys + 64, mode.keep_state);
        if (code != k_soliderr_none) {
            if (!mode.plane_fallback || !pull_failure(code) || !closed)
                return code;
            zeb_log("Island %u: the pull stopped with code %d; the plane cutter took over\n", i, (int)code);
            run_planes = true;
            return k_soliderr_none;
        }
        pull_meshes.push_back(solid_at(world, i)->pmesh);
        for (u32 k = first; k < world->absolids.count; k++)
            pull_meshes.push_back(solid_at(world, k)->pmesh);
        if (mode.merge_solids || run_planes) {
            zeb_cells_of_solids(pull_meshes.data(), pull_meshes.size(), &pull_set);
            if (mode.merge_solids)
                zeb_merge_cells(&pull_set, recut);
        }
        return k_soliderr_none;
    };
    if (run_pull) {
        const zeb_soliderr code = pull();
        if (code != k_soliderr_none)
            return code;
    }
    if (!pull_meshes.empty() && !run_planes && !mode.merge_solids) {
        *unmerged += (i32)pull_meshes.size();
        return k_soliderr_none;
    }

    bool exact = false;
    size_t planes_cut = 0;
    if (run_planes) {
        std::pair<cell_set, size_t> cut = planes_beside.valid() ? planes_beside.get() : cut_planes(original.mesh.get());
        plane_set = std::move(cut.first);
        planes_cut = cut.second;
        // A cover that misses volume is a fault of the cutter: never hand
        // it out.
        const double expected = zeb_mesh_volume(original.mesh.get());
        exact = !plane_set.cells.empty() &&
                std::fabs(cells_volume(plane_set) - expected) <= 1e-9 * std::fabs(expected) + plane_set.slack;
        if (!exact)
            zeb_log("Island %u: the plane cutter's solids do not fill it\n", i);
    }
    if (defer_pull && (!exact || plane_set.cells.size() > 1)) {
        const zeb_soliderr code = pull();
        if (code != k_soliderr_none)
            return code;
    }
    const bool pulled = !pull_meshes.empty();
    if (run_planes && !exact && !pulled)
        return k_soliderr_bad_result;
    bool use_planes = exact && !pulled;
    if (exact && pulled) {
        const size_t a = pull_set.cells.size(), b = plane_set.cells.size();
        use_planes = b < a || (b == a && zeb_thinnest_cell(plane_set) > zeb_thinnest_cell(pull_set));
    }
    cell_set* chosen = use_planes ? &plane_set : &pull_set;
    cell_meshes meshes = zeb_cells_to_meshes(chosen, &world->abverts, chosen->scale.point);
    // Nearly meeting planes can leave a cell's faces with corners apart by
    // more than the clipping's rounding; taken as one within the coplanar
    // tolerance, they close the cell again.
    if (!all_closed(meshes.meshes, pull_meshes)) {
        meshes = cell_meshes();
        meshes = zeb_cells_to_meshes(chosen, &world->abverts, chosen->scale.plane);
    }
    // A cell that still comes out unclosed is a fault of the cutter: it never
    // reaches the map. The pull's solids as cut stand in where there are any.
    if (!all_closed(meshes.meshes, pull_meshes)) {
        meshes = cell_meshes();
        zeb_log("Island %u: a cut solid is not closed\n", i);
        if (!pulled)
            return k_soliderr_bad_result;
        meshes.meshes = pull_meshes;
        use_planes = false;
        planes_cut = 0;
    }
    *unmerged += (i32)(use_planes ? planes_cut : pull_meshes.size());
    // Whatever the island's slot and a failed pull left goes too.
    std::vector<zeb_mesh*> old = {solid_at(world, i)->pmesh};
    for (u32 k = first; k < world->absolids.count; k++)
        old.push_back(solid_at(world, k)->pmesh);
    replace_solids(world, i, first, old, meshes);
    return k_soliderr_none;
}

// A closed island of negative volume inside another island is that
// island's cavity (a room's inner walls), not a solid of its own: it joins
// the smallest island around it, which the plane cutter then cuts as one
// solid with a hollow. Returns, per remaining island, whether it has one.
static std::vector<bool> join_cavities(zeb_world* world)
{
    const u32 n = world->absolids.count;
    std::vector<double> volume(n, 0), box(6 * (size_t)n);
    for (u32 i = 0; i < n; i++) {
        zeb_solid* s = solid_at(world, i);
        double* b = &box[6 * (size_t)i];
        b[0] = b[1] = b[2] = INFINITY;
        b[3] = b[4] = b[5] = -INFINITY;
        if (s->displacement || s->invalid || !zeb_island_closed(s->pmesh))
            continue;
        volume[i] = zeb_mesh_volume(s->pmesh);
        zeb_mesh_grow_box(s->pmesh, b);
    }
    std::vector<bool> gone(n, false), hollow(n, false);
    for (u32 c = 0; c < n; c++) {
        if (!(volume[c] < 0))
            continue;
        zeb_mesh* cavity = solid_at(world, c)->pmesh;
        const double* probe = zeb_mesh_vert(cavity, cavity->loops[0].index);
        i32 around = -1;
        for (u32 i = 0; i < n; i++) {
            const double* a = &box[6 * (size_t)i];
            const double* b = &box[6 * (size_t)c];
            if (!(volume[i] > 0) || (around >= 0 && volume[i] >= volume[(size_t)around]))
                continue;
            if (a[0] <= b[0] && a[1] <= b[1] && a[2] <= b[2] && a[3] >= b[3] && a[4] >= b[4] && a[5] >= b[5] &&
                zeb_point_in_mesh(solid_at(world, i)->pmesh, probe))
                around = (i32)i;
        }
        if (around < 0)
            continue;
        zeb_mesh_append(solid_at(world, (u32)around)->pmesh, cavity);
        hollow[(size_t)around] = true;
        gone[c] = true;
    }
    // Room first: the list is compacted without a request that could fail
    // half-way, with freed meshes still in it.
    u32 kept = 0;
    std::vector<bool> out;
    out.reserve(n);
    for (u32 i = 0; i < n; i++) {
        if (gone[i]) {
            zeb_free_mesh(solid_at(world, i)->pmesh);
            continue;
        }
        *solid_at(world, kept++) = *solid_at(world, i);
        out.push_back(hollow[i]);
    }
    world->absolids.count = kept;
    return out;
}

// With drop_input, src is that repaired copy: the world takes over its
// vertices, and the rest is freed once the islands hold what the cutting
// needs of it.
static zeb_world* decompose(zeb_static_mesh* src, i32* perrcode, const cut_mode& mode,
                            prepared_ptr* drop_input = nullptr)
{
    char reason[256];
    if (src && (src->edge_count == 0 || src->loop_count == 0 || src->poly_count == 0))
        return fail(k_soliderr_invalid_input, perrcode);
    if (!zeb_check_input(src, reason, sizeof(reason))) {
        zeb_log("%s", reason);
        zeb_set_last_error("%s", reason);
        return fail(k_soliderr_invalid_input, perrcode);
    }

    // Zeroed, so that whatever could not be allocated yet is nothing to free.
    world_ptr owned(zeb_alloc_world());
    zeb_world* world = owned.get();
    if (drop_input) {
        // The copy's vertex block becomes the world's list as it is.
        world->abverts = {(u8*)src->vertices, sizeof(v3f), (u32)src->vertex_count, (u32)zeb_max(src->vertex_count, 1)};
        src->vertices = nullptr;
    } else {
        zeb_ab_init(&world->abverts, sizeof(v3f), (u32)src->vertex_count);
        if (src->vertex_count)
            std::memcpy(world->abverts.arr, src->vertices, (size_t)src->vertex_count * sizeof(v3f));
        world->abverts.count = (u32)src->vertex_count;
    }
    zeb_ab_init(&world->absolids, sizeof(zeb_solid), 2);
    if (src->material_count) {
        world->materials = (zeb_material*)zeb_calloc((size_t)src->material_count, sizeof(zeb_material));
        world->material_count = src->material_count;
        for (int m = 0; m < src->material_count; m++) {
            world->materials[m].res[0] = src->materials[m].res[0];
            world->materials[m].res[1] = src->materials[m].res[1];
            world->materials[m].name = zeb_strdup(src->materials[m].name);
        }
    }

    const bool split = zeb_split_islands(world, src);
    if (drop_input)
        drop_input->reset();
    if (!split)
        return fail(k_soliderr_non_manifold, perrcode);

    const zeb_soliderr invalid = classify(world, mode.straight);
    if (invalid != k_soliderr_none)
        return fail(invalid, perrcode);

    const std::vector<bool> hollow = mode.plane_fallback ? join_cavities(world) : std::vector<bool>();
    const u32 island_count = world->absolids.count;
    i32 unmerged = 0;
    for (u32 i = 0; i < island_count; i++) {
        const zeb_solid* solid = solid_at(world, i);
        if (solid->displacement || solid->invalid)
            continue;
        cut_mode island_mode = mode;
        if (!hollow.empty() && hollow[i])
            island_mode.method = k_method_planes;
        const zeb_soliderr code = cut_island(world, i, island_mode, &unmerged);
        if (code != k_soliderr_none)
            return fail(code, perrcode);
    }
    ((world_record*)world)->unmerged_count = unmerged;
    return owned.release();
}

zeb_world* zeb_decompose_with(zeb_static_mesh* src, i32* perrcode, int keep_state, int plane_fallback)
{
    zeb_clear_last_error();
    return decompose(src, perrcode, {k_method_pull, false, true, keep_state, plane_fallback != 0, 0});
}

zeb_world* zeb_decompose(zeb_static_mesh* src, i32* perrcode)
{
    return zeb_guard_decompose(perrcode, [&] { return zeb_decompose_with(src, perrcode, 1); });
}

void zeb_default_options(zeb_decompose_options* options)
{
    if (!options)
        return;
    *options = {sizeof(zeb_decompose_options), k_method_fewest, 1, 1, 1, 1, 1, 1, 1};
}

// A caller compiled against an older header passes a smaller record: the
// fields it knows are its own, the rest keep their defaults.
static zeb_decompose_options read_options(const zeb_decompose_options* given)
{
    zeb_decompose_options options;
    zeb_default_options(&options);
    if (given && given->size > sizeof(u32)) {
        const size_t known = given->size < sizeof(options) ? given->size : sizeof(options);
        std::memcpy((char*)&options + sizeof(u32), (const char*)given + sizeof(u32), known - sizeof(u32));
    }
    options.size = sizeof(options);
    return options;
}

static zeb_world* decompose_ex(zeb_static_mesh* src, const zeb_decompose_options* given, i32* perrcode)
{
    zeb_clear_last_error();
    const zeb_decompose_options options = read_options(given);
    const i32 method =
        options.method >= k_method_pull && options.method <= k_method_fewest ? options.method : k_method_fewest;
    const bool merge = options.merge_solids != 0;
    zeb_soliderr code = k_soliderr_none;
    zeb_static_mesh* prepared = zeb_prepare_input(src, &options, &code);
    if (!prepared)
        return fail(code, perrcode);
    if (prepared == src)
        return decompose(src, perrcode, {method, merge, merge, 1, true, 0.0});
    prepared_ptr repaired(prepared);
    // Twice the repair's own tolerance: it measures straightness its way.
    const double straight = 2 * zeb_repair_tolerance(prepared);
    i32 repaired_code = k_soliderr_none;
    zeb_world* world = decompose(prepared, &repaired_code, {method, merge, merge, 1, true, straight}, &repaired);
    if (world)
        return world;
    // A repair must never turn a mesh that cuts as given into one that does
    // not: where cutting the repaired mesh fails, the input is cut as it is.
    zeb_log("the repaired mesh could not be cut (code %d): cutting the mesh as given\n", (int)repaired_code);
    zeb_clear_last_error();
    return decompose(src, perrcode, {method, merge, merge, 1, true, 0.0});
}

zeb_world* zeb_decompose_ex(zeb_static_mesh* src, const zeb_decompose_options* given, i32* perrcode)
{
    return zeb_guard_decompose(perrcode, [&] { return decompose_ex(src, given, perrcode); });
}
