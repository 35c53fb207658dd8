/* libzeb: cuts a host polygon mesh into convex solids and writes them as a
 * Valve Map Format document; also previews a decomposition and patches the
 * world lights of a compiled BSP map. Plain C interface, usable from C and C++. */
#ifndef ZEB_H
#define ZEB_H

#include <stdint.h>

/* The release of the library this header declares. */
#define ZEB_VERSION_MAJOR 1
#define ZEB_VERSION_MINOR 2
#define ZEB_VERSION_PATCH 0

/* The library's build exports its names; a program that uses the DLL
   imports them. */
#if defined(_WIN32)
#if defined(ZEB_BUILDING)
#define ZEB_API __declspec(dllexport)
#else
#define ZEB_API __declspec(dllimport)
#endif
#else
#define ZEB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t i32;
typedef uint32_t u32;
typedef uint8_t u8;

typedef double v2f[2];
typedef double v3f[3];
typedef double v4f[4];

/* Growable array of fixed-size elements (internal container, visible here
 * because a zeb_world embeds it). */
typedef struct zeb_abuffer {
    u8* arr;
    u32 esize;
    u32 count;
    u32 capacity;
} zeb_abuffer;

typedef struct zeb_edge {
    i32 i0;
    i32 i1;
    i32 freestyle; /* non-zero: outline edge of a displacement patch */
    i32 sharp;
} zeb_edge;

typedef struct zeb_polygon {
    i32 loop_start;
    i32 loop_total; /* -1 marks a polygon for removal */
    v3f normal;
    v3f center;
    i32 material_id; /* -1: no material */
} zeb_polygon;

typedef struct zeb_static_loop {
    i32 index;
    i32 edge_index;
    v2f uv;
} zeb_static_loop;

typedef struct zeb_material {
    i32 res[2];
    const char* name;
} zeb_material;

/* The host's mesh; the library only reads it. */
typedef struct zeb_static_mesh {
    v3f* vertices;
    zeb_edge* edges;
    zeb_static_loop* loops;
    zeb_polygon* polys;
    zeb_material* materials;
    i32 poly_count;
    i32 vertex_count;
    i32 edge_count;
    i32 loop_count;
    i32 material_count;
} zeb_static_mesh;

typedef struct zeb_loop {
    i32 poly_left;
    i32 poly_right;
    i32 edge_index;
    i32 index;
    v2f uv;
} zeb_loop;

typedef struct zeb_mesh {
    zeb_abuffer abedges;
    zeb_abuffer abloops;
    zeb_abuffer abpolys;
    zeb_abuffer* p_abverts;
    zeb_edge* edges;
    zeb_polygon* polys;
    zeb_loop* loops;
} zeb_mesh;

typedef struct zeb_solid {
    zeb_mesh* pmesh;
    int displacement;
    int invalid;
} zeb_solid;

typedef struct zeb_world {
    zeb_abuffer abverts;  /* v3f shared by every solid */
    zeb_abuffer absolids; /* zeb_solid */
    zeb_material* materials;
    int material_count;
} zeb_world;

typedef enum zeb_soliderr {
    k_soliderr_none = 0,
    k_soliderr_non_manifold = 1,
    k_soliderr_bad_manifold = 2,
    k_soliderr_no_solids = 3,
    k_soliderr_degenerate_implicit = 4,
    k_soliderr_non_coplanar_vertices = 5,
    k_soliderr_non_convex_poly = 6,
    k_soliderr_bad_result = 7,
    k_soliderr_invalid_input = 8,
    k_soliderr_out_of_memory = 9 /* the heap could not supply the cutting's working storage */
} zeb_soliderr;

/* How zeb_decompose_ex cuts an island. */
typedef enum zeb_method {
    k_method_pull = 0,   /* the greedy pull alone; with no repair and no merge exactly zeb_decompose's solids */
    k_method_planes = 1, /* the plane cutter alone: any closed island, convex pieces along its own face planes */
    k_method_fewest = 2  /* per island the fewer brushes of the two (the plane cutter's alone on islands of more
                            than 1,000 polygons), ties to the thicker thinnest solid (default) */
} zeb_method;

/* Options of zeb_decompose_ex. Set size to sizeof(zeb_decompose_options) as
   compiled by the caller: fields past an older, smaller record take their
   defaults. zeb_default_options_sized(&options, sizeof options) fills the
   defaults given beside each field. */
