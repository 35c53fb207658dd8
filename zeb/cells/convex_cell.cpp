// Convex cells from half-spaces: a box clipped plane by plane, the cell's
// measures, and its mesh form.
#include <algorithm>
#include <cfloat>

#include "cells/convex_cell.h"

cell_scale zeb_cell_scale(const double* box)
{
    // A point-sized island still gets tolerances above zero.
    const vec3d extent = v3_load(box + 3) - v3_load(box);
    const double size = std::max(v3_length(extent), 1e-300);
    // Well above the rounding of the products the cutter forms, well below
    // any feature worth a brush.
    const double point = size * 1e-9;
    return {
        .size = size,
        .point = point,
        // Faces coplanar to the rounding of a six-decimal file, or merged by
        // the input repair within the same relative tolerance, share a plane.
        .plane = size * 1e-5,
        .corner = point * 16,
        .no_area = point * point,
        .tiny_volume = std::pow(size * 1e-7, 3),
        .pad = 0.25 * size,
        .snap_bin = point * 1024,
        .plane_bin = size * 1e-3,
        .face_bin = size * 1e-6,
    };
}

double zeb_polygon_area(const std::vector<vec3d>& points, vec3d normal)
{
    vec3d sum = {0, 0, 0};
    for (size_t i = 1; i + 1 < points.size(); i++)
        sum = sum + v3_cross(points[i] - points[0], points[i + 1] - points[0]);
    return 0.5 * v3_dot(sum, normal);
}

cut_plane zeb_polygon_plane(const std::vector<vec3d>& points)
{
    vec3d n = zeb_polygon_newell(points), centre = {0, 0, 0};
    for (vec3d p : points)
        centre = centre + p;
    n = n * (1.0 / v3_length(n));
    centre = centre * (1.0 / (double)points.size());
    return {n, v3_dot(n, centre)};
}

// The crossing of an edge with a plane, computed from the lower endpoint so
// that the two faces sharing the edge get the same point.
static vec3d crossing(vec3d a, double da, vec3d b, double db)
{
    const bool swap = a.x > b.x || (a.x == b.x && (a.y > b.y || (a.y == b.y && a.z > b.z)));
    if (swap) {
        std::swap(a, b);
        std::swap(da, db);
    }
    return a + (b - a) * (da / (da - db));
}

// Orders points of one plane counter-clockwise about normal, dropping
// repeats.
static std::vector<vec3d> order_on_plane(std::vector<vec3d> points, vec3d normal, double eps)
{
    vec3d centre = {0, 0, 0};
    for (vec3d p : points)
        centre = centre + p;
    centre = centre * (1.0 / (double)points.size());
    const vec3d any = std::fabs(normal.x) < 0.6 ? vec3d{1, 0, 0} : vec3d{0, 1, 0};
    vec3d u = v3_cross(any, normal);
    u = u * (1.0 / v3_length(u));
    const vec3d v = v3_cross(normal, u);
    std::vector<std::pair<double, vec3d>> keyed;
    keyed.reserve(points.size());
    for (vec3d p : points)
        keyed.push_back({std::atan2(v3_dot(p - centre, v), v3_dot(p - centre, u)), p});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<vec3d> out;
    for (const auto& k : keyed)
        if (out.empty() || v3_length(k.second - out.back()) > eps)
            out.push_back(k.second);
    while (out.size() > 1 && v3_length(out.back() - out.front()) <= eps)
        out.pop_back();
    return out;
}

