// Internal declarations of the map writer: the KeyValues writer state and its
// line forms, the texture-axis solver, and the displacement writer.
#pragma once

#include "atomic_file.h"
#include "core/internal.h"

struct zeb_vdf {
    atomic_io::atomic_file file;
    i32 level = 0;
};

// Whether the document has failed: a write, a refused value or an allocation.
// Later writes do nothing and zeb_vdf_close returns 0 with the first reason.
bool zeb_vdf_failed(const zeb_vdf* vdf);
// Fails the document; why completes "cannot write 'TARGET': ".
void zeb_vdf_fail(zeb_vdf* vdf, const char* why);

void zeb_vdf_printf(zeb_vdf* vdf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void zeb_vdf_ki32(zeb_vdf* vdf, const char* strk, i32 value);
void zeb_vdf_kdouble(zeb_vdf* vdf, const char* strk, double value);
void zeb_vdf_kv3f(zeb_vdf* vdf, const char* strk, double x, double y, double z);
void zeb_vdf_kaxis(zeb_vdf* vdf, const char* strk, const double* normal, double offset, double scale);
void zeb_vdf_plane(zeb_vdf* vdf, const char* strk, const double* a, const double* b, const double* c);
void zeb_vdf_colour255(zeb_vdf* vdf, const char* strk, const double* colour);
void zeb_vdf_karrdouble(zeb_vdf* vdf, const char* strk, int id, const double* doubles, int count);
void zeb_vdf_karrv3f(zeb_vdf* vdf, const char* strk, int id, const v3f* vecs, int count);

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

// Writes the editor block that closes every solid: its colour, by brush count, and
// its visgroup.
void zeb_vmf_editor(const zeb_vmf_context* ctx, zeb_vdf* vdf);

// Writes the displacement patches of a solid marked as one; 0 when a patch
// could not be recognised (no block is left open in that case).
int zeb_write_disp(zeb_mesh* mesh, zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output);
