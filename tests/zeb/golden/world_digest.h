// Digests of a decomposition, bit for bit: FNV-1a over the world's solids
// and vertex list, over the map text written for it, and over every log and
// debug line (through the callbacks below). Free of any test framework, so
// that the fuzz targets can compare decompositions with it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "zeb.h"

namespace golden {

struct fnv1a {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* data, size_t size)
    {
        const unsigned char* p = (const unsigned char*)data;
        for (size_t i = 0; i < size; i++)
            h = (h ^ p[i]) * 0x100000001b3ull;
    }
    template <class T> void put(const T& value) { add(&value, sizeof value); }
};

inline fnv1a diag_digest;
inline void hash_log(const char* message) { diag_digest.add(message, std::strlen(message)); }
inline void hash_line(double* p0, double* p1, double* colour)
{
    diag_digest.add(p0, 3 * sizeof(double));
    diag_digest.add(p1, 3 * sizeof(double));
    diag_digest.add(colour, 4 * sizeof(double));
}

// What a caller of the library can see of a world: the vertex list, the
// materials, and per solid its flags and polygons in order, each with its
// plane, material and corners (vertex and texture coordinate). Edge records
// and the corners' neighbour and edge links are the library's own
// bookkeeping and are left out.
inline uint64_t world_digest(const zeb_world* world)
{
    fnv1a d;
    d.put(world->abverts.count);
    d.add(world->abverts.arr, (size_t)world->abverts.count * world->abverts.esize);
    const int materials = world->materials ? world->material_count : 0;
    d.put(materials);
    for (int i = 0; i < materials; i++) {
        d.put(world->materials[i].res);
        d.add(world->materials[i].name, std::strlen(world->materials[i].name) + 1);
    }
    d.put(world->absolids.count);
    const zeb_solid* solids = (const zeb_solid*)world->absolids.arr;
    for (u32 s = 0; s < world->absolids.count; s++) {
        const zeb_mesh* m = solids[s].pmesh;
        d.put(solids[s].displacement);
        d.put(solids[s].invalid);
        d.put(m->abpolys.count);
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const zeb_polygon& poly = m->polys[p];
            d.put(poly.loop_total);
            d.put(poly.normal);
            d.put(poly.center);
            d.put(poly.material_id);
            for (int k = 0; k < poly.loop_total; k++) {
                const zeb_loop& lp = m->loops[poly.loop_start + k];
                d.put(lp.index);
                d.put(lp.uv);
            }
        }
    }
    return d.h;
}

inline uint64_t vmf_digest(zeb_world* world)
{
    char path[] = "/tmp/zeb_golden_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    close(fd);
    zeb_vmf_context ctx{};
    ctx.mapversion = 1;
    ctx.skyname = "sky_day01_01";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.scale = 64.0;
    ctx.lightmap_scale = 16;
    ctx.visgroupid = -1;
    zeb_vdf* vdf = zeb_vdf_open(path);
    if (!vdf) {
        unlink(path);
        return 0;
    }
    zeb_push_world_vmf(world, &ctx, vdf);
    zeb_vdf_close(vdf);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    fnv1a d;
    d.add(text.data(), text.size());
    return d.h;
}

} // namespace golden
