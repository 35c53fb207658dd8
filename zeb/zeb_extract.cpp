// One decomposition step: cut the candidate with the fewest border splits off
// a closed working mesh and close both pieces with the cap polygons.
#include <climits>
#include <cstdlib>

#include "zeb_decompose.h"

// Edges that are the single reflex-free edge of some polygon.
static int* important_edges(zeb_mesh* mesh, const int* edge_tagged)
{
    // One flag per edge, owned by the caller. The extra entry keeps the allocation nonempty when
    // the mesh has no edges.
    int* important = (int*)zeb_calloc(mesh->abedges.count + 1, sizeof(int));
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        int found = -1;
        int several = 0;
        for (int k = 0; k < poly->loop_total; k++) {
            const int e = mesh->loops[poly->loop_start + k].edge_index;
            if (edge_tagged[e])
                continue;
            // A second open edge means the polygon has another way to join, so neither is vital to
            // it. A triangle on edges 4, 7 and 9 with 4 and 9 tagged marks 7; with only 4 tagged
            // it marks nothing.
            if (found != -1) {
                several = 1;
                break;
            }
            found = e;
        }
        if (found != -1 && !several)
            important[found] = 1;
    }
    return important;
}

// Blocks every edge between two reflex vertices; with preserve_more_edges a
// polygon's only open edge stays open so that the polygon can still join.
static void block_reflex_vertex_edges(zeb_mesh* mesh, int* edge_tagged, const int* vertex_tagged,
                                      int preserve_more_edges)
{
    // Taken from the tags as they stand before this pass blocks anything, so the outcome does not
    // depend on edge order. An edge counts if it is the last open one of either polygon beside it.
    int* important = important_edges(mesh, edge_tagged);
    for (u32 e = 0; e < mesh->abedges.count; e++) {
        if (important[e] && preserve_more_edges)
            continue;
        const zeb_edge* edge = &mesh->edges[e];
        if (vertex_tagged[edge->i0] && vertex_tagged[edge->i1])
            edge_tagged[e] = 1;
    }
    std::free(important);
}

// The winner so far. solid points into the candidate list, so it must be used before that list is
// freed; manifold.loops is owned here, and zeb_pull_best_solid frees it on each way out once
// scoring has begun.
struct best_candidate {
    csolid* solid = nullptr;
    temp_manifold manifold = {};
    int fewest_splits = INT_MAX;
    int max_solid_faces = 0;
};

// Traces every candidate of more than two faces and keeps the first complete
// border with the fewest splits. 0 when a walk got lost.
static int score_candidates(zeb_mesh* mesh, candidate_list* list, best_candidate* best)
{
    for (int c = 0; c < list->candidate_count; c++) {
        csolid* solid = &list->candidates[c];
        // Counted before the size filter, so the caller can tell a list of lone faces from one
        // whose larger candidates had no usable border.
        best->max_solid_faces = zeb_max(best->max_solid_faces, solid->count);
        if (solid->count <= 2)
            continue;
        temp_manifold m;
        zeb_link_manifold(mesh, solid, list->solid_buffer, &m);
        if (m.status == k_manifold_err) {
            // Only this candidate's loops go here; those of the best one so far stay with best for
            // the caller to free.
            std::free(m.loops);
            return 0;
        }
        if (m.status == k_manifold_complete && m.split_count < best->fewest_splits) {
            // The struct copy below hands m's loops to best, so the old winner's are released
            // first and m's must not be freed afterwards.
            std::free(best->manifold.loops);
            best->manifold = m;
            best->solid = solid;
            best->fewest_splits = m.split_count;
        } else {
            std::free(m.loops);
        }
    }
    return 1;
}

// Copies the chosen faces into a new mesh over the same vertices and marks
// them for removal from the working mesh.
zeb_mesh* zeb_copy_faces(zeb_mesh* mesh, const csolid* solid, const int* solid_buffer)
{
    // Sharing the vertex buffer lets the loops keep their vertex indices unchanged.
    zeb_mesh* pullmesh = zeb_alloc_mesh(solid->edge_count, solid->edge_count, solid->count, mesh->p_abverts);
    for (int i = 0; i < solid->count; i++) {
        zeb_polygon* src = &mesh->polys[solid_buffer[solid->start + i]];
        const int index = (int)pullmesh->abpolys.count;
        zeb_polygon* dst = (zeb_polygon*)zeb_ab_empty(&pullmesh->abpolys);
        *dst = *src;
        // The struct copy brought the working mesh's loop offset along. Copying a triangle and
        // then a quad gives offsets 0 and 3.
        dst->loop_start = (i32)pullmesh->abloops.count;
        for (int k = 0; k < src->loop_total; k++) {
            const zeb_loop* in = &mesh->loops[src->loop_start + k];
            zeb_loop* out = (zeb_loop*)zeb_ab_empty(&pullmesh->abloops);
            // Edge and neighbour numbers of the working mesh mean nothing in the new one, so they
            // are reset before zeb_mesh_update runs.
            out->poly_left = index;
            out->poly_right = -1;
            out->edge_index = k_no_edge;
            out->index = in->index;
            v2_copy(in->uv, out->uv);
        }
        // Has to follow the corner loop, which still reads the count; dst already holds the real
        // one.
        src->loop_total = -1;
    }
    zeb_mesh_update(pullmesh);
    return pullmesh;
}

