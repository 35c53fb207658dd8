// Measures of a working mesh (its box, enclosed volume, whether a point lies
// inside it, whether it is convex, how thick it is) and the two ways a mesh is copied: onto
// the end of another mesh, and over a vertex list of its own.
#pragma once

#include "core/internal.h"

// Grows box (min x, y, z, max x, y, z) around the polygon's corners.
inline void zeb_poly_grow_box(zeb_mesh* mesh, const zeb_polygon* poly, double* box)
{
    for (int k = 0; k < poly->loop_total; k++) {
        const double* v = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
        for (int a = 0; a < 3; a++) {
            box[a] = zeb_minf(box[a], v[a]);
            box[3 + a] = zeb_maxf(box[3 + a], v[a]);
        }
    }
}

// The same around every polygon of the mesh.
void zeb_mesh_grow_box(zeb_mesh* mesh, double* box);
// Enclosed volume of a closed, outward-facing mesh.
double zeb_mesh_volume(zeb_mesh* mesh);
// True when the ray from p along a fixed, oddly tilted direction crosses the
// closed mesh an odd number of times.
bool zeb_point_in_mesh(zeb_mesh* mesh, const double* p);
// Every corner of the mesh on or behind every polygon's plane, to within
// tolerance.
bool zeb_mesh_convex(zeb_mesh* mesh, double tolerance);
// How far the mesh reaches behind its thinnest polygon's plane: 0 for a
// flat mesh, or one with a polygon of no area.
double zeb_mesh_thickness(zeb_mesh* mesh);
// Appends the polygons, corners and edges of from to mesh (same vertices).
void zeb_mesh_append(zeb_mesh* mesh, const zeb_mesh* from);

// A copy of a mesh over a vertex list of its own with just the vertices it
// uses, in the order its corners and then its edges first use them; edges
// keep their lower vertex first. Another thread may read the copy while the
// original's list grows.
struct mesh_copy {
    // Members own what they hold, so that a copy cut short frees it.
    struct vertex_list {
        zeb_abuffer b{};
        ~vertex_list() { zeb_ab_free(&b); }
    } verts;
    mesh_ptr mesh;

    explicit mesh_copy(const zeb_mesh* from);
    mesh_copy(const mesh_copy&) = delete;
    mesh_copy& operator=(const mesh_copy&) = delete;
};
