// Internals of the displacement writer shared by patch recognition
// (zeb_disp.cpp) and the patch solid writer (zeb_disp_solid.cpp).
#pragma once

#include "map/vmf.h"

// State shared by all patches of one zeb_write_disp call, in mesh units.
struct zeb_disp_frame {
    v3f refu; // axis-aligned unit vectors, zero until the first patch sets them
    v3f refv;
    v3f refn;        // from the back of each box to its front
    v3f face_center; // moved once along refn by the first patch
    v2f uv_center;
    double sf;      // mesh units per unit of texture space
    int disp_count; // patches written so far
};

// One recognised patch: 5 by 5 vertex indices, row-major.
struct zeb_disp_patch {
    i32 grid[25];
    v2f corner_uvs[4];
    const zeb_material* material;
};

// Snaps a to the signed unit vector of its largest component, never the axis
// ignore (-1: none); returns that axis.
int zeb_cardinal(double* a, int ignore);

// Writes one displacement solid. Returns 0, writing nothing, when the patch
// would give a box without proper planes or a non-finite number.
int zeb_write_disp_patch(zeb_mesh* mesh, const zeb_disp_patch* patch, zeb_disp_frame* frame, zeb_vmf_context* ctx,
                         zeb_vdf* output);