static void clip(convex_cell& cell, cell_bound bound, vec3d normal, double d, double eps)
{
    std::vector<vec3d> on_plane;
    std::vector<cell_face> kept;
    kept.reserve(cell.faces.size() + 1);
    for (cell_face& f : cell.faces) {
        const size_t n = f.points.size();
        std::vector<double> dist(n);
        bool any_out = false, any_in = false, all_on = true;
        for (size_t i = 0; i < n; i++) {
            dist[i] = v3_dot(normal, f.points[i]) - d;
            any_out |= dist[i] > eps;
            any_in |= dist[i] < -eps;
            all_on &= std::fabs(dist[i]) <= eps;
        }
        // A face already on the plane, facing the same way, gives way to
        // the new bound.
        if (all_on && v3_dot(f.normal, normal) > 0)
            continue;
        std::vector<vec3d> out;
        for (size_t i = 0; i < n; i++) {
            const size_t j = i + 1 < n ? i + 1 : 0;
            if (dist[i] <= eps) {
                out.push_back(f.points[i]);
                if (dist[i] >= -eps)
                    on_plane.push_back(f.points[i]);
            }
            if ((dist[i] < -eps && dist[j] > eps) || (dist[i] > eps && dist[j] < -eps)) {
                const vec3d x = crossing(f.points[i], dist[i], f.points[j], dist[j]);
                out.push_back(x);
                on_plane.push_back(x);
            }
        }
        if (!any_in && any_out)
            continue;
        if (out.size() >= 3) {
            f.points = std::move(out);
            kept.push_back(std::move(f));
        }
    }
    cell.faces = std::move(kept);
    if (on_plane.size() >= 3) {
        std::vector<vec3d> ring = order_on_plane(std::move(on_plane), normal, eps);
        if (ring.size() >= 3)
            cell.faces.push_back({bound, normal, std::move(ring), -1, {}});
    }
}

// Faces of the cell with a corner at p.
static int faces_at(const convex_cell& cell, vec3d p, double eps)
{
    int n = 0;
    for (const cell_face& f : cell.faces)
        for (vec3d q : f.points)
            if (v3_length(q - p) <= eps) {
                n++;
                break;
            }
    return n;
}

// Drops repeated corners, corners on a straight line and faces without
// area, until nothing changes.
static void tidy(convex_cell& cell, const cell_scale& scale)
{
    const double eps = scale.point;
    for (bool changed = true; changed;) {
        changed = false;
        for (cell_face& f : cell.faces) {
            std::vector<vec3d>& p = f.points;
            for (size_t i = 0; p.size() >= 3 && i < p.size();) {
                const vec3d a = p[(i + p.size() - 1) % p.size()];
                const vec3d b = p[i];
                const vec3d c = p[(i + 1) % p.size()];
                const double base = v3_length(c - a);
                const bool repeat = v3_length(b - a) <= eps;
                // A corner where three faces meet stays, however nearly it
                // lines up in one of them, so that every face keeps it.
                const bool straight =
                    base > eps && v3_length(v3_cross(b - a, c - a)) / base <= eps && faces_at(cell, b, eps) <= 2;
                if (repeat || straight) {
                    p.erase(p.begin() + (long)i);
                    changed = true;
                } else {
                    i++;
                }
            }
        }
        const size_t before = cell.faces.size();
        cell.faces.erase(std::remove_if(cell.faces.begin(), cell.faces.end(),
                                        [&](const cell_face& f) {
                                            return f.points.size() < 3 ||
                                                   zeb_polygon_area(f.points, f.normal) <= scale.no_area;
                                        }),
                         cell.faces.end());
        changed |= cell.faces.size() != before;
    }
}

convex_cell zeb_box_cell(const double* box, const cell_scale& scale)
{
    const double pad = scale.pad;
    const vec3d lo = v3_load(box) - vec3d{pad, pad, pad};
    const vec3d hi = v3_load(box + 3) + vec3d{pad, pad, pad};
    const vec3d c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const cell_bound open = {-1, 1, -1};
    convex_cell cell;
    const struct {
        vec3d normal;
        std::vector<vec3d> points;
    } sides[6] = {{{0, 0, -1}, {c[0], c[3], c[2], c[1]}}, {{0, 0, 1}, {c[4], c[5], c[6], c[7]}},
                  {{0, -1, 0}, {c[0], c[1], c[5], c[4]}}, {{1, 0, 0}, {c[1], c[2], c[6], c[5]}},
                  {{0, 1, 0}, {c[2], c[3], c[7], c[6]}},  {{-1, 0, 0}, {c[3], c[0], c[4], c[7]}}};
    for (const auto& s : sides)
        cell.faces.push_back({open, s.normal, s.points, -1, {}});
    return cell;
}

