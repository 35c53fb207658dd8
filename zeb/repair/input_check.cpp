// The input check every decomposition starts with: the host's record is
// followed only as far as its counts, pointers and indices allow.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "repair/repair.h"

static bool valid_index(int64_t value, int64_t count) { return value >= 0 && value < count; }

// Comparisons with NaN are false, so a point or plane that is not finite
// would pass every tolerance test and reach the map file as nan. Far out,
// doubles resolve the 0.001 tolerances ever more coarsely and differences of
// coordinates overflow (the candidates' edge grid then never finds a cell
// size); the limit, far past any map, leaves room for every product the
// geometry forms.
constexpr double k_max_coordinate = 1e12;

static bool bounded3(const double* v)
{
    return std::fabs(v[0]) <= k_max_coordinate && std::fabs(v[1]) <= k_max_coordinate &&
           std::fabs(v[2]) <= k_max_coordinate;
}

__attribute__((format(printf, 3, 4))) static int refuse_input(char* reason, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(reason, size, fmt, args);
    va_end(args);
    return 0;
}

// The counts, and the arrays they size: within range, and present.
static int check_counts(const zeb_static_mesh* src, char* reason, size_t size)
{
    if (src->poly_count < 0 || src->vertex_count < 0 || src->edge_count < 0 || src->loop_count < 0 ||
        src->material_count < 0)
        return refuse_input(reason, size,
                            "invalid input: negative count (polys %d, vertices %d, edges %d, loops %d, materials %d)\n",
                            src->poly_count, src->vertex_count, src->edge_count, src->loop_count, src->material_count);
    // Buffer sizes are 32-bit byte counts and grow by doubling; a copy that
    // could not grow once would be cut short.
    const int64_t limit = (int64_t)1 << 31;
    if ((int64_t)src->vertex_count * (int64_t)sizeof(v3f) >= limit ||
        (int64_t)src->edge_count * (int64_t)sizeof(zeb_edge) >= limit ||
        (int64_t)src->loop_count * (int64_t)sizeof(zeb_loop) >= limit ||
        (int64_t)src->poly_count * (int64_t)sizeof(zeb_polygon) >= limit)
        return refuse_input(reason, size, "invalid input: mesh too large (polys %d, vertices %d, edges %d, loops %d)\n",
                            src->poly_count, src->vertex_count, src->edge_count, src->loop_count);
    if ((src->vertex_count && !src->vertices) || (src->edge_count && !src->edges) || (src->loop_count && !src->loops) ||
        (src->poly_count && !src->polys) || (src->material_count && !src->materials))
        return refuse_input(reason, size, "invalid input: null array with a non-zero count\n");
    return 1;
}

// Materials, vertices, edges and loops: names present, points bounded,
// indices within their arrays.
static int check_parts(const zeb_static_mesh* src, char* reason, size_t size)
{
    for (int i = 0; i < src->material_count; i++)
        if (!src->materials[i].name)
            return refuse_input(reason, size, "invalid input: material %d has no name\n", i);
    for (int i = 0; i < src->vertex_count; i++)
        if (!bounded3(src->vertices[i]))
            return refuse_input(reason, size, "invalid input: vertex %d is not a finite point within 1e12\n", i);
    for (int i = 0; i < src->edge_count; i++) {
        const zeb_edge* e = &src->edges[i];
        if (!valid_index(e->i0, src->vertex_count) || !valid_index(e->i1, src->vertex_count))
            return refuse_input(reason, size, "invalid input: edge %d joins vertices %d and %d of %d\n", i, e->i0,
                                e->i1, src->vertex_count);
    }
    for (int i = 0; i < src->loop_count; i++) {
        const zeb_static_loop* lp = &src->loops[i];
        if (!valid_index(lp->index, src->vertex_count))
            return refuse_input(reason, size, "invalid input: loop %d uses vertex %d of %d\n", i, lp->index,
                                src->vertex_count);
        if (!valid_index(lp->edge_index, src->edge_count))
            return refuse_input(reason, size, "invalid input: loop %d uses edge %d of %d\n", i, lp->edge_index,
                                src->edge_count);
    }
    return 1;
}

static int check_polygons(const zeb_static_mesh* src, char* reason, size_t size)
{
    for (int i = 0; i < src->poly_count; i++) {
        const zeb_polygon* p = &src->polys[i];
        const int64_t end = (int64_t)p->loop_start + p->loop_total;
        if (p->loop_total < 3)
            return refuse_input(reason, size, "invalid input: polygon %d has %d corners\n", i, p->loop_total);
        if (p->loop_start < 0 || end > src->loop_count)
            return refuse_input(reason, size, "invalid input: polygon %d uses loops %d to %" PRId64 " of %d\n", i,
                                p->loop_start, end - 1, src->loop_count);
        if (!bounded3(p->normal) || !bounded3(p->center))
            return refuse_input(reason, size,
                                "invalid input: polygon %d has a normal or centre that is not finite within 1e12\n", i);
        if (p->material_id != -1 && !valid_index(p->material_id, src->material_count))
            return refuse_input(reason, size, "invalid input: polygon %d uses material %d of %d\n", i, p->material_id,
                                src->material_count);
    }
    return 1;
}

// The host runs us in its own process, so a bad record must be refused
// rather than read.
int zeb_check_input(const zeb_static_mesh* src, char* reason, size_t size)
{
    if (!src)
        return refuse_input(reason, size, "invalid input: no mesh\n");
    return check_counts(src, reason, size) && check_parts(src, reason, size) && check_polygons(src, reason, size);
}
