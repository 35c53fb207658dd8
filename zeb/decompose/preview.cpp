// Coloured triangle preview of a decomposed world: every polygon filled in its
// solid's colour just above the surface, with a faint white band along each
// edge that fades toward the polygon's inside.
#include <cstdlib>
#include <memory>

#include "core/export_guard.h"
#include "failure.h"

// Brightness step of a solid: eight steps from 0.75 up, alpha untouched.
static void value_random(int n, double* colour)
{
    const double factor = 0.75 + zeb_range(n, 8) * 0.0625;
    v3_muls(colour, factor, colour);
}

static void colour_random_brush(int n, double* colour)
{
    v4_muls(colours_solids[zeb_range(n, 5)], 1.0 / 255.0, colour);
    value_random(n / 5, colour);
}

// Polygons marked for removal (loop_total -1, e.g. consumed by the
// displacement writer) have no corners to draw and must not shrink the counts.
static bool zeb_preview_drawn(const zeb_polygon* poly) { return poly->loop_total >= 3; }

static zeb_solid* zeb_world_solid(zeb_world* world, u32 i) { return (zeb_solid*)__zeb_ab_ptr(&world->absolids, i); }

static void zeb_preview_count(zeb_world* world, zeb_tri_mesh* out)
{
    for (u32 i = 0; i < world->absolids.count; i++) {
        const zeb_mesh* mesh = zeb_world_solid(world, i)->pmesh;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            const zeb_polygon* poly = &mesh->polys[p];
            if (!zeb_preview_drawn(poly))
                continue;
            out->vertex_count += 3 * poly->loop_total;
            out->indices_count += 9 * poly->loop_total - 6;
        }
    }
}

static void zeb_push_tri(i32* indices, i32* ii, i32 a, i32 b, i32 c)
{
    indices[(*ii)++] = a;
    indices[(*ii)++] = b;
    indices[(*ii)++] = c;
}

// Appends one polygon whose first vertex is vi; returns the next free vertex.
static i32 zeb_preview_poly(zeb_mesh* mesh, const zeb_polygon* poly, const double* colour, zeb_tri_mesh* out, i32 vi,
                            i32* ii)
{
    const int n = poly->loop_total;
    for (int k = 0; k < n - 2; k++)
        zeb_push_tri(out->indices, ii, vi, vi + 3 * (k + 1), vi + 3 * (k + 2));

    static const double inner_colour[4] = {0.0, 0.0, 0.0, 0.0};
    static const double rim_colour[4] = {1.0, 1.0, 1.0, 0.125};
    for (int k = 0; k < n; k++) {
        const int m = zeb_range(k + 1, n);
        const i32 rk = vi + 3 * k + 2, rm = vi + 3 * m + 2;
        zeb_push_tri(out->indices, ii, rk, rm, rm - 1);
        zeb_push_tri(out->indices, ii, rk, rm - 1, rk - 1);

        const double* v = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
        const i32 face = vi + 3 * k;
        v3_muladds(v, poly->normal, 0.02, out->vertices[face]);
        v4_copy(colour, out->colours[face]);

        v3f inner;
        v3_lerp(v, poly->center, 0.2, inner);
        v3_muladds(inner, poly->normal, 0.015, out->vertices[face + 1]);
        v4_copy(inner_colour, out->colours[face + 1]);

        v3_copy(v, out->vertices[face + 2]);
        v4_copy(rim_colour, out->colours[face + 2]);
    }
    return vi + 3 * n;
}

struct zeb_tri_mesh_free {
    void operator()(zeb_tri_mesh* mesh) const { zeb_free_tri_mesh(mesh); }
};

static zeb_tri_mesh* zeb_build_preview(zeb_world* world)
{
    // Zeroed, so that arrays not allocated yet are nothing to free.
    std::unique_ptr<zeb_tri_mesh, zeb_tri_mesh_free> owned((zeb_tri_mesh*)zeb_calloc(1, sizeof(zeb_tri_mesh)));
    zeb_tri_mesh* out = owned.get();
    zeb_preview_count(world, out);
    out->colours = (v4f*)zeb_malloc((size_t)out->vertex_count * sizeof(v4f));
    out->vertices = (v3f*)zeb_malloc((size_t)out->vertex_count * sizeof(v3f));
    out->indices = (i32*)zeb_malloc((size_t)out->indices_count * sizeof(i32));

    i32 vi = 0, ii = 0;
    for (u32 i = 0; i < world->absolids.count; i++) {
        v4f colour;
        colour_random_brush((int)i, colour);
        zeb_mesh* mesh = zeb_world_solid(world, i)->pmesh;
        for (u32 p = 0; p < mesh->abpolys.count; p++)
            if (zeb_preview_drawn(&mesh->polys[p]))
                vi = zeb_preview_poly(mesh, &mesh->polys[p], colour, out, vi, &ii);
    }
    return owned.release();
}

zeb_tri_mesh* zeb_world_preview(zeb_world* world)
{
    failure::clear();
    if (!world)
        return nullptr;
    return zeb_guard(static_cast<zeb_tri_mesh*>(nullptr), "building the preview",
                     [&] { return zeb_build_preview(world); });
}

void zeb_free_tri_mesh(zeb_tri_mesh* mesh)
{
    if (!mesh)
        return;
    std::free(mesh->colours);
    std::free(mesh->indices);
    std::free(mesh->vertices);
    std::free(mesh);
}
