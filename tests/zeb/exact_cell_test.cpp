// Exact cells: the side of three planes' common point against a fourth is
// decided exactly, against integer arithmetic, on points that lie on the
// plane or one unit of the last place off it; and cells cut again and again
// by planes through shared points stay closed convex polyhedra whose halves
// add up to the whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "cells/convex_cell.h"

namespace {

using i128 = __int128;

struct int_plane {
    int64_t n[3];
    int64_t d;
};

i128 det3(const int64_t a[3], const int64_t b[3], const int64_t c[3])
{
    return (i128)a[0] * ((i128)b[1] * c[2] - (i128)b[2] * c[1]) - (i128)a[1] * ((i128)b[0] * c[2] - (i128)b[2] * c[0]) +
           (i128)a[2] * ((i128)b[0] * c[1] - (i128)b[1] * c[0]);
}

// The sign of n . x - d at the common point x of p, q and r, with every
// coefficient an integer: (sum d_i n . c_i - d det) / det, in 128 bits.
int reference_side(const int_plane& p, const int_plane& q, const int_plane& r, const int_plane& s)
{
    const i128 det = det3(p.n, q.n, r.n);
    // n . x * det by Cramer's rule: replace each column by the offsets.
    i128 num = 0;
    for (int k = 0; k < 3; k++) {
        int64_t a[3] = {p.n[0], p.n[1], p.n[2]}, b[3] = {q.n[0], q.n[1], q.n[2]}, c[3] = {r.n[0], r.n[1], r.n[2]};
        a[k] = p.d;
        b[k] = q.d;
        c[k] = r.d;
        num += (i128)s.n[k] * det3(a, b, c);
    }
    const i128 t = num - (i128)s.d * det;
    const int st = t > 0 ? 1 : t < 0 ? -1 : 0;
    return det > 0 ? st : -st;
}

cut_plane as_double(const int_plane& p, double scale)
{
    return {{(double)p.n[0], (double)p.n[1], (double)p.n[2]}, (double)p.d * scale};
}

// Four planes through one integer point, and the fourth moved by -1, 0 or 1
// (one unit of the last place where the offset is large): the signs must be
// the integer arithmetic's, also with every offset scaled by a power of two.
TEST(PlanePoint, SideAgreesWithIntegerArithmeticOnAndNextToThePlane)
{
    std::mt19937_64 rng(26);
    auto coord = [&](int64_t range) { return (int64_t)(rng() % (2 * range + 1)) - range; };
    int decided[3] = {0, 0, 0};
    for (int trial = 0; trial < 20000; trial++) {
        const int64_t point[3] = {coord(1 << 12), coord(1 << 12), coord(1 << 12)};
        int_plane pl[4];
        for (int_plane& p : pl) {
            const int64_t range = trial % 2 ? 4 : 1 << 14;
            do {
                for (int64_t& c : p.n)
                    c = coord(range);
            } while (p.n[0] == 0 && p.n[1] == 0 && p.n[2] == 0);
            p.d = p.n[0] * point[0] + p.n[1] * point[1] + p.n[2] * point[2];
        }
        if (det3(pl[0].n, pl[1].n, pl[2].n) == 0)
            continue;
        pl[3].d += (int64_t)(rng() % 3) - 1;
        const int expected = reference_side(pl[0], pl[1], pl[2], pl[3]);
        for (double scale : {1.0, 0x1p-30, 0x1p40}) {
            std::vector<cut_plane> planes;
            for (const int_plane& p : pl)
                planes.push_back(as_double(p, scale));
            const plane_point x = zeb_plane_point(planes, 0, 1, 2);
            ASSERT_EQ(zeb_plane_point_side(planes, x, 3), expected) << "trial " << trial << " scale " << scale;
            // Any order of the three planes names the same point.
            const plane_point y = zeb_plane_point(planes, 2, 0, 1);
            ASSERT_EQ(zeb_plane_point_side(planes, y, 3), expected) << "trial " << trial;
        }
        decided[expected + 1]++;
    }
    // Every outcome was tried many times.
    for (int n : decided)
        EXPECT_GT(n, 1000);
}

// The rounded point is the exact one to within a few units of the last
// place, however nearly parallel the planes are: also where the rounded
// determinant is 0, as it is for three nearly level planes of a surface with
// moved corners.
TEST(PlanePoint, RoundedPointIsNearlyTheExactOne)
{
    const double t = 0x1p-40;
    const vec3d through = {3, -5, 7};
    std::vector<cut_plane> apart;
    // Planes through (3, -5, 7) whose normals differ by 2^-40.
    for (vec3d n : {vec3d{1, 0, 0}, vec3d{1, t, 0}, vec3d{1, 0, t}})
        apart.push_back({n, v3_dot(n, through)});
    const struct {
        std::vector<cut_plane> planes;
        vec3d exact;
    } cases[] = {
        {apart, through},
        {{{{0.00074819435068905699, -0.011134060585684219, 0.99993773451154844}, -0.020771732469990329},
          {{-0.0, -0.011133617473738892, 0.99993801936017446}, -0.022267234947477788},
          {{-0.011223974594139768, -0.011126222103110605, 0.99987510698887916}, -0.044700393394500743}},
         {2.000096370420507, 2.1615650099803663, 0.0017989145161349015}},
    };
    for (const auto& c : cases) {
        const plane_point p = zeb_plane_point(c.planes, 0, 1, 2);
        const vec3d r = zeb_plane_point_rounded(c.planes, p);
        const double size = std::fmax(std::fabs(c.exact.x), std::fmax(std::fabs(c.exact.y), std::fabs(c.exact.z)));
        EXPECT_NEAR(r.x, c.exact.x, 8 * size * 0x1p-52);
        EXPECT_NEAR(r.y, c.exact.y, 8 * size * 0x1p-52);
        EXPECT_NEAR(r.z, c.exact.z, 8 * size * 0x1p-52);
        EXPECT_LE(p.err, 8 * size * 0x1p-52);
        EXPECT_LE(std::fabs(p.at.x - c.exact.x), p.err);
        EXPECT_LE(std::fabs(p.at.y - c.exact.y), p.err);
        EXPECT_LE(std::fabs(p.at.z - c.exact.z), p.err);
    }
}

// Every corner of the cell lies behind (or on) every face's plane, exactly,
// and every edge is used by two faces, once each way.
::testing::AssertionResult closed_and_convex(const std::vector<cut_plane>& planes, const convex_cell& cell)
{
    std::map<std::pair<i32, i32>, int> uses;
    for (const cell_face& f : cell.faces) {
        if (f.corners.size() < 3)
            return ::testing::AssertionFailure() << "a face of " << f.corners.size() << " corners";
        for (size_t k = 0; k < f.corners.size(); k++)
            uses[{f.corners[k], f.corners[(k + 1) % f.corners.size()]}]++;
        const double side = v3_dot(f.normal, planes[(size_t)f.support].n) > 0 ? 1 : -1;
        for (const plane_point& c : cell.corners)
            if (side * zeb_plane_point_side(planes, c, f.support) > 0)
                return ::testing::AssertionFailure() << "a corner in front of a face";
    }
    for (const auto& [e, n] : uses) {
        const auto back = uses.find({e.second, e.first});
        if (n != 1 || back == uses.end() || back->second != 1)
            return ::testing::AssertionFailure() << "edge " << e.first << "-" << e.second << " used " << n << " times";
    }
    return ::testing::AssertionSuccess();
}

// Planes through a few shared points and through the corners made so far
// cut a box again and again, each cell into both its halves: every cell
// stays closed and convex, and the halves' volumes add up to the whole.
TEST(ExactCell, RepeatedCutsThroughSharedPointsKeepCellsClosed)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    const double box[6] = {-1, -1, -1, 1, 1, 1};
    const cell_scale scale = zeb_cell_scale(box);
    std::vector<cut_plane> planes;
    const i32 box_planes = zeb_add_box_planes(planes, box, scale);
    std::vector<convex_cell> cells = {zeb_exact_box_cell(planes, box_planes)};
    const vec3d hubs[3] = {{0, 0, 0}, {0.25, 0.5, -0.125}, {0.5, 0.5, 0.5}};
    for (int cut = 0; cut < 60; cut++) {
        vec3d n = {unit(rng), unit(rng), unit(rng)};
        n = n * (1 / v3_length(n));
        // Through a hub, or through a corner of the largest cell so far.
        const convex_cell& big = cells[0];
        const vec3d through = cut % 3 == 2 ? big.corners[rng() % big.corners.size()].at : hubs[rng() % 3];
        planes.push_back({n, v3_dot(n, through)});
        const i32 s = (i32)planes.size() - 1;
        std::vector<convex_cell> next;
        for (const convex_cell& c : cells) {
            convex_cell back = c, front = c;
            zeb_clip_exact(back, planes, {s, 1, -1});
            zeb_clip_exact(front, planes, {s, -1, -1});
            const double whole = zeb_cell_volume(c);
            EXPECT_NEAR(zeb_cell_volume(back) + zeb_cell_volume(front), whole, 1e-9 * whole);
            for (convex_cell* half : {&back, &front})
                if (!half->faces.empty()) {
                    ASSERT_TRUE(closed_and_convex(planes, *half)) << "cut " << cut;
                    next.push_back(std::move(*half));
                }
        }
        std::sort(next.begin(), next.end(),
                  [](const convex_cell& a, const convex_cell& b) { return zeb_cell_volume(a) > zeb_cell_volume(b); });
        if (next.size() > 40)
            next.resize(40);
        cells = std::move(next);
    }
}

