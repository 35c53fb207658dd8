/*
 * Holds the scalar, vector and plane helpers to results worked out by hand, with no state shared
 * between tests. Values that rounding may touch are compared within 1e-12, while EXPECT_EQ marks
 * results that must match to the last bit. Beyond plain values, the cases fix conventions: winding
 * and sign, writing the output over an input, and what stays in the output when three planes have
 * no usable common point.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/math.h"

namespace {

void expect_v3(const double* got, double x, double y, double z, double tol = 1e-12)
{
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

TEST(Math, scalars)
{
    EXPECT_EQ(zeb_clampf(1.5, 0, 1), 1.0);
    EXPECT_EQ(zeb_clampf(-0.2, 0, 1), 0.0);
    EXPECT_EQ(zeb_clampf(0.3, 0, 1), 0.3);
    EXPECT_EQ(zeb_minf(-1.0, 2.0), -1.0);
    EXPECT_EQ(zeb_maxf(-1.0, 2.0), 2.0);
    EXPECT_EQ(zeb_min(3, -7), -7);
    EXPECT_EQ(zeb_max(3, -7), 3);
}

TEST(Math, cross_products)
{
    // Swapping the first pair of inputs flips the sign, and parallel inputs give zero. In the
    // fourth case x is 3 * 7 - 4 * 6 = -3 and y is 4 * 5 - 2 * 7 = 6.
    struct {
        v3f a, b, expected;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{2, 3, 4}, {5, 6, 7}, {-3, 6, -3}}, {{1, 2, 3}, {2, 4, 6}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        v3f d;
        v3_cross(c.a, c.b, d);
        expect_v3(d, c.expected[0], c.expected[1], c.expected[2]);
    }
    const v2f x = {1, 0}, y = {0, 1};
    EXPECT_EQ(v2_cross(x, y), 1.0);
    EXPECT_EQ(v2_cross(y, x), -1.0);
}

TEST(Math, component_wise_results_may_overwrite_an_input)
{
    v3f a = {1, 2, 3};
    const v3f b = {10, 20, 30};
    // From here a is input and output at once and carries its result into the next step, so the
    // order of these calls matters.
    v3_add(a, b, a);
    expect_v3(a, 11, 22, 33);
    v3_muladds(a, b, -1, a);
    expect_v3(a, 1, 2, 3);
    // The factor runs from the first input to the second: 1 + (10 - 1) * 0.2 = 2.8.
    v3_lerp(a, b, 0.2, a);
    expect_v3(a, 2.8, 5.6, 8.4);
    v3_negate(a, a);
    expect_v3(a, -2.8, -5.6, -8.4);
    v3f m = {1, 5, -2};
    v3_minv(m, b, m);
    expect_v3(m, 1, 5, -2);
    v3_maxv(m, b, m);
    expect_v3(m, 10, 20, 30);

    v2f u = {1, 4};
    const v2f w = {2, 2};
    v2_div(u, w, u);
    EXPECT_EQ(u[0], 0.5);
    EXPECT_EQ(u[1], 2.0);
}

TEST(Math, lengths_and_normalisation)
{
    v3f a = {3, 0, 4};
    EXPECT_EQ(v3_length2(a), 25.0);
    EXPECT_EQ(v3_length(a), 5.0);
    const v3f b = {0, 0, 0};
    EXPECT_EQ(v3_dist(a, b), 5.0);
    v3_normalize(a);
    expect_v3(a, 0.6, 0, 0.8);
    const v2f c = {-3, 4};
    EXPECT_EQ(v2_length(c), 5.0);
}

TEST(Math, tri_normal_follows_counter_clockwise_winding)
{
    const v3f p0 = {0, 0, 0}, p1 = {2, 0, 0}, p2 = {0, 5, 0};
    v3f n;
    tri_normal(p0, p1, p2, n);
    expect_v3(n, 0, 0, 1);
    tri_normal(p0, p2, p1, n);
    expect_v3(n, 0, 0, -1);
    // A repeated corner spans no area, so there is no direction to normalise. The result is not
    // finite, and that is how a degenerate triangle can be told apart.
    tri_normal(p0, p1, p1, n);
    EXPECT_FALSE(std::isfinite(n[0]));
}

TEST(Math, plane_distance_and_projection)
{
    // A plane is a unit normal and its offset along that normal, here z = 2. Polarity is the
    // signed distance, so z = -3 gives -3 - 2 = -5, and the foot is the point moved back by that
    // much along the normal.
    const v4f plane = {0, 0, 1, 2};
    struct {
        v3f point;
        double polarity;
        v3f foot;
    } cases[] = {
        {{5, 5, 3}, 1, {5, 5, 2}},
        {{0, 0, 2}, 0, {0, 0, 2}},
        {{-1, 4, -3}, -5, {-1, 4, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(plane_polarity(plane, c.point), c.polarity, 1e-12);
        v3f foot;
        plane_project_point(plane, c.point, foot);
        expect_v3(foot, c.foot[0], c.foot[1], c.foot[2]);
    }

    const double s = std::sqrt(0.5);
    // The offset is n dot through = 2s = sqrt 2. For q the dot product is 6s = 3 sqrt 2, which
    // leaves a distance of 2 sqrt 2 and moves x and y from 3 to 1.
    const v3f n = {s, s, 0}, through = {1, 1, 7};
    v4f tilted;
    normal_to_plane(n, through, tilted);
    EXPECT_NEAR(tilted[3], std::sqrt(2.0), 1e-12);
    const v3f q = {3, 3, 0};
    EXPECT_NEAR(plane_polarity(tilted, q), 2 * std::sqrt(2.0), 1e-12);
    v3f foot;
    plane_project_point(tilted, q, foot);
    expect_v3(foot, 1, 1, 0);
}

TEST(Math, plane_intersect)
{
    const v4f x1 = {1, 0, 0, 1}, y2 = {0, 1, 0, 2}, z3 = {0, 0, 1, 3};
    v3f p = {9, 9, 9};
    EXPECT_EQ(plane_intersect(x1, y2, z3, p), 1);
    expect_v3(p, 1, 2, 3);

    const double s = std::sqrt(0.5);
    const v4f diag = {s, s, 0, s}; // x + y = 1
    EXPECT_EQ(plane_intersect(diag, z3, x1, p), 1);
    expect_v3(p, 1, 0, 3);

    const v4f x5 = {1, 0, 0, 5};
    const v4f x_neg = {-1, 0, 0, 1};
    // Nearly parallel: the triple product falls inside the 0.001 band.
    const double t = 0.0005;
    // Turned from x1 by 0.0005 radians, so with z3 the triple product is sin 0.0005, about half
    // the limit.
    const v4f almost_x = {std::cos(t), std::sin(t), 0, 0};
    const v4f* refused[][3] = {{&x1, &x5, &z3}, {&x1, &x_neg, &y2}, {&x1, &almost_x, &z3}};
    for (const auto& r : refused) {
        // A refused intersection must leave the output as it was, hence the recognisable values.
        v3f q = {7, 8, 9};
        EXPECT_EQ(plane_intersect(*r[0], *r[1], *r[2], q), 0);
        expect_v3(q, 7, 8, 9);
    }
}

TEST(Math, segment_segment_dist)
{
    // Parallel segments side by side have many closest pairs; the first case settles that the pair
    // at the two start points is reported.
    struct {
        v3f a0, a1, b0, b1;
        double dist;
        v3f a, b;
    } cases[] = {
        // parallel, side by side
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 1}, std::sqrt(2.0), {0, 0, 0}, {0, 1, 1}},
        // crossing above the middle
        {{0, 0, 0}, {2, 0, 0}, {1, -1, 1}, {1, 1, 1}, 1, {1, 0, 0}, {1, 0, 1}},
        // closest points at the ends of both
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 3, 0}, std::sqrt(2.0), {1, 0, 0}, {2, 1, 0}},
        // collinear, apart
        {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}, 2, {1, 0, 0}, {3, 0, 0}},
        // touching in a shared point
        {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 0, 0}, 0, {1, 1, 0}, {1, 1, 0}},
        // skew lines whose closest points lie inside both
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, 2, {0, 0, 0}, {0, 0, 2}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        v3f a, b;
        EXPECT_NEAR(segment_segment_dist(c.a0, c.a1, c.b0, c.b1, a, b), c.dist, 1e-12);
        expect_v3(a, c.a[0], c.a[1], c.a[2]);
        expect_v3(b, c.b[0], c.b[1], c.b[2]);
    }
}

TEST(Math, four_vectors)
{
    const v4f a = {1, 2, 3, 4};
    v4f b;
    v4_copy(a, b);
    // Checking the last component as well shows that the fourth one is scaled too.
    v4_muls(b, 0.5, b);
    EXPECT_EQ(b[0], 0.5);
    EXPECT_EQ(b[3], 2.0);
}

// The value forms are the array forms' operations: the plane cutter and the
// pull must get the same bits from the same formula.
TEST(Math, value_vectors_compute_what_the_array_forms_compute)
{
    // Mixed magnitudes and fractions without an exact binary form make a different order of
    // operations likely to show in the last bits, so the comparisons below allow no tolerance.
    const v3f a = {0.1, -7.3e5, 3.0000001}, b = {1e-9, 2.5, -0.3};
    const vec3d va = v3_load(a), vb = v3_load(b);
    v3f cross, sum, difference, scaled;
    v3_cross(a, b, cross);
    v3_add(a, b, sum);
    v3_sub(a, b, difference);
    v3_muls(a, 0.7, scaled);
    const vec3d results[] = {v3_cross(va, vb), va + vb, va - vb, va * 0.7};
    const double* expected[] = {cross, sum, difference, scaled};
    for (int r = 0; r < 4; r++) {
        v3f got;
        v3_store(results[r], got);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(got[k], expected[r][k]) << "result " << r << " component " << k;
    }
    EXPECT_EQ(v3_dot(va, vb), v3_dot(a, b));
    EXPECT_EQ(v3_length(va), v3_length(a));
}

// An L of area 3 in the plane z = x, starting along a straight corner where
// the first three corners give no normal.
TEST(Math, newell_sum_is_twice_the_area_along_the_normal)
{
    // The first three corners lie on one line and (1, 1) is a reflex corner, so a normal taken
    // from a single corner could vanish or point backwards. The sum is 2 * 3 * sqrt 2 times the
    // unit normal, which gives (-6, 0, 6).
    const double l[][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<vec3d> corners;
    for (const auto& c : l)
        corners.push_back({c[0], c[1], c[0]});
    const auto corner = [&](size_t k) { return corners[k]; };
    for (const vec3d sum :
         {newell_sum(corners.size(), corner), newell_sum<newell_rounding::cross_products>(corners.size(), corner)}) {
        // Unit normal (-1, 0, 1) / sqrt 2, area 3 * sqrt 2 in the slanted plane.
        EXPECT_NEAR(sum.x, -6, 1e-12);
        EXPECT_NEAR(sum.y, 0, 1e-12);
        EXPECT_NEAR(sum.z, 6, 1e-12);
    }
}

} // namespace
