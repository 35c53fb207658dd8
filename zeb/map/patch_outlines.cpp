// The outlines of a displacement object's 4x4 patches, found from its faces
// alone, for objects whose outlines nobody marked: each connected piece of
// quads (triangles paired back into the quads they were split from) is laid
// out on an integer grid by walking across shared edges, then cut into
// blocks of 4x4 quads from its lowest grid corner.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/export_guard.h"
#include "map/quad_pairs.h"
#include "repair/repair.h"

namespace {

using cell = std::pair<int, int>;
using quad = std::array<i32, 4>;
using vertex_pair = std::pair<i32, i32>;

// Puts the smaller index first, so an edge gets the same key whichever way a face runs along it:
// (7, 3) and (3, 7) both become {3, 7}. Lookups in edge_faces and in the outline rely on this.
vertex_pair ordered(i32 a, i32 b) { return a < b ? vertex_pair{a, b} : vertex_pair{b, a}; }

// Mirrors away through from, which continues a grid line by one cell: from (1, 0) with away (0, 0)
// gives (2, 0).
cell step(const cell& from, const cell& away) { return {2 * from.first - away.first, 2 * from.second - away.second}; }

std::string cell_text(const cell& c) { return "(" + std::to_string(c.first) + " " + std::to_string(c.second) + ")"; }

// The outline is kept as vertex pairs because the layout works on quads, which carry no mesh edge
// numbers; outlines() turns the pairs back into edges.
struct patch_layout {
    std::set<vertex_pair> outline;
    int patches = 0;
    std::string problem; // empty when every face is in a whole patch
};

// The object's faces as quads, triangles paired; a problem text for a face
// that is neither, naming it by its number from 1.
std::string grid_quads(const zeb_static_mesh* mesh, std::vector<quad>& quads)
{
    zeb_face_corners faces;
    std::vector<i32> corners;
    for (i32 p = 0; p < mesh->poly_count; ++p) {
        const zeb_polygon& poly = mesh->polys[p];
        corners.clear();
        for (i32 k = 0; k < poly.loop_total; ++k)
            corners.push_back(mesh->loops[poly.loop_start + k].index);
        // No side is marked, so every side of a triangle may turn out to be a quad's diagonal.
        const std::vector<char> unmarked(corners.size(), 0);
        faces.add(corners.data(), (i32)corners.size(), unmarked.data());
    }
    const std::vector<i32> partner = zeb_pair_triangles(faces, mesh->vertices);
    for (size_t f = 0; f < faces.face_count(); ++f) {
        const i32* c = &faces.corners[(size_t)faces.start[f]];
        // Quads are tested first because they have no partner either and would otherwise be
        // reported as unpaired.
        if (faces.size(f) == 4) {
            // Emits a pair only at its lower-numbered triangle; the higher one matches no branch
            // and is skipped, so each quad is added once.
            quads.push_back({c[0], c[1], c[2], c[3]});
        } else if (partner[f] > (i32)f) {
            // The result holds positions in faces.corners, not vertices, hence the second lookup
            // below.
            const quad from = zeb_paired_quad(faces, (i32)f, partner[f]);
            quads.push_back({faces.corners[(size_t)from[0]], faces.corners[(size_t)from[1]],
                             faces.corners[(size_t)from[2]], faces.corners[(size_t)from[3]]});
        } else if (partner[f] < 0) {
            return "face " + std::to_string(f + 1) + " has " + std::to_string(faces.size(f)) + " corners" +
                   (faces.size(f) == 3 ? " and makes a convex quad with none of its neighbours" : "") +
                   "; a displacement is made of quads only, or of quads each split into two triangles";
        }
    }
    return "";
}

// Gives every vertex of the piece holding face seed its grid position;
// returns a problem text when the quads do not lie on one regular grid.
std::string lay_out(const std::vector<quad>& faces, const std::map<vertex_pair, std::vector<int>>& edge_faces, int seed,
                    std::vector<std::optional<cell>>& at, std::vector<int>& piece)
{
    static const cell k_seed[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Cells are tracked for this piece alone, so separate pieces may use the same coordinates.
    std::map<cell, int> taken;
    // Fails when the vertex already sits at another cell or when the cell belongs to another
    // vertex. Meeting a placed vertex again at its own cell is fine, which is how walks around a
    // vertex close up.
    auto place = [&](int v, const cell& c) {
        if (at[(size_t)v])
            return *at[(size_t)v] == c;
        if (!taken.emplace(c, v).second)
            return false;
        at[(size_t)v] = c;
        return true;
    };
    for (int k = 0; k < 4; ++k)
        place(faces[(size_t)seed][(size_t)k], k_seed[k]);
    std::vector<bool> queued(faces.size(), false);
    std::deque<int> queue{seed};
    queued[(size_t)seed] = true;
    // Breadth-first walk: a quad enters the queue only once all four of its corners have cells, so
    // the optionals read below are filled.
    while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        piece.push_back(f);
        const quad& c = faces[(size_t)f];
        for (int k = 0; k < 4; ++k) {
            const int x = c[(size_t)k], y = c[(size_t)(k + 1) % 4];
            // The list also holds f itself, which is already queued and so is skipped. at() finds
            // every edge because find_patches entered the sides of all quads beforehand.
            for (int g : edge_faces.at(ordered(x, y))) {
                if (queued[(size_t)g])
                    continue;
                const quad& d = faces[(size_t)g];
                // x and y are looked up in g rather than assumed to be in a fixed order, so a
                // neighbour wound the other way is laid out just the same.
                const int i = int(std::find(d.begin(), d.end(), x) - d.begin());
                const int j = int(std::find(d.begin(), d.end(), y) - d.begin());
                // The corner of g beside x that is not y continues the row
                // from f's corner beside x; likewise for y.
                const int p = d[(size_t)(i + 1) % 4] == y ? d[(size_t)(i + 3) % 4] : d[(size_t)(i + 1) % 4];
                const int q = d[(size_t)(j + 1) % 4] == x ? d[(size_t)(j + 3) % 4] : d[(size_t)(j + 1) % 4];
                // From the seed across its side k = 1, x is at (1, 0) and y at (1, 1); the corners
                // behind them are (0, 0) and (0, 1), so p lands on (2, 0) and q on (2, 1).
                if (!place(p, step(*at[(size_t)x], *at[(size_t)c[(size_t)(k + 3) % 4]])) ||
                    !place(q, step(*at[(size_t)y], *at[(size_t)c[(size_t)(k + 2) % 4]])))
                    return "its quads do not lie on one regular grid (a vertex where other than four quads meet "
                           "inside, or a piece that bends back onto itself)";
                // Marked on entry to the queue, not on leaving it, so a quad reached from two
                // sides is listed once in the piece and counted once in its block.
                queued[(size_t)g] = true;
                queue.push_back(g);
            }
        }
    }
    return "";
}

// Cuts each laid-out piece into 4x4 blocks; every block must be whole.
patch_layout find_patches(const std::vector<quad>& faces, int vertex_count)
{
    patch_layout out;
    std::map<vertex_pair, std::vector<int>> edge_faces;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 4; ++k) {
            // Must be complete before the first lay_out call, which crosses from quad to quad
            // through this map.
            std::vector<int>& users = edge_faces[ordered(faces[f][(size_t)k], faces[f][(size_t)(k + 1) % 4])];
            users.push_back((int)f);
            if (users.size() > 2) {
                out.problem = "an edge is shared by more than two quads";
                return out;
            }
        }
    std::vector<std::optional<cell>> at((size_t)vertex_count);
    std::vector<bool> done(faces.size(), false);
    for (size_t seed = 0; seed < faces.size(); ++seed) {
        if (done[seed])
            continue;
        std::vector<int> piece;
        out.problem = lay_out(faces, edge_faces, (int)seed, at, piece);
        if (!out.problem.empty())
            return out;
        // The seed can lie anywhere in its piece, so cells may be negative; everything below is
        // measured from lo.
        cell lo{INT_MAX, INT_MAX}, hi{INT_MIN, INT_MIN};
        for (int f : piece) {
            done[(size_t)f] = true;
            for (int v : faces[(size_t)f]) {
                lo = {std::min(lo.first, at[(size_t)v]->first), std::min(lo.second, at[(size_t)v]->second)};
                hi = {std::max(hi.first, at[(size_t)v]->first), std::max(hi.second, at[(size_t)v]->second)};
            }
        }
        // Corners are measured, not quads, so the difference is already the number of quads:
        // corners 0 to 8 make 8 quads.
        const int w = hi.first - lo.first, h = hi.second - lo.second;
        if (w % 4 || h % 4) {
            out.problem = "its quad grid is " + std::to_string(w) + "x" + std::to_string(h) +
                          " quads; both sides must be multiples of 4 (4x4 quads per patch)";
            return out;
        }
        std::map<cell, int> blocks;
        for (int f : piece) {
            // Pairs compare by first, then second, which for a unit square picks the corner lowest
            // on both axes. Corners (4, 3), (5, 3), (5, 4) and (4, 4) give (4, 3), hence block (1,
            // 0).
            cell low{INT_MAX, INT_MAX};
            for (int v : faces[(size_t)f])
                low = std::min(low, cell{at[(size_t)v]->first - lo.first, at[(size_t)v]->second - lo.second});
            ++blocks[{low.first / 4, low.second / 4}];
        }
        // A block without a single quad has no entry and is not an error: an L of three whole
        // blocks in an 8x8 box counts as three patches.
        for (const auto& [block, count] : blocks)
            if (count != 16) {
                out.problem = "the 4x4 block at grid " + cell_text({4 * block.first, 4 * block.second}) + " has " +
                              std::to_string(count) + " quads; every patch needs all 16";
                return out;
            }
        out.patches += (int)blocks.size();
        for (int f : piece)
            for (int k = 0; k < 4; ++k) {
                const int a = faces[(size_t)f][(size_t)k], b = faces[(size_t)f][(size_t)(k + 1) % 4];
                // A side is on the outline when both its ends lie on the same fourth grid line.
                // With lo.first at -2, a side at 2 is 4 from the low side and counts, while one at
                // 1 is 3 away and does not. Borders between neighbouring patches are included as
                // well as the rim.
                const bool on_column =
                    at[(size_t)a]->first == at[(size_t)b]->first && (at[(size_t)a]->first - lo.first) % 4 == 0;
                const bool on_row =
                    at[(size_t)a]->second == at[(size_t)b]->second && (at[(size_t)a]->second - lo.second) % 4 == 0;
                if (on_column || on_row)
                    out.outline.insert(ordered(a, b));
            }
    }
    return out;
}