void zeb_clip_cell(convex_cell& cell, const std::vector<cut_plane>& planes, cell_bound b, const cell_scale& scale)
{
    if (cell.exact) {
        zeb_clip_exact(cell, planes, b);
        return;
    }
    const cut_plane& p = planes[(size_t)b.plane];
    clip(cell, b, p.n * (double)b.side, p.d * b.side, scale.point);
    if (cell.faces.size() < 4)
        cell.faces.clear();
}

// Two faces of planes that nearly coincide (a cut along a plane that an
// input face's plane crosses at a grazing angle) become one: a brush may not
// have two sides on one plane. Their corners together lie around the first
// face's plane in convex position.
static void join_coplanar_faces(convex_cell& cell, const cell_scale& scale)
{
    for (size_t i = 0; i < cell.faces.size(); i++)
        for (size_t j = i + 1; j < cell.faces.size(); j++) {
            cell_face& f = cell.faces[i];
            const cell_face& g = cell.faces[j];
            if (v3_dot(f.normal, g.normal) < cell_scale::same_normal)
                continue;
            const double d = v3_dot(f.normal, f.points[0]);
            bool on = true;
            for (vec3d p : g.points)
                on &= std::fabs(v3_dot(f.normal, p) - d) <= scale.plane;
            if (!on)
                continue;
            std::vector<vec3d> both = f.points;
            both.insert(both.end(), g.points.begin(), g.points.end());
            f.points = order_on_plane(std::move(both), f.normal, scale.point);
            if (f.bound.look < 0)
                f.bound.look = g.bound.look;
            cell.faces.erase(cell.faces.begin() + (long)j);
            j = i;
        }
}

void zeb_tidy_cell(convex_cell& cell, const cell_scale& scale)
{
    if (cell.exact)
        return;
    tidy(cell, scale);
    join_coplanar_faces(cell, scale);
    if (cell.faces.size() < 4)
        cell.faces.clear();
}

convex_cell zeb_build_cell(const std::vector<cut_plane>& planes, const std::vector<cell_bound>& bounds,
                           const double* box, const cell_scale& scale, i32 box_planes)
{
    convex_cell cell = box_planes >= 0 ? zeb_exact_box_cell(planes, box_planes) : zeb_box_cell(box, scale);
    for (cell_bound b : bounds) {
        zeb_clip_cell(cell, planes, b, scale);
        if (cell.faces.empty())
            return cell;
    }
    zeb_tidy_cell(cell, scale);
    return cell;
}

// Affine texture mapping through the polygon's widest corner triangle.
face_look zeb_look_of(const std::vector<vec3d>& pts, const std::vector<std::array<double, 2>>& uvs, i32 material)
{
    size_t i1 = 1;
    for (size_t i = 1; i < pts.size(); i++)
        if (v3_length(pts[i] - pts[0]) > v3_length(pts[i1] - pts[0]))
            i1 = i;
    size_t i2 = 0;
    double widest = -1;
    for (size_t i = 0; i < pts.size(); i++) {
        const double w = v3_length(v3_cross(pts[i1] - pts[0], pts[i] - pts[0]));
        if (w > widest) {
            widest = w;
            i2 = i;
        }
    }
    const vec3d e1 = pts[i1] - pts[0], e2 = pts[i2] - pts[0];
    const double g11 = v3_dot(e1, e1), g12 = v3_dot(e1, e2), g22 = v3_dot(e2, e2);
    const double det = g11 * g22 - g12 * g12;
    face_look l = {material, {0, 0, 0}, {0, 0, 0}, uvs[0][0], uvs[0][1]};
    if (det > 0) {
        // s = alpha . (x - p0) and t = beta . (x - p0) are the triangle's
        // coordinates of x.
        const vec3d alpha = (e1 * g22 - e2 * g12) * (1.0 / det);
        const vec3d beta = (e2 * g11 - e1 * g12) * (1.0 / det);
        l.gu = alpha * (uvs[i1][0] - uvs[0][0]) + beta * (uvs[i2][0] - uvs[0][0]);
        l.gv = alpha * (uvs[i1][1] - uvs[0][1]) + beta * (uvs[i2][1] - uvs[0][1]);
    }
    l.u0 = uvs[0][0] - v3_dot(l.gu, pts[0]);
    l.v0 = uvs[0][1] - v3_dot(l.gv, pts[0]);
    return l;
}

