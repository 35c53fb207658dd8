// Coplanar face merge: adjacent faces on one plane with one material and one
// texture mapping grow into a region that stays a disk (no holes, no pinched
// corners), and each region becomes one face along its outline, so that
// triangulated and loop-cut surfaces cut like the faces they show.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <cstdint>
#include <vector>

#include "core/key_map.h"
#include "repair/repair.h"

namespace {

// Mapping from position to uv of a planar face: uv = uv0 + s du1 + t du2 for
// the point p0 + s e1 + t e2.
struct uv_map {
    double p0[3], e1[3], e2[3];
    double inv[2][2]; // inverse Gram matrix of e1, e2
    double uv0[2], du1[2], du2[2];
};

struct face_plane {
    double normal[3];
    double w;
    int planar; // every corner on the plane, and a uv map could be set up
    uv_map map;
};

constexpr double k_uv_tolerance = 1e-4;

// The map spans corner 0, the corner farthest from it and the corner farthest
// off the line between those two; 0 for a face without such three corners.
int make_uv_map(const repair_mesh& mesh, const repair_face& face, uv_map* map)
{
    const int n = (int)face.corners.size();
    const double* p0 = position(mesh, face.corners[0]);
    int i = 0, j = 0;
    double best = 0.0;
    for (int k = 1; k < n; k++) {
        const double d = v3_dist2(p0, position(mesh, face.corners[k]));
        if (d > best) {
            best = d;
            i = k;
        }
    }
    v3_sub(position(mesh, face.corners[i]), p0, map->e1);
    best = 0.0;
    for (int k = 1; k < n; k++) {
        double d[3], c[3];
        v3_sub(position(mesh, face.corners[k]), p0, d);
        v3_cross(map->e1, d, c);
        if (v3_length2(c) > best) {
            best = v3_length2(c);
            j = k;
        }
    }
    if (i == 0 || j == 0)
        return 0;
    v3_sub(position(mesh, face.corners[j]), p0, map->e2);
    const double a = v3_dot(map->e1, map->e1), b = v3_dot(map->e1, map->e2), c = v3_dot(map->e2, map->e2);
    const double det = a * c - b * b;
    if (!(det > 0.0))
        return 0;
    v3_copy(p0, map->p0);
    map->inv[0][0] = c / det;
    map->inv[0][1] = -b / det;
    map->inv[1][0] = -b / det;
    map->inv[1][1] = a / det;
    v2_copy(face.uvs[0].data(), map->uv0);
    v2_sub(face.uvs[i].data(), map->uv0, map->du1);
    v2_sub(face.uvs[j].data(), map->uv0, map->du2);
    return 1;
}

void map_uv(const uv_map& map, const double* p, double* uv)
{
    double d[3];
    v3_sub(p, map.p0, d);
    const double r1 = v3_dot(d, map.e1), r2 = v3_dot(d, map.e2);
    const double s = map.inv[0][0] * r1 + map.inv[0][1] * r2;
    const double t = map.inv[1][0] * r1 + map.inv[1][1] * r2;
    uv[0] = map.uv0[0] + s * map.du1[0] + t * map.du2[0];
    uv[1] = map.uv0[1] + s * map.du1[1] + t * map.du2[1];
}

face_plane plane_of(const repair_mesh& mesh, const repair_face& face)
{
    face_plane plane{};
    zeb_face_normal(mesh, face, plane.normal);
    double centre[3];
    zeb_face_centre(mesh, face, centre);
    plane.w = v3_dot(plane.normal, centre);
    if (v3_length2(plane.normal) == 0.0)
        return plane;
    for (i32 v : face.corners)
        if (std::fabs(v3_dot(plane.normal, position(mesh, v)) - plane.w) > face.tolerance)
            return plane;
    plane.planar = make_uv_map(mesh, face, &plane.map);
    return plane;
}

// Whether face g lies on seed's plane, facing its way, with seed's material
// and seed's mapping at every corner.
bool compatible(const repair_mesh& mesh, const repair_face& seed, const face_plane& sp, const repair_face& g,
                const face_plane& gp)
{
    if (!gp.planar || g.material_id != seed.material_id || v3_dot(sp.normal, gp.normal) < 0.99)
        return false;
    for (size_t k = 0; k < g.corners.size(); k++) {
        const double* p = position(mesh, g.corners[k]);
        if (std::fabs(v3_dot(sp.normal, p) - sp.w) > seed.tolerance)
            return false;
        double uv[2];
        map_uv(sp.map, p, uv);
        if (std::fabs(uv[0] - g.uvs[k][0]) > k_uv_tolerance || std::fabs(uv[1] - g.uvs[k][1]) > k_uv_tolerance)
            return false;
    }
    return true;
}

struct merge_state {
    const repair_mesh& mesh;
    std::vector<i32> first_side;                 // per face: where its sides start in across
    std::vector<i32> across{};                   // per face side: the face on its other side, -1 for none
    std::vector<i32> region;                     // per face: seed of its region, -1 while free
    std::vector<i32> vertex_stamp{};             // per vertex: last region that used it
    std::vector<char> shared{};                  // keeps_disk's scratch: per side, whether the region is across
    std::vector<std::array<double, 3>> centre{}; // per face: the mean of its corners

