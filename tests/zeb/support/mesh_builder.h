// Builds host-style input meshes for tests.
//
//   test_mesh_desc d;
//   d.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
//   d.polys = {{0, 1, 2}};
//   test_mesh m = make_test_mesh(d);
//   zeb_world* w = zeb_decompose(m.get(), &err);
//
// Edges are derived: every distinct vertex pair used by a polygon side gets
// one edge (i0 < i1), numbered by first use over polygons and corners, and
// each corner's edge_index names the edge to the next corner. Normals come
// from Newell's method (unit length), centres are the mean of the corners.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "zeb.h"

struct test_material {
    std::string name;
    int width = 512;
    int height = 512;
};

struct test_mesh_desc {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::vector<int>> polys; // vertex indices per polygon, counter-clockwise
    // Optional, one entry per polygon with one uv per corner; empty: all (0, 0).
    std::vector<std::vector<std::array<double, 2>>> uvs;
    std::vector<int> material_ids;              // optional, one per polygon; empty: all -1
    std::vector<test_material> materials;       // optional material list
    std::vector<std::pair<int, int>> freestyle; // vertex pairs (either order) whose edge is marked
};

// Owns the arrays of a zeb_static_mesh. The vectors may be edited freely
// (extra or duplicate edges, changed flags); get() always points the returned
// record at their current storage and counts.
struct test_mesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> polys;
    std::vector<test_material> material_names;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};

    zeb_static_mesh* get();
};

test_mesh make_test_mesh(const test_mesh_desc& desc);

// Axis-aligned box from lo to hi: 8 vertices, 6 outward-facing quads.
test_mesh_desc box_desc(std::array<double, 3> lo, std::array<double, 3> hi);

// The same surface under other numbers: vertices and faces shuffled by the
// seed, and each face started at another corner, its texture coordinates,
// material and marked edges alike.
test_mesh_desc renumbered(const test_mesh_desc& d, unsigned seed);
