// Box, volume, inside test and convexity of a working mesh, and its copies.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/key_map.h"
#include "core/mesh_measure.h"

// Sum of the cross products of the polygon's successive corners: its normal
// times twice its area.
static void poly_normal_sum(zeb_mesh* mesh, const zeb_polygon* poly, double* n)
{
    // A unit square gives a vector of length 2, and a polygon of no area gives zero, which the
    // callers check before dividing.
    const zeb_loop* corners = &mesh->loops[poly->loop_start];
    v3_store(newell_sum<newell_rounding::cross_products>(
                 (size_t)poly->loop_total, [&](size_t k) { return v3_load(zeb_mesh_vert(mesh, corners[k].index)); }),
             n);
}

// Only widens the box, so the caller must start it from an inverted box or one that is to be
// extended.
void zeb_mesh_grow_box(zeb_mesh* mesh, double* box)
{
    for (u32 p = 0; p < mesh->abpolys.count; p++)
        zeb_poly_grow_box(mesh, &mesh->polys[p], box);
}

double zeb_mesh_volume(zeb_mesh* mesh)
{
    // Sums signed tetrahedra between o and each polygon's triangles; every triple product is six
    // times a volume. For a corner tetrahedron with unit legs and o at the right-angled corner,
    // the three faces touching o add 0 and the fourth adds 1, giving 1/6. Inward-facing polygons
    // make the result negative. The mesh needs at least one corner, since loops[0] is read
    // unconditionally.
    double six = 0;
    const double* o = zeb_mesh_vert(mesh, mesh->loops[0].index);
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        const double* a = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start].index);
        // Fans the polygon from its first corner: a quad yields triangles 0-1-2 and 0-2-3.
        for (int k = 1; k + 1 < poly->loop_total; k++) {
            const double* b = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
            const double* c = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k + 1].index);
            v3f da, db, dc, bc;
            v3_sub(a, o, da);
            v3_sub(b, o, db);
            v3_sub(c, o, dc);
            v3_cross(db, dc, bc);
            six += v3_dot(da, bc);
        }
    }
    return six / 6.0;
}

// Whether the point where the ray meets the polygon's plane lies inside it.
static bool hit_inside(zeb_mesh* mesh, const zeb_polygon* poly, const double* n, const double* hit)
{
    // The hit must lie on the inner side of every edge as seen along n, which assumes a convex
    // polygon. Points on the outline count as inside.
    for (int k = 0; k < poly->loop_total; k++) {
        const double* u = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
        const double* w = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + (k + 1) % poly->loop_total].index);
        v3f e, h, c;
        v3_sub(w, u, e);
        v3_sub(hit, u, h);
        v3_cross(e, h, c);
        // Written as a negated comparison so that a NaN also rejects the hit.
        if (!(v3_dot(c, n) >= 0))
            return false;
    }
    return true;
}

bool zeb_point_in_mesh(zeb_mesh* mesh, const double* p)
{
    // A hit exactly on a shared edge would count for both polygons and upset the parity; the
    // slightly unequal components keep the ray off common diagonals.
    const double dir[3] = {0.5773452, 0.5773619, 0.5773431};
    int crossings = 0;
    for (u32 f = 0; f < mesh->abpolys.count; f++) {
        const zeb_polygon* poly = &mesh->polys[f];
        const double* a = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start].index);
        v3f n;
        poly_normal_sum(mesh, poly, n);
        const double along = v3_dot(n, dir);
        // The ray runs parallel to the plane, or the polygon has no area; either way there is
        // nothing to divide by.
        if (along == 0)
            continue;
        v3f to;
        v3_sub(a, p, to);
        // The length of n cancels out, so it needs no normalising. From the origin to the plane x
        // = 1 with n = (2,0,0), t is 2 / 1.1546904, about 1.732.
        const double t = v3_dot(n, to) / along;
        // Planes behind p, or through it, are not crossings.
        if (t <= 0)
            continue;
        v3f hit;
        v3_muladds(p, dir, t, hit);
        crossings += hit_inside(mesh, poly, n, hit);
    }
    return crossings % 2 == 1;
}

// The unit normal of the polygon's corners and its first corner; false for
// a polygon of no area.
static bool poly_plane(zeb_mesh* mesh, const zeb_polygon* poly, double* n, const double** at)
{
    // On false, at is left unset, so callers must test the result before using it. A unit normal
    // makes the distances measured along it true lengths.
    poly_normal_sum(mesh, poly, n);
    const double len = v3_length(n);
    if (len == 0)
        return false;
    v3_divs(n, len, n);
    *at = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start].index);
    return true;
}

// How far the mesh's farthest corner lies from at along n.
static double farthest_along(zeb_mesh* mesh, const double* n, const double* at)
{
    // Starts at minus infinity, so that distances that are all negative still register.
    double farthest = -HUGE_VAL;
    for (u32 l = 0; l < mesh->abloops.count; l++) {
        v3f d;
        v3_sub(zeb_mesh_vert(mesh, mesh->loops[l].index), at, d);
        farthest = zeb_maxf(farthest, v3_dot(d, n));
    }
    return farthest;
}

