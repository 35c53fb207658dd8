// Welding: vertices closer than the repair's tolerance become one, found
// through a sorted list of cells of the tolerance's size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "repair/repair.h"
#include "repair/union_find.h"

void zeb_weld_vertices(repair_mesh& mesh, const std::vector<char>& used, repair_counts& counts)
{
    const double cell = mesh.tolerance;
    std::vector<std::tuple<int64_t, int64_t, int64_t, i32>> cells;
    for (size_t v = 0; v < used.size(); v++)
        if (used[v]) {
            const double* p = mesh.vertices[v];
            cells.emplace_back((int64_t)std::floor(p[0] / cell), (int64_t)std::floor(p[1] / cell),
                               (int64_t)std::floor(p[2] / cell), (i32)v);
        }
    std::sort(cells.begin(), cells.end());
    union_find sets(used.size());
    // Each pair of neighbouring cells is visited once, from the one that
    // sorts first: the rest of its own cell and the cell above it in z, then
    // the nine cells of the next y row and the next x slice that follow.
    constexpr int64_t k_after[5][2] = {{0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (auto at = cells.begin(); at != cells.end(); ++at) {
        const auto& [x, y, z, v] = *at;
        for (const auto& [dx, dy] : k_after) {
            auto it = dx == 0 && dy == 0 ? at + 1
                                         : std::lower_bound(cells.begin(), cells.end(),
                                                            std::make_tuple(x + dx, y + dy, z - 1, i32(0)));
            for (; it != cells.end() && std::get<0>(*it) == x + dx && std::get<1>(*it) == y + dy &&
                   std::get<2>(*it) <= z + 1;
                 ++it) {
                const i32 w = std::get<3>(*it);
                if (v3_dist(mesh.vertices[v], mesh.vertices[w]) <= mesh.tolerance)
                    sets.unite(v, w);
            }
        }
    }
    std::vector<i32> remap(used.size());
    for (size_t v = 0; v < used.size(); v++) {
        remap[v] = sets.find((i32)v);
        counts.welded += used[v] && remap[v] != (i32)v;
    }
    for (repair_face& f : mesh.faces)
        for (i32& c : f.corners)
            c = remap[c];
}
