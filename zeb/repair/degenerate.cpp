// Degenerate corners and faces: a corner repeated right after itself goes,
// and so does a face without area. Where such a face has a side no longer
// than the tolerance, that side collapses to its first end in position,
// which every face around it follows; a face without area and without such a
// side hands its corners on to the neighbour along its longest side, as
// flipping that side would.
#include <algorithm>
#include <vector>

#include "core/key_map.h"
#include "repair/repair.h"
#include "repair/union_find.h"

namespace {

bool degenerate(const repair_mesh& mesh, const repair_face& f)
{
    if (f.corners.size() < 3)
        return true;
    double normal[3];
    zeb_face_newell_sum(mesh, f, normal);
    double longest = 0.0;
    for (size_t k = 0; k < f.corners.size(); k++)
        longest = zeb_maxf(longest, v3_dist(corner_at(mesh, f, k), corner_at(mesh, f, k + 1)));
    // Twice the area over the longest side: the face's height.
    return v3_length(normal) <= f.tolerance * longest;
}

// The longest side of a face; of sides of one length, the one whose first
// end comes first in position.
size_t longest_side(const repair_mesh& mesh, const repair_face& f)
{
    size_t longest = 0;
    double best = -1.0;
    for (size_t k = 0; k < f.corners.size(); k++) {
        const double d = v3_dist(corner_at(mesh, f, k), corner_at(mesh, f, k + 1));
        if (d > best || (d == best && position_before(corner_at(mesh, f, k), corner_at(mesh, f, longest)))) {
            best = d;
            longest = k;
        }
    }
    return longest;
}

// A dropped face whose corners lie along its longest side leaves that side's
// neighbour without the corners between; they go into the neighbour's edge
// so that the faces around still close.
void hand_on_corners(repair_mesh& mesh, size_t dropped, const key_map& owner, const std::vector<char>& gone)
{
    const repair_face& f = mesh.faces[dropped];
    const size_t n = f.corners.size();
    if (n < 3)
        return;
    const size_t longest = longest_side(mesh, f);
    const i32 x = f.corners[longest], y = f.corners[(longest + 1) % n];
    const i32 across = owner.get(directed_key(y, x));
    if (across == -1 || gone[(size_t)across])
        return;
    repair_face& g = mesh.faces[(size_t)across];
    for (size_t k = 0; k < g.corners.size(); k++) {
        if (g.corners[k] != y || g.corners[(k + 1) % g.corners.size()] != x)
            continue;
        for (size_t j = 2; j < n; j++) {
            const size_t at = k + j - 1;
            g.corners.insert(g.corners.begin() + (long)at, f.corners[(longest + j) % n]);
            g.uvs.insert(g.uvs.begin() + (long)at, f.uvs[(longest + j) % n]);
        }
        return;
    }
}

// A corner repeated right after itself goes, and so does a spike, a corner
// whose two neighbours are one vertex, with one of them: the outline went
// there and came straight back, as it does where a weld closed a sliver.
void drop_repeated_corners(repair_mesh& mesh, repair_counts& counts)
{
    for (repair_face& f : mesh.faces) {
        const size_t n = f.corners.size();
        for (bool again = true; again && f.corners.size() > 2;) {
            again = false;
            size_t out = 0;
            const size_t m = f.corners.size();
            for (size_t k = 0; k < m; k++)
                if (f.corners[k] != f.corners[(k + 1) % m]) {
                    f.corners[out] = f.corners[k];
                    f.uvs[out++] = f.uvs[k];
                }
            f.corners.resize(out);
            f.uvs.resize(out);
            for (size_t k = 0; out > 2 && k < out; k++)
                if (f.corners[(k + out - 1) % out] == f.corners[(k + 1) % out]) {
                    const size_t next = (k + 1) % out;
                    f.corners.erase(f.corners.begin() + (long)std::max(k, next));
                    f.uvs.erase(f.uvs.begin() + (long)std::max(k, next));
                    f.corners.erase(f.corners.begin() + (long)std::min(k, next));
                    f.uvs.erase(f.uvs.begin() + (long)std::min(k, next));
                    again = true;
                    break;
                }
        }
        counts.repeated += (int)(n - f.corners.size());
    }
}

// Collapses the sides of the faces without area that are no longer than the
// tolerance; returns how many vertices went.
int collapse_short_sides(repair_mesh& mesh, const std::vector<char>& gone)
{
    union_find sets(mesh.points.size());
    bool any = false;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        if (!gone[i] || f.corners.size() < 3)
            continue;
        for (size_t k = 0; k < f.corners.size(); k++)
            if (v3_dist(corner_at(mesh, f, k), corner_at(mesh, f, k + 1)) <= f.tolerance) {
                sets.unite(f.corners[k], f.corners[(k + 1) % f.corners.size()]);
                any = true;
            }
    }
    if (!any)
        return 0;
    const std::vector<i32> first = zeb_first_in_place(mesh, sets);
    int collapsed = 0;
    std::vector<char> counted(mesh.points.size(), 0);
    for (repair_face& f : mesh.faces)
        for (i32& c : f.corners) {
            const i32 to = first[(size_t)c];
            if (to != c && !counted[(size_t)c]) {
                counted[(size_t)c] = 1;
                collapsed++;
            }
            c = to;
        }
    return collapsed;
}

