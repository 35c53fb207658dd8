// Input repair ahead of zeb_decompose_ex's cutting: welds near vertices,
// drops degenerate corners and faces, refuses meshes that are open,
// non-manifold or inconsistently oriented (naming where), flips inside-out
// islands, merges coplanar faces, dissolves straight corners and splits
// non-planar and non-convex faces. Displacement islands pass through as given.
// Also the input check every decomposition starts with.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/internal.h"
#include "failure.h"

// 1 when every count, pointer and index of the host's mesh can be followed
// safely; 0 with a one-line reason otherwise. Every decomposition checks
// its input so before reading it, repaired or not.
int zeb_check_input(const zeb_static_mesh* src, char* reason, size_t size);

// A face under repair: corners as vertex indices, one uv per corner.
struct repair_face {
    std::vector<i32> corners{};
    std::vector<std::array<double, 2>> uvs{};
    i32 material_id;
    i32 merged;           // 1: the union of several input faces, to be split again where not convex
    double tolerance = 0; // its island's: distance below which points count as one or as on a line or plane
};

struct repair_mesh {
    std::vector<std::array<double, 3>> points{}; // the host's positions, then those the repair adds
    std::vector<repair_face> faces{};
};

// The repair's tolerance as a fraction of an island's size (the diagonal of
// its box): a mesh and its copy at any scale repair alike.
constexpr double k_repair_relative_tolerance = 1e-5;
// Per vertex, the tolerance of its island (0 for a vertex no face uses): the
// islands are the vertices the faces join, and with join_equal also those
// at one position, as for a mesh whose faces each have their own vertices
// (tolerance.cpp).
std::vector<double> zeb_vertex_tolerances(const repair_mesh& mesh, bool join_equal);
// Gives every face its island's tolerance.
void zeb_set_face_tolerances(repair_mesh& mesh);
// Whether position a comes before b, coordinate by coordinate: the order that
// settles the repair's ties, the same however the mesh is numbered.
inline bool position_before(const double* a, const double* b)
{
    return a[0] != b[0] ? a[0] < b[0] : a[1] != b[1] ? a[1] < b[1] : a[2] < b[2];
}

// Key of the directed side a -> b of a face.
inline uint64_t directed_key(i32 a, i32 b) { return (uint64_t)(u32)a << 32 | (u32)b; }

inline const double* position(const repair_mesh& mesh, i32 v) { return mesh.points[(size_t)v].data(); }
// Corner k of the face, counted on round the outline.
inline const double* corner_at(const repair_mesh& mesh, const repair_face& face, size_t k)
{
    return position(mesh, face.corners[k % face.corners.size()]);
}

// The face geometry the steps share (face_geometry.cpp).
// Whether b lies between a and c, off the line through them by no more than
// tolerance: a corner the repair takes as straight.
bool zeb_corner_on_segment(const double* a, const double* b, const double* c, double tolerance);
// Newell's sum over the face's outline: along its normal, twice its area.
void zeb_face_newell_sum(const repair_mesh& mesh, const repair_face& face, double* sum);
// Newell normal of a face, unit length (zero for a degenerate face).
void zeb_face_normal(const repair_mesh& mesh, const repair_face& face, double* normal);
// The mean of the face's corners.
void zeb_face_centre(const repair_mesh& mesh, const repair_face& face, double* centre);

// What each step repaired, for the pipeline's log.
struct repair_counts {
    int welded = 0, repeated = 0, zero_area = 0, collapsed = 0, flipped_islands = 0, flipped_faces = 0;
    int touching_edges = 0, touching_vertices = 0, t_junction_sides = 0, t_junction_vertices = 0;
    int thickened = 0, rooms = 0, room_faces = 0, added_faces = 0, pinched = 0;
    std::vector<std::array<double, 6>> flipped{}; // the box of each island flipped

    // Whether a step changed the mesh before the topology check.
    bool reshaped() const
    {
        return welded || repeated || zero_area || collapsed || pinched || touching_edges || touching_vertices ||
               t_junction_sides;
    }
    int merged = 0, merged_into = 0, merged_pieces = 0, dissolved = 0;
    int non_convex = 0, non_convex_pieces = 0, non_planar = 0, non_planar_pieces = 0;
};

// Refuses the mesh: logs the reason, keeps it as the last error with the
// place it names (at, null for none) and sets *code; returns null for the
// pipeline to hand on.
__attribute__((format(printf, 4, 5))) inline zeb_static_mesh* zeb_repair_refuse(zeb_soliderr* code, zeb_soliderr value,
                                                                                const double* at, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    zeb_log("%s", text);
    failure::record("%s", text);
    *code = value;
    if (at)
        failure::mark(at);
    return nullptr;
}

