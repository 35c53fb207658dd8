// Shells that touch: where closed shells meet along an edge, the edge has
// more than two faces. Around such an edge the faces are taken in the order
// of their angle about it; a face whose side runs against the edge's
// direction starts a wedge of solid, the next face in angle ends it, and
// those two are paired. Once every side knows its partner, each vertex is
// split into one vertex per fan of corners that the pairs join around it,
// so that shells touching along an edge or at a corner come apart, each
// closed and manifold.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/key_map.h"
#include "repair/repair.h"
#include "repair/union_find.h"

namespace {

// The sides of every face, numbered face by face; side s of face f runs
// from corner k to corner k + 1, s = start[f] + k.
struct side_list {
    std::vector<i32> start; // per face, and one past the last
    std::vector<i32> face;  // per side

    explicit side_list(const repair_mesh& mesh) : start(mesh.faces.size() + 1, 0)
    {
        for (size_t f = 0; f < mesh.faces.size(); f++)
            start[f + 1] = start[f] + (i32)mesh.faces[f].corners.size();
        face.resize((size_t)start.back());
        for (size_t f = 0; f < mesh.faces.size(); f++)
            std::fill(face.begin() + start[f], face.begin() + start[f + 1], (i32)f);
    }

    size_t corner(i32 s) const { return (size_t)(s - start[(size_t)face[(size_t)s]]); }
    i32 from(const repair_mesh& mesh, i32 s) const { return mesh.faces[(size_t)face[(size_t)s]].corners[corner(s)]; }
    i32 to(const repair_mesh& mesh, i32 s) const
    {
        const repair_face& f = mesh.faces[(size_t)face[(size_t)s]];
        return f.corners[(corner(s) + 1) % f.corners.size()];
    }
    // The side after s round its face.
    i32 next(i32 s) const
    {
        const i32 f = face[(size_t)s];
        return s + 1 == start[(size_t)f + 1] ? start[(size_t)f] : s + 1;
    }
};

// A side around an edge: its angle about the edge, and whether it starts a
// wedge of solid (it runs against the edge's direction).
struct side_angle {
    double angle;
    bool starts;
    i32 side;
};

// The sides of one edge in order of angle about it, the first one starting
// a wedge of solid; empty when they do not alternate between starting and
// ending one.
std::vector<side_angle> sides_by_angle(const repair_mesh& mesh, const side_list& sides, const std::vector<i32>& around,
                                       const std::vector<std::array<double, 3>>& normals)
{
    i32 a = sides.from(mesh, around[0]), b = sides.to(mesh, around[0]);
    if (position_before(position(mesh, b), position(mesh, a)))
        std::swap(a, b);
    double axis[3], x[3], y[3];
    v3_sub(position(mesh, b), position(mesh, a), axis);
    if (v3_length(axis) == 0.0)
        return {};
    v3_normalize(axis);
    const double helper[3] = {std::fabs(axis[0]) < 0.6 ? 1.0 : 0.0, std::fabs(axis[0]) < 0.6 ? 0.0 : 1.0, 0.0};
    v3_cross(axis, helper, x);
    v3_normalize(x);
    v3_cross(axis, x, y);
    std::vector<side_angle> order;
    for (i32 s : around) {
        // Into the face from the side: its normal across the side's direction.
        const bool along = sides.from(mesh, s) == a;
        double run[3], inward[3];
        v3_muls(axis, along ? 1.0 : -1.0, run);
        v3_cross(normals[(size_t)sides.face[(size_t)s]].data(), run, inward);
        order.push_back({std::atan2(v3_dot(inward, y), v3_dot(inward, x)), !along, s});
    }
    // At one angle a wedge ends before the next starts: coinciding faces of
    // two solids bound no solid between them.
    std::sort(order.begin(), order.end(), [](const side_angle& p, const side_angle& q) {
        return p.angle != q.angle ? p.angle < q.angle : !p.starts && q.starts;
    });
    const size_t first =
        (size_t)(std::find_if(order.begin(), order.end(), [](const side_angle& o) { return o.starts; }) -
                 order.begin());
    if (order.size() % 2 || first == order.size())
        return {};
    std::rotate(order.begin(), order.begin() + (long)first, order.end());
    for (size_t k = 0; k < order.size(); k++)
        if (order[k].starts != (k % 2 == 0))
            return {};
    return order;
}

// Pairs each side with its neighbour in angle across the wedges of solid,
// or, where the solid touches itself along the edge, across the empty ones.
void pair_around(const std::vector<side_angle>& order, bool across_solid, std::vector<i32>& partner)
{
    const size_t n = order.size();
    for (size_t k = across_solid ? 0 : 1; k < n + (across_solid ? 0 : 1); k += 2) {
        const i32 s = order[k % n].side, t = order[(k + 1) % n].side;
        partner[(size_t)s] = t;
        partner[(size_t)t] = s;
    }
}

// Per side, the vertex its first corner gets once each vertex has one copy
// per fan of corners that the pairs join around it; copies are numbered
// from the point count on, the first fan of a vertex keeping it.
std::vector<i32> fan_vertices(const repair_mesh& mesh, const side_list& sides, const std::vector<i32>& partner,
                              int* copies)
{
    const size_t side_count = sides.face.size();
    // Side s and its partner meet at both ends, each end the start of one
    // side and the end of the other; corner k of a face is numbered as its
    // side k.
    union_find fans(side_count);
    for (i32 s = 0; s < (i32)side_count; s++) {
        const i32 t = partner[(size_t)s];
        if (t < s)
            continue;
        if (sides.from(mesh, s) == sides.to(mesh, t)) {
            fans.unite(s, sides.next(t));
            fans.unite(sides.next(s), t);
        } else {
            fans.unite(s, t);
            fans.unite(sides.next(s), sides.next(t));
        }
    }
    std::vector<i32> root_vertex(side_count, -1), out(side_count);
    std::vector<char> kept(mesh.points.size(), 0);
    *copies = 0;
    for (i32 s = 0; s < (i32)side_count; s++) {
        i32& v = root_vertex[(size_t)fans.find(s)];
        if (v == -1) {
            const i32 own = sides.from(mesh, s);
            v = kept[(size_t)own] ? (i32)mesh.points.size() + (*copies)++ : own;
            kept[(size_t)own] = 1;
        }
        out[(size_t)s] = v;
    }
    return out;
}

// Pairs the sides of every edge; around an edge of more than two faces, in
// their order of angle, each such edge's order kept in crowded. Returns the
// first side of an edge whose faces do not pair, or -1.
i32 pair_edges(const repair_mesh& mesh, const side_list& sides, std::vector<i32>& partner,
               std::vector<std::vector<side_angle>>& crowded)
{
    const size_t side_count = sides.face.size();
    // The sides of each edge, edge by edge.
    key_map edge_of;
    edge_of.init(side_count);
    std::vector<i32> edge(side_count);
    i32 edge_count = 0;
    for (i32 s = 0; s < (i32)side_count; s++) {
        edge[(size_t)s] = edge_of.at(pair_key(sides.from(mesh, s), sides.to(mesh, s)), edge_count);
        edge_count += edge[(size_t)s] == edge_count;
    }
    std::vector<i32> first((size_t)edge_count + 1, 0);
    for (i32 e : edge)
        first[(size_t)e + 1]++;
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<i32> by_edge(side_count), fill(first.begin(), first.end() - 1);
    for (i32 s = 0; s < (i32)side_count; s++)
        by_edge[(size_t)fill[(size_t)edge[(size_t)s]]++] = s;

    std::vector<std::array<double, 3>> normals(mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); f++)
        zeb_face_normal(mesh, mesh.faces[f], normals[f].data());
    partner.assign(side_count, -1);
    std::vector<i32> around;
    for (i32 e = 0; e < edge_count; e++) {
        around.assign(by_edge.begin() + first[(size_t)e], by_edge.begin() + first[(size_t)e + 1]);
        if (around.size() == 2) {
            partner[(size_t)around[0]] = around[1];
            partner[(size_t)around[1]] = around[0];
        } else if (around.size() > 2) {
            std::vector<side_angle> order = sides_by_angle(mesh, sides, around, normals);
            if (order.empty())
                return around[0];
            pair_around(order, true, partner);
            crowded.push_back(std::move(order));
        }
    }
    return -1;
}

} // namespace