// Twice the signed area of the loop of corners from..to (cyclic, to
// included) of face f, along normal.
double loop_area(const repair_mesh& mesh, const repair_face& f, size_t from, size_t to, const double* normal)
{
    const size_t n = f.corners.size(), count = (to + n - from) % n + 1;
    const vec3d sum = newell_sum(count, [&](size_t k) { return v3_load(corner_at(mesh, f, from + k)); });
    return v3_dot(v3_load(normal), sum);
}

// A face whose outline passes a vertex twice is two loops joined there, as
// a weld leaves a face that wrapped around a sliver: each loop becomes a
// face of its own where both turn the face's way. A loop that turns the
// other way is a hole, which no face can hold: such a face stays as it is.
void split_pinched_faces(repair_mesh& mesh, repair_counts& counts)
{
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        bool split = false;
        for (size_t a = 0; a < mesh.faces[i].corners.size() && !split; a++)
            for (size_t b = a + 1; b < mesh.faces[i].corners.size() && !split; b++) {
                repair_face& f = mesh.faces[i];
                if (f.corners[a] != f.corners[b])
                    continue;
                double normal[3];
                zeb_face_newell_sum(mesh, f, normal);
                if (loop_area(mesh, f, a, b - 1, normal) < 0 ||
                    loop_area(mesh, f, b, a + f.corners.size() - 1, normal) < 0)
                    continue;
                repair_face rest{.material_id = f.material_id, .merged = f.merged, .tolerance = f.tolerance};
                rest.corners.assign(f.corners.begin() + (long)a, f.corners.begin() + (long)b);
                rest.uvs.assign(f.uvs.begin() + (long)a, f.uvs.begin() + (long)b);
                f.corners.erase(f.corners.begin() + (long)a, f.corners.begin() + (long)b);
                f.uvs.erase(f.uvs.begin() + (long)a, f.uvs.begin() + (long)b);
                mesh.faces.push_back(std::move(rest));
                counts.pinched++;
                split = true;
            }
        if (split)
            i--;
    }
}

} // namespace

void zeb_drop_degenerate(repair_mesh& mesh, repair_counts& counts)
{
    std::vector<char> gone;
    size_t dropped = 0;
    for (;;) {
        drop_repeated_corners(mesh, counts);
        split_pinched_faces(mesh, counts);
        gone.assign(mesh.faces.size(), 0);
        dropped = 0;
        for (size_t i = 0; i < mesh.faces.size(); i++) {
            gone[i] = degenerate(mesh, mesh.faces[i]);
            dropped += gone[i];
        }
        if (!dropped)
            return;
        const int collapsed = collapse_short_sides(mesh, gone);
        if (!collapsed)
            break;
        counts.collapsed += collapsed;
    }
    key_map owner;
    owner.init(4 * mesh.faces.size());
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++)
            owner.at(directed_key(f.corners[k], f.corners[(k + 1) % f.corners.size()]), (i32)i);
    }
    for (size_t i = 0; i < mesh.faces.size(); i++)
        if (gone[i])
            hand_on_corners(mesh, i, owner, gone);
    std::vector<repair_face> kept;
    kept.reserve(mesh.faces.size() - dropped);
    for (size_t i = 0; i < mesh.faces.size(); i++)
        if (!gone[i])
            kept.push_back(std::move(mesh.faces[i]));
    counts.zero_area += (int)dropped;
    mesh.faces = std::move(kept);
    // Corners handed on can run out along a side and back, where the
    // dropped face lay against two sides of its neighbour; a neighbour that
    // was nothing but such a spike goes too.
    drop_repeated_corners(mesh, counts);
    split_pinched_faces(mesh, counts);
    const size_t before = mesh.faces.size();
    std::erase_if(mesh.faces, [](const repair_face& f) { return f.corners.size() < 3; });
    counts.zero_area += (int)(before - mesh.faces.size());
}
