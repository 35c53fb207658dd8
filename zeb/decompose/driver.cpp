// Decomposition driver: checks and copies the host's mesh, splits it into
// islands, checks their polygons, joins cavities to the islands around them,
// and has every island that is not a displacement cut into convex solids.
#include <cstddef>
#include <cstring>
#include <vector>

#include "decompose/decompose.h"
#include "core/export_guard.h"
#include "failure.h"
#include "core/world.h"
#include "repair/repair.h"

// Every decomposition ends here when it fails, with the code's own words as
// the reason unless a step gave one; the world built so far is freed by its
// owner on the way out.
static zeb_world* decomposition_failed(zeb_soliderr code, i32* perrcode)
{
    zeb_log("Error %d\n", (int)code);
    if (perrcode)
        *perrcode = code;
    return failure::fail<zeb_world*>(nullptr, "%s", zeb_error_message(code));
}

// A world over the host's vertices and materials, with room for two solids.
// With drop_input, src's vertex block becomes the world's list as it is.
static world_ptr start_world(zeb_static_mesh* src, bool drop_input)
{
    world_ptr owned(zeb_alloc_world());
    zeb_world* world = owned.get();
    if (drop_input) {
        world->abverts = {.arr = (u8*)src->vertices,
                          .esize = sizeof(v3f),
                          .count = (u32)src->vertex_count,
                          .capacity = (u32)zeb_max(src->vertex_count, 1)};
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
    return owned;
}

// With drop_input, src is that repaired copy: the world takes over its
// vertices, and the rest is freed once the islands hold what the cutting
// needs of it.
static zeb_world* decompose(zeb_static_mesh* src, i32* perrcode, const cut_mode& mode,
                            prepared_ptr* drop_input = nullptr)
{
    char reason[256];
    if (src && (src->edge_count == 0 || src->loop_count == 0 || src->poly_count == 0))
        return decomposition_failed(k_soliderr_invalid_input, perrcode);
    if (!zeb_check_input(src, reason, sizeof(reason))) {
        zeb_log("%s", reason);
        failure::record("%s", reason);
        return decomposition_failed(k_soliderr_invalid_input, perrcode);
    }

    world_ptr owned = start_world(src, drop_input != nullptr);
    zeb_world* world = owned.get();

    const bool split = zeb_split_islands(world, src);
    if (drop_input)
        drop_input->reset();
    if (!split)
        return decomposition_failed(k_soliderr_non_manifold, perrcode);

    const zeb_soliderr invalid = zeb_classify_solids(world, mode.repaired);
    if (invalid != k_soliderr_none)
        return decomposition_failed(invalid, perrcode);

    const std::vector<bool> hollow = mode.plane_fallback ? zeb_join_cavities(world) : std::vector<bool>();
    const u32 island_count = world->absolids.count;
    i32 unmerged = 0;
    for (u32 i = 0; i < island_count; i++) {
        const zeb_solid* solid = solid_at(world, i);
        if (solid->displacement || solid->invalid)
            continue;
        cut_mode island_mode = mode;
        if (!hollow.empty() && hollow[i])
            island_mode.method = k_method_planes;
        const zeb_soliderr code = zeb_decompose_island(world, i, island_mode, &unmerged);
        if (code != k_soliderr_none)
            return decomposition_failed(code, perrcode);
    }
    ((world_record*)world)->unmerged_count = unmerged;
    return owned.release();
}

zeb_world* zeb_decompose_with(zeb_static_mesh* src, i32* perrcode, int keep_state, int plane_fallback)
{
    failure::clear();
    return decompose(src, perrcode,
                     {.method = k_method_pull,
                      .merge_solids = false,
                      .merge_planes = true,
                      .keep_state = keep_state,
                      .plane_fallback = plane_fallback != 0,
                      .repaired = 0,
                      .by_geometry = false});
}

zeb_world* zeb_decompose(zeb_static_mesh* src, i32* perrcode)
{
    return zeb_guard_decompose(perrcode, [&] { return zeb_decompose_with(src, perrcode, 1); });
}

// The record as release 1.1 declared it, the whole of what a program built
// against that header has.
constexpr u32 k_first_options_size = offsetof(zeb_decompose_options, split_touching);

void zeb_default_options_sized(zeb_decompose_options* options, u32 size)
{
    if (!options || size < sizeof(u32))
        return;
    const zeb_decompose_options defaults = {.size = sizeof(zeb_decompose_options),
                                            .method = k_method_fewest,
                                            .merge_faces = 1,
                                            .merge_solids = 1,
                                            .split_non_convex = 1,
                                            .split_non_planar = 1,
                                            .dissolve_straight = 1,
                                            .weld_vertices = 1,
                                            .flip_inside_out = 1,
                                            .split_touching = 1,
                                            .split_t_junctions = 1,
                                            .thicken = 0,
                                            .room_walls = 0};
    const u32 known = size < sizeof(defaults) ? size : (u32)sizeof(defaults);
    std::memcpy(options, &defaults, known);
    options->size = known;
}

void zeb_default_options(zeb_decompose_options* options) { zeb_default_options_sized(options, k_first_options_size); }

// A caller compiled against an older header passes a smaller record: the
// fields it knows are its own, the rest keep their defaults.
static zeb_decompose_options read_options(const zeb_decompose_options* given)
{
    zeb_decompose_options options;
    zeb_default_options_sized(&options, sizeof(options));
    if (given && given->size > sizeof(u32)) {
        const size_t known = given->size < sizeof(options) ? given->size : sizeof(options);
        std::memcpy((char*)&options + sizeof(u32), (const char*)given + sizeof(u32), known - sizeof(u32));
    }
    options.size = sizeof(options);
    return options;
}

// zeb_decompose_ex's mode: the chosen method, one merge for both methods'
// solids, the relative tolerance of the repair behind the input (0 for one
// as given), and the cut by the geometry alone, unless the pull alone is to
// give zeb_decompose's very solids.
static cut_mode ex_mode(i32 method, bool merge, double repaired, bool by_geometry)
{
    return {.method = method,
            .merge_solids = merge,
            .merge_planes = merge,
            .keep_state = 1,
            .plane_fallback = true,
            .repaired = repaired,
            .by_geometry = by_geometry};
}

static zeb_world* decompose_ex(zeb_static_mesh* src, const zeb_decompose_options* given, i32* perrcode)
{
    failure::clear();
    const zeb_decompose_options options = read_options(given);
    const i32 method =
        options.method >= k_method_pull && options.method <= k_method_fewest ? options.method : k_method_fewest;
    const bool merge = options.merge_solids != 0;
    zeb_soliderr code = k_soliderr_none;
    std::vector<std::array<double, 6>> flipped;
    zeb_static_mesh* prepared = zeb_prepare_input(src, &options, flipped, &code);
    if (!prepared)
        return decomposition_failed(code, perrcode);
    // Asked for nothing but the pull, on the mesh as given, it is zeb_decompose.
    if (prepared == src)
        return decompose(src, perrcode, ex_mode(method, merge, 0.0, method != k_method_pull || merge));
    prepared_ptr repaired(prepared);
    i32 repaired_code = k_soliderr_none;
    zeb_world* world =
        decompose(prepared, &repaired_code, ex_mode(method, merge, k_repair_relative_tolerance, true), &repaired);
    if (world) {
        world_ptr owned(world);
        if (!flipped.empty()) {
            world_record* r = (world_record*)world;
            r->flipped_boxes = (double*)zeb_malloc(flipped.size() * sizeof(flipped[0]));
            std::memcpy(r->flipped_boxes, flipped.data(), flipped.size() * sizeof(flipped[0]));
            r->flipped_count = (i32)flipped.size();
        }
        return owned.release();
    }
    // A repair must never turn a mesh that cuts as given into one that does
    // not: where cutting the repaired mesh fails, the input is cut as it is.
    zeb_log("the repaired mesh could not be cut (code %d): cutting the mesh as given\n", (int)repaired_code);
    failure::clear();
    return decompose(src, perrcode, ex_mode(method, merge, 0.0, true));
}

zeb_world* zeb_decompose_ex(zeb_static_mesh* src, const zeb_decompose_options* given, i32* perrcode)
{
    return zeb_guard_decompose(perrcode, [&] { return decompose_ex(src, given, perrcode); });
}