bool zeb_touching_pairs(const repair_mesh& mesh)
{
    const side_list sides(mesh);
    std::vector<i32> partner;
    std::vector<std::vector<side_angle>> crowded;
    return pair_edges(mesh, sides, partner, crowded) == -1;
}

bool zeb_split_touching(repair_mesh& mesh, repair_counts& counts, zeb_soliderr* code)
{
    const side_list sides(mesh);
    const size_t side_count = sides.face.size();
    std::vector<i32> partner;
    std::vector<std::vector<side_angle>> crowded;
    if (const i32 s = pair_edges(mesh, sides, partner, crowded); s != -1) {
        int faces = 0;
        for (i32 t = 0; t < (i32)side_count; t++)
            faces +=
                pair_key(sides.from(mesh, t), sides.to(mesh, t)) == pair_key(sides.from(mesh, s), sides.to(mesh, s));
        double at[3];
        v3_lerp(position(mesh, sides.from(mesh, s)), position(mesh, sides.to(mesh, s)), 0.5, at);
        zeb_repair_refuse(code, k_soliderr_non_manifold, at,
                          "the mesh has an edge with %d faces, at (%g, %g, %g), that do not pair into closed "
                          "solids; an edge of a solid joins exactly two\n",
                          faces, at[0], at[1], at[2]);
        return false;
    }
    if (crowded.empty())
        return true;
    // Where the solid touches itself along an edge, the fans around both its
    // ends are one, and the pairs across the solid share their ends: paired
    // across the empty wedges instead, the ends come apart.
    int copies = 0;
    std::vector<i32> vertex = fan_vertices(mesh, sides, partner, &copies);
    std::vector<char> switched(crowded.size(), 0);
    for (bool again = true; again;) {
        again = false;
        for (size_t c = 0; c < crowded.size(); c++) {
            if (switched[c])
                continue;
            key_map ends;
            ends.init(crowded[c].size());
            bool shared = false;
            for (size_t k = 0; k < crowded[c].size(); k += 2) {
                const i32 s = crowded[c][k].side;
                const i32 next = sides.next(s);
                shared = shared || ends.at(pair_key(vertex[(size_t)s], vertex[(size_t)next]), (i32)k) != (i32)k;
            }
            if (shared) {
                pair_around(crowded[c], false, partner);
                switched[c] = 1;
                again = true;
            }
        }
        if (again)
            vertex = fan_vertices(mesh, sides, partner, &copies);
    }
    for (int k = 0; k < copies; k++)
        mesh.points.push_back({0, 0, 0});
    for (i32 s = 0; s < (i32)side_count; s++) {
        const i32 own = sides.from(mesh, s);
        if (vertex[(size_t)s] != own)
            mesh.points[(size_t)vertex[(size_t)s]] = mesh.points[(size_t)own];
    }
    for (i32 s = 0; s < (i32)side_count; s++)
        mesh.faces[(size_t)sides.face[(size_t)s]].corners[sides.corner(s)] = vertex[(size_t)s];
    counts.touching_edges += (int)crowded.size();
    counts.touching_vertices += copies;
    return true;
}
