// Internal declarations shared by the geometry library's units: logging and
// debug drawing, colour tables, and the working mesh with its topology.
#pragma once

#include <memory>

#include "zeb.h"
#include "core/math.h"
#include "core/mem.h"
#include "core/tolerance.h"

// Host callbacks; null when none is installed.
extern zeb_log_callback zeb_log_func;
extern zeb_line_callback zeb_line_func;

extern const double colours_random[8][4];
extern const double colours_solids[5][4];
extern const double colour_error[4];
extern const zeb_material zeb_nodraw;

// Formats into 512 characters (at most 510 kept), hands the text to the log
// callback and always writes it to standard output.
void zeb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Drawing only reads its arguments; const lets the colour tables go in directly.
void zeb_debug_line(const double* p0, const double* p1, const double* colour);
void zeb_debug_box(const double* p0, double sz, const double* colour);
void zeb_debug_arrow(const double* p0, const double* p1, const double* normal, double sz, const double* colour);
// Least non-negative residue of x modulo bound (bound > 0).
int zeb_range(int x, int bound);

zeb_mesh* zeb_alloc_mesh(int edge_count, int loop_count, int poly_count, zeb_abuffer* abverts);
void zeb_free_mesh(zeb_mesh* mesh);
void zeb_mesh_update(zeb_mesh* mesh);
// Owns a mesh until it is handed on.
struct zeb_mesh_free {
    void operator()(zeb_mesh* mesh) const { zeb_free_mesh(mesh); }
};
using mesh_ptr = std::unique_ptr<zeb_mesh, zeb_mesh_free>;
// Fills abverts with the host's vertices and copies the host's mesh over them.
zeb_mesh* zeb_to_internal_format(zeb_static_mesh* src, zeb_abuffer* abverts);
// The copy alone, over a vertex list that already holds the host's vertices.
zeb_mesh* zeb_mesh_of_input(const zeb_static_mesh* src, zeb_abuffer* abverts);
int zeb_mesh_link_loops(zeb_mesh* mesh);
// edge_index of a corner that has no edge yet (built polygons, copied faces,
// caps); the next zeb_mesh_clean_edges gives it one, without flags.
constexpr i32 k_no_edge = -1;
void zeb_mesh_clean_edges(zeb_mesh* mesh);
// The same numbering for a mesh whose corners name edges of another list
// (old_edges, old_count long): each new edge takes its flags from there.
void zeb_mesh_edges_from(zeb_mesh* mesh, const zeb_edge* old_edges, u32 old_count);
void zeb_mesh_clean_faces(zeb_mesh* mesh);
// Drops the slack of the three buffers; for meshes that are done growing.
void zeb_mesh_fit(zeb_mesh* mesh);
int zeb_create_poly(zeb_mesh* mesh, int loop_count);
void zeb_poly_push_index(zeb_mesh* mesh, int id);
void zeb_poly_finish(zeb_mesh* mesh);
void zeb_debug_poly(zeb_mesh* mesh, const zeb_polygon* poly, const double* colour);

// Position of vertex id in the mesh's shared vertex list.
inline double* zeb_mesh_vert(zeb_mesh* mesh, int id) { return (double*)__zeb_ab_ptr(mesh->p_abverts, (u32)id); }
