// The world record's allocation, its count of solids before merging, and
// freeing it with everything it holds.
#include <cstdlib>

#include "core/world.h"

zeb_world* zeb_alloc_world() { return &((world_record*)zeb_calloc(1, sizeof(world_record)))->world; }

i32 zeb_world_unmerged_count(const zeb_world* world)
{
    if (!world)
        return 0;
    return ((const world_record*)world)->unmerged_count;
}

void zeb_free_world(zeb_world* world)
{
    if (!world)
        return;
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
