// The texture mapping of a map side, solved from a triangle's positions and
// texture coordinates.
#pragma once

#include "core/internal.h"

// Texture mapping of one face: texel = dot(P, axis) / scale + offset.
struct zeb_texinfo {
    v3f uaxis;
    v3f vaxis;
    v2f offset;
    v2f scale;
    double winding;
};

// Solves the mapping of a triangle from its corners' texture coordinates; when
// those span no triangle (too short or on one line) the texture is laid along
// the first edge, 128 world units per repeat.
void zeb_calculate_axis(zeb_texinfo* transform, const v3f* verts, const v2f* uvs, const double* texture_res);
