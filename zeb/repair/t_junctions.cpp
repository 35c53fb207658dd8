// T-junctions: a vertex that lies on another face's side, within the
// tolerance, splits that side, so that the faces on both sides of the edge
// share it. Only open sides can have one: a side with a vertex on it has
// the two shorter sides beyond the vertex where its partner should be. The
// vertices looked for are the ends of open sides, and each open side is
// searched along its length through bins about as wide as an open side is
// long.
#include <algorithm>
#include <vector>

#include "core/bins.h"
#include "core/key_map.h"
#include "repair/repair.h"

namespace {

struct open_side {
    i32 face;
    size_t corner; // the side runs from this corner to the next
};

// A vertex found on a side: where along it, and which.
struct on_side {
    double t;
    i32 vertex;
};

std::vector<open_side> open_sides(const repair_mesh& mesh)
{
    key_map users;
    users.init(4 * mesh.faces.size());
    for (const repair_face& f : mesh.faces)
        for (size_t k = 0; k < f.corners.size(); k++)
            users.at(pair_key(f.corners[k], f.corners[(k + 1) % f.corners.size()]), 0)++;
    std::vector<open_side> open;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++)
            if (users.get(pair_key(f.corners[k], f.corners[(k + 1) % f.corners.size()])) == 1)
                open.push_back({(i32)i, k});
    }
    return open;
}

// Where v lies along the side a -> b, as a fraction of its length, when it
// is within tolerance of the side, between its ends and farther than the
// tolerance from each; -1 otherwise.
double place_on_side(const double* a, const double* b, const double* v, double tolerance)
{
    double ab[3], av[3], foot[3];
    v3_sub(b, a, ab);
    v3_sub(v, a, av);
    const double length2 = v3_length2(ab);
    if (length2 == 0.0)
        return -1;
    const double t = v3_dot(av, ab) / length2;
    v3_muladds(a, ab, t, foot);
    if (t <= 0.0 || t >= 1.0 || v3_dist(foot, v) > tolerance || v3_dist(a, v) <= tolerance ||
        v3_dist(b, v) <= tolerance)
        return -1;
    return t;
}

// Per face, the vertices to insert after each corner, in order along the
// side; whether there were any.
using side_inserts = std::vector<std::vector<std::pair<size_t, on_side>>>;

bool insert_on_sides(repair_mesh& mesh, const side_inserts& inserts)
{
    bool split = false;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        if (inserts[i].empty())
            continue;
        split = true;
        repair_face& f = mesh.faces[i];
        std::vector<i32> corners;
        std::vector<std::array<double, 2>> uvs;
        size_t next = 0;
        for (size_t k = 0; k < f.corners.size(); k++) {
            corners.push_back(f.corners[k]);
            uvs.push_back(f.uvs[k]);
            const std::array<double, 2>& u0 = f.uvs[k];
            const std::array<double, 2>& u1 = f.uvs[(k + 1) % f.corners.size()];
            for (; next < inserts[i].size() && inserts[i][next].first == k; next++) {
                const on_side& o = inserts[i][next].second;
                corners.push_back(o.vertex);
                uvs.push_back({u0[0] + o.t * (u1[0] - u0[0]), u0[1] + o.t * (u1[1] - u0[1])});
            }
        }
        f.corners = std::move(corners);
        f.uvs = std::move(uvs);
    }
    return split;
}

// One pass over the open sides; whether it split any.
bool split_pass(repair_mesh& mesh, repair_counts& counts)
{
    const std::vector<open_side> open = open_sides(mesh);
    if (open.empty())
        return false;
    std::vector<double> tolerance = zeb_vertex_tolerances(mesh, false);
    std::vector<i32> ends;
    double length = 0.0, widest = 0.0;
    for (const open_side& s : open) {
        const repair_face& f = mesh.faces[(size_t)s.face];
        ends.push_back(f.corners[s.corner]);
        ends.push_back(f.corners[(s.corner + 1) % f.corners.size()]);
        length += v3_dist(corner_at(mesh, f, s.corner), corner_at(mesh, f, s.corner + 1));
        widest = zeb_maxf(widest, f.tolerance);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    // Samples half a bin apart along a side, each searching the bins around
    // its own, find every vertex within the tolerance of the side.
    const double width = zeb_maxf(length / (double)open.size(), 2 * widest);
    if (!(width > 0))
        return false;
    auto bin = [&](const double* p) {
        return bin_coords<3>{bin_of(p[0], width), bin_of(p[1], width), bin_of(p[2], width)};
    };
    bin_map<3, i32> bins;
    for (i32 v : ends)
        bins.add(bin(position(mesh, v)), v);

    side_inserts inserts(mesh.faces.size());
    std::vector<on_side> found;
    for (const open_side& s : open) {
        const repair_face& f = mesh.faces[(size_t)s.face];
        const double* a = corner_at(mesh, f, s.corner);
        const double* b = corner_at(mesh, f, s.corner + 1);
        const int steps = 1 + (int)(2 * v3_dist(a, b) / width);
        found.clear();
        for (int k = 0; k <= steps; k++) {
            double p[3];
            v3_lerp(a, b, (double)k / steps, p);
            bins.find_near(bin(p), [&](i32 v) {
                const double t = place_on_side(a, b, position(mesh, v), zeb_minf(f.tolerance, tolerance[(size_t)v]));
                if (t > 0 && std::find(f.corners.begin(), f.corners.end(), v) == f.corners.end())
                    found.push_back({t, v});
                return false;
            });
        }
        std::sort(found.begin(), found.end(), [&](const on_side& x, const on_side& y) {
            return x.t != y.t ? x.t < y.t : position_before(position(mesh, x.vertex), position(mesh, y.vertex));
        });
        found.erase(std::unique(found.begin(), found.end(),
                                [](const on_side& x, const on_side& y) { return x.vertex == y.vertex; }),
                    found.end());
        for (const on_side& o : found)
            inserts[(size_t)s.face].push_back({s.corner, o});
        counts.t_junction_sides += !found.empty();
        counts.t_junction_vertices += (int)found.size();
    }
    return insert_on_sides(mesh, inserts);
}

} // namespace

