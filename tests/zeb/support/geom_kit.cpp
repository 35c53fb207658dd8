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
    const vec3 n = to_vec(p.normal);
    return dot(sub(v, to_vec(p.center)), n) / std::sqrt(dot(n, n));
}

// Owner polygon of each directed edge (a, b) of a closed solid.
std::map<std::pair<int, int>, int> directed_edges(const solid_view& s)
{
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
            uses[{v, s.corner(p, (k + 1) % n)}]++;
        }
    }
    if (f.count)
        return f.done("malformed polygons", solid);
    for (const auto& [e, n] : uses) {
        auto back = uses.find({e.second, e.first});
        const int reverse = back == uses.end() ? 0 : back->second;
        if (n != 1 || reverse != 1)
            f.add("edge " + std::to_string(e.first) + "->" + std::to_string(e.second) + " " + fmt(s.vert(e.first)) +
                  "->" + fmt(s.vert(e.second)) + " used " + std::to_string(n) + " times, reversed " +
                  std::to_string(reverse) + " times");
    }
    return f.done("non-manifold edges", solid);
}

::testing::AssertionResult solid_is_convex(const zeb_world* w, int solid)
{
    if (auto closed = solid_is_closed(w, solid); !closed)
        return closed;
    const solid_view s(w, solid);
    const auto owner = directed_edges(s);
    findings f;
    for (int p = 0; p < s.poly_count; p++) {
        const zeb_polygon& pp = s.polys[p];
        for (int k = 0, n = s.corners(p); k < n; k++) {
            const int q = owner.at({s.corner(p, (k + 1) % n), s.corner(p, k)});
            const zeb_polygon& pq = s.polys[q];
            const vec3 np = to_vec(pp.normal), nq = to_vec(pq.normal);
            if (p < q && dot(np, nq) / std::sqrt(dot(np, np) * dot(nq, nq)) > 0.998)
                f.add("polygons " + std::to_string(p) + " and " + std::to_string(q) + " share a plane");
            for (int c = 0; c < s.corners(q); c++) {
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
        if (solids[i].pmesh->p_abverts != &w->abverts)
            return ::testing::AssertionFailure() << "solid " << i << " does not use the world's vertex list";
        for (auto check : {solid_is_closed, solid_is_convex, solid_is_planar})
            if (auto r = check(w, i); !r)
                return r;
        const double v = solid_volume(w, i);
        if (!(v > 1e-9))
            return ::testing::AssertionFailure() << "solid " << i << " encloses volume " << v;
        total += v;
    }
    if (!(std::abs(total - expected_volume) <= 1e-6 * std::abs(expected_volume) + 1e-9))
        return ::testing::AssertionFailure() << "solids enclose " << total << ", the input " << expected_volume;
    return ::testing::AssertionSuccess();
}

static double polygon_volume(const vec3& a, auto&& corner, int n)
{
    double sum = 0;
    for (int k = 1; k + 1 < n; k++)
        sum += dot(a, cross(corner(k), corner(k + 1)));
    return sum / 6;
}

double static_mesh_volume(const zeb_static_mesh* m)
{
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
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.')
        t.pop_back();
    return t;
}

std::string points_key(std::vector<vec3> points)
{
    std::set<std::array<double, 3>> rounded;
    for (const vec3& p : points)
        rounded.insert({std::round(p[0] * 1e4), std::round(p[1] * 1e4), std::round(p[2] * 1e4)});
    std::string key;
    for (const auto& r : rounded) {
        if (!key.empty())
            key += ' ';
        key += "(" + coord(r[0] / 1e4) + " " + coord(r[1] / 1e4) + " " + coord(r[2] / 1e4) + ")";
    }
    return key;
}

std::string box_key(vec3 lo, vec3 hi)
{
    std::vector<vec3> corners;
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
    std::vector<std::string> keys;
    for (int i = 0; i < (int)w->absolids.count; i++)
        keys.push_back(solid_key(w, i));
    return keys;
}
