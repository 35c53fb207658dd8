// One decomposition step: cut the candidate with the fewest border splits off
// a closed working mesh and close both pieces with the cap polygons.
#include <cstdlib>

#include "pull/pull.h"
#include "pull/edge_grid.h"

// Edges that are the single reflex-free edge of some polygon.
static zeb_block<int> important_edges(zeb_mesh* mesh, const int* edge_tagged)
{
    zeb_block<int> important = zeb_zeroed_block<int>(mesh->abedges.count + 1);
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        int found = -1;
        int several = 0;
        for (int k = 0; k < poly->loop_total; k++) {
            const int e = mesh->loops[poly->loop_start + k].edge_index;
            if (edge_tagged[e])
                continue;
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

int zeb_edge_blocks(int reflex, int end0_reflex, int end1_reflex, int kept_open)
{
    return reflex || (end0_reflex && end1_reflex && !kept_open);
}

int zeb_candidate_grown(int count) { return count > 1; }

int zeb_candidate_traced(int count) { return count > 2; }

int zeb_border_beats(border_rank a, border_rank b)
{
    return a.splits < b.splits || (a.splits == b.splits && a.seed < b.seed);
}

// Turns the reflex tags into blocked tags; with preserve_more_edges a
// polygon's only open edge stays open so that the polygon can still join.
static void block_reflex_vertex_edges(zeb_mesh* mesh, int* edge_tagged, const int* vertex_tagged,
                                      int preserve_more_edges)
{
    const zeb_block<int> important = important_edges(mesh, edge_tagged);
    for (u32 e = 0; e < mesh->abedges.count; e++) {
        const zeb_edge* edge = &mesh->edges[e];
        edge_tagged[e] = zeb_edge_blocks(edge_tagged[e], vertex_tagged[edge->i0], vertex_tagged[edge->i1],
                                         important[e] && preserve_more_edges);
    }
}

struct best_candidate {
    csolid* solid = nullptr;
    border_rank rank = {};
    temp_manifold manifold = {};
    int grown = 0; // some candidate has more than one face
};

// Traces the candidates that may be cut and keeps the best complete border.
// Candidates come in seed order, so their position ranks them as their seed
// does. 0 when a walk got lost.
static int score_candidates(zeb_mesh* mesh, candidate_list* list, best_candidate* best)
{
    for (int c = 0; c < list->candidate_count; c++) {
        csolid* solid = &list->candidates[c];
        best->grown |= zeb_candidate_grown(solid->count);
        if (!zeb_candidate_traced(solid->count))
            continue;
        temp_manifold m;
        zeb_link_manifold(mesh, solid, list->solid_buffer.get(), &m);
        if (m.status == k_manifold_err)
            return 0;
        const border_rank rank = {m.split_count, c};
        if (m.status == k_manifold_complete && (!best->solid || zeb_border_beats(rank, best->rank))) {
            best->manifold = std::move(m);
            best->solid = solid;
            best->rank = rank;
        }
    }
    return 1;
}

// Appends a corner of polygon poly with in's vertex and texture coordinate;
// its links and its edge come with the next linking and cleaning.
static void push_corner(zeb_mesh* mesh, int poly, const zeb_loop* in)
{
    zeb_loop* out = (zeb_loop*)zeb_ab_empty(&mesh->abloops);
    out->poly_left = poly;
    out->poly_right = -1;
    out->edge_index = k_no_edge;
    out->index = in->index;
    v2_copy(in->uv, out->uv);
}

// Copies the chosen faces into a new mesh over the same vertices and marks
// them for removal from the working mesh.
static mesh_ptr copy_faces(zeb_mesh* mesh, const csolid* solid, const int* solid_buffer)
{
    mesh_ptr owned(zeb_alloc_mesh(solid->edge_count, solid->edge_count, solid->count, mesh->p_abverts));
    zeb_mesh* pullmesh = owned.get();
    for (int i = 0; i < solid->count; i++) {
        zeb_polygon* src = &mesh->polys[solid_buffer[solid->start + i]];
        const int index = (int)pullmesh->abpolys.count;
        zeb_polygon* dst = (zeb_polygon*)zeb_ab_empty(&pullmesh->abpolys);
        *dst = *src;
        dst->loop_start = (i32)pullmesh->abloops.count;
        for (int k = 0; k < src->loop_total; k++) {
            const zeb_loop* in = &mesh->loops[src->loop_start + k];
            push_corner(pullmesh, index, in);
        }
        src->loop_total = -1;
    }
    zeb_mesh_update(pullmesh);
    return owned;
}

// Closes the working mesh's hole with every cap of pullmesh, reversed.
static void push_reversed_caps(zeb_mesh* mesh, zeb_mesh* pullmesh, int new_start)
{
    for (u32 c = (u32)new_start; c < pullmesh->abpolys.count; c++) {
        const zeb_polygon* cap = &pullmesh->polys[c];
        const int index = (int)mesh->abpolys.count;
        zeb_polygon* r = (zeb_polygon*)zeb_ab_empty(&mesh->abpolys);
        r->loop_start = (i32)mesh->abloops.count;
        r->loop_total = cap->loop_total;
        r->material_id = -1;
        v3_copy(cap->center, r->center);
        v3_negate(cap->normal, r->normal);
        zeb_ab_reserve(&mesh->abloops, (u32)cap->loop_total);
        for (int j = 0; j < cap->loop_total; j++) {
            const zeb_loop* in = &pullmesh->loops[cap->loop_start + cap->loop_total - 1 - j];
            push_corner(mesh, index, in);
        }
    }
}

zeb_mesh* zeb_cut_solid(zeb_mesh* mesh, const csolid* solid, const int* solid_buffer, temp_manifold* manifold,
                        edge_grid* grid, int tidy_mesh, u32* first_cap, zeb_soliderr* err)
{
    mesh_ptr owned = copy_faces(mesh, solid, solid_buffer);
    zeb_mesh* pullmesh = owned.get();
    const int new_start = (int)pullmesh->abpolys.count;
    *err = zeb_build_caps(pullmesh, manifold, manifold->split_count, new_start);
    if (*err != k_soliderr_none) {
        zeb_edge_grid_forget(grid);
        return nullptr;
    }
    *first_cap = mesh->abpolys.count;
    push_reversed_caps(mesh, pullmesh, new_start);
    zeb_mesh_update(mesh);
    zeb_edge_grid_follow(grid, mesh, pullmesh, (u32)new_start, *first_cap);
    zeb_mesh_update(pullmesh);
    if (tidy_mesh) {
        zeb_mesh_clean_faces(mesh);
        zeb_mesh_clean_edges(mesh);
    }
    zeb_mesh_clean_faces(pullmesh);
    zeb_mesh_clean_edges(pullmesh);
    if (zeb_non_manifold_err(pullmesh) || zeb_reflex_err(pullmesh)) {
        zeb_edge_grid_forget(grid);
        *err = k_soliderr_bad_result;
        return nullptr;
    }
    // Pulled solids are final: the world holds thousands of them.
    zeb_mesh_fit(pullmesh);
    return owned.release();
}

zeb_mesh* zeb_pull_best_solid(zeb_mesh* mesh, int preserve_more_edges, zeb_soliderr* err, edge_grid* grid)
{
    *err = k_soliderr_none;
    if (zeb_non_manifold_err(mesh)) {
        *err = k_soliderr_non_manifold;
        return nullptr;
    }

    zeb_block<int> edge_tagged = zeb_mesh_reflex_edges(mesh);
    zeb_block<int> vertex_tagged = zeb_mesh_reflex_vertices(mesh);
    block_reflex_vertex_edges(mesh, edge_tagged.get(), vertex_tagged.get(), preserve_more_edges);

    candidate_list list;
    zeb_generate_candidates(mesh, edge_tagged.get(), &list, grid);
    edge_tagged.reset();
    vertex_tagged.reset();
    list.faces_tagged.reset();

    best_candidate best;
    zeb_mesh* pullmesh = nullptr;
    if (!score_candidates(mesh, &list, &best)) {
        *err = k_soliderr_bad_manifold;
    } else if (list.candidate_count == 0 || !best.grown) {
        *err = k_soliderr_no_solids;
    } else if (!best.solid) {
        if (zeb_non_manifold_err(mesh) || zeb_reflex_err(mesh))
            *err = k_soliderr_bad_result;
    } else {
        u32 first_cap;
        pullmesh = zeb_cut_solid(mesh, best.solid, list.solid_buffer.get(), &best.manifold, grid, 1, &first_cap, err);
    }
    return pullmesh;
}
