// Input repair ahead of zeb_decompose_ex's cutting: welds near vertices,
// drops degenerate corners and faces, refuses meshes that are open,
// non-manifold or inconsistently oriented (naming where), flips inside-out
// islands, merges coplanar faces, dissolves straight corners and splits
// non-planar and non-convex faces. Displacement islands pass through as given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/internal.h"

// 1 when every count, pointer and index of the host's mesh can be followed
// safely; 0 with a one-line reason otherwise. Every decomposition checks
// its input so before reading it, repaired or not.
int zeb_check_input(const zeb_static_mesh* src, char* reason, size_t size);

// A face under repair: corners as vertex indices, one uv per corner.
struct repair_face {
    std::vector<i32> corners;
    std::vector<std::array<double, 2>> uvs;
    i32 material_id;
    i32 merged; // 1: the union of several input faces, to be split again where not convex
};

struct repair_mesh {
    const double (*vertices)[3]; // the host's positions; faces use their indices
    std::vector<repair_face> faces;
    double tolerance; // distance below which points count as one or as on a line or plane
};

// Key of the directed side a -> b of a face.
inline uint64_t directed_key(i32 a, i32 b) { return (uint64_t)(u32)a << 32 | (u32)b; }

// Splits a face into convex pieces (and planar ones when planar is set) that
// together cover it, as lists of positions into face.corners; an empty result
// when the outline cannot be cut into ears.
std::vector<std::vector<int>> zeb_split_face(const repair_mesh& mesh, const repair_face& face, int planar);
// Newell normal of a face, unit length (zero for a degenerate face).
void zeb_face_normal(const repair_mesh& mesh, const repair_face& face, double* normal);
// Joins adjacent coplanar faces of one material and texture mapping into one
// face wherever their union is a disk; returns the number of input faces merged.
int zeb_merge_coplanar_faces(repair_mesh& mesh, int* merged_into);

// Frees a repaired copy of the host's mesh, as far as it was filled in.
void zeb_free_repaired(zeb_static_mesh* copy);
struct zeb_repaired_free {
    void operator()(zeb_static_mesh* copy) const { zeb_free_repaired(copy); }
};
using prepared_ptr = std::unique_ptr<zeb_static_mesh, zeb_repaired_free>;

// The mesh zeb_decompose_ex cuts: src itself when no repair is asked for or
// when src fails the input check (the cutting refuses it the usual way), a
// repaired copy for the caller to free with zeb_free_repaired, or null with
// *code set after the reason has been logged. A copy's vertices are one block
// of max(vertex_count, 1) records, which a world may take as its list.
zeb_static_mesh* zeb_prepare_input(zeb_static_mesh* src, const zeb_decompose_options* options, zeb_soliderr* code);
// The distance below which the repair takes points as one, or as on a line
// or plane, for this mesh.
double zeb_repair_tolerance(const zeb_static_mesh* mesh);
