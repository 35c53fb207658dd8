// Internal declarations of the greedy pull: reflex analysis, candidate
// solids, border tracing, cap polygons, the extraction step and the island
// cutter that repeats it until an island is convex.
#pragma once

#include "core/internal.h"

// One candidate solid: polygon indices solid_buffer[start .. start + count).
struct csolid {
    i32 start;
    i32 count;      // lowered when the border trace trims the candidate
    i32 edge_count; // corners of the untrimmed candidate; sizes the border buffers
};

// Candidate partition of one mesh; every polygon belongs to exactly one
// candidate, candidates ordered by their seed polygon.
struct candidate_list {
    zeb_block<i32> faces_tagged; // per polygon: seed of its candidate, -1 while unclaimed
    zeb_block<i32> solid_buffer; // candidates' polygon lists back to back
    i32 solid_buffer_len = 0;
    zeb_block<csolid> candidates;
    i32 candidate_count = 0;
};

enum manifold_status {
    k_manifold_err = 0,        // the walk got lost: no continuation, or it never returned to its start
    k_manifold_none = 1,       // no border: the candidate is closed
    k_manifold_fragmented = 2, // the border has more than one loop
    k_manifold_complete = 3,
};

// One step of a border walk. loop.poly_left is the candidate face owning the
// border edge, loop.poly_right the face across it, loop.index the vertex at
// which the walk entered the edge.
struct manifold_loop {
    zeb_loop loop;
    i32 split; // same owning face as the previous record
};

struct temp_manifold {
    zeb_block<manifold_loop> loops; // the candidate's edge_count records, or null
    i32 loop_count = 0;
    i32 split_count = 0;
    manifold_status status = k_manifold_none;
};

// Reflex analysis: one tag per edge, and one per vertex of the mesh's list.
zeb_block<int> zeb_mesh_reflex_edges(zeb_mesh* mesh);
zeb_block<int> zeb_mesh_reflex_vertices(zeb_mesh* mesh);
int zeb_reflex_err(zeb_mesh* mesh);
// The tests behind the tags: edge between polygons a and b (a the lower
// numbered), and vertex used by the n polygons connected, in ascending order.
int zeb_edge_reflex(zeb_mesh* mesh, const zeb_polygon* a, const zeb_polygon* b);
int zeb_vertex_reflex(zeb_mesh* mesh, const int* connected, int n);
// Closed-manifold check; links the loops.
int zeb_non_manifold_err(zeb_mesh* mesh);

// Edge grid of the through-volume test (zeb_edge_grid.h).
struct edge_grid;

// Candidate solids over a linked mesh; kept, when given, is used and updated
// instead of a grid of its own.
void zeb_generate_candidates(zeb_mesh* mesh, const int* blocked_edges, candidate_list* list, edge_grid* kept = nullptr);
void zeb_free_candidates(candidate_list* list);
// Breadth-first growth from faceid across open edges into solid; returns the
// number of polygons written. A neighbour is taken when faces_tagged holds a
// seed no later than faceid, so later candidates' claims count as free. When
// previous is given, previous[i] receives the tag member i had before it
// joined; when tested is given, the box (min x, y, z, max x, y, z) grows
// around both polygons of every overlap test.
int zeb_buildsolid(zeb_mesh* mesh, edge_grid* grid, int faceid, int* solid, const int* reflex_edges, int* faces_tagged,
                   int* previous, double* tested);
int zeb_valid_solid(zeb_mesh* mesh, const int* solid, int len);
int zeb_solid_overlap(zeb_mesh* mesh, const zeb_polygon* pa, const zeb_polygon* pb, int common_edge_index);

// Border tracing.
void zeb_link_manifold(zeb_mesh* mesh, csolid* solid, int* solid_buffer, temp_manifold* manifold);
void zeb_create_poly_full(zeb_mesh* mesh, const temp_manifold* src);

// Cap polygons appended to the pulled mesh from polygon new_start on; the
// record block of manifold may be replaced. Returns k_soliderr_none, or the
// code that ends the extraction.
zeb_soliderr zeb_build_caps(zeb_mesh* pullmesh, temp_manifold* manifold, int split_count, int new_start);
int zeb_build_implicit_geo(zeb_mesh* mesh, int new_polys, int start);

// The rules of an extraction step, for zeb_pull_best_solid and the island
// cutter alike. An edge blocks growth when it is reflex, or when both its
// ends are reflex vertices and it is not kept open (on the second attempt,
// a polygon's only edge without a reflex tag is).
int zeb_edge_blocks(int reflex, int end0_reflex, int end1_reflex, int kept_open);
// A candidate of more than one face makes the step worth taking; one of more
// than two faces has its border traced and may be cut.
int zeb_candidate_grown(int count);
int zeb_candidate_traced(int count);
// Among complete borders the fewest splits win, then the earlier seed; seed
// is any number that orders candidates as their seed polygons do.
struct border_rank {
    int splits;
    int seed;
};
int zeb_border_beats(border_rank a, border_rank b);

// The cut itself: copies the candidate's faces (trimmed by its border trace)
// into a new mesh closed by the cap polygons, closes the working mesh with
// the caps reversed from polygon first_cap on, and checks that the pulled
// mesh is a closed convex solid. With tidy_mesh the working mesh is
// compacted and its edges rebuilt; without, its pulled polygons are only
// marked (loop_total -1) and the caps' corners have no edge yet. A grid given
// follows the working mesh. Returns the pulled mesh, or null with the code in
// err; the caller frees manifold's records.
zeb_mesh* zeb_cut_solid(zeb_mesh* mesh, const csolid* solid, const int* solid_buffer, temp_manifold* manifold,
                        edge_grid* grid, int tidy_mesh, u32* first_cap, zeb_soliderr* err);

// One extraction step; see zeb_decompose for how its results are used. A
// grid passed in is kept in step with the working mesh.
zeb_mesh* zeb_pull_best_solid(zeb_mesh* mesh, int preserve_more_edges, zeb_soliderr* err, edge_grid* grid = nullptr);
// Pulls solids off island i of the world until it is convex or max_pulls
// solids have been taken (then k_soliderr_bad_result). With keep_state 0
// every step is a full zeb_pull_best_solid: slower, same result; the
// reference the kept state is checked against.
zeb_soliderr zeb_cut_island(zeb_world* world, u32 i, u32 max_pulls, int keep_state = 1);