    // The order regions are seeded and grown in: by place, so that the
    // faces' numbering changes nothing.
    bool before(i32 a, i32 b) const
    {
        const double *p = centre[(size_t)a].data(), *q = centre[(size_t)b].data();
        return position_before(p, q) || (!position_before(q, p) && a < b);
    }
};

i32 face_across(const merge_state& st, i32 face, size_t k) { return st.across[(size_t)st.first_side[face] + k]; }

// A disk stays a disk when the face meets it along one run of edges and
// touches it nowhere else.
bool keeps_disk(merge_state& st, i32 face, i32 r, size_t* shared_sides)
{
    const repair_face& f = st.mesh.faces[face];
    const size_t n = f.corners.size();
    std::vector<char>& shared = st.shared;
    shared.resize(n);
    size_t count = 0;
    for (size_t k = 0; k < n; k++) {
        const i32 q = face_across(st, face, k);
        shared[k] = q != -1 && st.region[q] == r;
        count += shared[k];
    }
    if (count == 0 || count == n)
        return false;
    *shared_sides = count;
    int runs = 0;
    for (size_t k = 0; k < n; k++) {
        const bool prev = shared[(k + n - 1) % n];
        runs += shared[k] && !prev;
        if (!shared[k] && !prev && st.vertex_stamp[f.corners[k]] == r)
            return false;
    }
    return runs == 1;
}

// The queue is a heap whose top is the face that comes first in place.
void join(merge_state& st, const repair_face& f, i32 face, i32 r, std::vector<i32>& queue)
{
    st.region[face] = r;
    for (size_t k = 0; k < f.corners.size(); k++) {
        st.vertex_stamp[f.corners[k]] = r;
        const i32 q = face_across(st, face, k);
        if (q != -1 && st.region[q] == -1) {
            queue.push_back(q);
            std::push_heap(queue.begin(), queue.end(), [&](i32 a, i32 b) { return st.before(b, a); });
        }
    }
}

// The region's outline as one face; false when its border edges do not form
// a single loop.
bool outline(const merge_state& st, const std::vector<i32>& members, i32 r, repair_face* out)
{
    std::vector<std::pair<i32, i32>> leaving; // (face, corner) per border edge
    key_map next;                             // vertex -> the border edge in leaving that starts there
    next.init(64);
    for (i32 face : members) {
        const repair_face& f = st.mesh.faces[face];
        for (size_t k = 0; k < f.corners.size(); k++) {
            const i32 q = face_across(st, face, k);
            if (q != -1 && st.region[q] == r)
                continue;
            i32& slot = next.at((uint64_t)(u32)f.corners[k], -1);
            if (slot != -1)
                return false;
            slot = (i32)leaving.size();
            leaving.push_back({face, (i32)k});
        }
    }
    if (leaving.empty())
        return false;
    out->corners.clear();
    out->uvs.clear();
    i32 at = 0;
    do {
        const repair_face& f = st.mesh.faces[leaving[at].first];
        const size_t k = (size_t)leaving[at].second;
        out->corners.push_back(f.corners[k]);
        out->uvs.push_back(f.uvs[k]);
        at = next.get((uint64_t)(u32)f.corners[(k + 1) % f.corners.size()]);
        if (at == -1 || out->corners.size() > leaving.size())
            return false;
    } while (at != 0);
    return out->corners.size() == leaving.size();
}

// Sides of a merged outline at most: a face of 16 x 16 quads becomes one;
// larger walls become several, which the merge of solids joins again.
constexpr size_t k_max_border = 64;

// Every face's sides linked to the faces across them.
merge_state link_sides(const repair_mesh& mesh)
{
    const i32 face_count = (i32)mesh.faces.size();
    merge_state st{.mesh = mesh,
                   .first_side = std::vector<i32>((size_t)face_count + 1, 0),
                   .region = std::vector<i32>(face_count, -1)};
    key_map owner; // directed side -> face
    owner.init(4 * (size_t)face_count);
    i32 vertex_end = 0;
    for (i32 i = 0; i < face_count; i++) {
        const repair_face& f = mesh.faces[i];
        st.first_side[(size_t)i + 1] = st.first_side[(size_t)i] + (i32)f.corners.size();
        for (size_t k = 0; k < f.corners.size(); k++) {
            owner.at(directed_key(f.corners[k], f.corners[(k + 1) % f.corners.size()]), i);
            vertex_end = zeb_max(vertex_end, f.corners[k] + 1);
        }
    }
    st.across.resize((size_t)st.first_side[(size_t)face_count]);
    for (i32 i = 0; i < face_count; i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++)
            st.across[(size_t)st.first_side[(size_t)i] + k] =
                owner.get(directed_key(f.corners[(k + 1) % f.corners.size()], f.corners[k]));
    }
    st.vertex_stamp.assign(vertex_end, -1);
    st.centre.resize((size_t)face_count);
    for (i32 i = 0; i < face_count; i++)
        zeb_face_centre(mesh, mesh.faces[(size_t)i], st.centre[(size_t)i].data());
    return st;
}

