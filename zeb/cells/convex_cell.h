// Convex solids as the plane cutter and the solid merge hold them: a list of
// bounding half-spaces over a shared plane table, with the polygon of every
// face and what the face shows (a surface polygon's material and texture
// mapping, or nothing for an inner face).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cells/plane_point.h"
#include "core/bins.h"
#include "core/internal.h"

// Widens box (low corner, then high corner) to hold p.
inline void zeb_grow_box(double* box, vec3d p)
{
    double v[3];
    v3_store(p, v);
    for (int a = 0; a < 3; a++) {
        box[a] = std::min(box[a], v[a]);
        box[3 + a] = std::max(box[3 + a], v[a]);
    }
}

// Texture mapping of a surface face: u(x) = u0 + gu . x, v(x) = v0 + gv . x.
struct face_look {
    i32 material; // -1: no material
    vec3d gu, gv;
    double u0, v0;
};

// Key of the faces on a plane facing one way (side +1 or -1).
inline int64_t zeb_plane_side_key(i32 plane, i32 side) { return (int64_t)plane * 2 + (side > 0); }

// One bounding half-space: side +1 keeps n . x <= d (the outward normal is
// n), side -1 keeps n . x >= d. look is -1 for an inner face, else an index
// into the cutter's table of looks.
struct cell_bound {
    i32 plane;
    i32 side;
    i32 look;
};

struct cell_face {
    cell_bound bound;          // plane -1 for a side of the starting box (a cell the bounds leave open)
    vec3d normal;              // outward
    std::vector<vec3d> points; // counter-clockwise seen from outside
    // Of an exact cell: the plane the face lies on (its bound's, or a side
    // of the starting box's), and its corners in the cell's list, in the
    // order of points.
    i32 support = -1;
    std::vector<i32> corners;
};

// A cell is exact when it names its corners by their planes: every cut then
// decides each corner's side exactly, and neighbouring faces share their
// corners, so that the cell always closes. Otherwise its faces hold rounded
// points alone, as the pull's solids and zeb_decompose's cuts do.
struct convex_cell {
    std::vector<cell_face> faces;
    std::vector<plane_point> corners; // an exact cell's
    bool exact = false;
};

// Every tolerance of the plane cutter and the solid merge for one island:
// lengths, areas and volumes in the island's own units, derived from its
// size so that an island cuts alike at any scale, and ratios, the same for
// every island.
struct cell_scale {
    double size;        // diagonal of the island's box
    double point;       // corners this close are one, for the clipping's rounding
    double plane;       // a corner this close to a plane lies on it (see zeb_cell_scale)
    double corner;      // corners of two cells this close are one: each cell's clipping rounded its own
    double no_area;     // a polygon of no more area than this bounds nothing
    double tiny_volume; // a cell of no more volume than this is left over from rounding, and dropped
    double pad;         // the starting box's margin around the island, keeping its open faces clear of every cut
    double snap_bin;    // bins of the input's corners for snapping, wider than point
    double plane_bin;   // bins of plane offsets in the plane table, wider than plane
    double face_bin;    // bins of face centroids in the merge, wider than corner

    static constexpr double normal_bins = 1e3; // plane table bins per unit of a normal component
    // Unit normals with a larger dot product may share a stored plane.
    static constexpr double like_normal = 1 - 1e-6;
    // Faces whose unit normals have a larger dot product, with corners within
    // plane of each other's planes, lie on one plane.
    static constexpr double same_normal = 1 - 1e-9;
    // A plane whose unit normal has a larger component faces along that axis.
    static constexpr double axis_normal = 1 - 1e-12;
    // Areas, volumes and thicknesses that agree to this fraction are equal:
    // it is above the rounding of the sums that compute them.
    static constexpr double measure = 1e-9;
    // A look on no more than this fraction of a face's area does not show.
    static constexpr double some_area = 1e-7;
    // Texture coordinates that agree to this fraction of their size agree.
    static constexpr double texture = 1e-6;
};

cell_scale zeb_cell_scale(const double* box);