// The host's mesh as faces under repair (host_mesh.cpp): the faces of every
// island without a marked edge; the polygons of the displacement islands,
// which pass through, are kept by number.
struct repair_input {
    repair_mesh mesh;
    std::vector<i32> kept{}; // the displacements' polygons
};
repair_input zeb_read_repair_input(const zeb_static_mesh* src);

// The steps, in the pipeline's order; each counts what it repaired.
// Every vertex a face uses, mapped to the first in position of the vertices
// within the tolerance of it (weld.cpp).
void zeb_weld_vertices(repair_mesh& mesh, repair_counts& counts);
struct union_find;
// Per vertex, the vertex of its set that comes first in position: the one
// a set of vertices made one keeps.
std::vector<i32> zeb_first_in_place(const repair_mesh& mesh, union_find& sets);
// Repeated corners (one after the other) and faces without area go
// (degenerate.cpp).
void zeb_drop_degenerate(repair_mesh& mesh, repair_counts& counts);
// Splits every open side that vertices lie on, within the tolerance, at
// those vertices (t_junctions.cpp).
void zeb_split_t_junctions(repair_mesh& mesh, repair_counts& counts);
// A face's corner that lies on one of the face's own sides, within the
// tolerance, as where the face ran along a slit welded shut and back,
// splits that side in every face along it, and the face's loops that then
// meet there come apart (t_junctions.cpp); whether any did.
bool zeb_split_own_sides(repair_mesh& mesh, repair_counts& counts);
// Whether the faces around every edge of more than two pair into closed
// solids (touching_shells.cpp).
bool zeb_touching_pairs(const repair_mesh& mesh);
// Where closed shells touch along an edge or at a corner, splits the edge
// and the vertices so that each shell is closed and manifold on its own;
// refuses an edge whose faces do not pair into solids (touching_shells.cpp).
bool zeb_split_touching(repair_mesh& mesh, repair_counts& counts, zeb_soliderr* code);
// Refuses an edge with more than two faces, faces oriented against their
// neighbours, and an open edge unless options->thicken asks to thicken the
// open islands; an island that encloses negative volume and lies in no other
// gets walls (options->room_walls) or is flipped (options->flip_inside_out)
// (topology.cpp).
bool zeb_check_topology(repair_mesh& mesh, const zeb_decompose_options* options, repair_counts& counts,
                        zeb_soliderr* code);
// A copy of the island's faces options' distance behind them, turned the
// other way, the walls around a room (offset_shells.cpp).
void zeb_wall_room(repair_mesh& mesh, const std::vector<i32>& faces, double distance);
// The same copy behind an open island's faces, joined to them along its
// open sides: a solid of that thickness, as a solidify modifier makes one.
void zeb_thicken_island(repair_mesh& mesh, const std::vector<i32>& faces, double distance);
// Joins adjacent coplanar faces of one material and texture mapping into one
// face wherever their union is a disk; returns the number of input faces
// merged (face_merge.cpp).
int zeb_merge_coplanar_faces(repair_mesh& mesh, int* merged_into);
// Corners where only two edges meet and which lie on the line between their
// two neighbours go from both faces that have them (straight_corners.cpp).
void zeb_dissolve_straight(repair_mesh& mesh, repair_counts& counts);
// Splits the faces the options ask for into convex pieces: non-planar ones
// into planar pieces, non-convex ones, and merged faces wherever they are
// not convex (face_split.cpp).
void zeb_split_into_convex(repair_mesh& mesh, const zeb_decompose_options* options, repair_counts& counts);
// Splits a face into convex pieces (and planar ones when planar is set) that
// together cover it, as lists of positions into face.corners; an empty result
// when the outline cannot be cut into ears.
std::vector<std::vector<int>> zeb_split_face(const repair_mesh& mesh, const repair_face& face, int planar);

// The repaired faces after the displacement polygons, as a host's mesh over
// a copy of the host's vertices (host_mesh.cpp).
zeb_static_mesh* zeb_write_repaired(const zeb_static_mesh* src, const repair_mesh& mesh, const std::vector<i32>& kept);
// Frees a repaired copy of the host's mesh, as far as it was filled in.
void zeb_free_repaired(zeb_static_mesh* copy);
struct zeb_repaired_free {
    void operator()(zeb_static_mesh* copy) const { zeb_free_repaired(copy); }
};
using prepared_ptr = std::unique_ptr<zeb_static_mesh, zeb_repaired_free>;

// The mesh zeb_decompose_ex cuts (pipeline.cpp): src itself when no repair
// is asked for or when src fails the input check (the cutting refuses it the
// usual way), a repaired copy for the caller to free with zeb_free_repaired,
// or null with *code set after the reason has been logged. A copy's vertices
// are one block of max(vertex_count, 1) records, which a world may take as
// its list.
// The box of each island the repair flipped goes to flipped.
zeb_static_mesh* zeb_prepare_input(zeb_static_mesh* src, const zeb_decompose_options* options,
                                   std::vector<std::array<double, 6>>& flipped, zeb_soliderr* code);
