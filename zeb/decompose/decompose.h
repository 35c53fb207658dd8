// Internal declarations of the decomposition driver, which copies the host's
// mesh, splits it into islands, rejects non-convex and non-planar polygons,
// and has every island that is not a displacement cut into convex solids.
#pragma once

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
// 1 when every count, pointer and index of the host's mesh can be followed
// safely; 0 with a one-line reason otherwise.
int zeb_check_input(const zeb_static_mesh* src, char* reason, size_t size);
