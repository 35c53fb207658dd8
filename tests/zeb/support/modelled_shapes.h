// Meshes as people model them: rings, frames, walls with openings, arches,
// round shapes, voxel unions; and the variants a modelling tool exports
// (triangulated, scaled, rotated). Every shape is closed and outward facing,
// with texture coordinates from a box projection and one material per
// facing axis, so that the texture-coordinate checks have something to
// check.
#pragma once

#include <string>
#include <vector>

#include "shapes.h"

struct named_shape {
    std::string name;
    test_mesh_desc desc;
};

// Prism over an outline with a hole-free convex-piece tiling given by
// pieces, or a ring between two outlines of the same corner count.
test_mesh_desc ring_prism(const std::vector<vec2>& outer, const std::vector<vec2>& inner, double z0, double z1);
test_mesh_desc cylinder_shape(int sides, double radius, double height);
test_mesh_desc uv_sphere_shape(int segments, int rings, double radius);
test_mesh_desc torus_shape(int segments, int sides, double major, double minor);
test_mesh_desc bevelled_cube_shape(double size, double bevel);
// Half ring of wedges: an arch over a doorway.
test_mesh_desc arch_shape(int wedges, double inner, double outer, double depth);
// Voxel shapes drawn as layers of rows, '#' filled: layers[z][y][x].
test_mesh_desc voxel_picture(const std::vector<std::vector<std::string>>& layers, vec3 cell = {1, 1, 1});

// A box whose every face is split into n x n quads: a loop-cut cube.
test_mesh_desc subdivided_box(int n);

// Every polygon as a fan of triangles, texture coordinates kept.
test_mesh_desc triangulated(const test_mesh_desc& d);
// Every vertex scaled about the origin, then rotated by angle (radians)
// about the axis.
test_mesh_desc transformed(test_mesh_desc d, double scale, vec3 axis, double angle);
// Box-projected texture coordinates (1 unit = one texture) and a material
// per facing axis.
test_mesh_desc box_mapped(test_mesh_desc d);

// The modelled set: each shape as it is.
std::vector<named_shape> modelled_shapes();
