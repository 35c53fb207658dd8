// Pairs the triangles of a triangulated grid back into its quads: every two
// triangles that could have been one quad are candidates, and the quads
// closest to flat rectangles are taken first, each triangle once.
#include "map/quad_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>

namespace {

// A paired quad turns at each corner by more than this sine, so two
// triangles that make one larger triangle, or a dart, stay apart.
constexpr double k_min_turn = 0.01;
// cos 45 degrees: the two triangles of a quad are that close to one plane.
constexpr double k_min_fold_cos = 0.70710678118654752;

uint64_t side_key(i32 a, i32 b) { return (uint64_t)(u32)a << 32 | (u32)b; }

vec3d unit(vec3d a)
{
    const double length = v3_length(a);
    return length > 0 ? a * (1 / length) : vec3d{0, 0, 0};
}

struct candidate {
    double score; // the corners' cosines and the fold: 0 for a flat rectangle
    vec3d middle; // of the shared side, which breaks ties by position
    i32 t, u;
};

bool before(const candidate& a, const candidate& b)
{
    return std::tie(a.score, a.middle.x, a.middle.y, a.middle.z, a.t) <
           std::tie(b.score, b.middle.x, b.middle.y, b.middle.z, b.t);
}

// The candidate's score; false when the quad is not convex or folded too far.
bool quad_score(const std::array<vec3d, 4>& q, vec3d n1, vec3d n2, double& score)
{
    const double fold = v3_dot(n1, n2);
    if (!(fold >= k_min_fold_cos))
        return false;
    const vec3d n = unit(n1 + n2);
    score = 1 - fold;
    for (int k = 0; k < 4; ++k) {
        const vec3d in = q[(size_t)k] - q[(size_t)(k + 3) % 4], out = q[(size_t)(k + 1) % 4] - q[(size_t)k];
        const double li = v3_length(in), lo = v3_length(out);
        if (!(v3_dot(v3_cross(in, out), n) > k_min_turn * li * lo))
            return false;
        score += std::fabs(v3_dot(in, out)) / (li * lo);
    }
    return true;
}

} // namespace

void zeb_face_corners::add(const i32* vertices, i32 count, const char* marks)
{
    corners.insert(corners.end(), vertices, vertices + count);
    marked.insert(marked.end(), marks, marks + count);
    start.push_back((i32)corners.size());
}

std::array<i32, 4> zeb_paired_quad(const zeb_face_corners& faces, i32 t, i32 u)
{
    const i32* a = &faces.corners[(size_t)faces.start[(size_t)t]];
    const i32* b = &faces.corners[(size_t)faces.start[(size_t)u]];
    for (i32 k = 0; k < 3; ++k)
        for (i32 m = 0; m < 3; ++m)
            if (a[k] == b[(m + 1) % 3] && a[(k + 1) % 3] == b[m]) {
                const i32 ts = faces.start[(size_t)t], us = faces.start[(size_t)u];
                std::array<i32, 4> quad = {us + (m + 1) % 3, us + (m + 2) % 3, ts + (k + 1) % 3, ts + (k + 2) % 3};
                // t's corners k, k + 1 and k + 2 are the quad's corners 0, 2 and 3; t's first leads.
                std::rotate(quad.begin(), quad.begin() + (k == 0 ? 0 : k == 2 ? 2 : 3), quad.end());
                return quad;
            }
    return {-1, -1, -1, -1};
}

std::vector<i32> zeb_pair_triangles(const zeb_face_corners& faces, const v3f* vertices)
{
    const size_t n = faces.face_count();
    std::vector<i32> partner(n, -1);
    std::unordered_map<uint64_t, i32> uses;
    std::unordered_map<uint64_t, i32> triangle_side; // a -> b of a triangle: its face
    for (size_t f = 0; f < n; ++f) {
        const i32 s = faces.start[f], count = faces.size(f);
        for (i32 k = 0; k < count; ++k) {
            const i32 a = faces.corners[(size_t)(s + k)], b = faces.corners[(size_t)(s + (k + 1) % count)];
            ++uses[side_key(std::min(a, b), std::max(a, b))];
            if (count == 3 && !faces.marked[(size_t)(s + k)])
                triangle_side.emplace(side_key(a, b), (i32)f);
        }
    }
    auto point = [&](i32 corner) { return v3_load(vertices[faces.corners[(size_t)corner]]); };
    std::vector<candidate> candidates;
    for (const auto& [key, t] : triangle_side) {
        const i32 a = (i32)(key >> 32), b = (i32)(u32)key;
        const auto other = triangle_side.find(side_key(b, a));
        if (a == b || other == triangle_side.end() || other->second <= t ||
            uses[side_key(std::min(a, b), std::max(a, b))] != 2)
            continue;
        const i32 u = other->second;
        const std::array<i32, 4> quad = zeb_paired_quad(faces, t, u);
        const std::array<vec3d, 4> q = {point(quad[0]), point(quad[1]), point(quad[2]), point(quad[3])};
        // a, y, b, x: the triangles are a, b, x and b, a, y.
        const vec3d n1 = unit(v3_cross(q[2] - q[0], q[3] - q[0]));
        const vec3d n2 = unit(v3_cross(q[0] - q[2], q[1] - q[2]));
        candidate c{0, (q[0] + q[2]) * 0.5, t, u};
        if (quad_score(q, n1, n2, c.score))
            candidates.push_back(c);
    }
    std::sort(candidates.begin(), candidates.end(), before);
    for (const candidate& c : candidates)
        if (partner[(size_t)c.t] < 0 && partner[(size_t)c.u] < 0) {
            partner[(size_t)c.t] = c.u;
            partner[(size_t)c.u] = c.t;
        }
    return partner;
}
