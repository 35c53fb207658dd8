// Exact cells: convex polyhedra whose corners are named by the planes they
// lie on. A cut decides each corner's side exactly, puts a new corner where
// an edge crosses the plane (the edge's two faces' planes and the cut's),
// shared by both faces of the edge, and closes the cell with the face whose
// sides are the kept faces' edges on the plane. Whatever the order of the
// cuts, the cell is the exact intersection of its half-spaces, and every
// edge has the same two corners in both its faces.
#include <algorithm>
#include <cstdint>

#include "cells/convex_cell.h"

namespace {

// Directed edges of the faces by their first corner: the edge a -> b of
// face f is found from a in a short list.
struct edge_index {
    struct edge {
        i32 to;
        u32 face;
    };
    std::vector<u32> start;
    std::vector<edge> edges;

    void build(const std::vector<cell_face>& faces, size_t corners)
    {
        start.assign(corners + 1, 0);
        for (const cell_face& f : faces)
            for (i32 c : f.corners)
                start[(size_t)c + 1]++;
        for (size_t c = 0; c < corners; c++)
            start[c + 1] += start[c];
        edges.resize(start[corners]);
        std::vector<u32> fill(start.begin(), start.end() - 1);
        for (u32 fi = 0; fi < faces.size(); fi++) {
            const std::vector<i32>& r = faces[fi].corners;
            for (size_t k = 0; k < r.size(); k++)
                edges[fill[(size_t)r[k]]++] = {r[(k + 1) % r.size()], fi};
        }
    }
    // The face with the edge a -> b, or -1.
    int64_t face(i32 a, i32 b) const
    {
        for (u32 e = start[(size_t)a]; e < start[(size_t)a + 1]; e++)
            if (edges[e].to == b)
                return edges[e].face;
        return -1;
    }
};

void set_points(convex_cell& cell)
{
    for (cell_face& f : cell.faces) {
        f.points.resize(f.corners.size());
        for (size_t k = 0; k < f.corners.size(); k++)
            f.points[k] = cell.corners[(size_t)f.corners[k]].at;
    }
}

// Drops the corners no face uses any more, keeping the others' order.
void compact(convex_cell& cell)
{
    std::vector<i32> to(cell.corners.size(), -1);
    for (const cell_face& f : cell.faces)
        for (i32 c : f.corners)
            to[(size_t)c] = 0;
    i32 next = 0;
    for (size_t c = 0; c < to.size(); c++)
        if (to[c] == 0) {
            cell.corners[(size_t)next] = cell.corners[c];
            to[c] = next++;
        }
    cell.corners.resize((size_t)next);
    for (cell_face& f : cell.faces)
        for (i32& c : f.corners)
            c = to[(size_t)c];
}

void make_empty(convex_cell& cell)
{
    cell.faces.clear();
    cell.corners.clear();
}

} // namespace

i32 zeb_add_box_planes(std::vector<cut_plane>& planes, const double* box, const cell_scale& scale)
{
    const double pad = scale.pad;
    const vec3d lo = v3_load(box) - vec3d{pad, pad, pad};
    const vec3d hi = v3_load(box + 3) + vec3d{pad, pad, pad};
    const i32 first = (i32)planes.size();
    // In the order of zeb_box_cell's faces: -z, +z, -y, +x, +y, -x.
    planes.push_back({{0, 0, 1}, lo.z});
    planes.push_back({{0, 0, 1}, hi.z});
    planes.push_back({{0, 1, 0}, lo.y});
    planes.push_back({{1, 0, 0}, hi.x});
    planes.push_back({{0, 1, 0}, hi.y});
    planes.push_back({{1, 0, 0}, lo.x});
    return first;
}

convex_cell zeb_exact_box_cell(const std::vector<cut_plane>& planes, i32 box_planes)
{
    const i32 zlo = box_planes, zhi = box_planes + 1, ylo = box_planes + 2, xhi = box_planes + 3, yhi = box_planes + 4,
              xlo = box_planes + 5;
    const i32 corner_planes[8][3] = {{xlo, ylo, zlo}, {xhi, ylo, zlo}, {xhi, yhi, zlo}, {xlo, yhi, zlo},
                                     {xlo, ylo, zhi}, {xhi, ylo, zhi}, {xhi, yhi, zhi}, {xlo, yhi, zhi}};
    convex_cell cell;
    cell.exact = true;
    for (const auto& p : corner_planes)
        cell.corners.push_back(zeb_plane_point(planes, p[0], p[1], p[2]));
    const cell_bound open = {-1, 1, -1};
    const struct {
        i32 plane;
        vec3d normal;
        std::vector<i32> ring;
    } sides[6] = {{zlo, {0, 0, -1}, {0, 3, 2, 1}}, {zhi, {0, 0, 1}, {4, 5, 6, 7}}, {ylo, {0, -1, 0}, {0, 1, 5, 4}},
                  {xhi, {1, 0, 0}, {1, 2, 6, 5}},  {yhi, {0, 1, 0}, {2, 3, 7, 6}}, {xlo, {-1, 0, 0}, {3, 0, 4, 7}}};
    for (const auto& s : sides)
        cell.faces.push_back({open, s.normal, {}, s.plane, s.ring});
    set_points(cell);
    return cell;
}

