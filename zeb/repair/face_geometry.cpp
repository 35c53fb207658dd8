// The face geometry the repair's steps share: the straight-corner test, the
// Newell sum and normal, and the centre of a face.
#include "repair/repair.h"

bool zeb_corner_on_segment(const double* a, const double* b, const double* c, double tolerance)
{
    double ab[3], ac[3], cb[3], cross[3];
    v3_sub(b, a, ab);
    v3_sub(c, a, ac);
    v3_sub(c, b, cb);
    const double base = v3_length(ac);
    if (base == 0.0 || v3_dot(ab, ac) <= 0.0 || v3_dot(cb, ac) <= 0.0)
        return false;
    // The cross product's length over the base: b's height over the line.
    v3_cross(ab, ac, cross);
    return v3_length(cross) / base <= tolerance;
}

void zeb_face_newell_sum(const repair_mesh& mesh, const repair_face& face, double* sum)
{
    v3_store(newell_sum(face.corners.size(), [&](size_t k) { return v3_load(corner_at(mesh, face, k)); }), sum);
}

void zeb_face_normal(const repair_mesh& mesh, const repair_face& face, double* normal)
{
    zeb_face_newell_sum(mesh, face, normal);
    const double length = v3_length(normal);
    if (length > 0.0)
        v3_divs(normal, length, normal);
}

void zeb_face_centre(const repair_mesh& mesh, const repair_face& face, double* centre)
{
    v3_zero(centre);
    for (i32 v : face.corners)
        v3_add(centre, position(mesh, v), centre);
    v3_divs(centre, (double)face.corners.size(), centre);
}