typedef struct zeb_decompose_options {
    u32 size;
    i32 method;            /* zeb_method; k_method_fewest */
    i32 merge_faces;       /* 1: adjacent coplanar polygons of one material and mapping cut as one */
    i32 merge_solids;      /* 1: adjacent solids whose union is convex are joined after cutting */
    i32 split_non_convex;  /* 1: non-convex polygons split into convex ones */
    i32 split_non_planar;  /* 1: non-planar polygons split into planar ones */
    i32 dissolve_straight; /* 1: corners on a straight line between their neighbours dissolved */
    i32 weld_vertices;     /* 1: vertices closer than a relative tolerance welded */
    i32 flip_inside_out;   /* 1: islands whose faces all point inwards flipped (where room_walls is 0) */
    i32 split_touching;    /* 1: closed shells that touch along an edge or at a corner split apart there */
    i32 split_t_junctions; /* 1: a vertex on another face's edge, within the relative tolerance, splits that edge */
    double thicken;        /* above 0: every open island extruded behind its faces by this distance, new faces
                              nodraw; 0: open islands refused (default) */
    double room_walls;     /* above 0: an island whose faces all point inwards becomes the room inside walls this
                              thick, outer faces nodraw; 0: such an island is flipped (default) */
} zeb_decompose_options;

typedef struct zeb_tri_mesh {
    v3f* vertices;
    v4f* colours;
    i32* indices;
    i32 indices_count;
    i32 vertex_count;
} zeb_tri_mesh;

/* KeyValues writer handle; opaque to the host. */
typedef struct zeb_vdf zeb_vdf;

typedef struct zeb_visgroup {
    const char* name;
} zeb_visgroup;

typedef struct zeb_vmf_context {
    i32 mapversion;
    const char* skyname;
    const char* detailvbsp;
    const char* detailmaterial;
    zeb_visgroup* visgroups;
    i32 visgroup_count;
    double scale;
    v3f offset;
    i32 lightmap_scale;
    i32 visgroupid;
    i32 brush_count;
    i32 entity_count;
    i32 face_count;
} zeb_vmf_context;

typedef void (*zeb_log_callback)(const char* message);
typedef void (*zeb_line_callback)(double* p0, double* p1, double* colour);

/* Library frame */
ZEB_API extern const char* zeb_build_time;
ZEB_API void zeb_set_log_function(zeb_log_callback func);
ZEB_API void zeb_set_line_function(zeb_line_callback func);
/* Files are written beside their target under the name
   "TARGET.zeb-partial-XXXXXX" and renamed over it when complete. This
   removes the temporary files of writes still in progress; it calls only
   async-signal-safe functions, for a signal handler that then ends the
   process. */
ZEB_API void zeb_remove_partial_files(void);

/* Input test-data dump */
ZEB_API void zeb_write_test_data(zeb_static_mesh* src);

/* Error codes: the zeb_soliderr value's enumerator name, what went wrong,
   and what to change in the mesh ("" for k_soliderr_none). Texts are
   constant; each returns null for a value that is no code. */
ZEB_API const char* zeb_error_name(i32 code);
ZEB_API const char* zeb_error_message(i32 code);
ZEB_API const char* zeb_error_advice(i32 code);

/* Convex decomposition */
ZEB_API zeb_world* zeb_decompose(zeb_static_mesh* src, i32* perrcode);
ZEB_API void zeb_free_world(zeb_world* world);
/* Fills the first size bytes of the record with the defaults (all of it
   when size is larger) and sets its size to what was filled. */
ZEB_API void zeb_default_options_sized(zeb_decompose_options* options, u32 size);
/* The same for the record as release 1.1 declared it, method to
   flip_inside_out, which is all that a program built against that header
   has: nothing past it is written. */
ZEB_API void zeb_default_options(zeb_decompose_options* options);
/* zeb_decompose with options; null options means the defaults. */
ZEB_API zeb_world* zeb_decompose_ex(zeb_static_mesh* src, const zeb_decompose_options* options, i32* perrcode);
/* Why this thread's last call of zeb_decompose, zeb_decompose_ex,
   zeb_world_preview, zeb_write_test_data, zeb_lightpatch_bsp, zeb_vdf_open,
   zeb_vdf_close, zeb_push_world_vmf, zeb_patch_outlines or zeb_player_start
   failed, as one line of text; empty after a success. Each of them clears
   it on entry, and the first reason a call gives is kept. Valid until the
   thread's next call of one of them.
   Running out of memory fails each of them (code 9 from the decompositions)
   with its reason here, and leaks nothing. */
ZEB_API const char* zeb_last_error(void);
/* Where this thread's last failed call of those found its fault: the corner
   a failing decomposition drew first in red (the end of its first red line),
   or the first corner of a displacement patch zeb_push_world_vmf could not
   write, in the mesh's own coordinates. Returns 1 and writes the point to
   xyz[0..2] (when xyz is not null) if the failure has a place; 0, leaving
   xyz alone, after a success or a failure without one. */
ZEB_API i32 zeb_last_error_point(double* xyz);
/* Brush solids the cutting made before zeb_decompose_ex merged any; equals
   the world's brush count when nothing was merged. */