bool zeb_mesh_convex(zeb_mesh* mesh, double tolerance)
{
    // Polygons of no area have no plane and are skipped, and a mesh without polygons counts as
    // convex. The cost is polygons times corners.
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        v3f n;
        const double* a;
        if (poly_plane(mesh, &mesh->polys[p], n, &a) && farthest_along(mesh, n, a) > tolerance)
            return false;
    }
    return true;
}

double zeb_mesh_thickness(zeb_mesh* mesh)
{
    double thinnest = HUGE_VAL;
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        v3f n;
        const double* a;
        if (!poly_plane(mesh, &mesh->polys[p], n, &a))
            return 0;
        // With the normal flipped, the farthest corner gives the depth behind the plane. A 1 by 2
        // by 5 box has depths 1, 2 and 5, so its thickness is 1.
        v3_muls(n, -1, n);
        thinnest = zeb_minf(thinnest, zeb_maxf(0, farthest_along(mesh, n, a)));
    }
    return mesh->abpolys.count ? thinnest : 0;
}

void zeb_mesh_append(zeb_mesh* mesh, const zeb_mesh* from)
{
    // The old counts become the offsets for what is appended: after 6 polygons, 24 corners and 12
    // edges, an incoming loop_start 0 becomes 24 and edge_index 0 becomes 12. from must be a
    // different mesh, as its counts bound the loops that push.
    const i32 polys = (i32)mesh->abpolys.count, loops = (i32)mesh->abloops.count, edges = (i32)mesh->abedges.count;
    // Reserving everything first means that no push below has to allocate.
    zeb_ab_reserve(&mesh->abpolys, from->abpolys.count);
    zeb_ab_reserve(&mesh->abloops, from->abloops.count);
    zeb_ab_reserve(&mesh->abedges, from->abedges.count);
    for (u32 e = 0; e < from->abedges.count; e++)
        zeb_ab_push(&mesh->abedges, &from->edges[e]);
    for (u32 l = 0; l < from->abloops.count; l++) {
        zeb_loop lp = from->loops[l];
        lp.edge_index += edges;
        lp.poly_left += polys;
        // Neighbours are not carried over; they need linking again.
        lp.poly_right = -1;
        zeb_ab_push(&mesh->abloops, &lp);
    }
    for (u32 p = 0; p < from->abpolys.count; p++) {
        zeb_polygon poly = from->polys[p];
        poly.loop_start += loops;
        zeb_ab_push(&mesh->abpolys, &poly);
    }
    zeb_mesh_update(mesh);
}

mesh_copy::mesh_copy(const zeb_mesh* from)
{
    // slot maps an old vertex index to its new one, and used lists the old indices in new order:
    // corners 7, 3, 7, 9 give used = 7, 3, 9.
    key_map slot;
    slot.init(from->abloops.count);
    std::vector<i32> used;
    auto vertex = [&](i32 v) {
        const i32 id = slot.at((u32)v, (i32)used.size());
        if (id == (i32)used.size())
            used.push_back(v);
        return id;
    };
    for (u32 l = 0; l < from->abloops.count; l++)
        vertex(from->loops[l].index);
    // Catches vertices that only loose edges use, so that the lookups below find every index.
    for (u32 e = 0; e < from->abedges.count; e++) {
        vertex(from->edges[e].i0);
        vertex(from->edges[e].i1);
    }
    zeb_ab_init(&verts.b, sizeof(v3f), (u32)used.size());
    for (i32 v : used)
        zeb_ab_push(&verts.b, zeb_mesh_vert((zeb_mesh*)from, v));
    // The mesh keeps the address of verts.b, so this object must stay where it is.
    mesh.reset(zeb_alloc_mesh((int)from->abedges.count, (int)from->abloops.count, (int)from->abpolys.count, &verts.b));
    zeb_mesh* m = mesh.get();
    std::memcpy(m->abedges.arr, from->abedges.arr, (size_t)from->abedges.count * sizeof(zeb_edge));
    std::memcpy(m->abloops.arr, from->abloops.arr, (size_t)from->abloops.count * sizeof(zeb_loop));
    std::memcpy(m->abpolys.arr, from->abpolys.arr, (size_t)from->abpolys.count * sizeof(zeb_polygon));
    m->abedges.count = from->abedges.count;
    m->abloops.count = from->abloops.count;
    m->abpolys.count = from->abpolys.count;
    zeb_mesh_update(m);
    for (u32 l = 0; l < m->abloops.count; l++)
        m->loops[l].index = slot.get((u32)m->loops[l].index);
    for (u32 e = 0; e < m->abedges.count; e++) {
        // Renumbering can reverse an edge: with 7 mapped to 0 and 3 to 1, edge 3-7 becomes 1-0 and
        // is stored as 0-1. Its flags are unaffected.
        const i32 a = slot.get((u32)m->edges[e].i0), b = slot.get((u32)m->edges[e].i1);
        m->edges[e].i0 = zeb_min(a, b);
        m->edges[e].i1 = zeb_max(a, b);
    }
}
