// Exact arithmetic on expansions: a number held as a sum of doubles that do
// not overlap, smallest first, whose sums and products with a double are
// formed without rounding (Dekker's and Knuth's error-free steps). Only the
// sign of a few polynomials in the planes' coefficients is needed, so the
// expansions stay short and live on the stack.
#include <cmath>
#include <cstdlib>

#include "cells/plane_point.h"

namespace {

// Half a unit in the last place of 1: the relative rounding of one step.
constexpr double k_eps = 0x1p-53;

// x + y == a + b exactly, x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y)
{
    x = a + b;
    const double bv = x - a, av = x - bv;
    y = (a - av) + (b - bv);
}

// x + y == a * b exactly, x the rounded product. Without a fused multiply
// and add in hardware the compiler cannot fuse the split's products either,
// so Dekker's split is exact there.
inline void two_product(double a, double b, double& x, double& y)
{
    x = a * b;
#ifdef FP_FAST_FMA
    y = std::fma(a, b, -x);
#else
    constexpr double splitter = 134217729.0; // 2^27 + 1
    auto split = [](double v, double& hi, double& lo) {
        const double c = splitter * v, big = c - v;
        hi = c - big;
        lo = v - hi;
    };
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    y = alo * blo - (((x - ahi * bhi) - alo * bhi) - ahi * blo);
#endif
}

// Room for the longest expansion formed below: sums of four products of a
// double with a sum of three products of a double with a 2 x 2 minor.
constexpr int k_room = 192;

struct expansion {
    double e[k_room];
    int n = 0;