ZEB_API i32 zeb_world_unmerged_count(const zeb_world* world);
/* The islands zeb_decompose_ex's input repair turned outside out because
   all their faces pointed inwards (flip_inside_out with room_walls 0; with
   room_walls they would have been rooms): returns how many, and writes the
   box of each of the first capacity ones, min x, y, z then max x, y, z in
   the mesh's coordinates, to boxes[6 * i] onwards. 0 for a null world. */
ZEB_API i32 zeb_world_flipped_islands(const zeb_world* world, double* boxes, i32 capacity);

/* Preview */
ZEB_API zeb_tri_mesh* zeb_world_preview(zeb_world* world);
ZEB_API void zeb_free_tri_mesh(zeb_tri_mesh* mesh);

/* KeyValues writer. The document is written to "PATH.zeb-partial-XXXXXX"
   beside path and renamed over path by zeb_vdf_close only when every write
   succeeded; until then, and whenever it fails, path stays as it was. A path
   that exists but is no regular file, or is read-only, is refused. Open
   returns null on failure; close returns 1 when the whole document was
   written, 0 when it was not (a write failed, the heap ran out, a number to
   be written was nan or inf, or a key, value or block name held a double
   quote or a control character: later writes did nothing), and frees the
   writer either way. Why open or close failed is in zeb_last_error().
   zeb_vdf_discard ends a document without writing it, leaving path as it was.
   zeb_vdf_put writes its text as given; zeb_vdf_text_fault tells beforehand
   whether the other calls take a text: the byte offset of its first double
   quote or control character, -1 when there is none (or text is null). */
ZEB_API zeb_vdf* zeb_vdf_open(const char* path);
ZEB_API i32 zeb_vdf_close(zeb_vdf* vdf);
ZEB_API void zeb_vdf_discard(zeb_vdf* vdf);
ZEB_API void zeb_vdf_put(zeb_vdf* vdf, const char* str);
ZEB_API void zeb_vdf_node(zeb_vdf* vdf, const char* str);
ZEB_API void zeb_vdf_edon(zeb_vdf* vdf);
ZEB_API void zeb_vdf_kv(zeb_vdf* vdf, const char* strk, const char* strv);
ZEB_API i32 zeb_vdf_text_fault(const char* text);

/* VMF document. zeb_push_world_vmf returns 1 when every solid of the world
   was written; 0 when a displacement patch could not be, the other solids
   still written (zeb_last_error names the first such patch by its corner,
   which zeb_last_error_point gives); -1 when the document has failed, now
   or before, or an argument is null: nothing more is written, and
   zeb_last_error holds the reason that zeb_vdf_close will give. */
ZEB_API void zeb_begin_vmf(zeb_vmf_context* ctx, zeb_vdf* output);
ZEB_API i32 zeb_push_world_vmf(zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output);
ZEB_API void zeb_vmf_begin_entities(zeb_vmf_context* ctx, zeb_vdf* vdf);
ZEB_API void zeb_end_vmf(zeb_vmf_context* ctx, zeb_vdf* vdf);

/* Displacement patches of an object whose outlines nobody marked: its faces
   are laid out as one regular grid of quads per connected piece (two
   triangles that share a side and together make a convex quad, folded by at
   most 45 degrees, count as the quad an exporter split), and each piece is
   cut into 4x4-quad patches from its lowest grid corner. Sets edge_marks[e]
   (mesh->edge_count entries) to 1 on every patch outline edge and to 0 on
   the others, and returns the number of patches. Returns -1, leaving
   edge_marks alone, when the faces are no such grid, with the problem in
   zeb_last_error ("its quad grid is 6x4 quads; both sides must be multiples
   of 4 (4x4 quads per patch)", "face 7 has 5 corners; a displacement is
   made of quads only, ...", "its faces have no texture coordinates, ...";
   faces are numbered from 1), or when the mesh fails the input check every
   decomposition makes. Freestyle flags already on the mesh are not read. */
ZEB_API i32 zeb_patch_outlines(const zeb_static_mesh* mesh, i32* edge_marks);

/* Where an info_player_start goes in a map of these worlds, whose vertices
   are placed at position * scale + offset (offset null: none): writes the
   player's feet to out[0..2], in map units. Returns 1 when the brushes
   enclose a space: on its lowest floor, 16 units up, inside the largest
   space the brushes close off from the outside (nearest the middle of that
   floor); 0 when they enclose none: 64 units in front of the geometry's
   low y side, in the middle of its x extent, 16 units above its lowest
   point; -1 when the worlds hold no geometry: offset + (0, 0, 16). Returns
   -2, writing nothing, when out is null, world_count negative, a
   world null, scale not a positive finite number or offset not finite,
   with the reason in zeb_last_error. */
ZEB_API i32 zeb_player_start(zeb_world* const* worlds, i32 world_count, double scale, const double* offset,
                             double* out);

/* Compiled-map light patch: 1 success, 0 failure */
ZEB_API int zeb_lightpatch_bsp(const char* path);

#ifdef __cplusplus
}
#endif

#endif
