/*
 * Checks decomposed worlds for the tests and turns solids into text keys that can be compared.
 * solid_is_closed vets the indices a solid uses, so it has to pass before the convexity,
 * planarity, volume or coverage code follows them. world_is_valid runs the three per-solid checks
 * and compares volumes, while world_covers_exactly rebuilds each face with its own plane and
 * texture mapping, holds it against the input polygons and then tests the brushes for overlap.
 * Both skip displacement solids. Volumes are signed, so winding matters throughout. Keys use
 * rounded, sorted points, which makes them independent of corner and face order.
 */
#include "geom_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

using vec3 = std::array<double, 3>;

namespace {

// Read-only access to one solid's polygons over the world's vertex list.
struct solid_view {
    // These pointers are borrowed from the world, so a view must not outlive it or any growth of
    // its buffers.
    const zeb_polygon* polys;
    int poly_count;
    const zeb_loop* loops;
    int loop_count;
    const v3f* verts;
    int vert_count;

    solid_view(const zeb_world* w, int solid)
    {
        const zeb_mesh* m = ((const zeb_solid*)w->absolids.arr)[solid].pmesh;
        polys = (const zeb_polygon*)m->abpolys.arr;
        poly_count = (int)m->abpolys.count;
        loops = (const zeb_loop*)m->abloops.arr;
        loop_count = (int)m->abloops.count;
        verts = (const v3f*)w->abverts.arr;
        vert_count = (int)w->abverts.count;
    }
    // Gives an index into the world's shared vertex list, without a range check on p, k or the
    // result.
    int corner(int p, int k) const { return loops[polys[p].loop_start + k].index; }
    int corners(int p) const { return polys[p].loop_total; }
    vec3 vert(int id) const { return {verts[id][0], verts[id][1], verts[id][2]}; }
};

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 sub(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 cross(const vec3& a, const vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
vec3 to_vec(const double* v) { return {v[0], v[1], v[2]}; }

std::string fmt(const vec3& v)
{
    char buf[96];
    snprintf(buf, sizeof buf, "(%g, %g, %g)", v[0], v[1], v[2]);
    return buf;
}

// Signed distance from a polygon's stored plane.
double plane_dist(const zeb_polygon& p, const vec3& v)
{
    // Dividing by the normal's length keeps the result a true distance even if the stored normal
    // is not unit length. Positive means the side the normal points to.
    const vec3 n = to_vec(p.normal);
    return dot(sub(v, to_vec(p.center)), n) / std::sqrt(dot(n, n));
}

// Owner polygon of each directed edge (a, b) of a closed solid.
std::map<std::pair<int, int>, int> directed_edges(const solid_view& s)
{
    // If two polygons used the same directed edge, the later one would replace the earlier, so the
    // map is only meaningful once solid_is_closed has passed.
    std::map<std::pair<int, int>, int> owner;
    for (int p = 0; p < s.poly_count; p++)
        for (int k = 0, n = s.corners(p); k < n; k++)
            owner[{s.corner(p, k), s.corner(p, (k + 1) % n)}] = p;
    return owner;
}

// Stops a report after a few findings; one bad solid can fail on every edge.
struct findings {
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    int count = 0;
    std::ostringstream text;

    void add(const std::string& what)
    {
        // The count goes on past eight, so the report gives the full number of findings but the
        // text of the first eight only.
        if (count++ < 8)
            text << "\n  " << what;
    }
    ::testing::AssertionResult done(const char* prefix, int solid)
    {
        if (count == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "solid " << solid << ": " << count << " " << prefix << text.str() << (count > 8 ? "\n  ..." : "");
    }
};

} // namespace

::testing::AssertionResult solid_is_closed(const zeb_world* w, int solid)
{
    const solid_view s(w, solid);
    findings f;
    if (s.poly_count == 0)
        f.add("no polygons");
    std::map<std::pair<int, int>, int> uses;
    for (int p = 0; p < s.poly_count; p++) {
        const zeb_polygon& poly = s.polys[p];
        const int n = poly.loop_total;
        // Checked before any corner is read, because solid_view would otherwise index past the
        // loop array.
        if (n < 3 || poly.loop_start < 0 || poly.loop_start + n > s.loop_count) {
            f.add("polygon " + std::to_string(p) + " has corners " + std::to_string(poly.loop_start) + " + " +
                  std::to_string(n) + " of " + std::to_string(s.loop_count));
            continue;
        }
        std::set<int> seen;
        for (int k = 0; k < n; k++) {
            const int v = s.corner(p, k);
            if (v < 0 || v >= s.vert_count) {
                f.add("polygon " + std::to_string(p) + " uses vertex " + std::to_string(v) + " of " +
                      std::to_string(s.vert_count));
                break;
            }
            if (!seen.insert(v).second)
                f.add("polygon " + std::to_string(p) + " repeats vertex " + std::to_string(v));
            // The next corner may still be out of range here, but it serves only as a map key and
            // is caught on its own turn in this loop.
            uses[{v, s.corner(p, (k + 1) % n)}]++;
        }
    }
    // Returning here keeps bad vertex indices away from the edge reports below, which look up
    // positions.
    if (f.count)
        return f.done("malformed polygons", solid);
    for (const auto& [e, n] : uses) {
        auto back = uses.find({e.second, e.first});
        const int reverse = back == uses.end() ? 0 : back->second;
        // Two faces that meet with matching winding cross their edge in opposite directions, so
        // a->b and b->a must each occur once. An open edge shows reversed 0 times; with a third
        // face on the edge, one direction is used twice and both directions are reported.
        if (n != 1 || reverse != 1)
            f.add("edge " + std::to_string(e.first) + "->" + std::to_string(e.second) + " " + fmt(s.vert(e.first)) +
                  "->" + fmt(s.vert(e.second)) + " used " + std::to_string(n) + " times, reversed " +
                  std::to_string(reverse) + " times");
    }
    return f.done("non-manifold edges", solid);
}

::testing::AssertionResult solid_is_convex(const zeb_world* w, int solid)
{
    // Besides reporting open solids, this guarantees that the reversed edge looked up below
    // exists; owner.at would throw without it.
    if (auto closed = solid_is_closed(w, solid); !closed)
        return closed;
    const solid_view s(w, solid);
    const auto owner = directed_edges(s);
    findings f;
    for (int p = 0; p < s.poly_count; p++) {
        const zeb_polygon& pp = s.polys[p];
        for (int k = 0, n = s.corners(p); k < n; k++) {
            // The neighbour across this edge is the polygon that runs along it the other way.
            const int q = owner.at({s.corner(p, (k + 1) % n), s.corner(p, k)});
            const zeb_polygon& pq = s.polys[q];
            const vec3 np = to_vec(pp.normal), nq = to_vec(pq.normal);
            // The cosine 0.998 is about 3.6 degrees, so neighbours bent less than that count as
            // one plane. The test p < q keeps a shared edge from being reported from both sides.
            if (p < q && dot(np, nq) / std::sqrt(dot(np, np) * dot(nq, nq)) > 0.998)
                f.add("polygons " + std::to_string(p) + " and " + std::to_string(q) + " share a plane");
            for (int c = 0; c < s.corners(q); c++) {
                // Only neighbours across an edge are compared, which tests convexity edge by edge;
                // world_covers_exactly holds every corner against every face. The limit of 0.001
                // is absolute, in mesh units.
                const double d = plane_dist(pp, s.vert(s.corner(q, c)));
                if (d > 0.001)
                    f.add("corner " + fmt(s.vert(s.corner(q, c))) + " of polygon " + std::to_string(q) + " lies " +
                          std::to_string(d) + " in front of polygon " + std::to_string(p));
            }
        }
    }
    return f.done("reflex findings", solid);
}

::testing::AssertionResult solid_is_planar(const zeb_world* w, int solid)
{
    const solid_view s(w, solid);
    findings f;
    for (int p = 0; p < s.poly_count; p++) {
        const zeb_polygon& poly = s.polys[p];
        const vec3 n = to_vec(poly.normal);
        if (std::abs(std::sqrt(dot(n, n)) - 1) > 1e-6)
            f.add("polygon " + std::to_string(p) + " has normal " + fmt(n) + " of length " +
                  std::to_string(std::sqrt(dot(n, n))));
        // Newell's sum points the way the corners wind.
        vec3 winding{0, 0, 0};
        // The cross products of consecutive corners add up to twice the area along the normal,
        // wherever the origin lies. The square (0,0), (1,0), (1,1), (0,1) at z = 0 gives 0 + 1 + 1
        // + 0 = 2 along +z; reversed corners give -2.
        for (int k = 0, m = s.corners(p); k < m; k++) {
            const vec3 c = cross(s.vert(s.corner(p, k)), s.vert(s.corner(p, (k + 1) % m)));
            for (int i = 0; i < 3; i++)
                winding[i] += c[i];
        }
        if (dot(winding, n) <= 0)
            f.add("polygon " + std::to_string(p) + " winds against its normal " + fmt(n));
        for (int k = 0; k < s.corners(p); k++) {
            const vec3 v = s.vert(s.corner(p, k));
            const double d = plane_dist(poly, v);
            if (std::abs(d) > 0.0025)
                f.add("corner " + fmt(v) + " lies " + std::to_string(d) + " off polygon " + std::to_string(p));
        }
    }
    return f.done("planarity findings", solid);
}

::testing::AssertionResult world_is_valid(const zeb_world* w, double expected_volume)
{
    if (!w)
        return ::testing::AssertionFailure() << "no world";
    const int count = (int)w->absolids.count;
    const zeb_solid* solids = (const zeb_solid*)w->absolids.arr;
    double total = 0;
    for (int i = 0; i < count; i++) {
        if (solids[i].displacement)
            continue;
        if (solids[i].invalid)
            return ::testing::AssertionFailure() << "solid " << i << " is marked invalid";
        // solid_view always reads positions from the world's list, so indices meant for another
        // list would name the wrong points.
        if (solids[i].pmesh->p_abverts != &w->abverts)
            return ::testing::AssertionFailure() << "solid " << i << " does not use the world's vertex list";
        // The order matters: solid_is_planar follows indices without checking them and relies on
        // solid_is_closed having passed first.
        for (auto check : {solid_is_closed, solid_is_convex, solid_is_planar})
            if (auto r = check(w, i); !r)
                return r;
        const double v = solid_volume(w, i);
        // The volume is signed, so a solid whose faces wind inwards fails here too. Writing the
        // test as a negation also makes NaN fail.
        if (!(v > 1e-9))
            return ::testing::AssertionFailure() << "solid " << i << " encloses volume " << v;
        total += v;
    }
    // The allowance is one millionth of the expected volume plus a small absolute part, which
    // still leaves some room when the expected volume is 0. For 6 it is 6.001e-6.
    if (!(std::abs(total - expected_volume) <= 1e-6 * std::abs(expected_volume) + 1e-9))
        return ::testing::AssertionFailure() << "solids enclose " << total << ", the input " << expected_volume;
    return ::testing::AssertionSuccess();
}

static double polygon_volume(const vec3& a, auto&& corner, int n)
{
    // Fans the polygon from its first corner and sums signed tetrahedra that reach to the origin.
    // The top of a unit cube at z = 1 gives (1 + 1) / 6 = 1/3, and so do the two other faces away
    // from the origin, while the three faces through it give 0, so the cube totals 1.
    double sum = 0;
    for (int k = 1; k + 1 < n; k++)
        sum += dot(a, cross(corner(k), corner(k + 1)));
    return sum / 6;
}

double static_mesh_volume(const zeb_static_mesh* m)
{
    // The sum is the enclosed volume only for a closed mesh, and it is negative when the faces
    // wind inwards; callers with inside-out input have to take the absolute value.
    double total = 0;
    for (int p = 0; p < m->poly_count; p++) {
        const zeb_polygon& poly = m->polys[p];
        auto corner = [&](int k) { return to_vec(m->vertices[m->loops[poly.loop_start + k].index]); };
        total += polygon_volume(corner(0), corner, poly.loop_total);
    }
    return total;
}

double solid_volume(const zeb_world* w, int solid)
{
    const solid_view s(w, solid);
    double total = 0;
    for (int p = 0; p < s.poly_count; p++) {
        auto corner = [&](int k) { return s.vert(s.corner(p, k)); };
        total += polygon_volume(corner(0), corner, s.corners(p));
    }
    return total;
}

static std::string coord(double x)
{
    double r = std::round(x * 1e4) / 1e4;
    if (r == 0)
        r = 0; // no "-0"
    char buf[48];
    snprintf(buf, sizeof buf, "%.4f", r);
    std::string t = buf;
    // The decimal point stops the stripping, so zeros of the whole part survive: 0.25 goes from
    // "0.2500" to "0.25", and 10 from "10.0000" to "10." and then "10".
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.')
        t.pop_back();
    return t;
}

std::string points_key(std::vector<vec3> points)
{
    // The set sorts the points and drops duplicates, so a corner shared by several faces counts
    // once. Rounding to 1e-4 absorbs small numeric noise, though two values on either side of a
    // rounding boundary still give different keys.
    std::set<std::array<double, 3>> rounded;
    for (const vec3& p : points)
        rounded.insert({std::round(p[0] * 1e4), std::round(p[1] * 1e4), std::round(p[2] * 1e4)});
    std::string key;
    for (const auto& r : rounded) {
        if (!key.empty())
            key += ' ';
        // Appended piece by piece: GCC 12 warns falsely about a chain of +.
        key += '(';
        key += coord(r[0] / 1e4);
        key += ' ';
        key += coord(r[1] / 1e4);
        key += ' ';
        key += coord(r[2] / 1e4);
        key += ')';
    }
    return key;
}

std::string box_key(vec3 lo, vec3 hi)
{
    std::vector<vec3> corners;
    // Each bit of i picks the high or low end of one axis: 5 is binary 101, giving high x, low y
    // and high z. The result has the format of solid_key, so the two compare directly.
    for (int i = 0; i < 8; i++)
        corners.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    return points_key(corners);
}

std::string solid_key(const zeb_world* w, int solid)
{
    const solid_view s(w, solid);
    std::vector<vec3> points;
    for (int p = 0; p < s.poly_count; p++)
        for (int k = 0; k < s.corners(p); k++)
            points.push_back(s.vert(s.corner(p, k)));
    return points_key(points);
}

std::vector<std::string> solid_keys(const zeb_world* w)
{
    // Keys follow the world's solid order and include displacements, so two lists are equal only
    // if the solids also come in the same order.
    std::vector<std::string> keys;
    for (int i = 0; i < (int)w->absolids.count; i++)
        keys.push_back(solid_key(w, i));
    return keys;
}

namespace {

// A polygon with the data the coverage check derives from its corners. Its plane is the set of x
// with n . x = d, and lo and hi are its bounding box.
struct poly3 {
    std::vector<vec3> pts;
    vec3 n; // unit, outward
    double d;
    int material;
    // Affine texture mapping: uv = (u0 + gu . x, v0 + gv . x).
    vec3 gu, gv;
    double u0, v0;
    vec3 lo, hi;
};

vec3 scaled(const vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
vec3 added(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
double norm(const vec3& a) { return std::sqrt(dot(a, a)); }

poly3 make_poly(std::vector<vec3> pts, const std::vector<std::array<double, 2>>& uv, int material)
{
    poly3 p;
    p.pts = std::move(pts);
    vec3 n{0, 0, 0};
    for (size_t k = 0; k < p.pts.size(); k++)
        n = added(n, cross(p.pts[k], p.pts[(k + 1) % p.pts.size()]));
    // Needs a polygon with area; for a degenerate one the sum is zero and the division gives no
    // usable normal.
    p.n = scaled(n, 1 / norm(n));
    p.d = dot(p.n, p.pts[0]);
    p.material = material;
    p.lo = p.hi = p.pts[0];
    for (const vec3& v : p.pts)
        for (int a = 0; a < 3; a++) {
            p.lo[a] = std::min(p.lo[a], v[a]);
            p.hi[a] = std::max(p.hi[a], v[a]);
        }
    // Least squares over all corners, in the polygon's own 2D frame.
    const vec3 e1 = scaled(sub(p.pts[1], p.pts[0]), 1 / norm(sub(p.pts[1], p.pts[0])));
    // e1 runs along the first side, so the first two corners must differ. e2 is perpendicular to
    // it within the plane, which turns the fit into a two-dimensional one.
    const vec3 e2 = cross(p.n, e1);
    double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, m = (double)p.pts.size();
    double bu[3] = {0, 0, 0}, bv[3] = {0, 0, 0};
    for (size_t k = 0; k < p.pts.size(); k++) {
        // Measuring from the first corner makes the fitted constant the u or v value at that
        // corner.
        const double x = dot(sub(p.pts[k], p.pts[0]), e1), y = dot(sub(p.pts[k], p.pts[0]), e2);
        sxx += x * x, sxy += x * y, syy += y * y, sx += x, sy += y;
        const double u = uv.empty() ? 0 : uv[k][0], v = uv.empty() ? 0 : uv[k][1];
        bu[0] += x * u, bu[1] += y * u, bu[2] += u;
        bv[0] += x * v, bv[1] += y * v, bv[2] += v;
    }
    // Solve [sxx sxy sx; sxy syy sy; sx sy m] [a b c] = rhs by Cramer's rule.
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // This determinant is zero when all corners lie on one line, where no unique mapping exists.
    const double D = det3(sxx, sxy, sx, sxy, syy, sy, sx, sy, m);
    // Each unknown comes from the determinant with its own column replaced by the right-hand side.
    auto solve = [&](const double* r, double* out) {
        out[0] = det3(r[0], sxy, sx, r[1], syy, sy, r[2], sy, m) / D;
        out[1] = det3(sxx, r[0], sx, sxy, r[1], sy, sx, r[2], m) / D;
        out[2] = det3(sxx, sxy, r[0], sxy, syy, r[1], sx, sy, r[2]) / D;
    };
    double cu[3], cv[3];
    solve(bu, cu);
    solve(bv, cv);
    // Turns the in-plane slopes back into a gradient in space. It has no part along the normal, so
    // moving a point off the plane does not change its uv.
    p.gu = added(scaled(e1, cu[0]), scaled(e2, cu[1]));
    p.gv = added(scaled(e1, cv[0]), scaled(e2, cv[1]));
    // Moves the constant from the first corner to the origin. With u = 1.1 at (2, 0, 0) and
    // gradient (0.5, 0, 0), u0 is 1.1 - 1 = 0.1.
    p.u0 = cu[2] - dot(p.gu, p.pts[0]);
    p.v0 = cv[2] - dot(p.gv, p.pts[0]);
    return p;
}

std::array<double, 2> uv_at(const poly3& p, const vec3& x) { return {p.u0 + dot(p.gu, x), p.v0 + dot(p.gv, x)}; }

bool uv_close(std::array<double, 2> a, std::array<double, 2> b)
{
    // The tolerance grows with the size of the first uv: 1e-6 near (0, 0), 1e-4 at (99, 0).
    // Coordinates are not wrapped, so a shift by a whole tile counts as a difference.
    const double s = 1 + std::fabs(a[0]) + std::fabs(a[1]);
    return std::fabs(a[0] - b[0]) <= 1e-6 * s && std::fabs(a[1] - b[1]) <= 1e-6 * s;
}

// Area of the part of polygon a inside convex polygon b, both on one plane
// with normal n (Sutherland-Hodgman).
double overlap(std::vector<vec3> a, const poly3& b, double tol)
{
    // Cuts a down by the half-plane of each side of b in turn, which is right only for a convex b.
    // It stops once nothing with area can remain.
    for (size_t k = 0; k < b.pts.size() && a.size() >= 3; k++) {
        const vec3 p = b.pts[k], q = b.pts[(k + 1) % b.pts.size()];
        vec3 in = cross(b.n, sub(q, p));
        in = scaled(in, 1 / norm(in));
        std::vector<vec3> out;
        for (size_t i = 0; i < a.size(); i++) {
            const vec3 x = a[i], y = a[(i + 1) % a.size()];
            const double dx = dot(in, sub(x, p)), dy = dot(in, sub(y, p));
            // Points within tol of the line are kept as they are, and a crossing is added only
            // between points clearly on opposite sides. A corner lying on the line therefore gains
            // no near-duplicate.
            if (dx >= -tol)
                out.push_back(x);
            if ((dx < -tol && dy > tol) || (dx > tol && dy < -tol))
                out.push_back(added(x, scaled(sub(y, x), dx / (dx - dy))));
        }
        a = std::move(out);
    }
    if (a.size() < 3)
        return 0;
    vec3 s{0, 0, 0};
    for (size_t i = 1; i + 1 < a.size(); i++)
        s = added(s, cross(sub(a[i], a[0]), sub(a[i + 1], a[0])));
    // Positive when a winds the same way as b, which the caller ensures by comparing normals
    // first.
    return 0.5 * dot(s, b.n);
}

struct brush {
    std::vector<poly3> faces;
    // Holds a corner once for each face that uses it; the repeats do not affect the minima and
    // maxima taken from it.
    std::vector<vec3> verts;
    vec3 lo, hi;
};

// Separating-axis test of two convex solids.
bool overlapping(const brush& a, const brush& b, double tol)
{
    // Cheap rejection by bounding boxes before the edge pairs are built, which for two boxes
    // number 24 x 24.
    for (int k = 0; k < 3; k++)
        if (a.lo[k] >= b.hi[k] - tol || b.lo[k] >= a.hi[k] - tol)
            return false;
    std::vector<vec3> axes;
    for (const brush* s : {&a, &b})
        for (const poly3& f : s->faces)
            axes.push_back(f.n);
    auto edges = [](const brush& s) {
        std::vector<vec3> out;
        for (const poly3& f : s.faces)
            for (size_t k = 0; k < f.pts.size(); k++)
                out.push_back(sub(f.pts[(k + 1) % f.pts.size()], f.pts[k]));
        return out;
    };
    // Face normals alone miss solids that pass each other edge to edge; the cross products of
    // their edges supply the remaining directions.
    for (const vec3& ea : edges(a))
        for (const vec3& eb : edges(b)) {
            const vec3 c = cross(ea, eb);
            // Parallel edges have no usable cross product. Scaling the others to unit length makes
            // the projections distances, so they can be compared with tol.
            if (norm(c) > 1e-9 * norm(ea) * norm(eb))
                axes.push_back(scaled(c, 1 / norm(c)));
        }
    for (const vec3& ax : axes) {
        double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
        for (const vec3& v : a.verts)
            amin = std::min(amin, dot(ax, v)), amax = std::max(amax, dot(ax, v));
        for (const vec3& v : b.verts)
            bmin = std::min(bmin, dot(ax, v)), bmax = std::max(bmax, dot(ax, v));
        // One axis with a gap proves the solids apart. Touching, or sinking in by up to tol,
        // counts as apart, so brushes that share a face pass.
        if (amax <= bmin + tol || bmax <= amin + tol)
            return false;
    }
    return true;
}

} // namespace

::testing::AssertionResult world_covers_exactly(const zeb_world* w, const zeb_static_mesh* input)
{
    if (!w)
        return ::testing::AssertionFailure() << "no world";
    // The input needs at least one vertex.
    vec3 lo = to_vec(input->vertices[0]), hi = lo;
    for (int v = 0; v < input->vertex_count; v++)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], input->vertices[v][a]);
            hi[a] = std::max(hi[a], input->vertices[v][a]);
        }
    // Tolerances follow the size of the mesh: a bounding box diagonal of 100 gives 1e-5.
    const double size = norm(sub(hi, lo)), tol = size * 1e-7;
    std::vector<poly3> inputs;
    for (int p = 0; p < input->poly_count; p++) {
        const zeb_polygon& poly = input->polys[p];
        std::vector<vec3> pts;
        std::vector<std::array<double, 2>> uv;
        for (int k = 0; k < poly.loop_total; k++) {
            const zeb_static_loop& l = input->loops[poly.loop_start + k];
            pts.push_back(to_vec(input->vertices[l.index]));
            uv.push_back({l.uv[0], l.uv[1]});
        }
        // These polygons later serve as the clipping shape in overlap, so they should be convex,
        // and make_poly needs them to have area.
        inputs.push_back(make_poly(pts, uv, poly.material_id));
    }

    findings f;
    std::vector<brush> brushes;
    double total = 0;
    const zeb_solid* solids = (const zeb_solid*)w->absolids.arr;
    for (int i = 0; i < (int)w->absolids.count; i++) {
        if (solids[i].displacement)
            continue;
        // Fails at once instead of adding a finding, because the code below needs valid indices,
        // at least one face and at least three corners per face.
        if (auto r = solid_is_closed(w, i); !r)
            return r;
        const solid_view s(w, i);
        const std::string id = "solid " + std::to_string(i) + ": ";
        if (s.poly_count < 4)
            f.add(id + std::to_string(s.poly_count) + " faces");
        brush b;
        for (int p = 0; p < s.poly_count; p++) {
            std::vector<vec3> pts;
            std::vector<std::array<double, 2>> uv;
            for (int k = 0; k < s.corners(p); k++) {
                pts.push_back(s.vert(s.corner(p, k)));
                const double* t = s.loops[s.polys[p].loop_start + k].uv;
                uv.push_back({t[0], t[1]});
            }
            poly3 face = make_poly(pts, uv, s.polys[p].material_id);
            for (size_t k = 0; k < pts.size(); k++) {
                // Tests the plane stored in the solid, not the one make_poly has just derived from
                // the same corners.
                if (std::fabs(plane_dist(s.polys[p], pts[k])) > tol)
                    f.add(id + "corner " + fmt(pts[k]) + " off its face's plane");
                b.verts.push_back(pts[k]);
            }
            // The face's material and texture coordinates come from the
            // input polygons it lies on.
            bool mapped = false;
            for (const poly3& in : inputs) {
                if (dot(in.n, face.n) < 1 - 1e-9 || std::fabs(dot(in.n, pts[0]) - in.d) > tol * 10)
                    continue;
                // An input polygon that only touches the face along an edge or at a corner has no
                // say in its material.
                if (overlap(pts, in, tol) <= tol * tol)
                    continue;
                bool same = in.material == face.material;
                // The input's mapping is evaluated at the face's corners even where they lie
                // outside that input polygon, so a face merged from several polygons still matches
                // each of them.
                for (size_t k = 0; k < pts.size() && same; k++)
                    same = uv_close(uv_at(in, pts[k]), uv[k]);
                // One match is enough to account for the face's material, but any other input
                // polygon beneath it that has a material and disagrees is still a finding.
                if (same)
                    mapped = true;
                else if (in.material >= 0)
                    f.add(id + "face " + std::to_string(p) +
                          " lies on an input polygon of another material or mapping");
            }
            // Faces with a negative material, such as the caps made by cuts, need no input polygon
            // behind them.
            if (face.material >= 0 && !mapped)
                f.add(id + "face " + std::to_string(p) + " shows a material on no input polygon of it");
            b.faces.push_back(std::move(face));
        }
        b.lo = b.hi = b.verts[0];
        for (const vec3& v : b.verts)
            for (int a = 0; a < 3; a++) {
                b.lo[a] = std::min(b.lo[a], v[a]);
                b.hi[a] = std::max(b.hi[a], v[a]);
            }
        double thinnest = INFINITY;
        for (size_t p = 0; p < b.faces.size(); p++) {
            double deepest = 0;
            for (const vec3& v : b.verts) {
                const double d = dot(b.faces[p].n, v) - b.faces[p].d;
                if (d > tol)
                    f.add(id + "corner " + fmt(v) + " in front of face " + std::to_string(p));
                // The farthest corner behind a face gives the depth of the solid from that face,
                // and the smallest such depth is its thickness. A 3 x 2 x 1 box has depths 3, 3,
                // 2, 2, 1, 1, so its thickness is 1.
                deepest = std::max(deepest, -d);
            }
            thinnest = std::min(thinnest, deepest);
            // Compares all pairs of faces, not just neighbours, so one flat side left in two
            // pieces is reported.
            for (size_t q = p + 1; q < b.faces.size(); q++)
                if (dot(b.faces[p].n, b.faces[q].n) > 1 - 1e-12 && std::fabs(b.faces[p].d - b.faces[q].d) <= tol)
                    f.add(id + "faces " + std::to_string(p) + " and " + std::to_string(q) + " on one plane");
        }
        if (!(thinnest > tol))
            f.add(id + "thickness " + std::to_string(thinnest));
        total += solid_volume(w, i);
        brushes.push_back(std::move(b));
    }
    const double expected = static_mesh_volume(input);
    // The expected volume is signed, so the input must wind outwards. The relative limit of 1e-9
    // is much tighter than that of world_is_valid.
    if (!(std::fabs(total - expected) <= 1e-9 * std::fabs(expected)))
        f.add("solids enclose " + std::to_string(total) + ", the input " + std::to_string(expected));
    // Equal volume alone would let a doubled region hide a gap of the same size; ruling out
    // overlaps between brushes closes that case.
    for (size_t a = 0; a < brushes.size(); a++)
        for (size_t b = a + 1; b < brushes.size(); b++)
            if (overlapping(brushes[a], brushes[b], tol * 10))
                f.add("brushes " + std::to_string(a) + " and " + std::to_string(b) + " overlap");
    if (f.count)
        return ::testing::AssertionFailure() << f.count << " findings:" << f.text.str();
    return ::testing::AssertionSuccess();
}
