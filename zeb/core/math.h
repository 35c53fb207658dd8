// Vector, plane and scalar helpers on plain double arrays, and the same
// vector operations on values. Inputs come first, the destination last;
// component-wise functions may write over an input.
#pragma once

#include <cmath>
#include <cstddef>

#include "zeb.h"
#include "core/tolerance.h"

inline double zeb_minf(double a, double b) { return a < b ? a : b; }
inline double zeb_maxf(double a, double b) { return a > b ? a : b; }
inline int zeb_min(int a, int b) { return a < b ? a : b; }
inline int zeb_max(int a, int b) { return a > b ? a : b; }
inline double zeb_clampf(double v, double lo, double hi) { return zeb_minf(zeb_maxf(v, lo), hi); }

inline void v2_zero(double* a) { a[0] = a[1] = 0.0; }
inline void v2_fill(double* a, double v) { a[0] = a[1] = v; }
inline void v2_copy(const double* a, double* b)
{
    b[0] = a[0];
    b[1] = a[1];
}
inline void v2_minv(const double* a, const double* b, double* d)
{
    d[0] = zeb_minf(a[0], b[0]);
    d[1] = zeb_minf(a[1], b[1]);
}
inline void v2_maxv(const double* a, const double* b, double* d)
{
    d[0] = zeb_maxf(a[0], b[0]);
    d[1] = zeb_maxf(a[1], b[1]);
}
inline void v2_sub(const double* a, const double* b, double* d)
{
    d[0] = a[0] - b[0];
    d[1] = a[1] - b[1];
}
inline void v2_add(const double* a, const double* b, double* d)
{
    d[0] = a[0] + b[0];
    d[1] = a[1] + b[1];
}
inline void v2_muls(const double* a, double s, double* d)
{
    d[0] = a[0] * s;
    d[1] = a[1] * s;
}
inline void v2_mul(const double* a, const double* b, double* d)
{
    d[0] = a[0] * b[0];
    d[1] = a[1] * b[1];
}
inline void v2_div(const double* a, const double* b, double* d)
{
    d[0] = a[0] / b[0];
    d[1] = a[1] / b[1];
}
inline double v2_cross(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }
inline double v2_dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; }
inline double v2_length2(const double* a) { return v2_dot(a, a); }
inline double v2_length(const double* a) { return std::sqrt(v2_length2(a)); }

inline void v3_zero(double* a) { a[0] = a[1] = a[2] = 0.0; }
inline void v3_fill(double* a, double v) { a[0] = a[1] = a[2] = v; }
inline void v3_copy(const double* a, double* b)
{
    b[0] = a[0];
    b[1] = a[1];
    b[2] = a[2];
}
inline void v3_add(const double* a, const double* b, double* d)
{
    d[0] = a[0] + b[0];
    d[1] = a[1] + b[1];
    d[2] = a[2] + b[2];
}
inline void v3_sub(const double* a, const double* b, double* d)
{
    d[0] = a[0] - b[0];
    d[1] = a[1] - b[1];
    d[2] = a[2] - b[2];
}
inline void v3_muls(const double* a, double s, double* d)
{
    d[0] = a[0] * s;
    d[1] = a[1] * s;
    d[2] = a[2] * s;
}
inline void v3_divs(const double* a, double s, double* d)
{
    d[0] = a[0] / s;
    d[1] = a[1] / s;
    d[2] = a[2] / s;
}
inline void v3_muladds(const double* a, const double* b, double s, double* d)
{
    d[0] = a[0] + b[0] * s;
    d[1] = a[1] + b[1] * s;
    d[2] = a[2] + b[2] * s;
}
inline double v3_dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// d must not alias a or b: components are written one after the other.
inline void v3_cross(const double* a, const double* b, double* d)
{
    d[0] = a[1] * b[2] - a[2] * b[1];
    d[1] = a[2] * b[0] - a[0] * b[2];
    d[2] = a[0] * b[1] - a[1] * b[0];
}
inline double v3_length2(const double* a) { return v3_dot(a, a); }
inline double v3_length(const double* a) { return std::sqrt(v3_length2(a)); }
inline double v3_dist2(const double* a, const double* b)
{
    double d[3];
    v3_sub(a, b, d);
    return v3_length2(d);
}
inline double v3_dist(const double* a, const double* b) { return std::sqrt(v3_dist2(a, b)); }
inline void v3_normalize(double* a) { v3_muls(a, 1.0 / v3_length(a), a); }
inline void v3_negate(const double* a, double* d)
{
    d[0] = -a[0];
    d[1] = -a[1];
    d[2] = -a[2];
}
inline void v3_lerp(const double* a, const double* b, double t, double* d)
{
    d[0] = a[0] + (b[0] - a[0]) * t;
    d[1] = a[1] + (b[1] - a[1]) * t;
    d[2] = a[2] + (b[2] - a[2]) * t;
}
inline void v3_minv(const double* a, const double* b, double* d)
{
    d[0] = zeb_minf(a[0], b[0]);
    d[1] = zeb_minf(a[1], b[1]);
    d[2] = zeb_minf(a[2], b[2]);
}
inline void v3_maxv(const double* a, const double* b, double* d)
{
    d[0] = zeb_maxf(a[0], b[0]);
    d[1] = zeb_maxf(a[1], b[1]);
    d[2] = zeb_maxf(a[2], b[2]);
}

