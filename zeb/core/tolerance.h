// Geometric tolerances of the decomposition: absolute, in the mesh's units,
// and compared strictly, and one ratio of the segment distance. Each guards
// one decision; the triple product below which three planes have no single
// common point stays with plane_intersect. The plane cutter's and the solid
// merge's tolerances scale with each island (cell_scale).
#pragma once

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