// 1 when the looks give the same material and texture coordinates all
// over the polygon.
bool zeb_same_look(const face_look& a, const face_look& b, const std::vector<vec3d>& pts)
{
    if (a.material != b.material)
        return false;
    for (vec3d p : pts) {
        const double du = (a.u0 + v3_dot(a.gu, p)) - (b.u0 + v3_dot(b.gu, p));
        const double dv = (a.v0 + v3_dot(a.gv, p)) - (b.v0 + v3_dot(b.gv, p));
        const double scale = 1.0 + std::fabs(a.u0 + v3_dot(a.gu, p)) + std::fabs(a.v0 + v3_dot(a.gv, p));
        if (std::fabs(du) > cell_scale::texture * scale || std::fabs(dv) > cell_scale::texture * scale)
            return false;
    }
    return true;
}

double zeb_cell_volume(const convex_cell& cell)
{
    if (cell.faces.empty())
        return 0;
    const vec3d o = cell.faces[0].points[0];
    double six = 0;
    for (const cell_face& f : cell.faces)
        for (size_t i = 1; i + 1 < f.points.size(); i++)
            six += v3_dot(f.points[0] - o, v3_cross(f.points[i] - o, f.points[i + 1] - o));
    return six / 6.0;
}

double zeb_cell_thickness(const convex_cell& cell)
{
    double thinnest = INFINITY;
    for (const cell_face& f : cell.faces) {
        const double d = v3_dot(f.normal, f.points[0]);
        double deepest = 0;
        for (const cell_face& g : cell.faces)
            for (vec3d p : g.points)
                deepest = std::max(deepest, d - v3_dot(f.normal, p));
        thinnest = std::min(thinnest, deepest);
    }
    return thinnest;
}

// Index of the corner whose triangle with the next two is the widest: the
// map writer takes a side's plane and texture axes from its first three
// corners.
static size_t widest_start(const std::vector<vec3d>& p)
{
    size_t best = 0;
    double area = -1;
    for (size_t i = 0; i < p.size(); i++) {
        const vec3d a = p[i], b = p[(i + 1) % p.size()], c = p[(i + 2) % p.size()];
        const double w = v3_length(v3_cross(b - a, c - b));
        if (w > area) {
            area = w;
            best = i;
        }
    }
    return best;
}

