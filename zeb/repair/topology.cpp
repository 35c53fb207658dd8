// Topology and orientation: every edge of the faces must join exactly two,
// running opposite ways; an island that encloses negative volume and lies
// in no other is turned outside out.
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "repair/repair.h"
#include "core/edge_uses.h"
#include "core/key_map.h"

namespace {

// The faces' edges, each vertex pair once, with how the faces' sides use it.
struct face_edges {
    std::vector<std::pair<i32, i32>> ends; // lower vertex first
    std::vector<edge_use> uses;

    explicit face_edges(const repair_mesh& mesh)
    {
        key_map index;
        index.init(2 * mesh.faces.size());
        for (size_t i = 0; i < mesh.faces.size(); i++) {
            const repair_face& f = mesh.faces[i];
            for (size_t k = 0; k < f.corners.size(); k++) {
                const i32 a = f.corners[k], b = f.corners[(k + 1) % f.corners.size()];
                const i32 slot = index.at(pair_key(a, b), (i32)ends.size());
                if (slot == (i32)ends.size()) {
                    ends.push_back({zeb_min(a, b), zeb_max(a, b)});
                    uses.emplace_back();
                }
                uses[(size_t)slot].add((i32)i, a < b);
            }
        }
    }

    void midpoint(const repair_mesh& mesh, size_t e, double* p) const
    {
        v3_lerp(position(mesh, ends[e].first), position(mesh, ends[e].second), 0.5, p);
    }
};

double face_volume(const repair_mesh& mesh, const repair_face& f)
{
    double sum = 0.0;
    const double* p0 = corner_at(mesh, f, 0);
    for (size_t k = 1; k + 1 < f.corners.size(); k++) {
        double c[3];
        v3_cross(corner_at(mesh, f, k), corner_at(mesh, f, k + 1), c);
        sum += v3_dot(p0, c);
    }
    return sum / 6.0;
}

// Winding number of the faces outside island skip around p: how often a
// fixed, oddly tilted ray from p leaves them, less how often it enters.
int winding_around(const repair_mesh& mesh, const std::vector<i32>& island, i32 skip, const double* p)
{
    const double dir[3] = {0.5773452, 0.5773619, 0.5773431};
    int winding = 0;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        if (island[i] == skip)
            continue;
        const repair_face& f = mesh.faces[i];
        const double* a = position(mesh, f.corners[0]);
        for (size_t k = 1; k + 1 < f.corners.size(); k++) {
            const double* b = position(mesh, f.corners[k]);
            const double* c = position(mesh, f.corners[k + 1]);
            double e1[3], e2[3], h[3], s[3], q[3];
            v3_sub(b, a, e1);
            v3_sub(c, a, e2);
            v3_cross(dir, e2, h);
            const double det = v3_dot(e1, h);
            if (det == 0.0)
                continue;
            v3_sub(p, a, s);
            const double u = v3_dot(s, h) / det;
            v3_cross(s, e1, q);
            const double v = v3_dot(dir, q) / det;
            const double t = v3_dot(e2, q) / det;
            if (u < 0.0 || v < 0.0 || u + v > 1.0 || t <= 0.0)
                continue;
            // det is minus the triangle normal along the ray: its sign says
            // whether the ray leaves or enters.
            winding += det > 0.0 ? 1 : -1;
        }
    }
    return winding;
}

void flip(repair_face& f)
{
    std::reverse(f.corners.begin(), f.corners.end());
    std::reverse(f.uvs.begin(), f.uvs.end());
}

// Refuses an edge with more than two faces, then an open edge, naming where.
bool refuse_bad_edges(const repair_mesh& mesh, const face_edges& edges, zeb_soliderr* code)
{
    double at[3] = {0, 0, 0};
    for (size_t e = 0; e < edges.uses.size(); e++)
        if (edges.uses[e].users() > 2) {
            edges.midpoint(mesh, e, at);
            zeb_repair_refuse(
                code, k_soliderr_non_manifold,
                "the mesh has an edge with %d faces, at (%g, %g, %g); an edge of a solid joins exactly two\n",
                edges.uses[e].users(), at[0], at[1], at[2]);
            return false;
        }
    int open = 0;
    size_t first_open = 0;
    for (size_t e = 0; e < edges.uses.size(); e++)
        if (edges.uses[e].users() == 1 && !open++)
            first_open = e;
    if (open) {
        edges.midpoint(mesh, first_open, at);
        zeb_repair_refuse(code, k_soliderr_non_manifold,
                          "the mesh is open: %d edges have a face on one side only, one at (%g, %g, %g)\n", open, at[0],
                          at[1], at[2]);
        return false;
    }
    return true;
}

