// The blocks every solid of a map is made of, brush or displacement alike:
// the solid with its id, its sides with plane, material and texture axes,
// and the editor block that closes it.
#pragma once

#include "map/keyvalues.h"
#include "map/texture_axis.h"

// A polygon's material: its own, or the hidden-face material when it has
// none or names one past the world's list.
const zeb_material* zeb_vmf_material(const zeb_world* world, const zeb_polygon* poly);
// A mesh position in map units: scaled first, then offset, since the offset
// is in map units.
void zeb_vmf_place(const zeb_vmf_context* ctx, const double* v, double* out);

// Opens a "solid" block with the next brush id.
void zeb_vmf_open_solid(zeb_vmf_context* ctx, zeb_vdf* vdf);
// Opens a "side" block with the next side id, its plane through a, b and c
// (written in that order), material and texture axes; the caller writes what
// else the side holds and closes it.
void zeb_vmf_open_side(zeb_vmf_context* ctx, zeb_vdf* vdf, const double* a, const double* b, const double* c,
                       const zeb_material* mat, const zeb_texinfo* tx);
// Writes the editor block (colour by brush id, visgroup) and closes the solid.
void zeb_vmf_close_solid(const zeb_vmf_context* ctx, zeb_vdf* vdf);
