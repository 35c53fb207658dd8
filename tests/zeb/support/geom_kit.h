// Checks on decomposition results that hold whatever cut the library chose:
// each brush solid is a closed, convex, planar polyhedron, and together the
// solids fill exactly the input's volume.
//
//   EXPECT_TRUE(world_is_valid(w, static_mesh_volume(m.get())));
//   EXPECT_THAT(solid_keys(w), UnorderedElementsAre(box_key({0, 0, 0}, {1, 1, 1}), ...));
//
// Displacement solids are open patches and are skipped by every check.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zeb.h"

// Each undirected edge is used by exactly two corners, once in each
// direction; every polygon has three or more distinct, valid corners.
::testing::AssertionResult solid_is_closed(const zeb_world* w, int solid);
// Across every shared edge the neighbour's corners lie on or behind the
// polygon's plane (within 0.001), and no two neighbours share a plane.
::testing::AssertionResult solid_is_convex(const zeb_world* w, int solid);
// Every corner lies within 0.0025 of its polygon's stored plane.
::testing::AssertionResult solid_is_planar(const zeb_world* w, int solid);
// All of the above for every brush solid, each enclosing a positive volume,
// and the brush volumes adding up to expected_volume.
::testing::AssertionResult world_is_valid(const zeb_world* w, double expected_volume);

// Enclosed volume (divergence theorem over fan triangles); positive for an
// outward-facing closed mesh.
double static_mesh_volume(const zeb_static_mesh* m);
double solid_volume(const zeb_world* w, int solid);

// Canonical text of a solid: its distinct vertex positions, rounded and
// sorted, e.g. "(0 0 0) (0 0 1) ...". Equal for the same polyhedron however
// its polygons and corners are ordered or its vertices numbered.
std::string solid_key(const zeb_world* w, int solid);
// Keys of all solids in world order, displacements included.
std::vector<std::string> solid_keys(const zeb_world* w);
// Key of a solid with exactly these corners, in any order.
std::string points_key(std::vector<std::array<double, 3>> points);
std::string box_key(std::array<double, 3> lo, std::array<double, 3> hi);

// The strict form, with tolerances relative to the input's size, for
// results that must cover the input exactly: every brush closed, with at
// least four faces, no two on one plane, every corner on its face's plane
// and on or behind every other face's; volumes adding up to the input's
// within 1e-9 relative and no two brushes overlapping. Every face showing a
// material lies on input polygons of that material whose affine texture
// mapping gives its corners' texture coordinates, and on no input polygon
// of another material or mapping; a face without one lies on none.
::testing::AssertionResult world_covers_exactly(const zeb_world* w, const zeb_static_mesh* input);
