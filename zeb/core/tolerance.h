// Geometric tolerances of the decomposition: absolute, in the mesh's units,
// and compared strictly, and one ratio of the segment distance. Each guards
// one decision; the triple product below which three planes have no single
// common point stays with plane_intersect. The plane cutter's and the solid
// merge's tolerances scale with each island (cell_scale), and so do the
// pull's where zeb_decompose_ex cuts (tolerance_unit below).
#pragma once

#include <cmath>

// A polygon corner farther than this from its polygon's plane makes the
// input non-planar.
constexpr double k_tol_off_plane = 0.0025;

// A point within this of a plane lies on it: a corner farther in front of a
// neighbour's plane makes the edge or vertex between them reflex, and a
// vertex of another face within this of a face's plane keeps the two faces
// out of one candidate.
constexpr double k_tol_on_plane = 0.001;

// Unit normals whose dot product exceeds this (about 3.6 degrees apart)
// count as parallel: the faces may not share a solid.
constexpr double k_tol_parallel_dot = 0.998;

// An edge closer than this to a segment joining two faces' corners runs
// through the volume a candidate would enclose, so the faces may not join.
constexpr double k_tol_through_volume = 0.025;

// Margin of the boxes that filter the through-volume test before it runs
// exactly (the edge grid's boxes, the island cutter's changed region);
// anything larger than the test's distance keeps rounding from dropping an
// edge the exact test would find.
constexpr double k_tol_near_margin = 2 * k_tol_through_volume;

// An implicit cap vertex farther than this in front of any face of the
// solid is degenerate.
constexpr double k_tol_implicit_outside = 0.01;

// Relative to the segments measured: two segments u and v whose cross
// product's squared length is below this times |u|^2 |v|^2 are nearly
// parallel. segment_segment_dist then measures from the first one's start,
// and the candidates' line filter leaves them to it.
constexpr double k_rel_nearly_parallel = 0.000001;

// The length the pull's tolerances above are multiples of: the mesh's own
// unit (1), but while a tolerance_unit lives on the thread. zeb_decompose_ex
// sets one for each island it cuts: the power of two that puts the island's
// size between 64 and 128 of it, so that an island scaled by a power of two
// cuts alike, and one of any size cuts as one of about 100 units would.
inline thread_local double zeb_tolerance_unit = 1;

struct tolerance_unit {
    double before;
    explicit tolerance_unit(double island_size) : before(zeb_tolerance_unit)
    {
        int exponent = 0;
        (void)std::frexp(island_size, &exponent); // island_size in [2^(exponent - 1), 2^exponent)
        zeb_tolerance_unit = island_size > 0 && std::isfinite(island_size) ? std::ldexp(1.0, exponent - 7) : 1;
    }
    ~tolerance_unit() { zeb_tolerance_unit = before; }
    tolerance_unit(const tolerance_unit&) = delete;
    tolerance_unit& operator=(const tolerance_unit&) = delete;
};

inline double tol_on_plane() { return k_tol_on_plane * zeb_tolerance_unit; }
inline double tol_through_volume() { return k_tol_through_volume * zeb_tolerance_unit; }
inline double tol_near_margin() { return k_tol_near_margin * zeb_tolerance_unit; }
inline double tol_implicit_outside() { return k_tol_implicit_outside * zeb_tolerance_unit; }
