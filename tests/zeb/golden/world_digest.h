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

inline uint64_t world_digest(const zeb_world* world)
{
    fnv1a d;
    d.put(world->abverts.count);
    d.add(world->abverts.arr, (size_t)world->abverts.count * world->abverts.esize);
    d.put(world->absolids.count);
    const zeb_solid* solids = (const zeb_solid*)world->absolids.arr;
    for (u32 s = 0; s < world->absolids.count; s++) {
        const zeb_mesh* m = solids[s].pmesh;
        d.put(solids[s].displacement);
        d.put(solids[s].invalid);
        d.put(m->abpolys.count);
        d.put(m->abloops.count);
        d.put(m->abedges.count);
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const zeb_polygon& poly = m->polys[p];
            d.put(poly.loop_start);
            d.put(poly.loop_total);
            d.put(poly.normal);
            d.put(poly.center);
            d.put(poly.material_id);
        }
        for (u32 l = 0; l < m->abloops.count; l++) {
            const zeb_loop& lp = m->loops[l];
            d.put(lp.poly_left);
            d.put(lp.poly_right);
            d.put(lp.edge_index);
            d.put(lp.index);
            d.put(lp.uv);
        }
        d.add(m->edges, (size_t)m->abedges.count * sizeof(zeb_edge));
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
