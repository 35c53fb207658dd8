// Displacement solids: one box per recognised patch, its front face placed
// from the patch's corner texture coordinates through a reference frame
// shared by the whole mesh, with a power-2 "dispinfo" block whose normals and
// distances move each of the 25 base points onto its vertex.
#include "map/disp.h"

// Corner triples of the six box sides; planes are written s2, s1, s0.
// Corners 0 to 3 are the base quad, 4 to 7 the same moved back by refn.
static const int k_disp_sides[6][3] = {
    {0, 1, 2}, {4, 6, 5}, {4, 1, 0}, {7, 0, 3}, {6, 2, 1}, {6, 3, 2},
};

// Starting from the first axis that may be chosen keeps the result off
// ignore even when a has no comparable component (NaN).
int zeb_cardinal(double* a, int ignore)
{
    int component = ignore == 0 ? 1 : 0;
    double best = -1e300;
    for (int i = 0; i < 3; i++) {
        if (i == ignore)
            continue;
        if (std::fabs(a[i]) > best) {
            component = i;
            best = std::fabs(a[i]);
        }
    }
    const double sign = a[component] < 0.0 ? -1.0 : 1.0;
    v3_zero(a);
    a[component] = sign;
    return component;
}

// Axis-aligned frame from the texture axes of the patch's first three
// corners, so that every patch of the mesh is laid out in one texture plane.
static void zeb_disp_reference_frame(zeb_mesh* mesh, const zeb_disp_patch* patch, zeb_disp_frame* frame)
{
    v3f tri_ref[3];
    v3_copy(zeb_mesh_vert(mesh, patch->grid[0]), tri_ref[0]);
    v3_copy(zeb_mesh_vert(mesh, patch->grid[4]), tri_ref[1]);
    v3_copy(zeb_mesh_vert(mesh, patch->grid[24]), tri_ref[2]);
    const double res[2] = {512.0, 512.0};
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, tri_ref, patch->corner_uvs, res);

    v3_negate(tx.vaxis, frame->refv);
    const int v_cardinal = zeb_cardinal(frame->refv, -1);
    double n[3];
    v3_cross(tx.vaxis, tx.uaxis, n);
    v3_muls(n, -tx.winding, frame->refn);
    const int n_cardinal = zeb_cardinal(frame->refn, v_cardinal);
    const int u_cardinal = 3 - v_cardinal - n_cardinal;
    v3_zero(frame->refu);
    frame->refu[u_cardinal] = tx.uaxis[u_cardinal] > 0.0 ? 1.0 : -1.0;

    // Keeps the base of a flat patch off its vertices.
    v3_muladds(frame->face_center, frame->refn, 2.0, frame->face_center);
}

static bool zeb_disp_finite(const double* values, int count)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

struct zeb_disp_box {
    v3f corners[8]; // output units
    zeb_texinfo texinfo;
    v3f normals[25];
    double distances[25];
};

static void zeb_disp_place_box(const zeb_disp_patch* patch, const zeb_disp_frame* frame, const zeb_vmf_context* ctx,
                               zeb_disp_box* box)
{
    for (int j = 0; j < 4; j++) {
        const double lu = (patch->corner_uvs[j][0] - frame->uv_center[0]) * frame->sf;
        const double lv = (patch->corner_uvs[j][1] - frame->uv_center[1]) * frame->sf;
        double* c = box->corners[j];
        v3_muls(frame->refu, lu, c);
        v3_muladds(c, frame->refv, lv, c);
        v3_add(c, frame->face_center, c);
        v3_sub(c, frame->refn, box->corners[j + 4]);
    }
    for (int j = 0; j < 8; j++)
        zeb_vmf_place(ctx, box->corners[j], box->corners[j]);
    const double res[2] = {(double)patch->material->res[0], (double)patch->material->res[1]};
    zeb_calculate_axis(&box->texinfo, box->corners, patch->corner_uvs, res);
}

