// The world the decomposition hands out: the host's record with what the host
// does not see, the solid list's access, and the world's owner.
#pragma once

#include <memory>

#include "core/internal.h"

// Every world the library returns: the host's record, then what it does not see.
struct world_record {
    zeb_world world;
    i32 unmerged_count;    // brush solids before merging
    double* flipped_boxes; // 6 per island the input repair flipped: its box
    i32 flipped_count;
};

inline zeb_solid* solid_at(zeb_world* world, u32 i) { return (zeb_solid*)__zeb_ab_ptr(&world->absolids, i); }

inline void push_solid(zeb_world* world, zeb_mesh* mesh)
{
    const zeb_solid solid = {.pmesh = mesh, .displacement = 0, .invalid = 0};
    zeb_ab_push(&world->absolids, &solid);
}

// The world takes the mesh over once it has room for it.
inline void push_solid(zeb_world* world, mesh_ptr mesh)
{
    push_solid(world, mesh.get());
    mesh.release();
}

// A new world record, zeroed, so that whatever is not filled in yet is
// nothing to free.
zeb_world* zeb_alloc_world();

// The world being built, freed with everything it holds unless handed out.
struct zeb_world_free {
    void operator()(zeb_world* world) const { zeb_free_world(world); }
};
using world_ptr = std::unique_ptr<zeb_world, zeb_world_free>;
