// The input repair's pipeline: the host's mesh read into faces, each repair
// the options ask for in turn, one log line per kind of repair, and the
// repaired mesh written back for the cutting.
#include <cmath>
#include <vector>

#include "repair/repair.h"

namespace {

// The repairs that reshape the mesh wherever they find something to do;
// with none of them asked, a mesh in which the other steps find nothing is
// cut exactly as given.
bool reshaping_asked(const zeb_decompose_options* o)
{
    // Plain > 0 tests are enough for the two distances, because zeb_prepare_input refuses
    // negative, infinite and NaN values before it calls this.
    return o->merge_faces || o->split_non_convex || o->split_non_planar || o->dissolve_straight || o->weld_vertices ||
           o->flip_inside_out || o->thicken > 0 || o->room_walls > 0;
}

// A distance option is 0 (off) or a finite distance above it.
bool refuse_distance(const char* name, double value, zeb_soliderr* code)
{
    // NaN fails the comparison and infinity passes it but fails isfinite, so both are refused; 0
    // is accepted as off.
    if (value >= 0 && std::isfinite(value))
        return false;
    zeb_repair_refuse(code, k_soliderr_invalid_input, nullptr,
                      "invalid options: %s is %g; it must be a finite distance, or 0 to leave it off\n", name, value);
    return true;
}

// A count of zero prints nothing. It must run after the convex split, since the merge line also
// reports the pieces left by that split.
void log_counts(const repair_counts& c)
{
    if (c.welded)
        zeb_log("welded %d vertices\n", c.welded);
    if (c.repeated)
        zeb_log("dropped %d repeated corners\n", c.repeated);
    if (c.collapsed)
        zeb_log("collapsed %d sides of zero-area faces no longer than the tolerance\n", c.collapsed);
    if (c.pinched)
        zeb_log("split %d faces at a vertex their outline passed twice\n", c.pinched);
    if (c.zero_area)
        zeb_log("dropped %d zero-area faces\n", c.zero_area);
    if (c.t_junction_sides)
        zeb_log("split %d edges at %d vertices that lay on them\n", c.t_junction_sides, c.t_junction_vertices);
    if (c.touching_edges || c.touching_vertices)
        zeb_log("split %d edges of more than two faces and %d vertices where closed shells touch\n", c.touching_edges,
                c.touching_vertices);
    if (c.thickened)
        zeb_log("thickened %d open islands, adding %d faces\n", c.thickened, c.added_faces);
    if (c.rooms)
        zeb_log("walled %d rooms whose %d faces pointed inwards\n", c.rooms, c.room_faces);
    if (c.flipped_islands)
        zeb_log("warning: flipped %d inside-out islands (%d faces) whose faces pointed inwards\n", c.flipped_islands,
                c.flipped_faces);
    if (c.merged)
        zeb_log("merged %d coplanar faces into %d, %d after convex splits\n", c.merged, c.merged_into, c.merged_pieces);
    if (c.dissolved)
        zeb_log("dissolved %d straight corners\n", c.dissolved);
    if (c.non_planar)
        zeb_log("split %d non-planar faces into %d\n", c.non_planar, c.non_planar_pieces);
    if (c.non_convex)
        zeb_log("split %d non-convex faces into %d\n", c.non_convex, c.non_convex_pieces);
}

} // namespace

// Returns src itself when there is nothing to repair, nullptr when the input is refused, and
// otherwise the repaired mesh, so a caller must compare the result with src before freeing it.
// flipped is written only on the last of these paths.
zeb_static_mesh* zeb_prepare_input(zeb_static_mesh* src, const zeb_decompose_options* options,
                                   std::vector<std::array<double, 6>>& flipped, zeb_soliderr* code)
{
    char reason[256];
    // Checked ahead of the early return below, so a bad distance is refused even when src is null;
    // the first bad one ends the test.
    if (refuse_distance("thicken", options->thicken, code) || refuse_distance("room_walls", options->room_walls, code))
        return nullptr;
    const bool reshaping = reshaping_asked(options);
    // The null test must precede the counts read through src. A mesh that fails zeb_check_input is
    // passed on unchanged, not refused here, and its reason is dropped.
    if ((!reshaping && !options->split_touching && !options->split_t_junctions) || !src || !src->edge_count ||
        !src->loop_count || !src->poly_count || !zeb_check_input(src, reason, sizeof(reason)))
        return src;
    repair_input in = zeb_read_repair_input(src);
    repair_mesh& mesh = in.mesh;
    if (mesh.faces.empty())
        return src;
    repair_counts counts;
    if (options->weld_vertices)
        zeb_weld_vertices(mesh, counts);
    zeb_set_face_tolerances(mesh);
    zeb_drop_degenerate(mesh, counts);
    // Unlike the empty case above, faces were read here and all of them were dropped, so this is
    // an error.
    if (mesh.faces.empty())
        return zeb_repair_refuse(code, k_soliderr_invalid_input, nullptr, "no faces are left: all %d have no area\n",
                                 counts.zero_area);
    // Sides match by their vertex pair: a side a-b facing sides a-m and m-b pairs with neither
    // until m is put into it.
    if (options->split_t_junctions) {
        zeb_split_t_junctions(mesh, counts);
        zeb_split_own_sides(mesh, counts);
    }
    if (options->split_touching && !zeb_split_touching(mesh, counts, code))
        return nullptr;
    zeb_set_face_tolerances(mesh);
    // The working mesh is discarded here, before the topology check and the log.
    if (!reshaping && !counts.reshaped())
        return src;
    if (!zeb_check_topology(mesh, options, counts, code))
        return nullptr;
    zeb_set_face_tolerances(mesh);
    // Merging two unit squares side by side gives a 2 by 1 outline of six corners, two of them
    // straight. Dissolving therefore follows merging, and the convex split comes last because a
    // merged outline can be non-convex.
    if (options->merge_faces)
        counts.merged = zeb_merge_coplanar_faces(mesh, &counts.merged_into);
    if (options->dissolve_straight)
        zeb_dissolve_straight(mesh, counts);
    zeb_split_into_convex(mesh, options, counts);
    log_counts(counts);
    flipped = std::move(counts.flipped);
    return zeb_write_repaired(src, mesh, in.kept);
}
