// Displacement patches from a plain quad mesh: each connected piece is laid
// out on an integer grid by walking across shared edges, then cut into
// blocks of 4x4 quads from its lowest grid corner.
#include "obj_patches.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <optional>

namespace {

using Cell = std::pair<int, int>;

// Gives an undirected edge one key: (7, 3) and (3, 7) both become (3, 7), so two quads that run
// along their shared edge in opposite directions still meet in the same map entry.
std::pair<int, int> ordered(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// Mirrors `away` through `from`, which is one more step in the same direction: from (1, 0) with
// (0, 0) behind it, the result is (2, 0).
Cell step(const Cell& from, const Cell& away) { return {2 * from.first - away.first, 2 * from.second - away.second}; }

std::string cell_text(const Cell& c) { return "(" + std::to_string(c.first) + " " + std::to_string(c.second) + ")"; }

// Gives every vertex of the piece holding face `seed` its grid position;
// returns a problem text when the quads do not lie on one regular grid.
std::string lay_out(const std::vector<std::vector<int>>& faces,
                    const std::map<std::pair<int, int>, std::vector<int>>& edge_faces, int seed,
                    std::vector<std::optional<Cell>>& at, std::vector<int>& piece)
{
    // The first quad fixes the axes for its whole piece. Later quads may land at negative
    // positions, so find_patches measures everything from the lowest corner it finds.
    static const Cell kSeed[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The reverse of `at` for this piece: it catches a second vertex claiming a cell that is
    // already in use.
    std::map<Cell, int> taken;
    // Succeeds when v already sits at exactly this cell, or when both v and the cell are still
    // free. A vertex reached by two routes must therefore get the same position from both.
    auto place = [&](int v, const Cell& c) {
        if (at[v])
            return *at[v] == c;
        auto [it, added] = taken.emplace(c, v);
        if (!added)
            return false;
        at[v] = c;
        return true;
    };
    for (int k = 0; k < 4; ++k)
        place(faces[seed][k], kSeed[k]);
    std::vector<bool> queued(faces.size(), false);
    std::deque<int> queue{seed};
    // Faces are marked when they enter the queue, not when they leave it, so a face reachable from
    // several neighbours appears once in `piece`.
    queued[seed] = true;
    while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        piece.push_back(f);
        const std::vector<int>& c = faces[f];
        for (int k = 0; k < 4; ++k) {
            const int x = c[k], y = c[(k + 1) % 4];
            // The list also holds f itself, which is skipped because it is already queued. The
            // lookup finds an entry for each edge because find_patches has registered them all.
            for (int g : edge_faces.at(ordered(x, y))) {
                if (queued[g])
                    continue;
                const std::vector<int>& d = faces[g];
                // Looking up both ends of the edge in g makes the walk independent of g's winding
                // and of which corner its list starts with.
                const int i = int(std::find(d.begin(), d.end(), x) - d.begin());
                const int j = int(std::find(d.begin(), d.end(), y) - d.begin());
                // The corner of g beside x that is not y continues the row
                // from f's corner beside x; likewise for y.
                const int p = d[(i + 1) % 4] == y ? d[(i + 3) % 4] : d[(i + 1) % 4];
                const int q = d[(j + 1) % 4] == x ? d[(j + 3) % 4] : d[(j + 1) % 4];
                // Corners k+3 and k+2 of f lie opposite the shared edge. Crossing the seed's edge
                // (1, 0)-(1, 1) steps away from (0, 0) and (0, 1), so p goes to (2, 0) and q to
                // (2, 1). All corners of f are placed before it is queued, so the dereferences
                // hold.
                if (!place(p, step(*at[x], *at[c[(k + 3) % 4]])) || !place(q, step(*at[y], *at[c[(k + 2) % 4]])))
                    return "its quads do not lie on one regular grid (a vertex where other than four quads meet "
                           "inside, or a piece that bends back onto itself)";
                queued[g] = true;
                queue.push_back(g);
            }
        }
    }
    return "";
}

} // namespace

// Stops at the first problem. `patches` and `outline` may then already hold results from earlier
// pieces, so a caller has to look at `problem` first.
PatchLayout find_patches(const std::vector<std::vector<int>>& faces, int vertex_count)
{
    PatchLayout out;
    std::map<std::pair<int, int>, std::vector<int>> edge_faces;
    for (size_t f = 0; f < faces.size(); ++f) {
        // Has to come before the edge loop, which reads four corners from each face. The message
        // counts faces from 1.
        if (faces[f].size() != 4) {
            out.problem = "face " + std::to_string(f + 1) + " has " + std::to_string(faces[f].size()) +
                          " corners; a displacement is made of quads only";
            return out;
        }
        for (int k = 0; k < 4; ++k) {
            std::vector<int>& users = edge_faces[ordered(faces[f][k], faces[f][(k + 1) % 4])];
            users.push_back((int)f);
            if (users.size() > 2) {
                out.problem = "an edge is shared by more than two quads";
                return out;
            }
        }
    }
    // Corner indices are used directly as positions here, so they must lie between 0 and
    // vertex_count - 1.
    std::vector<std::optional<Cell>> at(vertex_count);
    std::vector<bool> done(faces.size(), false);
    for (size_t seed = 0; seed < faces.size(); ++seed) {
        if (done[seed])
            continue;
        std::vector<int> piece;
        out.problem = lay_out(faces, edge_faces, (int)seed, at, piece);
        if (!out.problem.empty())
            return out;
        // Starts inside out, so that the first corner visited sets both bounds.
        Cell lo{INT_MAX, INT_MAX}, hi{INT_MIN, INT_MIN};
        for (int f : piece) {
            done[f] = true;
            for (int v : faces[f]) {
                lo = {std::min(lo.first, at[v]->first), std::min(lo.second, at[v]->second)};
                hi = {std::max(hi.first, at[v]->first), std::max(hi.second, at[v]->second)};
            }
        }
        const int w = hi.first - lo.first, h = hi.second - lo.second;
        if (w % 4 || h % 4) {
            out.problem = "its quad grid is " + std::to_string(w) + "x" + std::to_string(h) +
                          " quads; both sides must be multiples of 4 (4x4 quads per patch)";
            return out;
        }
        std::map<Cell, int> blocks;
        for (int f : piece) {
            // Pairs compare by first, then second. On a unit square that picks the corner lowest
            // on both axes, so a quad from (5, 2) to (6, 3) counts towards block (1, 0).
            Cell low{INT_MAX, INT_MAX};
            for (int v : faces[f])
                low = std::min(low, Cell{at[v]->first - lo.first, at[v]->second - lo.second});
            ++blocks[{low.first / 4, low.second / 4}];
        }
        // Blocks without a single quad have no entry, so an L-shaped piece passes as long as the
        // blocks it does touch are full.
        for (const auto& [block, count] : blocks)
            if (count != 16) {
                out.problem = "the 4x4 block at grid " + cell_text({4 * block.first, 4 * block.second}) + " has " +
                              std::to_string(count) + " quads; every patch needs all 16";
                return out;
            }
        out.patches += (int)blocks.size();
        for (int f : piece)
            for (int k = 0; k < 4; ++k) {
                const int a = faces[f][k], b = faces[f][(k + 1) % 4];
                // An edge is on an outline when both ends share a grid line at a multiple of 4:
                // (4, 1)-(4, 2) is, (5, 1)-(5, 2) is not.
                const bool on_column = at[a]->first == at[b]->first && (at[a]->first - lo.first) % 4 == 0;
                const bool on_row = at[a]->second == at[b]->second && (at[a]->second - lo.second) % 4 == 0;
                if (on_column || on_row)
                    out.outline.push_back(ordered(a, b));
            }
    }
    // An edge between two quads is pushed once by each of them; sorting puts the copies side by
    // side for unique to remove.
    std::sort(out.outline.begin(), out.outline.end());
    out.outline.erase(std::unique(out.outline.begin(), out.outline.end()), out.outline.end());
    return out;
}