// A three-vector as a value, for code that makes new points and directions
// from old ones and keeps them in containers (the cells of the plane
// cutter). Its functions are the array forms' operations under the array
// forms' names, computing the same components in the same order; + - and *
// belong to the type alone, so they need no prefix.
struct vec3d {
    double x, y, z;
};

inline vec3d v3_load(const double* a) { return {a[0], a[1], a[2]}; }
inline void v3_store(vec3d a, double* d)
{
    d[0] = a.x;
    d[1] = a.y;
    d[2] = a.z;
}
inline vec3d operator+(vec3d a, vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3d operator-(vec3d a, vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3d operator*(vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double v3_dot(vec3d a, vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3d v3_cross(vec3d a, vec3d b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double v3_length(vec3d a) { return std::sqrt(v3_dot(a, a)); }

// How newell_sum rounds. Both give the same sum but for rounding, and what
// is chosen from a sum follows its last bits: the plane cutter orders its
// polygons by area and takes each plane from the largest one on it, so it
// keeps the rounding its cuts have always had.
enum class newell_rounding {
    differences,    // products of coordinate differences: more precise far from the origin
    cross_products, // the corners' cross products, summed: the plane cutter's and the merge's
};

// Newell's sum over the n corners of a polygon, point(k) giving corner k as
// a vec3d: along the normal the corners wind counter-clockwise about, twice
// the polygon's area. It takes in every corner, so any planar polygon gets
// its normal whatever its first corners.
template <newell_rounding rounding = newell_rounding::differences, class Point> vec3d newell_sum(size_t n, Point point)
{
    vec3d sum = {0, 0, 0};
    for (size_t k = 0; k < n; k++) {
        const vec3d a = point(k), b = point(k + 1 < n ? k + 1 : 0);
        if constexpr (rounding == newell_rounding::cross_products) {
            sum = sum + v3_cross(a, b);
        } else {
            sum.x += (a.y - b.y) * (a.z + b.z);
            sum.y += (a.z - b.z) * (a.x + b.x);
            sum.z += (a.x - b.x) * (a.y + b.y);
        }
    }
    return sum;
}

inline void v4_copy(const double* a, double* b)
{
    b[0] = a[0];
    b[1] = a[1];
    b[2] = a[2];
    b[3] = a[3];
}
inline void v4_muls(const double* a, double s, double* d)
{
    d[0] = a[0] * s;
    d[1] = a[1] * s;
    d[2] = a[2] * s;
    d[3] = a[3] * s;
}

// Unit normal of a counter-clockwise triangle; non-finite for degenerate ones.
inline void tri_normal(const double* p0, const double* p1, const double* p2, double* normal)
{
    double e1[3], e2[3];
    v3_sub(p1, p0, e1);
    v3_sub(p2, p0, e2);
    v3_cross(e1, e2, normal);
    v3_normalize(normal);
}

inline void normal_to_plane(const double* normal, const double* p, double* plane)
{
    v3_copy(normal, plane);
    plane[3] = v3_dot(normal, p);
}

// Signed distance of a from the plane when the plane's normal is unit length.
inline double plane_polarity(const double* p, const double* a)
{
    return v3_dot(a, p) - (p[0] * p[3] * p[0] + p[1] * p[3] * p[1] + p[2] * p[3] * p[2]);
}

inline void plane_project_point(const double* plane, const double* a, double* d)
{
    double r[3], delta[3];
    v3_muls(plane, plane[3], r);
    v3_sub(a, r, delta);
    v3_muladds(a, plane, -v3_dot(delta, plane), d);
}

// 1 and the common point of three planes in p, or 0 (p untouched) when the
// triple product says they do not meet in a single point.
inline int plane_intersect(const double* a, const double* b, const double* c, double* p)
{
    const double epsilon = 0.001;
    double bc[3], ca[3], ab[3];
    v3_cross(b, c, bc);
    v3_cross(c, a, ca);
    v3_cross(a, b, ab);
    const double d = v3_dot(a, bc);
    if (-epsilon < d && d < epsilon)
        return 0;
    double r[3];
    v3_muls(bc, a[3], r);
    v3_muladds(r, ca, b[3], r);
    v3_muladds(r, ab, c[3], r);
    v3_divs(r, d, p);
    return 1;
}

// Shortest distance between two segments of non-zero length; a and b receive
// the closest points.
inline double segment_segment_dist(const double* a0, const double* a1, const double* b0, const double* b1, double* a,
                                   double* b)
{
    double r[3], u[3], v[3];
    v3_sub(b0, a0, r);
    v3_sub(a1, a0, u);
    v3_sub(b1, b0, v);
    const double ru = v3_dot(r, u), rv = v3_dot(r, v);
    const double uu = v3_dot(u, u), uv = v3_dot(u, v), vv = v3_dot(v, v);
    const double det = uu * vv - uv * uv;
    double s, t;
    if (det < k_rel_nearly_parallel * uu * vv) {
        s = ru / uu;
        t = 0.0;
    } else {
        s = (ru * vv - rv * uv) / det;
        t = (ru * uv - rv * uu) / det;
    }
    s = zeb_clampf(s, 0.0, 1.0);
    t = zeb_clampf(t, 0.0, 1.0);
    const double S = zeb_clampf((t * uv + ru) / uu, 0.0, 1.0);
    const double T = zeb_clampf((s * uv - rv) / vv, 0.0, 1.0);
    v3_muladds(a0, u, S, a);
    v3_muladds(b0, v, T, b);
    return v3_dist(a, b);
}