namespace {

using corner_ring = std::vector<std::pair<i32, vec3d>>;

// Whether p lies on the segment a -> b within eps, clear of its ends by
// more than eps.
bool inside_segment(vec3d a, vec3d b, vec3d p, double eps)
{
    const vec3d ab = b - a;
    const double len = v3_length(ab);
    if (len <= 2 * eps)
        return false;
    const double along = v3_dot(p - a, ab) / len;
    return along > eps && along < len - eps && v3_length(v3_cross(p - a, ab)) <= eps * len;
}

// A ring of corners on one line within eps, the line longer than a few eps:
// a sliver without area. Rings no longer than that are left as they are:
// their corners are nearly one, and every line through one passes nearly
// through the others.
bool flat_ring(const corner_ring& ring, double eps)
{
    if (ring.size() < 3)
        return false;
    size_t far_a = 0, far_b = 0;
    double widest = -1;
    for (size_t i = 0; i < ring.size(); i++)
        for (size_t j = i + 1; j < ring.size(); j++)
            if (const double d = v3_length(ring[i].second - ring[j].second); d > widest) {
                widest = d;
                far_a = i;
                far_b = j;
            }
    if (widest <= 4 * eps)
        return false;
    const vec3d a = ring[far_a].second, b = ring[far_b].second;
    for (size_t k = 0; k < ring.size(); k++)
        if (k != far_a && k != far_b && !inside_segment(a, b, ring[k].second, eps))
            return false;
    return true;
}

// Takes each of the corners out of every face where it is straight, where
// no more than two faces keep it: both then still meet along one edge.
void drop_straight(std::vector<corner_ring>& faces, const corner_ring& corners, double eps, std::vector<bool>& changed)
{
    for (const auto& c : corners) {
        std::vector<std::pair<size_t, size_t>> uses;
        bool straight = true;
        for (size_t g = 0; g < faces.size(); g++)
            for (size_t k = 0; k < faces[g].size(); k++)
                if (faces[g][k].first == c.first) {
                    const corner_ring& ring = faces[g];
                    const vec3d a = ring[(k + ring.size() - 1) % ring.size()].second;
                    const vec3d b = ring[(k + 1) % ring.size()].second;
                    straight &= inside_segment(a, b, c.second, eps);
                    uses.push_back({g, k});
                }
        if (!straight || uses.size() > 2)
            continue;
        for (const auto& [g, k] : uses) {
            faces[g].erase(faces[g].begin() + (long)k);
            changed[g] = true;
        }
    }
}

// Joins two faces across an edge they share where their planes nearly
// coincide: an exact cell between two such planes keeps both, and a brush
// may not have two sides on one plane. The corners of the shared edge go
// where they are straight.
void join_coplanar_rings(std::vector<corner_ring>& faces, const convex_cell& cell, const cell_scale& scale, double eps,
                         std::vector<bool>& changed)
{
    for (size_t f = 0; f < faces.size(); f++)
        for (size_t g = 0; g < faces.size(); g++) {
            if (g == f || faces[f].size() < 3 || faces[g].size() < 3 ||
                v3_dot(cell.faces[f].normal, cell.faces[g].normal) < cell_scale::same_normal)
                continue;
            const vec3d n = cell.faces[f].normal;
            const double d = v3_dot(n, faces[f][0].second);
            if (std::any_of(faces[g].begin(), faces[g].end(),
                            [&](const auto& c) { return std::fabs(v3_dot(n, c.second) - d) > scale.plane; }))
                continue;
            const corner_ring& a = faces[f];
            const corner_ring& b = faces[g];
            size_t k = a.size(), j = 0;
            for (size_t i = 0; i < a.size() && k == a.size(); i++)
                for (size_t t = 0; t < b.size(); t++)
                    if (b[t].first == a[(i + 1) % a.size()].first && b[(t + 1) % b.size()].first == a[i].first) {
                        k = i;
                        j = t;
                        break;
                    }
            if (k == a.size())
                continue;
            // a's edge k -> k + 1 is b's j + 1 -> j: b's way round from one
            // end to the other goes in between.
            corner_ring joined(a.begin(), a.begin() + (long)k + 1);
            for (size_t t = 2; t < b.size(); t++)
                joined.push_back(b[(j + t) % b.size()]);
            joined.insert(joined.end(), a.begin() + (long)k + 1, a.end());
            // Further shared edges come out as spikes there and back.
            for (size_t i = 0; joined.size() >= 3 && i < joined.size();) {
                const size_t m = joined.size();
                if (joined[(i + m - 1) % m].first == joined[(i + 1) % m].first) {
                    const size_t next = (i + 1) % m;
                    joined.erase(joined.begin() + (long)std::max(i, next));
                    joined.erase(joined.begin() + (long)std::min(i, next));
                    i = 0;
                } else {
                    i++;
                }
            }
            const corner_ring shared = joined;
            faces[f] = std::move(joined);
            faces[g].clear();
            changed[f] = changed[g] = true;
            drop_straight(faces, shared, eps, changed);
            g = faces.size();
            f = (size_t)-1;
        }
}

// Takes away the faces of a cell's mesh that rounding left without area: a
// sliver cut by a plane through nearly an edge comes out as corners on one
// line, whose plane is no plane. Its corners go into the faces beside it
// where they lie on their edges, and then out of every face where they are
// straight and only two faces keep them, so that the faces still close.
// Returns the faces whose corners changed.
std::vector<bool> drop_flat_faces(std::vector<corner_ring>& faces, double eps)
{
    std::vector<bool> changed(faces.size(), false);
    for (size_t f = 0; f < faces.size(); f++) {
        if (!flat_ring(faces[f], eps))
            continue;
        const corner_ring loose = std::move(faces[f]);
        faces[f].clear();
        changed[f] = true;
        auto holds = [](const corner_ring& ring, i32 id) {
            return std::any_of(ring.begin(), ring.end(), [&](const auto& c) { return c.first == id; });
        };
        for (size_t g = 0; g < faces.size(); g++) {
            corner_ring& ring = faces[g];
            for (size_t k = 0; k < ring.size(); k++) {
                const vec3d a = ring[k].second, b = ring[(k + 1) % ring.size()].second;
                std::vector<std::pair<double, std::pair<i32, vec3d>>> between;
                for (const auto& c : loose)
                    if (!holds(ring, c.first) && inside_segment(a, b, c.second, eps))
                        between.push_back({v3_dot(c.second - a, b - a), c});
                if (between.empty())
                    continue;
                std::sort(between.begin(), between.end(),
                          [](const auto& x, const auto& y) { return x.first < y.first; });
                for (size_t i = 0; i < between.size(); i++)
                    ring.insert(ring.begin() + (long)(k + 1 + i), between[i].second);
                k += between.size();
                changed[g] = true;
            }
        }
        drop_straight(faces, loose, eps, changed);
        // A face that lost corners may be flat now: look again from the first.
        f = (size_t)-1;
    }
    return changed;
}

// An exact corner, rounded, moved to the input's corner beside it only where
// that lies on the corner's three planes to the rounding of the test: a
// corner moved off a plane tilts a small face by the move over its width,
// and the face's plane in the map with it.
vec3d snapped_exact(const std::vector<cut_plane>& planes, const plane_point& corner, const cell_scale& scale,
                    const corner_snap& snap)
{
    const vec3d at = zeb_plane_point_rounded(planes, corner);
    const vec3d to = snap.snapped(at, scale.point);
    for (i32 p : corner.planes) {
        const cut_plane& pl = planes[(size_t)p];
        const double bound =
            std::fabs(pl.n.x * to.x) + std::fabs(pl.n.y * to.y) + std::fabs(pl.n.z * to.z) + std::fabs(pl.d);
        if (std::fabs(v3_dot(pl.n, to) - pl.d) > 8 * DBL_EPSILON * bound)
            return at;
    }
    return to;
}

} // namespace

