// The displacement writer: patch recognition (disp_patch.cpp) and the patch
// solid writer (disp_solid.cpp), with the internals they share.
#pragma once

#include "map/solid_blocks.h"

// Writes the displacement patches of a solid marked as one; 0 when a patch
// could not be recognised or placed, with the reason and the patch's first
// corner as the call's failure (no block is left open in that case).
int zeb_write_disp(zeb_mesh* mesh, zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output);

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