// Closes the working mesh's hole with every cap of pullmesh, reversed.
void zeb_push_reversed_caps(zeb_mesh* mesh, zeb_mesh* pullmesh, int new_start)
{
    for (u32 c = (u32)new_start; c < pullmesh->abpolys.count; c++) {
        const zeb_polygon* cap = &pullmesh->polys[c];
        const int index = (int)mesh->abpolys.count;
        zeb_polygon* r = (zeb_polygon*)zeb_ab_empty(&mesh->abpolys);
        r->loop_start = (i32)mesh->abloops.count;
        r->loop_total = cap->loop_total;
        r->material_id = -1;
        v3_copy(cap->center, r->center);
        // The normal and the corner order must flip together: a cap running 5, 8, 2 is added as 2,
        // 8, 5, so that it faces out of the remaining piece.
        v3_negate(cap->normal, r->normal);
        zeb_ab_reserve(&mesh->abloops, (u32)cap->loop_total);
        for (int j = 0; j < cap->loop_total; j++) {
            const zeb_loop* in = &pullmesh->loops[cap->loop_start + cap->loop_total - 1 - j];
            zeb_loop* out = (zeb_loop*)zeb_ab_empty(&mesh->abloops);
            out->poly_left = index;
            out->poly_right = -1;
            out->edge_index = k_no_edge;
            out->index = in->index;
            v2_copy(in->uv, out->uv);
        }
    }
}

// Returns the cut-off solid, which the caller then owns, or null. Null with err still none means
// that no candidate had a complete border and the mesh passed both checks, so nothing is left to
// cut. Once zeb_copy_faces has run, a failure leaves the working mesh changed.
zeb_mesh* zeb_pull_best_solid(zeb_mesh* mesh, int preserve_more_edges, zeb_soliderr* err, edge_grid* grid)
{
    *err = k_soliderr_none;
    if (zeb_non_manifold_err(mesh)) {
        *err = k_soliderr_non_manifold;
        return nullptr;
    }

    int* edge_tagged = zeb_mesh_reflex_edges(mesh);
    int* vertex_tagged = zeb_mesh_reflex_vertices(mesh);
    block_reflex_vertex_edges(mesh, edge_tagged, vertex_tagged, preserve_more_edges);

    candidate_list list;
    zeb_generate_candidates(mesh, edge_tagged, &list, grid);
    std::free(edge_tagged);
    std::free(vertex_tagged);
    std::free(list.faces_tagged);
    // Cleared because the list goes to zeb_free_candidates later and must not carry a dangling
    // pointer.
    list.faces_tagged = nullptr;

    best_candidate best;
    if (!score_candidates(mesh, &list, &best)) {
        zeb_free_candidates(&list);
        std::free(best.manifold.loops);
        *err = k_soliderr_bad_manifold;
        return nullptr;
    }
    if (list.candidate_count == 0 || best.max_solid_faces <= 1) {
        zeb_free_candidates(&list);
        std::free(best.manifold.loops);
        *err = k_soliderr_no_solids;
        return nullptr;
    }
    // No border could be closed. That is an error only if the mesh still has reflex edges or is
    // not manifold.
    if (!best.solid) {
        zeb_free_candidates(&list);
        std::free(best.manifold.loops);
        if (zeb_non_manifold_err(mesh) || zeb_reflex_err(mesh))
            *err = k_soliderr_bad_result;
        return nullptr;
    }

    zeb_mesh* pullmesh = zeb_copy_faces(mesh, best.solid, list.solid_buffer);
    // Polygons from this index on are caps: with five copied faces the first cap is number 5.
    const int new_start = (int)pullmesh->abpolys.count;
    const zeb_soliderr cap_err = zeb_build_caps(pullmesh, &best.manifold, best.fewest_splits, new_start);
    if (cap_err != k_soliderr_none) {
        zeb_edge_grid_forget(grid);
        zeb_free_candidates(&list);
        std::free(best.manifold.loops);
        zeb_free_mesh(pullmesh);
        *err = cap_err;
        return nullptr;
    }
    // Read before the caps are pushed. They go in the same order, so with new_start 5 and
    // first_cap 40, polygon 6 of pullmesh and polygon 41 of mesh are two sides of one cap.
    const u32 first_cap = mesh->abpolys.count;
    zeb_push_reversed_caps(mesh, pullmesh, new_start);

    zeb_mesh_update(mesh);
    // Comes before the cleaning, which may renumber polygons, while new_start and first_cap still
    // point at the caps.
    zeb_edge_grid_follow(grid, mesh, pullmesh, (u32)new_start, first_cap);
    // zeb_copy_faces updated this mesh before it had caps, so it needs a second update.
    zeb_mesh_update(pullmesh);
    zeb_mesh_clean_faces(mesh);
    zeb_mesh_clean_edges(mesh);
    zeb_mesh_clean_faces(pullmesh);
    zeb_mesh_clean_edges(pullmesh);
    zeb_free_candidates(&list);
    std::free(best.manifold.loops);

    if (zeb_non_manifold_err(pullmesh) || zeb_reflex_err(pullmesh)) {
        zeb_edge_grid_forget(grid);
        zeb_free_mesh(pullmesh);
        *err = k_soliderr_bad_result;
        return nullptr;
    }
    // Pulled solids are final: the world holds thousands of them.
    zeb_mesh_fit(pullmesh);
    return pullmesh;
}
