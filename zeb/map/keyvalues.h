// The KeyValues writer's state and its line forms: every line of a map file
// goes through here, indented by the nesting depth that the library and the
// host share.
#pragma once

#include "atomic_file.h"
#include "core/internal.h"

struct zeb_vdf {
    atomic_io::atomic_file file;
    i32 level = 0;
};

// Whether the document has failed: a write, a refused value or text, or an
// allocation. Later writes do nothing and zeb_vdf_close returns 0 with the
// first reason, which zeb_vdf_reason gives meanwhile.
bool zeb_vdf_failed(const zeb_vdf* vdf);
const char* zeb_vdf_reason(const zeb_vdf* vdf);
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