// A displacement takes its size in texture space from the faces' texture
// coordinates; without any there is nothing to size it by.
bool has_uv_area(const zeb_static_mesh* mesh)
{
    double area = 0;
    for (i32 p = 0; p < mesh->poly_count; ++p) {
        const zeb_static_loop* l = &mesh->loops[mesh->polys[p].loop_start];
        // Sums a fan of triangles from corner 0. Absolute values keep mirrored faces from
        // cancelling others, and the missing factor of one half does not matter to a test against
        // zero.
        for (i32 k = 1; k + 1 < mesh->polys[p].loop_total; ++k)
            area += std::fabs((l[k].uv[0] - l[0].uv[0]) * (l[k + 1].uv[1] - l[0].uv[1]) -
                              (l[k].uv[1] - l[0].uv[1]) * (l[k + 1].uv[0] - l[0].uv[0]));
    }
    return area > 0;
}

// Runs each check only if the earlier ones passed, and writes edge_marks after the last of them,
// so a refused mesh leaves the array as it was.
i32 outlines(const zeb_static_mesh* mesh, i32* edge_marks)
{
    std::vector<quad> quads;
    std::string problem = grid_quads(mesh, quads);
    patch_layout layout;
    if (problem.empty()) {
        layout = find_patches(quads, mesh->vertex_count);
        problem = layout.problem;
    }
    if (problem.empty() && !has_uv_area(mesh))
        problem = "its faces have no texture coordinates, from which a displacement takes its size; give the object "
                  "a UV map";
    if (!problem.empty())
        return failure::fail(-1, "%s", problem.c_str());
    std::fill(edge_marks, edge_marks + mesh->edge_count, 0);
    // Goes over the mesh's own faces because edge numbers are stored on their loops. Diagonals of
    // split quads stay 0, since the outline was built from quad sides only.
    for (i32 p = 0; p < mesh->poly_count; ++p) {
        const zeb_polygon& poly = mesh->polys[p];
        for (i32 k = 0; k < poly.loop_total; ++k) {
            const zeb_static_loop& from = mesh->loops[poly.loop_start + k];
            const zeb_static_loop& to = mesh->loops[poly.loop_start + (k + 1) % poly.loop_total];
            if (layout.outline.count(ordered(from.index, to.index)))
                edge_marks[from.edge_index] = 1;
        }
    }
    return layout.patches;
}

} // namespace

// Returns the number of patches, or -1 with a reason. edge_marks needs one entry per mesh edge and
// may be null only when there are no edges.
i32 zeb_patch_outlines(const zeb_static_mesh* mesh, i32* edge_marks)
{
    failure::clear();
    char reason[256];
    if (!zeb_check_input(mesh, reason, sizeof reason))
        return failure::fail(-1, "%s", reason);
    if (!edge_marks && mesh->edge_count)
        return failure::fail(-1, "zeb_patch_outlines: no edge_marks array was given");
    if (!mesh->poly_count)
        return failure::fail(-1, "the object has no faces; a displacement is a grid of 4x4 quads per patch");
    return zeb_guard(-1, "finding the patch outlines", [&] { return outlines(mesh, edge_marks); });
}
