// The world record's allocation, its count of solids before merging and
// its islands flipped by the input repair, and freeing it with everything
// it holds.
#include <cstdlib>
#include <cstring>

#include "core/world.h"

zeb_world* zeb_alloc_world() { return &((world_record*)zeb_calloc(1, sizeof(world_record)))->world; }

i32 zeb_world_unmerged_count(const zeb_world* world)
{
    if (!world)
        return 0;
    return ((const world_record*)world)->unmerged_count;
}

i32 zeb_world_flipped_islands(const zeb_world* world, double* boxes, i32 capacity)
{
    if (!world)
        return 0;
    const world_record* r = (const world_record*)world;
    const i32 written = boxes ? zeb_min(capacity, r->flipped_count) : 0;
    if (written > 0)
        std::memcpy(boxes, r->flipped_boxes, 6 * sizeof(double) * (size_t)written);
    return r->flipped_count;
}

void zeb_free_world(zeb_world* world)
{
    if (!world)
        return;
    std::free(((world_record*)world)->flipped_boxes);
    for (u32 i = 0; i < world->absolids.count; i++)
        zeb_free_mesh(solid_at(world, i)->pmesh);
    zeb_ab_free(&world->abverts);
    zeb_ab_free(&world->absolids);
    if (world->materials) {
        for (int m = 0; m < world->material_count; m++)
            std::free((void*)world->materials[m].name);
        std::free(world->materials);
    }
    std::free(world);
}
