#include "preview_ply.h"

#include <algorithm>
#include <cmath>

#include "atomic_file.h"

namespace {

unsigned char colour_byte(double c) { return (unsigned char)std::lround(std::clamp(c, 0.0, 1.0) * 255.0); }

// Colour of the n-th solid of the whole map: hues a golden angle apart stay
// distinct however many objects the map has.
std::array<double, 4> solid_colour(int n)
{
    const double hue = std::fmod(n * 0.618033988749895, 1.0) * 6.0;
    const double x = 1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0);
    static const int kSextant[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    const double level[3] = {1.0, x, 0.15};
    const int* pick = kSextant[(int)hue % 6];
    return {level[pick[0]] * 0.85 + 0.1, level[pick[1]] * 0.85 + 0.1, level[pick[2]] * 0.85 + 0.1, 200.0 / 255.0};
}

} // namespace

// Moves a world's preview into map units and gives its solids colours that
// go on counting from `first_solid`. The preview holds each solid's polygons
// in order, three vertices per corner, and fills them in the colour of the
// solid's first vertex.
void place_preview(zeb_tri_mesh* m, const zeb_world* world, int first_solid, double scale,
                   const std::array<double, 3>& offset)
{
    const zeb_solid* solids = reinterpret_cast<const zeb_solid*>(world->absolids.arr);
    int at = 0;
    for (u32 i = 0; i < world->absolids.count && at < m->vertex_count; ++i) {
        const zeb_mesh* mesh = solids[i].pmesh;
        int count = 0;
        for (u32 p = 0; p < mesh->abpolys.count; ++p)
            if (mesh->polys[p].loop_total >= 3)
                count += 3 * mesh->polys[p].loop_total;
        count = std::min(count, m->vertex_count - at);
        if (count == 0)
            continue;
        const std::array<double, 4> fill = {m->colours[at][0], m->colours[at][1], m->colours[at][2], m->colours[at][3]};
        const std::array<double, 4> colour = solid_colour(first_solid + (int)i);
        for (int v = at; v < at + count; ++v)
            if (std::equal(fill.begin(), fill.end(), m->colours[v]))
                std::copy(colour.begin(), colour.end(), m->colours[v]);
        at += count;
    }
    for (int v = 0; v < m->vertex_count; ++v)
        for (int k = 0; k < 3; ++k)
            m->vertices[v][k] = m->vertices[v][k] * scale + offset[k];
}

// Written like the map: beside its target, renamed over it only when whole.
// False with the reason when anything failed; the old file then stays.
bool write_ply(const std::vector<zeb_tri_mesh*>& meshes, const std::string& path, std::string& reason)
{
    int verts = 0, tris = 0;
    for (const zeb_tri_mesh* m : meshes) {
        verts += m->vertex_count;
        tris += m->indices_count / 3;
    }
    atomic_io::atomic_file f;
    if (!f.open(path.c_str(), "zeb")) {
        reason = f.reason();
        return false;
    }
    f.print("ply\nformat ascii 1.0\ncomment preview of a convex decomposition\n");
    f.print("element vertex %d\nproperty double x\nproperty double y\nproperty double z\n", verts);
    f.print("property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n");
    f.print("element face %d\nproperty list uchar int vertex_indices\nend_header\n", tris);
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i < m->vertex_count; ++i) {
            const double* p = m->vertices[i];
            const double* c = m->colours[i];
            f.print("%.9g %.9g %.9g %d %d %d %d\n", p[0], p[1], p[2], colour_byte(c[0]), colour_byte(c[1]),
                    colour_byte(c[2]), colour_byte(c[3]));
        }
    }
    int base = 0;
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i + 2 < m->indices_count; i += 3)
            f.print("3 %d %d %d\n", base + m->indices[i], base + m->indices[i + 1], base + m->indices[i + 2]);
        base += m->vertex_count;
    }
    if (f.commit())
        return true;
    reason = f.reason();
    return false;
}
