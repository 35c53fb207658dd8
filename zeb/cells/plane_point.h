// The common point of three planes, taken as exact: on which side of a
// fourth plane it lies, decided without rounding, and where it is, to the
// nearest double or nearly. The plane cutter's exact cells name every
// corner by the three planes it lies on, so that the same corner is the
// same point to every face of a cell, and a cut decides each corner's side
// once and for all, however nearly it lies on the plane.
#pragma once

#include <vector>

#include "core/internal.h"

// n . x = d with |n| = 1; every plane of an island is stored once, however
// many coplanar faces lie on it.
struct cut_plane {
    vec3d n;
    double d;
};

// A corner of an exact cell: the planes (indices into the cell's plane
// table) it is the common point of, and where it is, at most err from the
// exact point along each axis.
struct plane_point {
    i32 planes[3];
    vec3d at;
    double err;
};

// The point of the three planes, which must meet in one point. Where the
// rounded solution may lie far from the exact one, the exact one rounded.
plane_point zeb_plane_point(const std::vector<cut_plane>& planes, i32 a, i32 b, i32 c);
// The sign of n . x - d for the exact point x of p and plane s (n . x = d):
// 1 in front, -1 behind, 0 on it. Exact; the rounded position decides
// where its error bound allows.
int zeb_plane_point_side(const std::vector<cut_plane>& planes, const plane_point& p, i32 s);
// The exact point rounded to doubles, to within a unit or two of the last
// place along each axis, whichever three of its planes name it.
vec3d zeb_plane_point_rounded(const std::vector<cut_plane>& planes, const plane_point& p);