void zeb_split_t_junctions(repair_mesh& mesh, repair_counts& counts)
{
    // A split can leave a side that a vertex of the split lies on.
    for (int pass = 0; pass < 4 && split_pass(mesh, counts); pass++) {
    }
}

namespace {

// The vertices that lie on an edge of a face whose own corners they are,
// per such edge.
bool find_own_sides(const repair_mesh& mesh, key_map& edge_of, std::vector<std::vector<i32>>& on_edge)
{
    for (const repair_face& f : mesh.faces) {
        const size_t n = f.corners.size();
        for (size_t k = 0; k < n; k++) {
            const i32 a = f.corners[k], b = f.corners[(k + 1) % n];
            for (i32 v : f.corners) {
                if (v == a || v == b ||
                    place_on_side(position(mesh, a), position(mesh, b), position(mesh, v), f.tolerance) <= 0)
                    continue;
                const i32 e = edge_of.at(pair_key(a, b), (i32)on_edge.size());
                if (e == (i32)on_edge.size())
                    on_edge.emplace_back();
                if (std::find(on_edge[(size_t)e].begin(), on_edge[(size_t)e].end(), v) == on_edge[(size_t)e].end())
                    on_edge[(size_t)e].push_back(v);
            }
        }
    }
    return !on_edge.empty();
}

// Every face along such an edge takes its vertices, in order along its
// side, so that the faces on both sides still share it.
void split_own_sides(repair_mesh& mesh, const key_map& edge_of, const std::vector<std::vector<i32>>& on_edge,
                     repair_counts& counts)
{
    counts.t_junction_sides += (int)on_edge.size();
    for (const std::vector<i32>& vertices : on_edge)
        counts.t_junction_vertices += (int)vertices.size();
    side_inserts inserts(mesh.faces.size());
    std::vector<on_side> found;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++) {
            const i32 e = edge_of.get(pair_key(f.corners[k], f.corners[(k + 1) % f.corners.size()]));
            if (e == -1)
                continue;
            const double* a = corner_at(mesh, f, k);
            const double* b = corner_at(mesh, f, k + 1);
            found.clear();
            for (i32 v : on_edge[(size_t)e]) {
                double ab[3], av[3];
                v3_sub(b, a, ab);
                v3_sub(position(mesh, v), a, av);
                found.push_back({v3_dot(av, ab) / v3_length2(ab), v});
            }
            std::sort(found.begin(), found.end(), [&](const on_side& x, const on_side& y) {
                return x.t != y.t ? x.t < y.t : position_before(position(mesh, x.vertex), position(mesh, y.vertex));
            });
            for (const on_side& o : found)
                inserts[i].push_back({k, o});
        }
    }
    insert_on_sides(mesh, inserts);
}

} // namespace

bool zeb_split_own_sides(repair_mesh& mesh, repair_counts& counts)
{
    key_map edge_of;
    edge_of.init(4 * mesh.faces.size());
    std::vector<std::vector<i32>> on_edge;
    if (!find_own_sides(mesh, edge_of, on_edge))
        return false;
    // Near a spike's tip, corners lie within the tolerance of sides of their
    // own face without the face touching itself there: a split that leaves
    // the mesh more open than it was, or faces around an edge that no
    // longer pair, is not taken.
    const size_t open_before = open_sides(mesh).size();
    repair_mesh split = mesh;
    repair_counts split_counts = counts;
    split_own_sides(split, edge_of, on_edge, split_counts);
    zeb_drop_degenerate(split, split_counts);
    if (open_sides(split).size() > open_before || (!zeb_touching_pairs(split) && zeb_touching_pairs(mesh)))
        return false;
    mesh = std::move(split);
    counts = split_counts;
    return true;
}