    void push(double v)
    {
        if (v != 0)
            e[n++] = v;
    }
    int sign() const { return n == 0 ? 0 : e[n - 1] > 0 ? 1 : -1; }
    // The nearest double but for a unit or two in the last place.
    double estimate() const
    {
        double s = 0;
        for (int i = 0; i < n; i++)
            s += e[i];
        return s;
    }
};

// a + b: both merged by magnitude, then summed smallest first, each step's
// rounding error kept as a component (zeros dropped).
expansion operator+(const expansion& a, const expansion& b)
{
    expansion h;
    int i = 0, j = 0;
    auto next = [&]() { return j >= b.n || (i < a.n && std::fabs(a.e[i]) < std::fabs(b.e[j])) ? a.e[i++] : b.e[j++]; };
    if (a.n + b.n == 0)
        return h;
    double q = next();
    while (i < a.n || j < b.n) {
        double sum, err;
        two_sum(q, next(), sum, err);
        h.push(err);
        q = sum;
    }
    h.push(q);
    return h;
}

// a * b for a double b.
expansion operator*(const expansion& a, double b)
{
    expansion h;
    if (a.n == 0 || b == 0)
        return h;
    double q, err;
    two_product(a.e[0], b, q, err);
    h.push(err);
    for (int i = 1; i < a.n; i++) {
        double hi, lo, sum;
        two_product(a.e[i], b, hi, lo);
        two_sum(q, lo, sum, err);
        h.push(err);
        two_sum(hi, sum, q, err);
        h.push(err);
    }
    h.push(q);
    return h;
}

expansion negated(expansion a)
{
    for (int i = 0; i < a.n; i++)
        a.e[i] = -a.e[i];
    return a;
}

// a * d - b * c exactly.
expansion minor2(double a, double b, double c, double d)
{
    expansion p, q;
    double x, y;
    two_product(a, d, x, y);
    p.push(y);
    p.push(x);
    two_product(b, c, x, y);
    q.push(-y);
    q.push(-x);
    return p + q;
}

struct exact_vector {
    expansion x, y, z;
};

exact_vector cross(vec3d a, vec3d b)
{
    return {minor2(a.y, a.z, b.y, b.z), minor2(a.z, a.x, b.z, b.x), minor2(a.x, a.y, b.x, b.y)};
}

expansion dot(vec3d a, const exact_vector& b) { return b.x * a.x + b.y * a.y + b.z * a.z; }

// The numerators of Cramer's rule: x = (d1 n2 x n3 + d2 n3 x n1 + d3 n1 x n2)
// / (n1 . n2 x n3).
struct cramer {
    exact_vector c[3]; // n2 x n3, n3 x n1, n1 x n2
    expansion det;
};

cramer cramer_of(const cut_plane& p1, const cut_plane& p2, const cut_plane& p3)
{
    cramer r{{cross(p2.n, p3.n), cross(p3.n, p1.n), cross(p1.n, p2.n)}, {}};
    r.det = dot(p1.n, r.c[0]);
    return r;
}

double abs_dot(vec3d a, vec3d b) { return std::fabs(a.x * b.x) + std::fabs(a.y * b.y) + std::fabs(a.z * b.z); }

vec3d abs_cross(vec3d a, vec3d b)
{
    return {std::fabs(a.y * b.z) + std::fabs(a.z * b.y), std::fabs(a.z * b.x) + std::fabs(a.x * b.z),
            std::fabs(a.x * b.y) + std::fabs(a.y * b.x)};
}

double max_abs(vec3d v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

} // namespace

vec3d zeb_plane_point_rounded(const std::vector<cut_plane>& planes, const plane_point& p)
{
    const cut_plane* q[3] = {&planes[(size_t)p.planes[0]], &planes[(size_t)p.planes[1]], &planes[(size_t)p.planes[2]]};
    const cramer r = cramer_of(*q[0], *q[1], *q[2]);
    const double det = r.det.estimate();
    const exact_vector& c0 = r.c[0];
    const exact_vector& c1 = r.c[1];
    const exact_vector& c2 = r.c[2];
    return {(c0.x * q[0]->d + c1.x * q[1]->d + c2.x * q[2]->d).estimate() / det,
            (c0.y * q[0]->d + c1.y * q[1]->d + c2.y * q[2]->d).estimate() / det,
            (c0.z * q[0]->d + c1.z * q[1]->d + c2.z * q[2]->d).estimate() / det};
}

plane_point zeb_plane_point(const std::vector<cut_plane>& planes, i32 a, i32 b, i32 c)
{
    const cut_plane &p1 = planes[(size_t)a], &p2 = planes[(size_t)b], &p3 = planes[(size_t)c];
    // Cramer's rule in doubles, and a bound on its error: each cross
    // product component is off by at most 3 eps of the sum of its terms'
    // magnitudes, the determinant and the numerators by at most 8 eps of
    // theirs (the products with the cross products' errors included).
    const vec3d c1 = v3_cross(p2.n, p3.n), c2 = v3_cross(p3.n, p1.n), c3 = v3_cross(p1.n, p2.n);
    const vec3d m1 = abs_cross(p2.n, p3.n), m2 = abs_cross(p3.n, p1.n), m3 = abs_cross(p1.n, p2.n);
    const double det = v3_dot(p1.n, c1);
    const double det_err = 8 * k_eps * abs_dot(p1.n, m1);
    const vec3d num = c1 * p1.d + c2 * p2.d + c3 * p3.d;
    const vec3d num_err = (m1 * std::fabs(p1.d) + m2 * std::fabs(p2.d) + m3 * std::fabs(p3.d)) * (8 * k_eps);
    plane_point out = {{a, b, c}, num * (1.0 / det), INFINITY};
    if (std::fabs(det) >= 4 * det_err) {
        // |x - x~| <= (num_err + |x~| det_err) / |det - det_err| plus the
        // division's own rounding; |det| >= 3/4 of the rounded one here.
        const double scale = 1 / (0.75 * std::fabs(det));
        const vec3d at = out.at;
        const double ex = (num_err.x + std::fabs(at.x) * det_err) * scale + 2 * k_eps * std::fabs(at.x);
        const double ey = (num_err.y + std::fabs(at.y) * det_err) * scale + 2 * k_eps * std::fabs(at.y);
        const double ez = (num_err.z + std::fabs(at.z) * det_err) * scale + 2 * k_eps * std::fabs(at.z);
        out.err = std::fmax(ex, std::fmax(ey, ez));
    }
    // Nearly parallel planes leave the rounded solution far off, or at no
    // finite place where the rounded determinant is 0 (whose error bound
    // is then no bound): the exact one rounded is within a few units of
    // the last place.
    if (!(out.err < INFINITY && out.err <= 0x1p-40 * max_abs(out.at))) {
        out.at = zeb_plane_point_rounded(planes, out);
        out.err = 8 * k_eps * max_abs(out.at) + 0x1p-1000;
    }
    return out;
}

int zeb_plane_point_side(const std::vector<cut_plane>& planes, const plane_point& p, i32 s)
{
    if (s == p.planes[0] || s == p.planes[1] || s == p.planes[2])
        return 0;
    const cut_plane& q = planes[(size_t)s];
    // The rounded position decides where the value is farther from 0 than
    // the position's error along the normal plus the rounding of the sum.
    const double v = v3_dot(q.n, p.at) - q.d;
    const double bound = (std::fabs(q.n.x) + std::fabs(q.n.y) + std::fabs(q.n.z)) * p.err +
                         8 * k_eps * (abs_dot(q.n, p.at) + std::fabs(q.d));
    if (v > bound)
        return 1;
    if (v < -bound)
        return -1;
    // n . x - d = (sum d_i n . c_i - d det) / det.
    const cut_plane &p1 = planes[(size_t)p.planes[0]], &p2 = planes[(size_t)p.planes[1]],
                    &p3 = planes[(size_t)p.planes[2]];
    const cramer r = cramer_of(p1, p2, p3);
    const expansion t =
        dot(q.n, r.c[0]) * p1.d + dot(q.n, r.c[1]) * p2.d + dot(q.n, r.c[2]) * p3.d + negated(r.det * q.d);
    return t.sign() * r.det.sign();
}