// Affine texture mapping of a polygon through its widest corner triangle.
face_look zeb_look_of(const std::vector<vec3d>& pts, const std::vector<std::array<double, 2>>& uvs, i32 material);
// 1 when the looks give the same material and texture coordinates all over
// the polygon.
bool zeb_same_look(const face_look& a, const face_look& b, const std::vector<vec3d>& pts);

// Polyhedron bounded by the half-spaces (a box a little larger than box,
// clipped by each in turn). Faces of zero area are dropped, and so are
// corners on a straight line, so that neighbouring faces share whole edges.
// The box, a quarter of its size larger on every side, as a cell of six
// open faces.
convex_cell zeb_box_cell(const double* box, const cell_scale& scale);
// The same box's six planes, appended to planes; the index of the first.
i32 zeb_add_box_planes(std::vector<cut_plane>& planes, const double* box, const cell_scale& scale);
// The box as an exact cell over those planes.
convex_cell zeb_exact_box_cell(const std::vector<cut_plane>& planes, i32 box_planes);
// An exact cell of the same half-spaces as a cell of rounded points, or
// an empty one when they bound no volume.
convex_cell zeb_exact_cell(const std::vector<cut_plane>& planes, const convex_cell& cell, i32 box_planes);
// Cuts away what lies outside the bound; an empty cell when nothing is left.
void zeb_clip_cell(convex_cell& cell, const std::vector<cut_plane>& planes, cell_bound b, const cell_scale& scale);
// The same for an exact cell, which needs no tolerance.
void zeb_clip_exact(convex_cell& cell, const std::vector<cut_plane>& planes, cell_bound b);
// Drops repeated and straight corners and faces without area.
void zeb_tidy_cell(convex_cell& cell, const cell_scale& scale);
// With box_planes (not -1) an exact cell, else one of rounded points.
convex_cell zeb_build_cell(const std::vector<cut_plane>& planes, const std::vector<cell_bound>& bounds,
                           const double* box, const cell_scale& scale, i32 box_planes);
double zeb_cell_volume(const convex_cell& cell);
// Smallest extent of the cell across any of its faces' planes.
double zeb_cell_thickness(const convex_cell& cell);
double zeb_polygon_area(const std::vector<vec3d>& points, vec3d normal);
inline vec3d zeb_polygon_newell(const std::vector<vec3d>& points)
{
    return newell_sum<newell_rounding::cross_products>(points.size(), [&](size_t k) { return points[k]; });
}
// The plane of a polygon with area: its unit Newell normal, through the
// mean of its corners.
cut_plane zeb_polygon_plane(const std::vector<vec3d>& points);
inline vec3d zeb_bound_normal(const std::vector<cut_plane>& planes, cell_bound b)
{
    return planes[b.plane].n * (double)b.side;
}
// Signed distance of x outside the bound's half-space (negative inside).
inline double zeb_bound_distance(const std::vector<cut_plane>& planes, cell_bound b, vec3d x)
{
    return (v3_dot(planes[b.plane].n, x) - planes[b.plane].d) * b.side;
}

// The input's own corners, to which a cell corner that the clipping put
// within the point tolerance of one is moved back: a box cut out of a box
// keeps the input's coordinates to the last bit.
struct corner_snap {
    bin_map<3, vec3d> bins;
    double step = 1; // the scale's snap_bin

    void init(const cell_scale& scale) { step = scale.snap_bin; }
    bin_coords<3> bin(vec3d p) const { return {bin_of(p.x, step), bin_of(p.y, step), bin_of(p.z, step)}; }
    void add(vec3d p) { bins.add(bin(p), p); }
    vec3d snapped(vec3d p, double tolerance) const
    {
        vec3d to = p;
        bins.find_near(bin(p), [&](vec3d q) {
            const bool near = v3_length(q - p) <= tolerance;
            if (near)
                to = q;
            return near;
        });
        return to;
    }
};

// Appends the cell as a closed mesh over the world's vertices: surface faces
// take their look's material and texture coordinates, inner faces are caps.
zeb_mesh* zeb_cell_to_mesh(const std::vector<cut_plane>& planes, const std::vector<face_look>& looks,
                           const convex_cell& cell, const cell_scale& scale, const corner_snap& snap, double merge,
                           zeb_abuffer* abverts);
