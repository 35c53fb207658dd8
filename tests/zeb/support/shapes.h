// Named test shapes as mesh descriptions (see mesh_builder.h), plus the two
// generic builders the shapes and the decomposition benchmark grow from.
//
//   test_mesh m = make_test_mesh(l_prism_shape());
//   zeb_world* w = zeb_decompose(m.get(), &err);
//
// Every closed shape is outward facing with counter-clockwise corners seen
// from outside. Sizes are in grid units; unit grids keep every corner shared,
// so coplanar faces meet along whole edges and never form T-junctions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh_builder.h"

using vec2 = std::array<double, 2>;
using vec3 = std::array<double, 3>;

// Appends b's vertices, polygons, freestyle marks, uvs and material ids to
// a; the material list itself is a's.
void append_shape(test_mesh_desc& a, const test_mesh_desc& b);
test_mesh_desc translated(test_mesh_desc d, vec3 by);

// Prism over a simple counter-clockwise outline, from z0 up to z1: one quad
// per outline side. Without cap pieces each cap is the whole outline as one
// n-gon (non-convex for a non-convex outline). Cap pieces are
// counter-clockwise index lists into the outline that tile it; each cap is
// then made of those pieces, the bottom one mirrored.
test_mesh_desc prism_shape(const std::vector<vec2>& outline, double z0, double z1,
                           const std::vector<std::vector<int>>& cap_pieces = {});

// Occupancy of unit cells; cells outside the grid count as empty.
struct voxel_grid {
    int nx = 0, ny = 0, nz = 0;
    std::vector<uint8_t> cells;

    voxel_grid(int x, int y, int z) : nx(x), ny(y), nz(z), cells((size_t)x * y * z, 0) {}
    bool inside(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz; }
    bool at(int x, int y, int z) const { return inside(x, y, z) && cells[index(x, y, z)]; }
    void set(int x, int y, int z, bool v = true) { cells[index(x, y, z)] = v; }
    int filled() const;

private:
    size_t index(int x, int y, int z) const { return ((size_t)z * ny + y) * nx + x; }
};

// Boundary of the filled cells: one quad per exposed cell side, coplanar
// sides kept apart, cell (x, y, z) spanning [x, x + 1] * cell[0] and so on.
// Polygons follow the cells in x-fastest order, each cell's sides in the
// order -z, +z, -y, +y, -x, +x. The grid must be manifold (see below).
test_mesh_desc voxel_shape(const voxel_grid& grid, vec3 cell = {1, 1, 1});

// Fills cells until no two filled cells touch only along an edge or at a
// corner and no empty pocket is sealed off, so that voxel_shape gives one
// closed 2-manifold surface per connected group of cells.
void make_voxels_manifold(voxel_grid& grid);

// Connected random blob of about count cells grown from the grid's centre;
// the same seed always gives the same blob. The result is manifold.
voxel_grid random_voxel_blob(int size, int count, uint32_t seed);

// Closed shapes that decompose.
test_mesh_desc cube_shape(vec3 lo = {0, 0, 0}, double size = 1);
test_mesh_desc two_cubes_shape();    // unit cubes at the origin and at (3, 0, 0)
test_mesh_desc v_groove_box_shape(); // 2 x 1 box, rims at 1.5, valley edge x = 1 at z = 1
test_mesh_desc l_prism_shape();      // cells (0,0), (1,0), (0,1), height 1: 14 quads
test_mesh_desc corner_block_shape(); // 2 x 2 x 2 cube of 24 unit quads
test_mesh_desc staircase_shape(int steps, int depth = 1);
test_mesh_desc u_prism_shape();
test_mesh_desc t_prism_shape();
test_mesh_desc plus_prism_shape();
test_mesh_desc hexagon_prism_shape(); // convex n-gon caps
// Unit-wide teeth of the given length, one unit apart, on a unit-deep spine;
// the caps are tiled by the spine's segments and the teeth.
test_mesh_desc comb_shape(int teeth, double length, double height = 1);

// Closed shells that touch, which the input repair splits apart.
test_mesh_desc edge_touching_boxes_shape();   // unit cubes at the origin and at (1, 1, 0), sharing an edge
test_mesh_desc corner_touching_boxes_shape(); // unit cubes at the origin and at (1, 1, 1), sharing a corner
// A 4-cube with a prism-shaped cavity whose edge from (1, 0, 2) to (3, 0, 2)
// lies on the front wall, which is split there into two faces; volume 60.
test_mesh_desc cavity_touching_wall_shape();
// A block [0,3]x[0,1]x[0,1] with a box [1,2]x[0,1]x[1,2] on it, as an exact
// union writes it: the block's top is one face that runs in along the box's
// sides and back through a slit 1e-6 off its front edge. Once the weld
// closes the slit, the top runs back along its own front side; volume 4.
test_mesh_desc slit_top_block_shape();

// Inputs the decomposition rejects.
test_mesh_desc open_box_shape();         // unit cube without its top
test_mesh_desc finned_cube_shape();      // unit cube with a quad fin on one edge
test_mesh_desc non_convex_cap_shape();   // L-prism whose caps are single L-shaped hexagons
test_mesh_desc collinear_corner_shape(); // unit cube whose caps have a corner midway along a side

// Unit cube whose top quad (polygon 0) has its corner (1, 1) raised by lift;
// the sides stay planar. The mesh form stores the top's plane as z = 1
// through (0.5, 0.5, 1), so only the raised corner is off it.
test_mesh_desc lifted_corner_cube_desc(double lift);
test_mesh lifted_corner_cube(double lift);
// Overrides a built polygon's stored plane.
void set_plane(test_mesh& m, int poly, vec3 normal, vec3 center);

// An n x n quad heightfield whose outline edges are marked freestyle and whose
// quads are not planar: the host's displacement patch.
test_mesh_desc displacement_patch_shape(int n);

// How an exporter splits a quad a, b, c, d (counter-clockwise) into two
// triangles: not at all, along its diagonal a-c, or along b-d.
enum class quad_split { none, ac, bd };
// The polygons a quad becomes; each is a list of positions into the quad.
std::vector<std::vector<int>> split_quad(quad_split split);

// An nx x ny grid of unit quads, counter-clockwise seen from +z, at heights
// lift(x, y), texture coordinates (x, y) / 4, each quad (x, y) split as
// split(x, y) says; nothing marked. The host's unmarked terrain.
struct terrain_desc {
    int nx = 4, ny = 4;
    quad_split (*split)(int x, int y) = [](int, int) { return quad_split::none; };
    double (*lift)(int x, int y) = [](int, int) { return 0.0; };
};
test_mesh_desc terrain_shape(const terrain_desc& t);
