// Topology and orientation: every edge of the faces must join exactly two,
// running opposite ways. Open islands are thickened when asked, else
// refused; an island that encloses negative volume and lies in no other is
// given walls around it when asked, else turned outside out.
#include <algorithm>
#include <array>
#include <cmath>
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

    // Of the edges whose uses pass the test, the count, and in which the
    // one whose midpoint comes first in position, with that midpoint at.
    template <class Test> int first_where(const repair_mesh& mesh, Test test, size_t* which, double* at) const
    {
        int count = 0;
        for (size_t e = 0; e < uses.size(); e++)
            if (test(uses[e])) {
                double p[3];
                midpoint(mesh, e, p);
                if (!count++ || position_before(p, at)) {
                    v3_copy(p, at);
                    *which = e;
                }
            }
        return count;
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

// Refuses an edge with more than two faces, naming where.
bool refuse_crowded(const repair_mesh& mesh, const face_edges& edges, zeb_soliderr* code)
{
    double at[3] = {0, 0, 0};
    size_t e = 0;
    if (!edges.first_where(
            mesh, [](const edge_use& u) { return u.users() > 2; }, &e, at))
        return true;
    zeb_repair_refuse(code, k_soliderr_non_manifold, at,
                      "the mesh has an edge with %d faces, at (%g, %g, %g); an edge of a solid joins exactly two\n",
                      edges.uses[e].users(), at[0], at[1], at[2]);
    return false;
}

// Refuses open edges, counting them and naming where one is.
bool refuse_open(const repair_mesh& mesh, const face_edges& edges, zeb_soliderr* code)
{
    double at[3] = {0, 0, 0};
    size_t e = 0;
    const int open = edges.first_where(
        mesh, [](const edge_use& u) { return u.users() == 1; }, &e, at);
    if (!open)
        return true;
    zeb_repair_refuse(code, k_soliderr_non_manifold, at,
                      "the mesh is open: %d edges have a face on one side only, one at (%g, %g, %g)\n", open, at[0],
                      at[1], at[2]);
    return false;
}

// Each face's links (neighbour, 1 when it must be flipped) in edge order,
// face by face in one array; an open edge links nothing.
struct face_links {
    std::vector<i32> start; // per face, and one past the last face
    std::vector<std::pair<i32, i32>> links;

    face_links(size_t face_count, const std::vector<edge_use>& edges) : start(face_count + 1, 0)
    {
        for (const edge_use& e : edges)
            if (e.users() == 2) {
                start[(size_t)e.face[0] + 1]++;
                start[(size_t)e.face[1] + 1]++;
            }
        std::partial_sum(start.begin(), start.end(), start.begin());
        links.resize((size_t)start[face_count]);
        std::vector<i32> fill(start.begin(), start.end() - 1);
        for (const edge_use& e : edges)
            if (e.users() == 2) {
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

// Of the faces, the one whose centre comes first in position, and that centre.
i32 first_face(const repair_mesh& mesh, const std::vector<i32>& faces, double* centre)
{
    i32 first = -1;
    for (i32 g : faces) {
        double c[3];
        zeb_face_centre(mesh, mesh.faces[(size_t)g], c);
        if (first == -1 || position_before(c, centre)) {
            first = g;
            v3_copy(c, centre);
        }
    }
    return first;
}

// Refuses an island with faces flipped against their neighbours, naming
// the fewer side (on a tie, the side without the face that comes first in
// position) by its face that comes first.
bool refuse_flipped(const repair_mesh& mesh, const std::vector<i32>& order, const std::vector<i32>& parity,
                    zeb_soliderr* code)
{
    std::vector<i32> side[2];
    for (i32 g : order)
        side[parity[(size_t)g]].push_back(g);
    if (side[1].empty())
        return true;
    double at[3];
    const i32 first = first_face(mesh, order, at);
    const int fewer = side[0].size() != side[1].size() ? side[0].size() > side[1].size() : !parity[(size_t)first];
    first_face(mesh, side[fewer], at);
    zeb_repair_refuse(code, k_soliderr_bad_manifold, at,
                      "the mesh has faces flipped against their neighbours: %d of an island's %d faces, one at "
                      "(%g, %g, %g)\n",
                      (int)side[fewer].size(), (int)order.size(), at[0], at[1], at[2]);
    return false;
}

double island_volume(const repair_mesh& mesh, const std::vector<i32>& order)
{
    double volume = 0.0;
    for (i32 g : order)
        volume += face_volume(mesh, mesh.faces[(size_t)g]);
    return volume;
}

// A point on the island that lies on no other island's surface, unless
// they overlap: the centre of its largest convex face, where the island
// may touch another only along edges and at corners.
void probe_point(const repair_mesh& mesh, const std::vector<i32>& faces, double* p)
{
    double best = -1.0;
    zeb_face_centre(mesh, mesh.faces[(size_t)faces[0]], p);
    for (i32 g : faces) {
        const repair_face& f = mesh.faces[(size_t)g];
        double sum[3], normal[3], centre[3];
        zeb_face_newell_sum(mesh, f, sum);
        v3_copy(sum, normal);
        bool convex = true;
        for (size_t k = 0; k < f.corners.size() && convex; k++) {
            double e1[3], e2[3], turn[3];
            v3_sub(corner_at(mesh, f, k + 1), corner_at(mesh, f, k), e1);
            v3_sub(corner_at(mesh, f, k + 2), corner_at(mesh, f, k + 1), e2);
            v3_cross(e1, e2, turn);
            convex = v3_dot(turn, normal) >= 0.0;
        }
        const double area = v3_length(sum);
        zeb_face_centre(mesh, f, centre);
        if (convex && (area > best || (area == best && position_before(centre, p)))) {
            best = area;
            v3_copy(centre, p);
        }
    }
}

// An island as the walk found it.
struct island_faces {
    std::vector<i32> faces;
    bool open;
    double volume;
};

} // namespace

bool zeb_check_topology(repair_mesh& mesh, const zeb_decompose_options* options, repair_counts& counts,
                        zeb_soliderr* code)
{
    const face_edges edges(mesh);
    if (!refuse_crowded(mesh, edges, code) || (options->thicken == 0 && !refuse_open(mesh, edges, code)))
        return false;
    std::vector<char> open_face(mesh.faces.size(), 0);
    for (const edge_use& u : edges.uses)
        if (u.users() == 1)
            open_face[(size_t)u.face[0]] = 1;
    const face_links links(mesh.faces.size(), edges.uses);
    orientation o(mesh.faces.size());
    std::vector<island_faces> islands;
    for (size_t seed = 0; seed < mesh.faces.size(); seed++) {
        if (o.island[seed] != -1)
            continue;
        island_faces island{{}, false, 0.0};
        o.walk(links, seed, island.faces);
        if (!refuse_flipped(mesh, island.faces, o.parity, code))
            return false;
        for (i32 g : island.faces)
            island.open = island.open || open_face[(size_t)g];
        island.volume = island.open ? 0.0 : island_volume(mesh, island.faces);
        islands.push_back(std::move(island));
    }
    // Inside-out islands in no other are rooms, or solids turned the wrong
    // way; one inside another is that one's cavity and stays as it is.
    std::vector<const island_faces*> rooms;
    for (const island_faces& island : islands) {
        if (island.open || !(island.volume < 0.0) || (options->room_walls == 0 && !options->flip_inside_out))
            continue;
        double probe[3];
        probe_point(mesh, island.faces, probe);
        if (winding_around(mesh, o.island, o.island[(size_t)island.faces[0]], probe) == 0)
            rooms.push_back(&island);
    }
    const size_t input_faces = mesh.faces.size();
    for (const island_faces* room : rooms) {
        std::array<double, 6> box = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (i32 g : room->faces)
            for (i32 v : mesh.faces[(size_t)g].corners) {
                v3_minv(box.data(), position(mesh, v), box.data());
                v3_maxv(box.data() + 3, position(mesh, v), box.data() + 3);
            }
        if (options->room_walls > 0) {
            zeb_wall_room(mesh, room->faces, options->room_walls);
            counts.rooms++;
            counts.room_faces += (int)room->faces.size();
        } else {
            for (i32 g : room->faces)
                flip(mesh.faces[(size_t)g]);
            counts.flipped_islands++;
            counts.flipped_faces += (int)room->faces.size();
            counts.flipped.push_back(box);
        }
    }
    for (const island_faces& island : islands)
        if (island.open) {
            zeb_thicken_island(mesh, island.faces, options->thicken);
            counts.thickened++;
        }
    counts.added_faces += (int)(mesh.faces.size() - input_faces);
    return true;
}
