// Welding: vertices closer than their islands' tolerance become one, found
// through bins as wide as the tolerance. Each set of welded vertices takes
// the position that comes first among them, so that the result depends on
// where the vertices are, not on how they are numbered.
#include <cmath>
#include <map>
#include <vector>

#include "core/bins.h"
#include "repair/repair.h"
#include "repair/union_find.h"

std::vector<i32> zeb_first_in_place(const repair_mesh& mesh, union_find& sets)
{
    std::vector<i32> first(mesh.points.size(), -1);
    for (size_t v = 0; v < mesh.points.size(); v++) {
        i32& f = first[(size_t)sets.find((i32)v)];
        if (f == -1 || position_before(mesh.points[v].data(), mesh.points[(size_t)f].data()))
            f = (i32)v;
    }
    std::vector<i32> to(mesh.points.size());
    for (size_t v = 0; v < mesh.points.size(); v++)
        to[v] = first[(size_t)sets.find((i32)v)];
    return to;
}

void zeb_weld_vertices(repair_mesh& mesh, repair_counts& counts)
{
    const std::vector<double> tolerance = zeb_vertex_tolerances(mesh, true);
    const size_t n = mesh.points.size();
    // Islands of other sizes have other tolerances: a group of bins per
    // power of two, each bin at least as wide as its vertices' tolerance.
    std::map<int, double> widths;
    std::vector<int> group(n, 0);
    for (size_t v = 0; v < n; v++)
        if (tolerance[v] > 0) {
            group[v] = std::ilogb(tolerance[v]) + 1;
            widths.emplace(group[v], std::ldexp(1.0, group[v]));
        }
    auto bin = [&](size_t v, double width) {
        const double* p = mesh.points[v].data();
        return bin_coords<3>{bin_of(p[0], width), bin_of(p[1], width), bin_of(p[2], width)};
    };
    bin_map<3, i32> bins;
    for (size_t v = 0; v < n; v++)
        if (tolerance[v] > 0)
            bins.add(bin(v, widths[group[v]]), (i32)v, (uint64_t)group[v]);
    union_find sets(n);
    for (size_t v = 0; v < n; v++)
        if (tolerance[v] > 0)
            for (const auto& [g, width] : widths)
                bins.find_near(
                    bin(v, width),
                    [&](i32 w) {
                        if (v3_dist(mesh.points[v].data(), mesh.points[(size_t)w].data()) <=
                            zeb_minf(tolerance[v], tolerance[(size_t)w]))
                            sets.unite((i32)v, w);
                        return false;
                    },
                    (uint64_t)g);
    const std::vector<i32> remap = zeb_first_in_place(mesh, sets);
    for (size_t v = 0; v < n; v++)
        counts.welded += tolerance[v] > 0 && remap[v] != (i32)v;
    for (repair_face& f : mesh.faces)
        for (i32& c : f.corners)
            c = remap[(size_t)c];
}
