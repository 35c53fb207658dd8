// Welding: vertices closer than the repair's tolerance become one, found
// through bins of the tolerance's width.
#include <vector>

#include "core/bins.h"
#include "repair/repair.h"
#include "repair/union_find.h"

void zeb_weld_vertices(repair_mesh& mesh, const std::vector<char>& used, repair_counts& counts)
{
    const double width = mesh.tolerance;
    auto bin = [&](i32 v) {
        const double* p = position(mesh, v);
        return bin_coords<3>{bin_of(p[0], width), bin_of(p[1], width), bin_of(p[2], width)};
    };
    bin_map<3, i32> bins;
    for (size_t v = 0; v < used.size(); v++)
        if (used[v])
            bins.add(bin(v), (i32)v);
    union_find sets(used.size());
    for (size_t v = 0; v < used.size(); v++)
        if (used[v])
            bins.find_near(bin(v), [&](i32 w) {
                if (w != (i32)v && v3_dist(position(mesh, (i32)v), position(mesh, w)) <= mesh.tolerance)
                    sets.unite((i32)v, w);
                return false;
            });
    std::vector<i32> remap(used.size());
    for (size_t v = 0; v < used.size(); v++) {
        remap[v] = sets.find((i32)v);
        counts.welded += used[v] && remap[v] != (i32)v;
    }
    for (repair_face& f : mesh.faces)
        for (i32& c : f.corners)
            c = remap[c];
}
