// Cavities: a closed island turned inside out within another island is that
// island's hollow, and joins it.
#include <cmath>
#include <vector>

#include "decompose/decompose.h"
#include "core/mesh_measure.h"
#include "core/world.h"
#include "cells/plane_cutter.h"

namespace {

// Per island, as the split left them: the enclosed volume of a closed,
// valid island that is not a displacement (0 for any other), and its box.
struct island_sizes {
    std::vector<double> volume, box;

    explicit island_sizes(zeb_world* world) : volume(world->absolids.count, 0), box(6 * (size_t)volume.size())
    {
        for (u32 i = 0; i < world->absolids.count; i++) {
            zeb_solid* s = solid_at(world, i);
            double* b = &box[6 * (size_t)i];
            b[0] = b[1] = b[2] = INFINITY;
            b[3] = b[4] = b[5] = -INFINITY;
            if (s->displacement || s->invalid || !zeb_island_closed(s->pmesh))
                continue;
            volume[i] = zeb_mesh_volume(s->pmesh);
            zeb_mesh_grow_box(s->pmesh, b);
        }
    }
};

// The smallest island of positive volume whose box holds cavity c's and
// which holds the cavity's first corner; -1 where none does.
i32 island_around(zeb_world* world, const island_sizes& sizes, u32 c)
{
    zeb_mesh* cavity = solid_at(world, c)->pmesh;
    const double* probe = zeb_mesh_vert(cavity, cavity->loops[0].index);
    const double* b = &sizes.box[6 * (size_t)c];
    i32 around = -1;
    for (u32 i = 0; i < world->absolids.count; i++) {
        const double* a = &sizes.box[6 * (size_t)i];
        if (!(sizes.volume[i] > 0) || (around >= 0 && sizes.volume[i] >= sizes.volume[(size_t)around]))
            continue;
        if (a[0] <= b[0] && a[1] <= b[1] && a[2] <= b[2] && a[3] >= b[3] && a[4] >= b[4] && a[5] >= b[5] &&
            zeb_point_in_mesh(solid_at(world, i)->pmesh, probe))
            around = (i32)i;
    }
    return around;
}

} // namespace

std::vector<bool> zeb_join_cavities(zeb_world* world)
{
    const u32 n = world->absolids.count;
    const island_sizes sizes(world);
    std::vector<bool> gone(n, false), hollow(n, false);
    for (u32 c = 0; c < n; c++) {
        if (!(sizes.volume[c] < 0))
            continue;
        const i32 around = island_around(world, sizes, c);
        if (around < 0)
            continue;
        zeb_mesh_append(solid_at(world, (u32)around)->pmesh, solid_at(world, c)->pmesh);
        hollow[(size_t)around] = true;
        gone[c] = true;
    }
    // Room first: the list is compacted without a request that could fail
    // half-way, with freed meshes still in it.
    u32 kept = 0;
    std::vector<bool> out;
    out.reserve(n);
    for (u32 i = 0; i < n; i++) {
        if (gone[i]) {
            zeb_free_mesh(solid_at(world, i)->pmesh);
            continue;
        }
        *solid_at(world, kept++) = *solid_at(world, i);
        out.push_back(hollow[i]);
    }
    world->absolids.count = kept;
    return out;
}