// Offset of every grid vertex from its point on the base quad, bilinear over
// the corners. A vertex lying on the base keeps distance 0 along the box's
// back-to-front direction, as an untouched displacement would.
static void zeb_disp_offsets(zeb_mesh* mesh, const zeb_disp_patch* patch, const zeb_vmf_context* ctx, zeb_disp_box* box)
{
    double up[3];
    v3_sub(box->corners[0], box->corners[4], up);
    v3_normalize(up);
    for (int r = 0; r < 5; r++) {
        const double ty = r * 0.25;
        double lside0[3], lside1[3];
        v3_lerp(box->corners[0], box->corners[3], ty, lside0);
        v3_lerp(box->corners[1], box->corners[2], ty, lside1);
        for (int col = 0; col < 5; col++) {
            const int i = r * 5 + col;
            double lref[3], vworld[3], vdelta[3];
            v3_lerp(lside0, lside1, col * 0.25, lref);
            zeb_vmf_place(ctx, zeb_mesh_vert(mesh, patch->grid[i]), vworld);
            v3_sub(vworld, lref, vdelta);
            double* n = box->normals[i];
            v3_divs(vdelta, v3_length(vdelta), n);
            box->distances[i] = v3_dot(vdelta, n);
            if (zeb_disp_finite(vdelta, 3) && !zeb_disp_finite(n, 3)) {
                v3_copy(up, n);
                box->distances[i] = 0.0;
            }
        }
    }
}

// Degenerate texture coordinates or a collapsed frame give planes through
// coincident or collinear points, or numbers that would print as nan.
static bool zeb_disp_box_sound(const zeb_disp_box* box)
{
    if (!zeb_disp_finite(&box->corners[0][0], 8 * 3) || !zeb_disp_finite(&box->normals[0][0], 25 * 3) ||
        !zeb_disp_finite(box->distances, 25))
        return false;
    const zeb_texinfo* tx = &box->texinfo;
    if (!zeb_disp_finite(tx->uaxis, 3) || !zeb_disp_finite(tx->vaxis, 3) || !zeb_disp_finite(tx->offset, 2) ||
        !zeb_disp_finite(tx->scale, 2))
        return false;
    for (const int* s : k_disp_sides) {
        double e1[3], e2[3], n[3];
        v3_sub(box->corners[s[1]], box->corners[s[0]], e1);
        v3_sub(box->corners[s[2]], box->corners[s[0]], e2);
        v3_cross(e1, e2, n);
        if (!(v3_length(n) > 0.0))
            return false;
    }
    return true;
}

static void zeb_disp_write_dispinfo(const zeb_disp_box* box, zeb_vdf* vdf)
{
    zeb_vdf_node(vdf, "dispinfo");
    zeb_vdf_ki32(vdf, "power", 2);
    zeb_vdf_kv3f(vdf, "startposition", box->corners[0][0], box->corners[0][1], box->corners[0][2]);
    zeb_vdf_ki32(vdf, "flags", 0);
    zeb_vdf_kdouble(vdf, "elevation", 0.0);
    zeb_vdf_ki32(vdf, "subdiv", 0);
    zeb_vdf_node(vdf, "normals");
    for (int r = 0; r < 5; r++)
        zeb_vdf_karrv3f(vdf, "row", r, &box->normals[r * 5], 5);
    zeb_vdf_edon(vdf);
    zeb_vdf_node(vdf, "distances");
    for (int r = 0; r < 5; r++)
        zeb_vdf_karrdouble(vdf, "row", r, &box->distances[r * 5], 5);
    zeb_vdf_edon(vdf);
    // Every vertex allowed, as the map editor writes it; the compiler ignores
    // the block, but map readers refuse a dispinfo without it.
    zeb_vdf_node(vdf, "allowed_verts");
    zeb_vdf_kv(vdf, "10", "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1");
    zeb_vdf_edon(vdf);
    zeb_vdf_edon(vdf);
}

static void zeb_disp_write_side(const zeb_disp_box* box, const int* s, const zeb_material* material, bool front,
                                zeb_vmf_context* ctx, zeb_vdf* vdf)
{
    zeb_vmf_open_side(ctx, vdf, box->corners[s[2]], box->corners[s[1]], box->corners[s[0]], material, &box->texinfo);
    if (front)
        zeb_disp_write_dispinfo(box, vdf);
    zeb_vdf_edon(vdf);
}

int zeb_write_disp_patch(zeb_mesh* mesh, const zeb_disp_patch* patch, zeb_disp_frame* frame, zeb_vmf_context* ctx,
                         zeb_vdf* output)
{
    if (frame->disp_count == 0)
        zeb_disp_reference_frame(mesh, patch, frame);
    zeb_disp_box box;
    zeb_disp_place_box(patch, frame, ctx, &box);
    zeb_disp_offsets(mesh, patch, ctx, &box);
    if (!zeb_disp_box_sound(&box))
        return 0;

    zeb_vmf_open_solid(ctx, output);
    for (int side = 0; side < 6; side++)
        zeb_disp_write_side(&box, k_disp_sides[side], patch->material, side == 0, ctx, output);
    zeb_vmf_close_solid(ctx, output);
    return 1;
}
