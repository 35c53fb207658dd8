// Straight corners: a vertex where only two edges meet and which lies on the
// line between its two neighbours is dropped from every face that has it.
#include <algorithm>
#include <array>
#include <vector>

#include "repair/repair.h"

namespace {

// Per vertex: its neighbours along the faces' sides, and whether more than
// two meet there.
struct vertex_links {
    std::vector<std::array<i32, 2>> next_to;
    std::vector<char> crowded;

    vertex_links(const repair_mesh& mesh, i32 vertex_end)
        : next_to((size_t)vertex_end, {-1, -1}), crowded((size_t)vertex_end, 0)
    {
        for (const repair_face& f : mesh.faces) {
            const size_t n = f.corners.size();
            for (size_t k = 0; k < n; k++) {
                meet(f.corners[k], f.corners[(k + 1) % n]);
                meet(f.corners[(k + 1) % n], f.corners[k]);
            }
        }
    }

    void meet(i32 v, i32 w)
    {
        std::array<i32, 2>& nb = next_to[(size_t)v];
        if (nb[0] == -1 || nb[0] == w)
            nb[0] = w;
        else if (nb[1] == -1 || nb[1] == w)
            nb[1] = w;
        else
            crowded[(size_t)v] = 1;
    }
};

// The straight vertices of one pass, taken in order of position. Neighbouring
// corners wait for the next pass, so each test sees the corners that stay; a
// face left with fewer than three corners keeps them all.
std::vector<char> straight_vertices(const repair_mesh& mesh, i32 vertex_end, const std::vector<double>& tolerance)
{
    const vertex_links links(mesh, vertex_end);
    std::vector<i32> order;
    for (i32 v = 0; v < vertex_end; v++)
        if (!links.crowded[(size_t)v] && links.next_to[(size_t)v][1] != -1)
            order.push_back(v);
    std::sort(order.begin(), order.end(),
              [&](i32 a, i32 b) { return position_before(position(mesh, a), position(mesh, b)); });
    std::vector<char> drop((size_t)vertex_end, 0);
    for (i32 v : order) {
        const std::array<i32, 2>& nb = links.next_to[(size_t)v];
        if (drop[(size_t)nb[0]] || drop[(size_t)nb[1]])
            continue;
        drop[(size_t)v] = zeb_corner_on_segment(position(mesh, nb[0]), position(mesh, v), position(mesh, nb[1]),
                                                tolerance[(size_t)v]);
    }
    for (const repair_face& f : mesh.faces) {
        size_t left = 0;
        for (i32 v : f.corners)
            left += !drop[(size_t)v];
        if (left < 3)
            for (i32 v : f.corners)
                drop[(size_t)v] = 0;
    }
    return drop;
}

void drop_corners(repair_mesh& mesh, const std::vector<char>& drop)
{
    for (repair_face& f : mesh.faces) {
        size_t out = 0;
        for (size_t k = 0; k < f.corners.size(); k++)
            if (!drop[(size_t)f.corners[k]]) {
                f.corners[out] = f.corners[k];
                f.uvs[out++] = f.uvs[k];
            }
        f.corners.resize(out);
        f.uvs.resize(out);
    }
}

} // namespace

void zeb_dissolve_straight(repair_mesh& mesh, repair_counts& counts)
{
    i32 vertex_end = 0;
    for (const repair_face& f : mesh.faces)
        for (i32 v : f.corners)
            vertex_end = zeb_max(vertex_end, v + 1);
    const std::vector<double> tolerance = zeb_vertex_tolerances(mesh, false);
    for (;;) {
        const std::vector<char> drop = straight_vertices(mesh, vertex_end, tolerance);
        int dropped = 0;
        for (char d : drop)
            dropped += d;
        if (!dropped)
            return;
        counts.dissolved += dropped;
        drop_corners(mesh, drop);
    }
}
