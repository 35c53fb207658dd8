// Texture-axis solver: turns a triangle's positions and texture coordinates
// into the axes, offsets and scales of a map side.
#include "map/texture_axis.h"

// Below this length a texture-space edge carries no usable mapping.
static const double k_min_uv_edge = 0.0001;
// Sine of the angle between the two texture-space edges below which they are
// taken as one line: the solve would divide by (nearly) zero.
static const double k_min_uv_sine = 1e-6;

// Divides by the length rather than multiplying by its inverse, so that the
// last digits written do not depend on the rounding of a reciprocal.
static void zeb_normalize(double* a) { v3_divs(a, v3_length(a), a); }

static double support_distance(const v3f* verts, const double* dir, double coef)
{
    double best = v3_dot(verts[0], dir) * coef;
    for (int i = 1; i < 3; i++)
        best = zeb_maxf(best, v3_dot(verts[i], dir) * coef);
    return best;
}

// Lays the texture along the face's first edge, once per 128 world units, for
// faces whose texture coordinates give no mapping.
static void zeb_axis_fallback(zeb_texinfo* transform, const double* tw, const double* bw, const double* texture_res)
{
    double n[3];
    v3_copy(tw, transform->uaxis);
    zeb_normalize(transform->uaxis);
    v3_cross(tw, bw, n);
    v3_cross(n, transform->uaxis, transform->vaxis);
    zeb_normalize(transform->vaxis);
    v2_zero(transform->offset);
    transform->scale[0] = 128.0 / texture_res[0];
    transform->scale[1] = 128.0 / texture_res[1];
    transform->winding = 1.0;
}

// World direction along which only the texture coordinate picked by sel
// changes: tw and bw weighted by the solution of the 2-D system.
static void zeb_axis_direction(const double* sel, const double* tt, const double* bt, const double* tw,
                               const double* bw, double* d)
{
    double t[3];
    v3_muls(tw, v2_cross(sel, bt) / v2_cross(bt, tt), t);
    v3_muladds(t, bw, v2_cross(sel, tt) / v2_cross(tt, bt), d);
    zeb_normalize(d);
}

void zeb_calculate_axis(zeb_texinfo* transform, const v3f* verts, const v2f* uvs, const double* texture_res)
{
    double tt[2], bt[2], tw[3], bw[3];
    v2_sub(uvs[0], uvs[1], tt);
    v2_sub(uvs[2], uvs[1], bt);
    v3_sub(verts[0], verts[1], tw);
    v3_sub(verts[2], verts[1], bw);

    const double tlen = v2_length(tt), blen = v2_length(bt);
    const double area = v2_cross(tt, bt);
    if (tlen < k_min_uv_edge || blen < k_min_uv_edge || std::fabs(area) < k_min_uv_sine * tlen * blen) {
        zeb_axis_fallback(transform, tw, bw, texture_res);
        return;
    }

    const double winding = area < 0.0 ? -1.0 : 1.0;
    const double x[2] = {winding, 0.0};
    const double y[2] = {0.0, winding};
    double uaxis1[3], vaxis1[3], n[3];
    zeb_axis_direction(x, tt, bt, tw, bw, uaxis1);
    zeb_axis_direction(y, tt, bt, tw, bw, vaxis1);
    v3_cross(bw, tw, n);
    zeb_normalize(n);

    // Each axis is perpendicular to the other coordinate's direction, so a
    // sheared mapping keeps its shear.
    v3_cross(vaxis1, n, transform->uaxis);
    v3_cross(uaxis1, n, transform->vaxis);

    double uvmin[2], uvmax[2], uvdelta[2];
    v2_minv(uvs[0], uvs[1], uvmin);
    v2_minv(uvmin, uvs[2], uvmin);
    v2_maxv(uvs[0], uvs[1], uvmax);
    v2_maxv(uvmax, uvs[2], uvmax);
    v2_sub(uvmax, uvmin, uvdelta);

    const double extent_u =
        support_distance(verts, transform->uaxis, 1.0) + support_distance(verts, transform->uaxis, -1.0);
    const double extent_v =
        support_distance(verts, transform->vaxis, 1.0) + support_distance(verts, transform->vaxis, -1.0);
    transform->scale[0] = extent_u / uvdelta[0] / texture_res[0];
    transform->scale[1] = extent_v / uvdelta[1] / texture_res[1];

    // Anchored at the first point; the texture's v axis points down. The v
    // offset keeps its nested form because that decides the sign of a zero.
    transform->offset[0] = uvs[0][0] * texture_res[0] - v3_dot(transform->uaxis, verts[0]) / transform->scale[0];
    transform->offset[1] = -(uvs[0][1] * texture_res[1] - (-v3_dot(transform->vaxis, verts[0]) / transform->scale[1]));
    transform->winding = winding;
}
