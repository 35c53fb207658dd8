// Plane cutter: splits a closed island by the planes of its own faces until
// every cell's share of the surface bounds one convex solid. It needs no
// edge links beyond the input's, so self-contact, coplanar pieces and faces
// too close to parallel for the pull are all the same to it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "cells/plane_cutter.h"
#include "cells/plane_table.h"
#include "core/edge_uses.h"
#include "core/mesh_measure.h"

namespace {

// A piece of an input polygon inside the current cell.
struct fragment {
    std::vector<vec3d> points;
    i32 plane;
    i32 side;
};

// A reflex edge of the input, clipped to the current cell.
struct reflex_edge {
    vec3d a, b;
    i32 plane_a, plane_b;
};

struct input_poly {
    std::vector<vec3d> points;
    std::vector<i32> across; // polygon across each side, -1 when unlinked
    i32 plane, side, look;
    double box[6];
};

struct cutter {
    cell_set* out;
    plane_table table;
    std::vector<input_poly> polys;
    // Polygons by (plane, side) for the coverage of cell faces.
    std::unordered_map<int64_t, std::vector<i32>> on_plane;
    // Solid cells still to be given their looks, with the splits that made
    // them from a leaf of the tree.
    std::vector<std::pair<convex_cell, int>> leaves;
    // Leaves judged by whether a point inside them is inside the island,
    // rather than by the faces around them (see zeb_plane_cut).
    bool by_points = false;
};

// Whether the boxes come within pad of each other along every axis.
bool boxes_within(const double* a, const double* b, double pad)
{
    for (int k = 0; k < 3; k++)
        if (a[k] > b[3 + k] + pad || b[k] > a[3 + k] + pad)
            return false;
    return true;
}

double signed_distance(const cut_plane& p, vec3d x) { return v3_dot(p.n, x) - p.d; }

void load_island(cutter& c, zeb_mesh* island, bool exact)
{
    zeb_mesh_link_loops(island);
    double* box = c.out->box;
    for (int a = 0; a < 3; a++) {
        box[a] = INFINITY;
        box[3 + a] = -INFINITY;
    }
    for (u32 p = 0; p < island->abpolys.count; p++) {
        const zeb_polygon* poly = &island->polys[p];
        for (int k = 0; k < poly->loop_total; k++)
            zeb_grow_box(box, v3_load(zeb_mesh_vert(island, island->loops[poly->loop_start + k].index)));
    }
    c.out->scale = zeb_cell_scale(box);
    c.out->corners.init(c.out->scale);
    for (u32 l = 0; l < island->abloops.count; l++)
        c.out->corners.add(v3_load(zeb_mesh_vert(island, island->loops[l].index)));
    c.table.init(&c.out->planes, box, c.out->scale);
    if (exact)
        c.out->box_planes = zeb_add_box_planes(c.out->planes, box, c.out->scale);

    // Largest polygons first, so that each plane is the one of the largest
    // polygon on it.
    std::vector<std::pair<double, u32>> order;
    std::vector<input_poly> loaded(island->abpolys.count);
    std::vector<std::vector<std::array<double, 2>>> uvs(island->abpolys.count);
    for (u32 p = 0; p < island->abpolys.count; p++) {
        const zeb_polygon* poly = &island->polys[p];
        input_poly& ip = loaded[p];
        for (int a = 0; a < 3; a++) {
            ip.box[a] = INFINITY;
            ip.box[3 + a] = -INFINITY;
        }
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* lp = &island->loops[poly->loop_start + k];
            const vec3d v = v3_load(zeb_mesh_vert(island, lp->index));
            ip.points.push_back(v);
            ip.across.push_back(lp->poly_right);
            uvs[p].push_back({lp->uv[0], lp->uv[1]});
            zeb_grow_box(ip.box, v);
        }
        order.push_back({v3_length(zeb_polygon_newell(ip.points)), p});
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<i32> plane_of(island->abpolys.count, -1), side_of(island->abpolys.count, 1);
    for (const auto& [area, p] : order) {
        if (area <= c.out->scale.no_area)
            continue; // no area: bounds nothing
        const input_poly& ip = loaded[p];
        const cut_plane plane = zeb_polygon_plane(ip.points);
        plane_of[p] = c.table.find_or_add(plane.n, plane.d, ip.points, &side_of[p]);
        const cut_plane& on = c.out->planes[(size_t)plane_of[p]];
        double off = 0;
        for (vec3d v : ip.points)
            off = std::max(off, std::fabs(signed_distance(on, v)));
        // A face within the tolerance of another face's plane is cut as
        // lying on it, which moves the surface by up to the tolerance.
        c.out->slack += (off + c.out->scale.plane) * area;
    }
    // Polygons keep island numbering, so that across indices stay valid.
    c.polys = std::move(loaded);
    for (u32 p = 0; p < island->abpolys.count; p++) {
        input_poly& ip = c.polys[p];
        ip.plane = plane_of[p];
        ip.side = side_of[p];
        ip.look = -1;
        if (ip.plane < 0)
            continue;
        std::vector<i32>& same = c.on_plane[zeb_plane_side_key(ip.plane, ip.side)];
        const face_look l = zeb_look_of(ip.points, uvs[p], island->polys[p].material_id);
        for (i32 q : same)
            if (zeb_same_look(c.out->looks[(size_t)c.polys[(size_t)q].look], l, ip.points)) {
                ip.look = c.polys[(size_t)q].look;
                break;
            }
        if (ip.look < 0) {
            ip.look = (i32)c.out->looks.size();
            c.out->looks.push_back(l);
        }
        same.push_back((i32)p);
    }
}

std::vector<reflex_edge> reflex_edges(const cutter& c)
{
    std::vector<reflex_edge> out;
    for (size_t p = 0; p < c.polys.size(); p++) {
        const input_poly& a = c.polys[p];
        for (size_t k = 0; k < a.points.size(); k++) {
            const i32 q = a.across[k];
            if (q < (i32)p || a.plane < 0 || c.polys[(size_t)q].plane < 0)
                continue;
            const input_poly& b = c.polys[(size_t)q];
            if (b.plane == a.plane)
                continue;
            const cut_plane& pa = c.out->planes[(size_t)a.plane];
            bool reflex = false;
            for (vec3d v : b.points)
                reflex |= signed_distance(pa, v) * a.side > c.out->scale.plane;
            if (reflex)
                out.push_back({a.points[k], a.points[(k + 1) % a.points.size()], a.plane, b.plane});
        }
    }
    return out;
}

// Index of a plane that some fragment lies in front of, or -1 when every
// fragment is on or behind every other one's plane: then they bound one
// convex solid. Two fragments on one plane facing apart count as not convex.
i32 non_convex_plane(const cutter& c, const std::vector<fragment>& frags, std::vector<cell_bound>* bounds)
{
    std::vector<cell_bound> distinct;
    std::unordered_map<i32, i32> side_of;
    for (const fragment& f : frags) {
        const auto [at, fresh] = side_of.insert({f.plane, f.side});
        if (fresh)
            distinct.push_back({f.plane, f.side, -1});
        else if (at->second != f.side)
            return f.plane;
    }
    for (cell_bound b : distinct)
        for (const fragment& f : frags) {
            if (f.plane == b.plane)
                continue;
            for (vec3d p : f.points)
                if (zeb_bound_distance(c.out->planes, b, p) > c.out->scale.plane)
                    return b.plane;
        }
    *bounds = std::move(distinct);
    return -1;
}

enum { k_back = 1, k_front = 2 };

// Which sides of the plane the points reach beyond the tolerance.
int sides_of(const cut_plane& p, const std::vector<vec3d>& pts, double tol)
{
    int sides = 0;
    for (vec3d v : pts) {
        const double d = signed_distance(p, v);
        sides |= d > tol ? k_front : d < -tol ? k_back : 0;
    }
    return sides;
}

void split_points(const cut_plane& p, const std::vector<vec3d>& pts, double tol, std::vector<vec3d>* back,
                  std::vector<vec3d>* front)
{
    const size_t n = pts.size();
    for (size_t i = 0; i < n; i++) {
        const vec3d a = pts[i], b = pts[(i + 1) % n];
        const double da = signed_distance(p, a), db = signed_distance(p, b);
        if (da <= tol)
            back->push_back(a);
        if (da >= -tol)
            front->push_back(a);
        if ((da < -tol && db > tol) || (da > tol && db < -tol)) {
            const vec3d x = a + (b - a) * (da / (da - db));
            back->push_back(x);
            front->push_back(x);
        }
    }
}

constexpr size_t k_tried = 9;

// At most k_tried of the planes, evenly spread along their offsets.
std::vector<i32> spread_sample(const cutter& c, std::vector<i32> planes)
{
    std::sort(planes.begin(), planes.end(), [&](i32 a, i32 b) {
        const double da = c.out->planes[(size_t)a].d, db = c.out->planes[(size_t)b].d;
        return da != db ? da < db : a < b;
    });
    if (planes.size() <= k_tried)
        return planes;
    std::vector<i32> spread;
    for (size_t i = 0; i < k_tried; i++)
        spread.push_back(planes[(i * 2 + 1) * planes.size() / (2 * k_tried)]);
    return spread;
}

struct cut_counts {
    int splits = 0, front = 0, back = 0;
    double uneven() const { return std::fabs((double)(front - back)) / (double)std::max(front + back, 1); }
};

cut_counts count_cut(const cutter& c, const std::vector<fragment>& frags, i32 plane)
{
    const cut_plane& p = c.out->planes[(size_t)plane];
    cut_counts n;
    for (const fragment& f : frags) {
        if (f.plane == plane)
            continue;
        const int sides = sides_of(p, f.points, c.out->scale.plane);
        n.splits += sides == (k_back | k_front);
        n.front += (sides & k_front) != 0;
        n.back += (sides & k_back) != 0;
    }
    return n;
}

// Cut order on voxel-like shapes: horizontal planes first, then those
// facing y, then the rest. Slabs cut first merge back into fewer pieces
// than cuts taken by reflex count alone (measured on random voxel unions).
int axis_rank(const cut_plane& p)
{
    if (std::fabs(p.n.z) > cell_scale::axis_normal)
        return 2;
    return std::fabs(p.n.y) > cell_scale::axis_normal ? 1 : 0;
}

// Splitting plane for a cell: of the planes through reflex edges left in
// it, those of the best axis rank, then through the most reflex edges; of
// these the one that splits fewest fragments and divides them most evenly.
// -1 when no fragment lies on such a plane. Even division keeps the tree
// shallow, so that a comb of a thousand teeth is not cut one tooth per
// level.
i32 choose_plane(const cutter& c, const std::vector<fragment>& frags, const std::vector<reflex_edge>& reflex)
{
    std::unordered_map<i32, int> through;
    for (const reflex_edge& r : reflex) {
        through[r.plane_a]++;
        through[r.plane_b]++;
    }
    std::unordered_map<i32, int> present;
    for (const fragment& f : frags)
        present[f.plane]++;
    int rank = -1, most = 0;
    for (const auto& [plane, count] : through)
        if (present.count(plane)) {
            const int r = axis_rank(c.out->planes[(size_t)plane]);
            if (r > rank || (r == rank && count > most)) {
                rank = r;
                most = count;
            }
        }
    // The planes of that rank through as many reflex edges as the best, or
    // half as many.
    std::vector<i32> top;
    for (const auto& [plane, count] : through)
        if (present.count(plane) && axis_rank(c.out->planes[(size_t)plane]) == rank && count * 2 >= most)
            top.push_back(plane);
    i32 best = -1;
    double best_score = -INFINITY;
    for (i32 plane : spread_sample(c, std::move(top))) {
        const cut_counts n = count_cut(c, frags, plane);
        const double score = 4.0 * through[plane] - n.splits - 3.0 * n.uneven();
        if (score > best_score) {
            best_score = score;
            best = plane;
        }
    }
    return best;
}

// A plane of the cell's fragments that others lie in front of (so they are
// not one convex solid), dividing them most evenly, from a sample; -1 when
// the sample finds none.
i32 separating_plane(const cutter& c, const std::vector<fragment>& frags)
{
    std::unordered_map<i32, int> present;
    for (const fragment& f : frags)
        present[f.plane]++;
    std::vector<i32> planes;
    for (const auto& [plane, count] : present)
        planes.push_back(plane);
    i32 best = -1;
    double best_score = -INFINITY;
    for (i32 plane : spread_sample(c, std::move(planes))) {
        // In front of a fragment's plane is outside its side of the plane.
        i32 side = 1;
        for (const fragment& f : frags)
            if (f.plane == plane)
                side = f.side;
        cut_counts n = count_cut(c, frags, plane);
        if ((side > 0 ? n.front : n.back) == 0)
            continue;
        const double score = -n.splits - 3.0 * n.uneven();
        if (score > best_score) {
            best_score = score;
            best = plane;
        }
    }
    return best;
}

// Whether p lies inside the island: the parity of the polygons a ray from
// p along +x crosses. Each side's crossing of the ray's line in the y-z
// plane is computed from its lower end, so that the two polygons of a side
// agree on it, and a point on a side belongs to one of them.
bool inside_island(const cutter& c, vec3d p)
{
    const double margin = 4 * c.out->scale.point;
    bool inside = false;
    for (const input_poly& g : c.polys) {
        if (g.plane < 0 || p.z < g.box[2] || p.z > g.box[5] || p.y > g.box[4] + margin || p.x > g.box[3] + margin)
            continue;
        bool within = false;
        const size_t n = g.points.size();
        for (size_t k = 0; k < n; k++) {
            const vec3d a = g.points[k], b = g.points[(k + 1) % n];
            if ((a.z > p.z) == (b.z > p.z))
                continue;
            const vec3d lo = a.z < b.z ? a : b, hi = a.z < b.z ? b : a;
            within ^= lo.y + (p.z - lo.z) * (hi.y - lo.y) / (hi.z - lo.z) > p.y;
        }
        const cut_plane& q = c.out->planes[(size_t)g.plane];
        if (within && q.n.x != 0)
            inside ^= (q.d - q.n.y * p.y - q.n.z * p.z) / q.n.x > p.x;
    }
    return inside;
}

vec3d mean_corner(const convex_cell& cell)
{
    vec3d sum = {0, 0, 0};
    size_t n = 0;
    for (const cell_face& f : cell.faces)
        for (vec3d p : f.points) {
            sum = sum + p;
            n++;
        }
    return sum * (1.0 / (double)n);
}

// The cell is cut along with the fragments, so every node clips once.
void partition(cutter& c, std::vector<fragment> frags, std::vector<reflex_edge> reflex, convex_cell cell,
               bool solid_default)
{
    if (cell.faces.empty())
        return;
    if (frags.empty()) {
        if (c.by_points ? inside_island(c, mean_corner(cell)) : solid_default)
            c.leaves.push_back({std::move(cell), 0});
        return;
    }
    // A reflex edge left inside the cell settles it: not convex, and a
    // plane through it is the cut. Without one, the fragments may still be
    // apart: a sample of their planes finds an even cut between them, and
    // only when none does, the full test decides.
    i32 s = reflex.empty() ? separating_plane(c, frags) : choose_plane(c, frags, reflex);
    if (s < 0) {
        std::vector<cell_bound> convex;
        s = non_convex_plane(c, frags, &convex);
        if (s < 0) {
            for (cell_bound b : convex)
                zeb_clip_cell(cell, c.out->planes, b, c.out->scale);
            // Behind every fragment left, the leaf is one convex piece: its
            // inside point judges it whole.
            if (!c.by_points || (!cell.faces.empty() && inside_island(c, mean_corner(cell))))
                c.leaves.push_back({std::move(cell), 0});
            return;
        }
    }
    const cut_plane& p = c.out->planes[(size_t)s];
    std::vector<fragment> back, front;
    double facing_front = 0, facing_back = 0;
    for (fragment& f : frags) {
        // A fragment of the plane itself is on it even where its polygon
        // is only planar to the input check: every cut then retires a plane.
        const int sides = f.plane == s ? 0 : sides_of(p, f.points, c.out->scale.plane);
        if (sides == 0) {
            (f.side > 0 ? facing_front : facing_back) += zeb_polygon_area(f.points, p.n * (double)f.side);
        } else if (sides == k_back) {
            back.push_back(std::move(f));
        } else if (sides == k_front) {
            front.push_back(std::move(f));
        } else {
            fragment b = {{}, f.plane, f.side}, fr = {{}, f.plane, f.side};
            split_points(p, f.points, c.out->scale.plane, &b.points, &fr.points);
            if (b.points.size() >= 3)
                back.push_back(std::move(b));
            if (fr.points.size() >= 3)
                front.push_back(std::move(fr));
        }
    }
    frags.clear();
    frags.shrink_to_fit();
    std::vector<reflex_edge> reflex_back, reflex_front;
    for (const reflex_edge& r : reflex) {
        const double da = signed_distance(p, r.a), db = signed_distance(p, r.b);
        if (std::fabs(da) <= c.out->scale.plane && std::fabs(db) <= c.out->scale.plane)
            continue; // on the plane: resolved by this cut
        if (da <= c.out->scale.plane && db <= c.out->scale.plane) {
            reflex_back.push_back(r);
        } else if (da >= -c.out->scale.plane && db >= -c.out->scale.plane) {
            reflex_front.push_back(r);
        } else {
            const vec3d x = r.a + (r.b - r.a) * (da / (da - db));
            reflex_edge from_a = r, to_b = r;
            from_a.b = x;
            to_b.a = x;
            (da < 0 ? reflex_back : reflex_front).push_back(from_a);
            (da < 0 ? reflex_front : reflex_back).push_back(to_b);
        }
    }
    reflex.clear();
    reflex.shrink_to_fit();
    // Fragments on the plane facing its front have solid behind them.
    const bool behind_is_solid = facing_front >= facing_back;
    convex_cell front_cell = cell;
    zeb_clip_cell(cell, c.out->planes, {s, 1, -1}, c.out->scale);
    zeb_clip_cell(front_cell, c.out->planes, {s, -1, -1}, c.out->scale);
    partition(c, std::move(back), std::move(reflex_back), std::move(cell), behind_is_solid);
    partition(c, std::move(front), std::move(reflex_front), std::move(front_cell), !behind_is_solid);
}

// Area of the part of face (points, normal) inside the convex polygon.
double overlap_area(std::vector<vec3d> face, vec3d normal, const std::vector<vec3d>& poly, double tol)
{
    const size_t n = poly.size();
    for (size_t k = 0; k < n && face.size() >= 3; k++) {
        const vec3d a = poly[k], b = poly[(k + 1) % n];
        vec3d inward = v3_cross(normal, b - a);
        inward = inward * (1.0 / v3_length(inward));
        const cut_plane edge = {inward * -1.0, v3_dot(inward * -1.0, a)};
        std::vector<vec3d> inside, outside;
        split_points(edge, face, tol, &inside, &outside);
        face = std::move(inside);
    }
    return face.size() >= 3 ? zeb_polygon_area(face, normal) : 0;
}

// Plane through side k of polygon g that cuts the face's inside, or -1.
i32 cutting_side_plane(cutter& c, const input_poly& g, const cell_face& face, i32 face_plane)
{
    const size_t n = g.points.size();
    for (size_t k = 0; k < n; k++) {
        const vec3d a = g.points[k], b = g.points[(k + 1) % n];
        vec3d inward = v3_cross(face.normal, b - a);
        const double len = v3_length(inward);
        if (len <= c.out->scale.point)
            continue;
        inward = inward * (1.0 / len);
        const cut_plane edge = {inward, v3_dot(inward, a)};
        if (sides_of(edge, face.points, c.out->scale.plane) != (k_back | k_front))
            continue;
        // The neighbour's own plane cuts the face along the same line and
        // is more likely to be cut along anyway.
        const i32 q = g.across[k];
        if (q >= 0 && c.polys[(size_t)q].plane >= 0 && c.polys[(size_t)q].plane != face_plane)
            return c.polys[(size_t)q].plane;
        i32 side;
        return c.table.find_or_add(inward, edge.d, {a, b}, &side);
    }
    return -1;
}

// Gives every face of the leaf its look, or splits the leaf where a face
// would show two looks. A split that leaves the cell whole (the side lies
// within the tolerance of the face's edge), and any past k_max_splits,
// gives way to the look covering most of the face.
constexpr int k_max_splits = 32;

void finish_leaves(cutter& c)
{
    const double tiny_volume = c.out->scale.tiny_volume;
    while (!c.leaves.empty()) {
        convex_cell cell = std::move(c.leaves.back().first);
        const int splits = c.leaves.back().second;
        c.leaves.pop_back();
        zeb_tidy_cell(cell, c.out->scale);
        if (cell.faces.empty() || zeb_cell_volume(cell) <= tiny_volume)
            continue;
        i32 split = -1;
        for (cell_face& f : cell.faces) {
            f.bound.look = -1;
            if (f.bound.plane < 0)
                continue;
            const auto found = c.on_plane.find(zeb_plane_side_key(f.bound.plane, f.bound.side));
            if (found == c.on_plane.end())
                continue;
            double fbox[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
            for (vec3d p : f.points)
                zeb_grow_box(fbox, p);
            const double area = zeb_polygon_area(f.points, f.normal);
            // Which looks cover some of the face: the area of a polygon of
            // a look already found changes nothing, so only a second look
            // makes the face's polygons worth measuring.
            const double some = area * cell_scale::some_area;
            i32 look = -1;
            bool mixed = false;
            for (i32 gi : found->second) {
                const input_poly& g = c.polys[(size_t)gi];
                if (g.look == look || !boxes_within(fbox, g.box, c.out->scale.plane))
                    continue;
                if (overlap_area(f.points, f.normal, g.points, c.out->scale.point) <= some)
                    continue;
                mixed = look >= 0;
                look = mixed ? look : g.look;
                if (mixed)
                    break;
            }
            // A face only partly on the surface shows the surface's look:
            // the rest touches another solid and is never seen.
            if (!mixed) {
                f.bound.look = look;
                continue;
            }
            double largest = 0;
            i32 partial = -1;
            for (i32 gi : found->second) {
                const input_poly& g = c.polys[(size_t)gi];
                if (!boxes_within(fbox, g.box, c.out->scale.plane))
                    continue;
                const double a = overlap_area(f.points, f.normal, g.points, c.out->scale.point);
                if (a <= some)
                    continue;
                if (a < area * (1 - cell_scale::measure))
                    partial = gi;
                if (a > largest) {
                    largest = a;
                    look = g.look;
                }
            }
            if (partial >= 0 && splits < k_max_splits)
                split = cutting_side_plane(c, c.polys[(size_t)partial], f, f.bound.plane);
            if (split >= 0)
                break;
            // No side cuts the face beyond the tolerance: what covers most
            // of it wins.
            f.bound.look = look;
        }
        if (split >= 0) {
            convex_cell back = cell, front = cell;
            zeb_clip_cell(back, c.out->planes, {split, 1, -1}, c.out->scale);
            zeb_clip_cell(front, c.out->planes, {split, -1, -1}, c.out->scale);
            if (zeb_cell_volume(back) > tiny_volume && zeb_cell_volume(front) > tiny_volume) {
                c.leaves.push_back({std::move(back), splits + 1});
                c.leaves.push_back({std::move(front), splits + 1});
                continue;
            }
            c.leaves.push_back({std::move(cell), k_max_splits});
            continue;
        }
        c.out->cells.push_back(std::move(cell));
        c.out->source.push_back(nullptr);
    }
}

// Whether two boxes of polygons on one plane overlap by more than pad on
// every axis along which either has extent: boxes that only touch hold
// polygons that share no area.
bool boxes_overlap(const double* a, const double* b, double pad)
{
    for (int k = 0; k < 3; k++) {
        const bool flat = a[3 + k] - a[k] <= pad && b[3 + k] - b[k] <= pad;
        const double margin = flat ? -pad : pad;
        if (a[3 + k] - b[k] <= margin || b[3 + k] - a[k] <= margin)
            return false;
    }
    return true;
}

} // namespace

bool zeb_surface_look(const cell_set& set, const cell_face& face, i32* look)
{
    *look = -1;
    const auto found = set.surface.find(zeb_plane_side_key(face.bound.plane, face.bound.side));
    if (face.bound.plane < 0 || found == set.surface.end())
        return true;
    double fbox[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (vec3d p : face.points)
        zeb_grow_box(fbox, p);
    const double some = zeb_polygon_area(face.points, face.normal) * cell_scale::some_area;
    bool covered = false;
    for (const surface_poly& g : found->second) {
        if ((covered && g.look == *look) || !boxes_overlap(fbox, g.box, set.scale.plane))
            continue;
        if (overlap_area(face.points, face.normal, g.points, set.scale.point) <= some)
            continue;
        if (covered)
            return false;
        covered = true;
        *look = g.look;
    }
    return true;
}

int zeb_island_closed(zeb_mesh* island)
{
    std::vector<edge_use> uses;
    if (!zeb_mesh_edge_uses(island, uses))
        return 0;
    // An edge no side uses is not part of the surface.
    for (const edge_use& u : uses)
        if (u.users() > 0 && !u.once_each_way())
            return 0;
    return island->abpolys.count > 0;
}

void zeb_plane_cut(zeb_mesh* island, cell_set* out, bool exact)
{
    cutter c;
    c.out = out;
    load_island(c, island, exact);
    auto cut = [&] {
        std::vector<fragment> frags;
        for (const input_poly& p : c.polys)
            if (p.plane >= 0)
                frags.push_back({p.points, p.plane, p.side});
        partition(c, std::move(frags), reflex_edges(c),
                  exact ? zeb_exact_box_cell(out->planes, out->box_planes) : zeb_box_cell(out->box, out->scale), false);
    };
    cut();
    // A leaf takes its solidity from the faces on the plane that made it,
    // which holds while every face lies on the planes it was cut along.
    // Faces nearly coplanar, but apart by more than the tolerance, can leave
    // a fragment too thin to bound what it seems to; then the cut misses
    // the island's volume, and is made again with every leaf judged by a
    // point inside it.
    if (exact) {
        double volume = 0;
        for (const auto& [cell, splits] : c.leaves)
            volume += zeb_cell_volume(cell);
        const double expected = zeb_mesh_volume(island);
        if (std::fabs(volume - expected) > cell_scale::measure * std::fabs(expected) + out->slack) {
            c.leaves.clear();
            c.by_points = true;
            cut();
        }
    }
    for (const input_poly& p : c.polys)
        if (p.plane >= 0) {
            surface_poly sp{p.points, p.look, {}};
            std::copy(p.box, p.box + 6, sp.box);
            out->surface[zeb_plane_side_key(p.plane, p.side)].push_back(std::move(sp));
        }
    finish_leaves(c);
}