zeb_mesh* zeb_cell_to_mesh(const std::vector<cut_plane>& planes, const std::vector<face_look>& looks,
                           const convex_cell& cell, const cell_scale& scale, const corner_snap& snap, double merge,
                           zeb_abuffer* abverts)
{
    // Neighbouring faces may have kept different ones of two corners closer
    // than merge: both are one vertex, and a face that then repeats a corner
    // keeps it once. A cell has few corners, so a linear search is the
    // cheapest. An exact cell's faces share their corners, each placed once,
    // at the exact point rounded, so that corners apart by no more than the
    // rounding are one whichever planes name them.
    std::vector<vec3d> corners;
    std::vector<i32> ids;
    auto vertex = [&](vec3d p) {
        for (size_t c = 0; c < corners.size(); c++)
            if (v3_length(corners[c] - p) <= merge)
                return std::pair<i32, vec3d>{ids[c], corners[c]};
        double v[3];
        v3_store(p, v);
        const i32 id = (i32)abverts->count;
        zeb_ab_push(abverts, v);
        corners.push_back(p);
        ids.push_back(id);
        return std::pair<i32, vec3d>{id, p};
    };
    std::vector<std::pair<i32, vec3d>> exact_vertex(cell.exact ? cell.corners.size() : 0, {-1, {0, 0, 0}});
    std::vector<corner_ring> faces;
    size_t loop_count = 0;
    for (const cell_face& f : cell.faces) {
        corner_ring ring;
        const size_t start = widest_start(f.points);
        for (size_t k = 0; k < f.points.size(); k++) {
            const size_t at = (start + k) % f.points.size();
            std::pair<i32, vec3d> v;
            if (cell.exact) {
                std::pair<i32, vec3d>& known = exact_vertex[(size_t)f.corners[at]];
                if (known.first < 0)
                    known = vertex(snapped_exact(planes, cell.corners[(size_t)f.corners[at]], scale, snap));
                v = known;
            } else {
                const vec3d p = snap.snapped(f.points[at], scale.point);
                v = {vertex(p).first, p};
            }
            if (ring.empty() || ring.back().first != v.first)
                ring.push_back(v);
        }
        while (ring.size() > 1 && ring.back().first == ring.front().first)
            ring.pop_back();
        faces.push_back(std::move(ring));
    }
    // Rounded cells keep what their clipping tidied; an exact cell's faces
    // were never tidied and may come out flat once rounded.
    if (cell.exact) {
        std::vector<bool> changed = drop_flat_faces(faces, merge);
        join_coplanar_rings(faces, cell, scale, merge, changed);
        for (size_t fi = 0; fi < faces.size(); fi++)
            if (changed[fi] && !faces[fi].empty()) {
                std::vector<vec3d> points;
                for (const auto& c : faces[fi])
                    points.push_back(c.second);
                std::rotate(faces[fi].begin(), faces[fi].begin() + (long)widest_start(points), faces[fi].end());
            }
    }
    for (const corner_ring& ring : faces)
        loop_count += ring.size();
    mesh_ptr owned(zeb_alloc_mesh((int)loop_count, (int)loop_count, (int)cell.faces.size(), abverts));
    zeb_mesh* mesh = owned.get();
    for (size_t fi = 0; fi < cell.faces.size(); fi++) {
        const cell_face& f = cell.faces[fi];
        if (faces[fi].size() < 3)
            continue;
        zeb_create_poly(mesh, (int)faces[fi].size());
        for (const auto& [id, p] : faces[fi]) {
            zeb_poly_push_index(mesh, id);
            if (f.bound.look >= 0) {
                const face_look& l = looks[(size_t)f.bound.look];
                double* uv = mesh->loops[mesh->abloops.count - 1].uv;
                uv[0] = l.u0 + v3_dot(l.gu, p);
                uv[1] = l.v0 + v3_dot(l.gv, p);
            }
        }
        zeb_polygon* poly = &mesh->polys[mesh->abpolys.count];
        poly->material_id = f.bound.look >= 0 ? looks[(size_t)f.bound.look].material : -1;
        zeb_poly_finish(mesh);
        poly = &mesh->polys[mesh->abpolys.count - 1];
        v3_store(f.normal, poly->normal);
    }
    zeb_mesh_clean_edges(mesh);
    zeb_mesh_link_loops(mesh);
    return owned.release();
}
