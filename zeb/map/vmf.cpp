// Map document frame and brush solids: header blocks, the world block that
// holds every solid pushed, and one side per polygon of a convex solid.
#include "map/vmf.h"

static void zeb_vmf_versioninfo(const zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "versioninfo");
    zeb_vdf_ki32(vdf, "editorversion", 400);
    zeb_vdf_ki32(vdf, "editorbuild", 8456);
    zeb_vdf_ki32(vdf, "mapversion", ctx->mapversion);
    zeb_vdf_ki32(vdf, "formatversion", 100);
    zeb_vdf_ki32(vdf, "prefab", 0);
    zeb_vdf_edon(vdf);
}

static void zeb_vmf_visgroups(const zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    const i32 count = ctx->visgroups ? ctx->visgroup_count : 0;
    zeb_vdf_node(vdf, "visgroups");
    for (i32 i = 0; i < count; i++) {
        zeb_vdf_node(vdf, "visgroup");
        zeb_vdf_kv(vdf, "name", ctx->visgroups[i].name);
        zeb_vdf_ki32(vdf, "visgroupid", i + 1);
        zeb_vdf_edon(vdf);
    }
    zeb_vdf_edon(vdf);
}

static void zeb_vmf_viewsettings(zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "viewsettings");
    zeb_vdf_ki32(vdf, "bSnapToGrid", 1);
    zeb_vdf_ki32(vdf, "bShowGrid", 1);
    zeb_vdf_ki32(vdf, "bShowLogicalGrid", 0);
    zeb_vdf_ki32(vdf, "nGridSpacing", 64);
    zeb_vdf_ki32(vdf, "bShow3DGrid", 0);
    zeb_vdf_edon(vdf);
}

void zeb_begin_vmf(zeb_vmf_context* ctx, zeb_vdf* output)
{
    if (!ctx || !output)
        return;
    zeb_vmf_versioninfo(ctx, output);
    zeb_vmf_visgroups(ctx, output);
    zeb_vmf_viewsettings(output);
    zeb_vdf_node(output, "world");
    zeb_vdf_ki32(output, "id", 1);
    zeb_vdf_ki32(output, "mapversion", 1);
    zeb_vdf_kv(output, "classname", "worldspawn");
    zeb_vdf_kv(output, "skyname", ctx->skyname);
    zeb_vdf_ki32(output, "maxpropscreenwidth", -1);
    zeb_vdf_kv(output, "detailvbsp", ctx->detailvbsp);
    zeb_vdf_kv(output, "detailmaterial", ctx->detailmaterial);
}

void zeb_vmf_begin_entities(zeb_vmf_context*, zeb_vdf* vdf) { zeb_vdf_edon(vdf); }

void zeb_end_vmf(zeb_vmf_context*, zeb_vdf*) {}

static const zeb_material* zeb_vmf_material(const zeb_world* world, const zeb_polygon* poly)
{
    if (poly->material_id < 0 || !world->materials)
        return &zeb_nodraw;
    return &world->materials[poly->material_id];
}

// Scale first, then offset: the offset is in output units.
static void zeb_vmf_position(const zeb_vmf_context* ctx, const double* v, double* d)
{
    for (int i = 0; i < 3; i++)
        d[i] = v[i] * ctx->scale + ctx->offset[i];
}

static void zeb_vmf_side(zeb_mesh* mesh, const zeb_polygon* poly, const zeb_material* mat, zeb_vmf_context* ctx,
                         zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "side");
    ctx->face_count++;
    zeb_vdf_ki32(vdf, "id", ctx->face_count);

    v3f p[3];
    v2f uv[3];
    for (int k = 0; k < 3; k++) {
        const zeb_loop* loop = &mesh->loops[poly->loop_start + k];
        zeb_vmf_position(ctx, zeb_mesh_vert(mesh, loop->index), p[k]);
        v2_copy(loop->uv, uv[k]);
    }
    zeb_vdf_plane(vdf, "plane", p[2], p[1], p[0]);
    zeb_vdf_kv(vdf, "material", mat->name);

    const double res[2] = {(double)mat->res[0], (double)mat->res[1]};
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, p, uv, res);
    zeb_vdf_kaxis(vdf, "uaxis", tx.uaxis, tx.offset[0], tx.scale[0]);
    zeb_vdf_kaxis(vdf, "vaxis", tx.vaxis, tx.offset[1], tx.scale[1]);
    zeb_vdf_kdouble(vdf, "rotation", 0.0);
    zeb_vdf_ki32(vdf, "lightmapscale", ctx->lightmap_scale);
    zeb_vdf_ki32(vdf, "smoothing_groups", 0);
    zeb_vdf_edon(vdf);
}

void zeb_vmf_editor(const zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "editor");
    zeb_vdf_colour255(vdf, "color", colours_random[zeb_range(ctx->brush_count, 8)]);
    zeb_vdf_ki32(vdf, "visgroupid", ctx->visgroupid);
    zeb_vdf_ki32(vdf, "visgroupshown", 1);
    zeb_vdf_ki32(vdf, "visgroupautoshown", 1);
    zeb_vdf_edon(vdf);
}

static void zeb_vmf_brush(zeb_mesh* mesh, const zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "solid");
    ctx->brush_count++;
    zeb_vdf_ki32(vdf, "id", ctx->brush_count);
    for (u32 i = 0; i < mesh->abpolys.count; i++) {
        const zeb_polygon* poly = &mesh->polys[i];
        zeb_vmf_side(mesh, poly, zeb_vmf_material(world, poly), ctx, vdf);
    }
    zeb_vmf_editor(ctx, vdf);
    zeb_vdf_edon(vdf);
}

// A failed document writes nothing more, so the loop ends with it; a
// displacement that fails with it is the document's failure, not the patch's.
void zeb_push_world_vmf(zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output)
{
    if (!world || !ctx || !output)
        return;
    for (u32 i = 0; i < world->absolids.count && !zeb_vdf_failed(output); i++) {
        const zeb_solid* solid = (const zeb_solid*)__zeb_ab_ptr(&world->absolids, i);
        if (!solid->displacement)
            zeb_vmf_brush(solid->pmesh, world, ctx, output);
        else if (!zeb_write_disp(solid->pmesh, world, ctx, output) && !zeb_vdf_failed(output))
            zeb_log("Warning: Invalid displacement\n");
    }
}
