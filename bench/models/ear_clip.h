// Polygons cut into triangles for a peer that needs exactly planar faces:
// corners in double precision are seldom exactly on one plane once a
// polygon has more than three, while a triangle always is.
#pragma once

#include "mesh_builder.h"

// Every polygon of more than three corners cut into triangles by ear
// clipping in its plane's dominant projection, so that non-convex polygons
// stay covered exactly once; texture coordinates and materials follow.
test_mesh_desc ear_clipped(const test_mesh_desc& d);
