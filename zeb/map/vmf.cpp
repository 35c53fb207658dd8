// Map document frame and brush solids: header blocks, the world block that
// holds every solid pushed, and one side per polygon of a convex solid.
#include "failure.h"
#include "map/disp.h"
#include "map/solid_blocks.h"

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
    // A null visgroup array counts as zero whatever visgroup_count says, so the block is still
    // written, only empty.
    const i32 count = ctx->visgroups ? ctx->visgroup_count : 0;
    zeb_vdf_node(vdf, "visgroups");
    for (i32 i = 0; i < count; i++) {
        zeb_vdf_node(vdf, "visgroup");
        zeb_vdf_kv(vdf, "name", ctx->visgroups[i].name);
        // Ids start at 1: the group at index 0 gets id 1, the one at index 2 gets id 3.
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

// Leaves the world block open on return, so that solids pushed next land inside it;
// zeb_vmf_begin_entities closes it. With a null context or document nothing is written and no
// failure is reported.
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

// Ends the world block, so it must run once, after the last solid has been pushed.
void zeb_vmf_begin_entities(zeb_vmf_context*, zeb_vdf* vdf) { zeb_vdf_edon(vdf); }

void zeb_end_vmf(zeb_vmf_context*, zeb_vdf*) {}

// The first three corners stand for the whole polygon, so it needs at least three, and they must
// not lie on one line or the plane is undefined.
static void zeb_vmf_side(zeb_mesh* mesh, const zeb_polygon* poly, const zeb_material* mat, zeb_vmf_context* ctx,
                         zeb_vdf* vdf)
{
    v3f p[3];
    v2f uv[3];
    for (int k = 0; k < 3; k++) {
        const zeb_loop* loop = &mesh->loops[poly->loop_start + k];
        // Corners are placed before the solve, so the texture scale and offset come out in map
        // units and match the plane written below.
        zeb_vmf_place(ctx, zeb_mesh_vert(mesh, loop->index), p[k]);
        v2_copy(loop->uv, uv[k]);
    }
    // The solver divides by these, so both must be nonzero; on its fallback path a width of 512
    // gives a scale of 128 / 512 = 0.25.
    const double res[2] = {(double)mat->res[0], (double)mat->res[1]};
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, p, uv, res);
    // The plane takes the corners in reverse loop order, which flips the side its normal faces;
    // the solver above got them in loop order.
    zeb_vmf_open_side(ctx, vdf, p[2], p[1], p[0], mat, &tx);
    zeb_vdf_edon(vdf);
}

static void zeb_vmf_brush(zeb_mesh* mesh, const zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vmf_open_solid(ctx, vdf);
    for (u32 i = 0; i < mesh->abpolys.count; i++) {
        const zeb_polygon* poly = &mesh->polys[i];
        zeb_vmf_side(mesh, poly, zeb_vmf_material(world, poly), ctx, vdf);
    }
    zeb_vmf_close_solid(ctx, vdf);
}

// Names the first missing argument in the order the caller tests them; "document" is what remains
// when the other two are present.
static const char* zeb_vmf_missing(const zeb_world* world, const zeb_vmf_context* ctx)
{
    return !world ? "world" : !ctx ? "context" : "document";
}

// A failed document writes nothing more, so the loop ends with it; a
// displacement that fails with it is the document's failure (-1), not the
// patch's. A patch that cannot be written is left out with the reason (0),
// and the other solids are still written.
i32 zeb_push_world_vmf(zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output)
{
    failure::clear();
    if (!world || !ctx || !output)
        return failure::fail(-1, "zeb_push_world_vmf: no %s was given", zeb_vmf_missing(world, ctx));
    bool whole = true;
    for (u32 i = 0; i < world->absolids.count && !zeb_vdf_failed(output); i++) {
        const zeb_solid* solid = (const zeb_solid*)__zeb_ab_ptr(&world->absolids, i);
        if (!solid->displacement) {
            zeb_vmf_brush(solid->pmesh, world, ctx, output);
        } else if (!zeb_write_disp(solid->pmesh, world, ctx, output) && !zeb_vdf_failed(output)) {
            zeb_log("Warning: Invalid displacement\n");
            whole = false;
        }
    }
    // Asked again after the loop because brushes return no result, and a failure in the last solid
    // would otherwise go unreported.
    if (zeb_vdf_failed(output))
        return failure::fail(-1, "%s", zeb_vdf_reason(output));
    return whole ? 1 : 0;
}