// A cut along a face's own plane leaves the cell as it is, the face now
// bounded by the cut; a cut that only touches a corner or an edge leaves
// the whole on one side and nothing on the other.
TEST(ExactCell, CutsOnAFaceEdgeOrCornerLeaveTheCellWhole)
{
    const double box[6] = {0, 0, 0, 1, 1, 1};
    const cell_scale scale = zeb_cell_scale(box);
    std::vector<cut_plane> planes;
    const i32 box_planes = zeb_add_box_planes(planes, box, scale);
    const convex_cell start = zeb_exact_box_cell(planes, box_planes);
    // Through the padded box's + + + corner, with offsets that are exact
    // in doubles (the planes need no unit normals).
    const double hi = start.corners[6].at.x;
    planes.push_back({{1, 0, 0}, hi});     // the +x face's plane
    planes.push_back({{1, 1, 0}, 2 * hi}); // the +x +y edge
    planes.push_back({{1, 1, 2}, 4 * hi}); // the corner alone
    const i32 face = box_planes + 6, edge = box_planes + 7, tip = box_planes + 8;
    convex_cell on_face = start;
    zeb_clip_exact(on_face, planes, {face, 1, 5});
    ASSERT_EQ(on_face.faces.size(), 6u);
    EXPECT_EQ(on_face.faces[3].bound.plane, face);
    EXPECT_EQ(on_face.faces[3].bound.look, 5);
    for (i32 cut : {edge, tip}) {
        convex_cell inside = start, outside = start;
        zeb_clip_exact(inside, planes, {cut, 1, -1});
        zeb_clip_exact(outside, planes, {cut, -1, -1});
        EXPECT_EQ(inside.faces.size(), 6u);
        EXPECT_EQ(inside.corners.size(), 8u);
        EXPECT_TRUE(outside.faces.empty());
    }
}

} // namespace
