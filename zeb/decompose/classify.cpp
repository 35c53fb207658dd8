// The checks of every island before cutting: displacements are marked, and
// islands with a non-convex or non-planar polygon are marked invalid and
// drawn.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "decompose/decompose.h"
#include "failure.h"
#include "core/mesh_measure.h"
#include "core/world.h"

// Corner b lies between a and c, off the line through them by no more than
// tolerance: as straight as the input repair leaves a corner that another
// face shares. Measured from the turn at b that the convexity test has at
// hand, as a product rather than the repair's quotient; the two roundings
// differ, so the cutting keeps its own test.
static bool straight_as_repaired(const double* a, const double* b, const double* c, const double* turn,
                                 double tolerance)
{
    v3f ab, ac, cb;
    v3_sub(b, a, ab);
    v3_sub(c, a, ac);
    v3_sub(c, b, cb);
    return v3_dot(ab, ac) > 0.0 && v3_dot(cb, ac) > 0.0 && v3_length(turn) <= tolerance * v3_length(ac);
}

// The first fault of one kind that the checks found: its words and place.
struct first_fault {
    char text[256] = "";
    v3f at = {0, 0, 0};

    __attribute__((format(printf, 3, 4))) void note(const double* where, const char* fmt, ...)
    {
        if (text[0])
            return;
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        v3_copy(where, at);
    }
};

// 1 when every corner turns the polygon's way (or, within a straight
// tolerance above 0, goes straight on); else draws the first corner that
// does not and returns 0.
static int poly_convex(zeb_mesh* mesh, const zeb_polygon* poly, double straight, first_fault& fault)
{
    const int n = poly->loop_total;
    for (int i = 0; i < n; i++) {
        double* a = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + i].index);
        double* b = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + zeb_range(i + 1, n)].index);
        double* c = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + zeb_range(i + 2, n)].index);
        v3f e1, e2, turn;
        v3_sub(b, a, e1);
        v3_sub(c, b, e2);
        v3_cross(e1, e2, turn);
        if (v3_dot(turn, poly->normal) <= 0.0 && !(straight > 0 && straight_as_repaired(a, b, c, turn, straight))) {
            fault.note(b, "a polygon is not convex: its corner at (%g, %g, %g) turns the wrong way", b[0], b[1], b[2]);
            zeb_debug_line(a, b, colour_error);
            zeb_debug_box(b, 0.1, colour_error);
            zeb_debug_line(b, c, colour_error);
            zeb_debug_line(b, poly->center, colour_error);
            return 0;
        }
    }
    return 1;
}

// Number of corners farther than limit off their polygon's plane, each drawn
// with its polygon.
static int off_plane_corners(zeb_mesh* mesh, double limit, first_fault& fault)
{
    int total = 0;
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        v4f plane;
        normal_to_plane(poly->normal, poly->center, plane);
        int off = 0;
        for (int k = 0; k < poly->loop_total; k++) {
            double* v = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
            if (std::fabs(plane_polarity(plane, v)) > limit) {
                fault.note(v, "a polygon is not planar: its corner at (%g, %g, %g) is %g off its plane", v[0], v[1],
                           v[2], std::fabs(plane_polarity(plane, v)));
                v3f foot;
                plane_project_point(plane, v, foot);
                zeb_debug_line(foot, v, colour_error);
                zeb_debug_box(v, 0.1, colour_error);
                off++;
            }
        }
        if (off)
            zeb_debug_poly(mesh, poly, colour_error);
        total += off;
    }
    return total;
}
static int uses_marked_edge(zeb_mesh* mesh, const zeb_polygon* poly)
{
    for (int k = 0; k < poly->loop_total; k++)
        if (mesh->edges[mesh->loops[poly->loop_start + k].edge_index].freestyle)
            return 1;
    return 0;
}

zeb_soliderr zeb_classify_solids(zeb_world* world, double repaired)
{
    zeb_soliderr code = k_soliderr_none;
    first_fault non_convex, non_planar;
    for (u32 i = 0; i < world->absolids.count; i++) {
        zeb_solid* solid = solid_at(world, i);
        zeb_mesh* mesh = solid->pmesh;
        // Twice the repair's own tolerance: it measures its way.
        double straight = 0, off_plane = k_tol_off_plane;
        if (repaired > 0) {
            double box[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            zeb_mesh_grow_box(mesh, box);
            straight = 2 * repaired * v3_dist(box, box + 3);
            off_plane = zeb_maxf(off_plane, straight);
        }
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            if (uses_marked_edge(mesh, &mesh->polys[p])) {
                solid->displacement = 1;
                break;
            }
            if (!poly_convex(mesh, &mesh->polys[p], straight, non_convex)) {
                solid->invalid = 1;
                code = k_soliderr_non_convex_poly;
            }
        }
        if (!solid->displacement && mesh->abpolys.count && off_plane_corners(mesh, off_plane, non_planar) > 0) {
            solid->invalid = 1;
            code = k_soliderr_non_coplanar_vertices;
        }
    }
    // The code is the last kind found; its words and place go with it, not
    // with whichever red line came first.
    if (code != k_soliderr_none) {
        const first_fault& fault = code == k_soliderr_non_convex_poly ? non_convex : non_planar;
        failure::forget_place();
        failure::mark(fault.at);
        failure::record("%s", fault.text);
    }
    return code;
}