// Each face's links (neighbour, 1 when it must be flipped) in edge order,
// face by face in one array.
struct face_links {
    std::vector<i32> start; // per face, and one past the last face
    std::vector<std::pair<i32, i32>> links;

    face_links(size_t face_count, const std::vector<edge_use>& edges) : start(face_count + 1, 0)
    {
        for (const edge_use& e : edges) {
            start[(size_t)e.face[0] + 1]++;
            start[(size_t)e.face[1] + 1]++;
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        links.resize((size_t)start[face_count]);
        std::vector<i32> fill(start.begin(), start.end() - 1);
        for (const edge_use& e : edges) {
            const i32 same = !e.once_each_way();
            links[(size_t)fill[(size_t)e.face[0]]++] = {e.face[1], same};
            links[(size_t)fill[(size_t)e.face[1]]++] = {e.face[0], same};
        }
    }
};

// Orientation relative to each island's first face, spread across edges:
// per face its island (the number of that first face) and its parity.
struct orientation {
    std::vector<i32> island, parity;
    explicit orientation(size_t face_count) : island(face_count, -1), parity(face_count, 0) {}

    // The faces of seed's island in the order reached, each given its parity.
    void walk(const face_links& l, size_t seed, std::vector<i32>& order)
    {
        order.assign(1, (i32)seed);
        island[seed] = (i32)seed;
        for (size_t q = 0; q < order.size(); q++)
            for (i32 k = l.start[(size_t)order[q]]; k < l.start[(size_t)order[q] + 1]; k++)
                if (const auto [g, swap] = l.links[(size_t)k]; island[(size_t)g] == -1) {
                    island[(size_t)g] = (i32)seed;
                    parity[(size_t)g] = parity[(size_t)order[q]] ^ swap;
                    order.push_back(g);
                }
    }
};

// Refuses an island with faces flipped against their neighbours. Faces
// against the island's first one are the fewer side, whichever it is.
bool refuse_flipped(const repair_mesh& mesh, const std::vector<i32>& order, const std::vector<i32>& parity,
                    zeb_soliderr* code)
{
    int odd = 0;
    for (i32 g : order)
        odd += parity[(size_t)g];
    if (!odd)
        return true;
    const i32 minority = 2 * odd <= (int)order.size() ? 1 : 0;
    double at[3] = {0, 0, 0};
    for (i32 g : order)
        if (parity[(size_t)g] == minority) {
            zeb_face_centre(mesh, mesh.faces[(size_t)g], at);
            break;
        }
    zeb_repair_refuse(code, k_soliderr_bad_manifold,
                      "the mesh has faces flipped against their neighbours: %d of an island's %d faces, one at "
                      "(%g, %g, %g)\n",
                      minority ? odd : (int)order.size() - odd, (int)order.size(), at[0], at[1], at[2]);
    return false;
}

double island_volume(const repair_mesh& mesh, const std::vector<i32>& order)
{
    double volume = 0.0;
    for (i32 g : order)
        volume += face_volume(mesh, mesh.faces[(size_t)g]);
    return volume;
}

// Flips the inside-out islands. One inside another is that one's cavity
// (a room's inner walls) and stays as it is.
void flip_outside_ones(repair_mesh& mesh, const std::vector<i32>& island,
                       const std::vector<std::vector<i32>>& inside_out, repair_counts& counts)
{
    for (const std::vector<i32>& faces : inside_out) {
        const double* probe = position(mesh, mesh.faces[(size_t)faces[0]].corners[0]);
        if (winding_around(mesh, island, island[(size_t)faces[0]], probe) != 0)
            continue;
        for (i32 g : faces)
            flip(mesh.faces[(size_t)g]);
        counts.flipped_islands++;
        counts.flipped_faces += (int)faces.size();
    }
}

} // namespace

bool zeb_check_topology(repair_mesh& mesh, int flip_inside_out, repair_counts& counts, zeb_soliderr* code)
{
    const face_edges edges(mesh);
    if (!refuse_bad_edges(mesh, edges, code))
        return false;
    const face_links links(mesh.faces.size(), edges.uses);
    orientation o(mesh.faces.size());
    std::vector<i32> order;
    std::vector<std::vector<i32>> inside_out;
    for (size_t seed = 0; seed < mesh.faces.size(); seed++) {
        if (o.island[seed] != -1)
            continue;
        o.walk(links, seed, order);
        if (!refuse_flipped(mesh, order, o.parity, code))
            return false;
        if (island_volume(mesh, order) < 0.0 && flip_inside_out)
            inside_out.push_back(order);
    }
    flip_outside_ones(mesh, o.island, inside_out, counts);
    return true;
}