void zeb_clip_exact(convex_cell& cell, const std::vector<cut_plane>& planes, cell_bound bound)
{
    const i32 s = bound.plane;
    const vec3d normal = planes[(size_t)s].n * (double)bound.side;
    // Each corner's side: above 0 outside the bound.
    std::vector<int8_t> side(cell.corners.size());
    bool any_in = false, any_out = false;
    for (size_t c = 0; c < side.size(); c++) {
        side[c] = (int8_t)(bound.side * zeb_plane_point_side(planes, cell.corners[c], s));
        any_in |= side[c] < 0;
        any_out |= side[c] > 0;
    }
    if (!any_in) {
        make_empty(cell);
        return;
    }
    if (!any_out) {
        // A face on the plane, facing its way, is that bound now.
        for (cell_face& f : cell.faces) {
            bool on = true;
            for (i32 c : f.corners)
                on &= side[(size_t)c] == 0;
            if (on && v3_dot(f.normal, normal) > 0) {
                f.bound = bound;
                f.support = s;
                f.normal = normal;
            }
        }
        return;
    }
    edge_index edges;
    edges.build(cell.faces, cell.corners.size());
    // New corners where an edge crosses the plane, found again from the
    // edge's other face.
    std::vector<std::pair<uint64_t, i32>> crossings;
    auto crossing = [&](i32 a, i32 b, u32 face) {
        const uint64_t key = (uint64_t)(uint32_t)std::min(a, b) << 32 | (uint32_t)std::max(a, b);
        for (const auto& [k, id] : crossings)
            if (k == key)
                return id;
        const int64_t other = edges.face(b, a);
        const i32 id = (i32)cell.corners.size();
        cell.corners.push_back(zeb_plane_point(planes, cell.faces[face].support, cell.faces[(size_t)other].support, s));
        side.push_back(0);
        crossings.push_back({key, id});
        return id;
    };
    std::vector<std::vector<i32>> rings(cell.faces.size());
    for (u32 fi = 0; fi < cell.faces.size(); fi++) {
        const std::vector<i32>& corners = cell.faces[fi].corners;
        bool has_in = false;
        for (i32 c : corners)
            has_in |= side[(size_t)c] < 0;
        if (!has_in)
            continue;
        const size_t n = corners.size();
        for (size_t k = 0; k < n; k++) {
            const i32 a = corners[k], b = corners[(k + 1) % n];
            if (side[(size_t)a] <= 0)
                rings[fi].push_back(a);
            if (side[(size_t)a] * side[(size_t)b] < 0)
                rings[fi].push_back(crossing(a, b, fi));
        }
    }
    std::vector<cell_face> kept;
    kept.reserve(cell.faces.size() + 1);
    for (u32 fi = 0; fi < cell.faces.size(); fi++)
        if (!rings[fi].empty()) {
            kept.push_back(std::move(cell.faces[fi]));
            kept.back().corners = std::move(rings[fi]);
        }
    // The kept faces' edges on the plane with no kept face beyond them are
    // the new face's sides, walked the other way.
    edge_index after;
    after.build(kept, cell.corners.size());
    std::vector<i32> next(cell.corners.size(), -1);
    i32 first = -1;
    for (const cell_face& f : kept) {
        const size_t n = f.corners.size();
        for (size_t k = 0; k < n; k++) {
            const i32 a = f.corners[k], b = f.corners[(k + 1) % n];
            if (side[(size_t)a] == 0 && side[(size_t)b] == 0 && after.face(b, a) < 0) {
                next[(size_t)b] = a;
                first = b;
            }
        }
    }
    cell.faces = std::move(kept);
    cell_face cap = {bound, normal, {}, s, {}};
    for (i32 c = first; c >= 0 && cap.corners.size() <= next.size();) {
        cap.corners.push_back(c);
        c = next[(size_t)c];
        if (c == first)
            break;
    }
    if (cap.corners.size() < 3 || cap.corners.size() > next.size()) {
        make_empty(cell);
        return;
    }
    cell.faces.push_back(std::move(cap));
    compact(cell);
    set_points(cell);
}

convex_cell zeb_exact_cell(const std::vector<cut_plane>& planes, const convex_cell& cell, i32 box_planes)
{
    convex_cell out = zeb_exact_box_cell(planes, box_planes);
    for (const cell_face& f : cell.faces) {
        if (f.bound.plane < 0)
            continue;
        zeb_clip_exact(out, planes, f.bound);
        if (out.faces.empty())
            break;
    }
    for (cell_face& f : out.faces)
        for (const cell_face& g : cell.faces)
            if (f.bound.plane == g.bound.plane && f.bound.side == g.bound.side)
                f.bound.look = g.bound.look;
    return out;
}
