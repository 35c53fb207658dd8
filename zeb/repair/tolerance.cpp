// The repair's tolerances, each a fixed fraction of its island's size: a
// vertex's and a face's island are the vertices and faces that the faces'
// corners join.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "repair/repair.h"
#include "repair/union_find.h"

namespace {

// Equal positions by their bits; -0 and 0 are told apart, which only leaves
// such vertices to the weld.
struct position_key {
    double p[3];
    bool operator==(const position_key& o) const { return std::memcmp(p, o.p, sizeof p) == 0; }
};
struct position_hash {
    size_t operator()(const position_key& k) const
    {
        uint64_t h = 0;
        for (double c : k.p) {
            uint64_t bits;
            // Hashing the bits rather than the value keeps the hash in step with operator==, which
            // compares bytes.
            std::memcpy(&bits, &c, sizeof bits);
            h = (h ^ bits) * 0x9e3779b97f4a7c15ull;
        }
        // A product's low bits depend only on the low bits of its factors, and those are zero in
        // doubles such as 1.0 or 2.0, so the high bits are folded down.
        return (size_t)(h ^ (h >> 29));
    }
};

} // namespace

// Gives each vertex a fraction of its island's box diagonal, and 0 to a vertex no face uses. With
// join_equal, islands that have a vertex at the same position count as one.
std::vector<double> zeb_vertex_tolerances(const repair_mesh& mesh, bool join_equal)
{
    const size_t n = mesh.points.size();
    union_find islands(n);
    std::vector<char> used(n, 0);
    for (const repair_face& f : mesh.faces)
        for (size_t k = 0; k < f.corners.size(); k++) {
            used[(size_t)f.corners[k]] = 1;
            islands.unite(f.corners[k], f.corners[(k + 1) % f.corners.size()]);
        }
    if (join_equal) {
        std::unordered_map<position_key, i32, position_hash> first;
        first.reserve(n);
        for (size_t v = 0; v < n; v++)
            if (used[v]) {
                const position_key key{{mesh.points[v][0], mesh.points[v][1], mesh.points[v][2]}};
                // emplace keeps an entry that is already there, so each later vertex at a position
                // is united with the first one found.
                islands.unite(first.emplace(key, (i32)v).first->second, (i32)v);
            }
    }
    // Six doubles per vertex, minimum then maximum; only the slots of island roots get filled.
    std::vector<double> box(6 * n);
    for (size_t v = 0; v < n; v++)
        for (int a = 0; a < 3; a++) {
            // Starts inside out, so the first point sets both bounds.
            box[6 * v + (size_t)a] = HUGE_VAL;
            box[6 * v + 3 + (size_t)a] = -HUGE_VAL;
        }
    for (size_t v = 0; v < n; v++)
        if (used[v]) {
            double* b = &box[6 * (size_t)islands.find((i32)v)];
            v3_minv(b, mesh.points[v].data(), b);
            v3_maxv(b + 3, mesh.points[v].data(), b + 3);
        }
    std::vector<double> tolerance(n, 0.0);
    for (size_t v = 0; v < n; v++)
        if (used[v]) {
            const double* b = &box[6 * (size_t)islands.find((i32)v)];
            // An island measuring 3 by 4 by 12 has a diagonal of 13, so its vertices get 13 times
            // the fraction.
            tolerance[v] = k_repair_relative_tolerance * v3_dist(b, b + 3);
        }
    return tolerance;
}

void zeb_set_face_tolerances(repair_mesh& mesh)
{
    const std::vector<double> tolerance = zeb_vertex_tolerances(mesh, false);
    // A face's corners all share one island, so the first speaks for them all.
    for (repair_face& f : mesh.faces)
        f.tolerance = f.corners.empty() ? 0.0 : tolerance[(size_t)f.corners[0]];
}