// Grows seed's region across the faces that lie on its plane with its look
// while it stays a disk; members gets the faces in the order they joined.
void grow_region(merge_state& st, const std::vector<face_plane>& planes, i32 seed, std::vector<i32>& queue,
                 std::vector<i32>& members)
{
    const repair_mesh& mesh = st.mesh;
    queue.clear();
    members.assign(1, seed);
    join(st, mesh.faces[seed], seed, seed, queue);
    size_t border = mesh.faces[seed].corners.size();
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), [&](i32 a, i32 b) { return st.before(b, a); });
        const i32 g = queue.back();
        queue.pop_back();
        size_t shared = 0;
        if (st.region[g] != -1 || !compatible(mesh, mesh.faces[seed], planes[seed], mesh.faces[g], planes[g]) ||
            !keeps_disk(st, g, seed, &shared))
            continue;
        // The convex split of the union costs the cube of its outline:
        // a region stops growing at k_max_border sides.
        const size_t grown = border + mesh.faces[g].corners.size() - 2 * shared;
        if (grown > k_max_border)
            continue;
        border = grown;
        join(st, mesh.faces[g], g, seed, queue);
        members.push_back(g);
    }
}

} // namespace

int zeb_merge_coplanar_faces(repair_mesh& mesh, int* merged_into)
{
    const i32 face_count = (i32)mesh.faces.size();
    merge_state st = link_sides(mesh);
    std::vector<face_plane> planes(face_count);
    for (i32 i = 0; i < face_count; i++)
        planes[i] = plane_of(mesh, mesh.faces[i]);

    int merged = 0;
    *merged_into = 0;
    std::vector<repair_face> joined;
    std::vector<char> removed(face_count, 0);
    std::vector<i32> queue, members, seeds((size_t)face_count);
    std::iota(seeds.begin(), seeds.end(), 0);
    std::sort(seeds.begin(), seeds.end(), [&](i32 a, i32 b) { return st.before(a, b); });
    for (i32 seed : seeds) {
        if (st.region[seed] != -1 || !planes[seed].planar)
            continue;
        grow_region(st, planes, seed, queue, members);
        repair_face face{
            .material_id = mesh.faces[seed].material_id, .merged = 1, .tolerance = mesh.faces[seed].tolerance};
        if (members.size() < 2 || !outline(st, members, seed, &face))
            continue;
        for (i32 g : members)
            removed[g] = 1;
        merged += (int)members.size();
        joined.push_back(std::move(face));
    }
    if (!merged)
        return 0;
    std::vector<repair_face> kept;
    kept.reserve(face_count - merged + joined.size());
    for (i32 i = 0; i < face_count; i++)
        if (!removed[i])
            kept.push_back(std::move(mesh.faces[i]));
    for (repair_face& f : joined)
        kept.push_back(std::move(f));
    mesh.faces = std::move(kept);
    *merged_into = (int)joined.size();
    return merged;
}
