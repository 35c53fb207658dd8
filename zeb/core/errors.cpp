// The one table of decomposition error codes: the name of each code, what
// went wrong and what the modeller can do about it. The tools, the Python
// module and the README's table all read it from here.
#include "core/internal.h"

namespace {

// One row of the table, holding string literals only, so its pointers stay valid for the life of
// the program and nobody frees them. A row carries no code of its own: its position is its code,
// so rows inserted or reordered here must follow the enum's values.
struct zeb_error_info {
    const char* name;
    const char* message;
    // Empty, not null, for code 0, which needs no remedy.
    const char* advice;
};

// Indexed by zeb_soliderr value.
const zeb_error_info k_errors[] = {
    {"k_soliderr_none", "no error", ""},
    {"k_soliderr_non_manifold", "an edge is not shared by exactly two faces",
     "close the holes, delete duplicate or inner faces, and merge vertices that should be one, so that each "
     "object is one closed shell"},
    {"k_soliderr_bad_manifold", "the cut could not be traced around the mesh",
     "merge duplicate vertices, or split the object into simpler parts"},
    {"k_soliderr_no_solids", "no convex piece could be cut off", "split the object into simpler, more box-like parts"},
    {"k_soliderr_degenerate_implicit", "a new closing face ended up off the solid",
     "avoid nearly parallel faces close together, or split the object"},
    {"k_soliderr_non_coplanar_vertices", "a face is not flat (a corner is more than 0.0025 units off its plane)",
     "flatten or triangulate that face"},
    {"k_soliderr_non_convex_poly", "a face is not convex or has three corners in a line",
     "split it into convex faces and dissolve the extra corners"},
    {"k_soliderr_bad_result", "the cut left a broken piece", "simplify the object or split it into parts"},
    {"k_soliderr_invalid_input", "the mesh has no faces, edges or corners, or a count, index or value out of range",
     "give the object faces, or drop it; the logged reason names the element to fix"},
    {"k_soliderr_out_of_memory", "the library ran out of memory while cutting the mesh",
     "free memory, or split the object into smaller parts"},
};

} // namespace

static const zeb_error_info* zeb_error_info_of(i32 code)
{
    // The bound is taken from the table itself, so a row added at the end is accepted without a
    // change here. With the ten rows above, 9 finds the out-of-memory row, while 10 and -1 give
    // null.
    if (code < 0 || (size_t)code >= sizeof(k_errors) / sizeof(k_errors[0]))
        return nullptr;
    return &k_errors[code];
}

const char* zeb_error_name(i32 code)
{
    const zeb_error_info* info = zeb_error_info_of(code);
    // Null marks a code outside the table, so callers must test for it before printing the name.
    return info ? info->name : nullptr;
}

const char* zeb_error_message(i32 code)
{
    const zeb_error_info* info = zeb_error_info_of(code);
    return info ? info->message : nullptr;
}

const char* zeb_error_advice(i32 code)
{
    const zeb_error_info* info = zeb_error_info_of(code);
    // Code 0 gives an empty string and an unknown code gives null, so the two can be told apart.
    return info ? info->advice : nullptr;
}
