// Cap polygons that close a pulled candidate along its traced border, and the
// implicit vertices where three cap planes meet.
#include <cstdlib>

#include "pull/pull.h"

// Cap over records j .. j + k (wrapping), closed by the chord back to j.
static void push_cap(zeb_mesh* mesh, const temp_manifold* m, int j, int k)
{
    zeb_create_poly(mesh, k + 1);
    for (int l = 0; l <= k; l++)
        zeb_poly_push_index(mesh, m->loops[zeb_range(j + l, m->loop_count)].loop.index);
    zeb_poly_finish(mesh);
}

// Keeps records idx .. j (wrapping), dropping the k - 1 strictly between j
// and idx that the cap just made covers.
static void collapse_records(temp_manifold* m, int j, int k)
{
    const int n = m->loop_count;
    const int kept = n - k + 1;
    zeb_block<manifold_loop> fresh = zeb_alloc_block<manifold_loop>((size_t)kept);
    for (int l = 0; l < kept; l++)
        fresh[l] = m->loops[zeb_range(j + k + l, n)];
    m->loops = std::move(fresh);
    m->loop_count = kept;
    m->split_count = 0;
}

enum scan_result { k_scan_done, k_scan_restart, k_scan_too_many };

// One pass over the records from j = 0; see zeb_build_caps.
static scan_result cap_scan(zeb_mesh* mesh, temp_manifold* m, int collapse, int* new_polys)
{
    const int n = m->loop_count;
    int j = 0;
    while (j < n) {
        if (!m->loops[j].split) {
            j++;
            continue;
        }
        int next_j = j + 1;
        for (int k = 1; k < n; k++) {
            const int idx = zeb_range(j + k, n);
            if (!m->loops[idx].split)
                continue;
            if (k == 1)
                break;
            if (++*new_polys > n) {
                zeb_log("Programming error: Too many new polys!\n");
                return k_scan_too_many;
            }
            push_cap(mesh, m, j, k);
            if (collapse) {
                m->loops[j].split = 0;
                m->loops[idx].split = 0;
                collapse_records(m, j, k);
                return k_scan_restart;
            }
            next_j = j + k;
            break;
        }
        j = next_j;
    }
    return k_scan_done;
}

zeb_soliderr zeb_build_caps(zeb_mesh* pullmesh, temp_manifold* manifold, int split_count, int new_start)
{
    if (split_count == 0) {
        zeb_create_poly_full(pullmesh, manifold);
    } else {
        // An even number of splits is cut off pairwise and the rest of the
        // loop closes it; an odd one fans from split to split.
        const int collapse = split_count % 2 == 0;
        int new_polys = 0;
        scan_result r;
        do
            r = cap_scan(pullmesh, manifold, collapse, &new_polys);
        while (r == k_scan_restart);
        if (r == k_scan_too_many)
            return k_soliderr_bad_result;
        if (collapse && manifold->loop_count > 0)
            zeb_create_poly_full(pullmesh, manifold);
    }
    const int cap_count = (int)pullmesh->abpolys.count - new_start;
    if (cap_count > 2 && !zeb_build_implicit_geo(pullmesh, cap_count, new_start))
        return k_soliderr_degenerate_implicit;
    return k_soliderr_none;
}

// Appends a corner with vertex id at the end of polygon p's corners, moving
// every later polygon's corners up by one.
static void append_corner(zeb_mesh* mesh, int p, int id)
{
    zeb_polygon* poly = &mesh->polys[p];
    const int at = poly->loop_start + poly->loop_total;
    zeb_loop* lp = (zeb_loop*)zeb_ab_empty_at(&mesh->abloops, at);
    zeb_mesh_update(mesh);
    lp->poly_left = p;
    lp->poly_right = -1;
    lp->edge_index = k_no_edge;
    lp->index = id;
    v2_zero(lp->uv);
    for (u32 q = 0; q < mesh->abpolys.count; q++)
        if ((int)q != p && mesh->polys[q].loop_start >= at)
            mesh->polys[q].loop_start++;
    poly->loop_total++;
}

static void move_center(zeb_polygon* poly, const double* p)
{
    v3f d;
    v3_sub(p, poly->center, d);
    v3_muladds(poly->center, d, 1.0 / poly->loop_total, poly->center);
}

static int point_outside(zeb_mesh* mesh, const double* p)
{
    for (u32 q = 0; q < mesh->abpolys.count; q++) {
        v4f plane;
        normal_to_plane(mesh->polys[q].normal, mesh->polys[q].center, plane);
        if (plane_polarity(plane, p) > tol_implicit_outside())
            return 1;
    }
    return 0;
}

int zeb_build_implicit_geo(zeb_mesh* mesh, int new_polys, int start)
{
    for (int i = 0; i < new_polys - 2; i++)
        for (int j = i + 1; j < new_polys - 1; j++)
            for (int k = j + 1; k < new_polys; k++) {
                const int caps[3] = {start + i, start + j, start + k};
                v4f planes[3];
                for (int c = 0; c < 3; c++)
                    normal_to_plane(mesh->polys[caps[c]].normal, mesh->polys[caps[c]].center, planes[c]);
                v3f p;
                if (!plane_intersect(planes[0], planes[1], planes[2], p))
                    continue;
                if (point_outside(mesh, p)) {
                    zeb_log("degen vert, planes %d, %d, %d [max:%d]\n", i, j, k, new_polys);
                    zeb_debug_poly(mesh, &mesh->polys[caps[0]], colours_random[3]);
                    zeb_debug_poly(mesh, &mesh->polys[caps[1]], colours_random[1]);
                    zeb_debug_poly(mesh, &mesh->polys[caps[2]], colours_random[2]);
                    return 0;
                }
                const int id = (int)mesh->p_abverts->count;
                zeb_ab_push(mesh->p_abverts, p);
                zeb_ab_reserve(&mesh->abloops, 3);
                zeb_mesh_update(mesh);
                for (int c = 0; c < 3; c++) {
                    append_corner(mesh, caps[c], id);
                    move_center(&mesh->polys[caps[c]], p);
                }
            }
    return 1;
}
