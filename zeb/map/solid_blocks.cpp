// Solid, side and editor blocks, shared by brush and displacement solids.
#include "map/solid_blocks.h"

// Falls back to zeb_nodraw for a negative index, a missing table or an index past its end, so
// callers can use the result without a null test.
const zeb_material* zeb_vmf_material(const zeb_world* world, const zeb_polygon* poly)
{
    if (poly->material_id < 0 || !world->materials || poly->material_id >= world->material_count)
        return &zeb_nodraw;
    return &world->materials[poly->material_id];
}

// Scales before adding the offset, so the offset is in map units: 2 at scale 40 with offset 10
// gives 90.
void zeb_vmf_place(const zeb_vmf_context* ctx, const double* v, double* out)
{
    for (int i = 0; i < 3; i++)
        out[i] = v[i] * ctx->scale + ctx->offset[i];
}

// Leaves the block open for the sides; zeb_vmf_close_solid ends it.
void zeb_vmf_open_solid(zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "solid");
    ctx->brush_count++;
    zeb_vdf_ki32(vdf, "id", ctx->brush_count);
}

// Leaves the side open, so the caller can add to it and must end it.
void zeb_vmf_open_side(zeb_vmf_context* ctx, zeb_vdf* vdf, const double* a, const double* b, const double* c,
                       const zeb_material* mat, const zeb_texinfo* tx)
{
    zeb_vdf_node(vdf, "side");
    ctx->face_count++;
    zeb_vdf_ki32(vdf, "id", ctx->face_count);
    zeb_vdf_plane(vdf, "plane", a, b, c);
    zeb_vdf_kv(vdf, "material", mat->name);
    zeb_vdf_kaxis(vdf, "uaxis", tx->uaxis, tx->offset[0], tx->scale[0]);
    zeb_vdf_kaxis(vdf, "vaxis", tx->vaxis, tx->offset[1], tx->scale[1]);
    zeb_vdf_kdouble(vdf, "rotation", 0.0);
    zeb_vdf_ki32(vdf, "lightmapscale", ctx->lightmap_scale);
    zeb_vdf_ki32(vdf, "smoothing_groups", 0);
}

// Ends two blocks, editor and then the solid itself, so every side must be closed before this
// call.
void zeb_vmf_close_solid(const zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "editor");
    zeb_vdf_colour255(vdf, "color", colours_random[zeb_range(ctx->brush_count, 8)]);
    zeb_vdf_ki32(vdf, "visgroupid", ctx->visgroupid);
    zeb_vdf_ki32(vdf, "visgroupshown", 1);
    zeb_vdf_ki32(vdf, "visgroupautoshown", 1);
    zeb_vdf_edon(vdf);
    zeb_vdf_edon(vdf);
}
