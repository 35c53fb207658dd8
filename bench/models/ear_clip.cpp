/*
 * Rewrites a mesh so that every polygon in the result is a triangle, keeping its vertices as they
 * are. Larger polygons go through projected, which flattens them to counter-clockwise 2D points,
 * and then clip, which answers with positions in the polygon's corner list rather than mesh
 * vertices. The same positions pick vertex indices and texture coordinates, which keeps the two in
 * step.
 */
#include "ear_clip.h"

#include <cmath>

namespace {

using vec2 = std::array<double, 2>;

// Twice the signed area of the triangle o, a, b: positive for a counter-clockwise turn, zero for
// points in line. (0,0), (1,0), (0,1) gives 1.
double cross(const vec2& o, const vec2& a, const vec2& b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Corner positions of the polygon in the plane of its two least normal
// axes, counter-clockwise.
std::vector<vec2> projected(const test_mesh_desc& d, const std::vector<int>& poly)
{
    // Summing over all edges gives a usable normal for non-convex polygons too, where the turn at
    // a single corner may point the other way.
    double n[3] = {0, 0, 0};
    for (size_t k = 0; k < poly.size(); k++) {
        const auto& p = d.vertices[(size_t)poly[k]];
        const auto& q = d.vertices[(size_t)poly[(k + 1) % poly.size()]];
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
    }
    int axis = 0;
    for (int a = 1; a < 3; a++)
        if (std::fabs(n[a]) > std::fabs(n[axis]))
            axis = a;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // A negative component means the outline runs clockwise in (u, v); negating v mirrors it, as
    // clip accepts only positive turns.
    const bool flip = n[axis] < 0;
    std::vector<vec2> out;
    for (int i : poly) {
        const auto& p = d.vertices[(size_t)i];
        out.push_back({p[(size_t)u], flip ? -p[(size_t)v] : p[(size_t)v]});
    }
    return out;
}

// Corner indices (into the polygon) of its triangles.
std::vector<std::array<int, 3>> clip(const std::vector<vec2>& pts)
{
    std::vector<int> left;
    for (int i = 0; i < (int)pts.size(); i++)
        left.push_back(i);
    std::vector<std::array<int, 3>> out;
    while (left.size() > 3) {
        const size_t n = left.size();
        bool cut = false;
        for (size_t k = 0; k < n && !cut; k++) {
            const int a = left[(k + n - 1) % n], b = left[k], c = left[(k + 1) % n];
            if (cross(pts[(size_t)a], pts[(size_t)b], pts[(size_t)c]) <= 0)
                continue;
            bool empty = true;
            // Zero counts as inside, so a corner lying on the triangle's edge blocks the cut as
            // well.
            for (int o : left)
                if (o != a && o != b && o != c && cross(pts[(size_t)a], pts[(size_t)b], pts[(size_t)o]) >= 0 &&
                    cross(pts[(size_t)b], pts[(size_t)c], pts[(size_t)o]) >= 0 &&
                    cross(pts[(size_t)c], pts[(size_t)a], pts[(size_t)o]) >= 0)
                    empty = false;
            if (!empty)
                continue;
            out.push_back({a, b, c});
            // The erase makes n stale, so cut must end the scan here. Each cut removes one corner:
            // five corners give two cuts plus the final three, n - 2 triangles.
            left.erase(left.begin() + (long)k);
            cut = true;
        }
        // No ear: corners in a line or a self-touching outline; a fan covers
        // what is left.
        if (!cut) {
            for (size_t k = 1; k + 1 < left.size(); k++)
                out.push_back({left[0], left[k], left[k + 1]});
            return out;
        }
    }
    out.push_back({left[0], left[1], left[2]});
    return out;
}

} // namespace

test_mesh_desc ear_clipped(const test_mesh_desc& d)
{
    test_mesh_desc t = d;
    t.polys.clear();
    t.uvs.clear();
    t.material_ids.clear();
    for (size_t p = 0; p < d.polys.size(); p++) {
        const std::vector<int>& poly = d.polys[p];
        std::vector<std::array<int, 3>> tris;
        // Polygons of fewer than three corners get this entry too, but the loop below breaks
        // before indexing with it, which drops them.
        if (poly.size() <= 3)
            tris.push_back({0, 1, 2});
        else
            tris = clip(projected(d, poly));
        for (const auto& tri : tris) {
            if (poly.size() < 3)
                break;
            t.polys.push_back({poly[(size_t)tri[0]], poly[(size_t)tri[1]], poly[(size_t)tri[2]]});
            if (!d.uvs.empty())
                t.uvs.push_back({d.uvs[p][(size_t)tri[0]], d.uvs[p][(size_t)tri[1]], d.uvs[p][(size_t)tri[2]]});
            if (!d.material_ids.empty())
                t.material_ids.push_back(d.material_ids[p]);
        }
    }
    return t;
}
