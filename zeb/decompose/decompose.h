// Internal declarations of the decomposition driver, which copies the host's
// mesh, splits it into islands, rejects non-convex and non-planar polygons,
// and has every island that is not a displacement cut into convex solids.
#pragma once

#include <vector>

#include "core/internal.h"

// Appends the islands of the host's mesh to the world (whose vertex list
// holds the host's vertices) as solids with both flags 0: each the
// connected piece holding the first polygon no earlier one took, the main
// mesh with what remains last. False when an edge has more than two users;
// the main mesh is in the world then, drawn.
bool zeb_split_islands(zeb_world* world, const zeb_static_mesh* src);

// zeb_decompose, with zeb_cut_island's keep_state; without plane_fallback
// an island the pull cannot cut fails as the pull does.
zeb_world* zeb_decompose_with(zeb_static_mesh* src, i32* perrcode, int keep_state, int plane_fallback = 1);

// How the islands are cut.
struct cut_mode {
    i32 method;
    bool merge_solids; // the chosen method's solids
    bool merge_planes; // the plane cutter's, also where it stands in for the pull
    int keep_state;    // zeb_cut_island's
    bool plane_fallback;
    // Above 0: the input was repaired with this tolerance relative to each
    // island's size; its faces may keep corners that straight where another
    // face meets them, and corners that far off their plane.
    double repaired;
    // zeb_decompose_ex's cut, by the geometry alone: exact cells, and each
    // island in an order of its geometry, with tolerances at its size.
    bool by_geometry;
};

// Marks displacements and invalid solids, drawing the faults; returns the
// last error found. repaired as in cut_mode.
zeb_soliderr zeb_classify_solids(zeb_world* world, double repaired);
// A closed island of negative volume inside another island is that
// island's cavity (a room's inner walls), not a solid of its own: it joins
// the smallest island around it, which the plane cutter then cuts as one
// solid with a hollow. Returns, per remaining island, whether it has one.
std::vector<bool> zeb_join_cavities(zeb_world* world);
// Cuts island i by the mode's method and puts its solids in its place,
// adding the count of solids before merging to unmerged. The pull's solids
// stay as they are unless a merge or the other method gives fewer; where the
// pull fails on a closed island, the plane cutter's solids replace what it
// left.
zeb_soliderr zeb_decompose_island(zeb_world* world, u32 i, const cut_mode& mode, i32* unmerged);
