/*
 * Builds the working mesh from host arrays, links polygons to their neighbours, rebuilds edge and
 * corner lists and adds new polygons. Edges, corners and polygons sit in three growable buffers,
 * while the vertices stay in a separate buffer the mesh only points to. The edges, loops and polys
 * pointers mirror the buffers' storage, so zeb_mesh_update must follow whatever may move it. A
 * polygon is a run of loop_total corners from loop_start, each naming its vertex and the edge to
 * the next corner. New polygons go through zeb_create_poly, zeb_poly_push_index and
 * zeb_poly_finish in that order.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/edge_uses.h"
#include "core/internal.h"
#include "core/key_map.h"

// Zeroed first, so that a buffer whose storage could not be had is one
// zeb_free_mesh skips.
zeb_mesh* zeb_alloc_mesh(int edge_count, int loop_count, int poly_count, zeb_abuffer* abverts)
{
    mesh_ptr mesh((zeb_mesh*)zeb_calloc(1, sizeof(zeb_mesh)));
    zeb_ab_init(&mesh->abedges, sizeof(zeb_edge), (u32)zeb_max(edge_count, 0));
    zeb_ab_init(&mesh->abloops, sizeof(zeb_loop), (u32)zeb_max(loop_count, 0));
    zeb_ab_init(&mesh->abpolys, sizeof(zeb_polygon), (u32)zeb_max(poly_count, 0));
    mesh->p_abverts = abverts;
    zeb_mesh_update(mesh.get());
    return mesh.release();
}

// Accepts null. The vertex buffer behind p_abverts is not released here; it belongs to whoever
// passed it in.
void zeb_free_mesh(zeb_mesh* mesh)
{
    if (!mesh)
        return;
    zeb_ab_free(&mesh->abedges);
    zeb_ab_free(&mesh->abloops);
    zeb_ab_free(&mesh->abpolys);
    std::free(mesh);
}

// Reallocation may move a buffer, so pointers taken from these fields before a call that grows one
// must be fetched again afterwards.
void zeb_mesh_update(zeb_mesh* mesh)
{
    mesh->edges = (zeb_edge*)mesh->abedges.arr;
    mesh->polys = (zeb_polygon*)mesh->abpolys.arr;
    mesh->loops = (zeb_loop*)mesh->abloops.arr;
}

// Copies count elements into an empty buffer sized for them; the host may
// pass null arrays with a count of 0.
static void zeb_ab_fill(zeb_abuffer* buffer, const void* src, int count)
{
    // Returning early also keeps a null src away from memcpy; the count stays 0 from zeb_ab_init.
    if (count <= 0)
        return;
    std::memcpy(buffer->arr, src, (size_t)count * buffer->esize);
    buffer->count = (u32)count;
}

zeb_mesh* zeb_to_internal_format(zeb_static_mesh* src, zeb_abuffer* abverts)
{
    // abverts is initialised here, so it must not already own storage. If building the mesh then
    // throws, the filled vertex buffer is still the caller's to free.
    zeb_ab_init(abverts, sizeof(v3f), (u32)zeb_max(src->vertex_count, 0));
    zeb_ab_fill(abverts, src->vertices, src->vertex_count);
    return zeb_mesh_of_input(src, abverts);
}

zeb_mesh* zeb_mesh_of_input(const zeb_static_mesh* src, zeb_abuffer* abverts)
{
    // Nothing below allocates.
    zeb_mesh* mesh = zeb_alloc_mesh(src->edge_count, src->loop_count, src->poly_count, abverts);
    zeb_ab_fill(&mesh->abedges, src->edges, src->edge_count);
    zeb_ab_fill(&mesh->abpolys, src->polys, src->poly_count);
    zeb_mesh_update(mesh);

    // Neighbours are unknown until linking, but no field is left undefined.
    for (int i = 0; i < src->loop_count; i++) {
        const zeb_static_loop* in = &src->loops[i];
        zeb_loop* lp = &mesh->loops[i];
        lp->poly_left = -1;
        lp->poly_right = -1;
        lp->edge_index = in->edge_index;
        lp->index = in->index;
        v2_copy(in->uv, lp->uv);
    }
    mesh->abloops.count = (u32)zeb_max(src->loop_count, 0);
    // Ownership comes from the polygons' runs: a polygon with loop_start 4 and loop_total 3 claims
    // corners 4, 5 and 6. A corner shared by several polygons names the last of them, and one in
    // no polygon keeps -1.
    for (int p = 0; p < src->poly_count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++)
            mesh->loops[poly->loop_start + k].poly_left = p;
    }
    return mesh;
}

// Returns 1 only when every edge is used exactly twice. Each edge owns two slots: if polygons 1
// and 5 share edge 3, slots[6] is 1 and slots[7] is 5. Every corner's edge_index must already lie
// inside the edge list, because it indexes the slots directly.
int zeb_mesh_link_loops(zeb_mesh* mesh)
{
    const u32 slot_count = 2 * mesh->abedges.count;
    zeb_block<i32> slots = zeb_alloc_block<i32>(slot_count);
    for (u32 i = 0; i < slot_count; i++)
        slots[i] = -1;

    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            zeb_loop* lp = &mesh->loops[poly->loop_start + k];
            lp->poly_left = (i32)p;
            i32* slot = &slots[2 * lp->edge_index];
            if (slot[0] == -1) {
                slot[0] = (i32)p;
            } else if (slot[1] == -1) {
                slot[1] = (i32)p;
            } else {
                // A third use has no slot, so linking stops here, before any poly_right has been
                // set.
                return 0;
            }
        }
    }

    // Neighbours need a second pass, since an edge's other polygon may come later in the list. The
    // neighbour is whichever slot does not hold the corner's own polygon, or -1 on an open edge.
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            zeb_loop* lp = &mesh->loops[poly->loop_start + k];
            const i32* slot = &slots[2 * lp->edge_index];
            lp->poly_right = slot[0] == lp->poly_left ? slot[1] : slot[0];
        }
    }

    // An empty slot means an open or unused edge. The result is then 0, but the neighbours that
    // were found stay filled in.
    int manifold = 1;
    for (u32 i = 0; i < slot_count; i++)
        if (slots[i] == -1)
            manifold = 0;
    return manifold;
}

// Returns false as soon as a corner's edge does not join its vertex to the next corner's, in
// either direction; uses is then only partly filled.
bool zeb_mesh_edge_uses(const zeb_mesh* mesh, std::vector<edge_use>& uses)
{
    uses.assign(mesh->abedges.count, edge_use());
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
            const i32 next = mesh->loops[poly->loop_start + (k + 1) % poly->loop_total].index;
            const zeb_edge* e = &mesh->edges[lp->edge_index];
            if (!((e->i0 == lp->index && e->i1 == next) || (e->i1 == lp->index && e->i0 == next)))
                return false;
            // The flag is true when the polygon walks the edge from i0 to i1, and false when it
            // walks it backwards.
            uses[(size_t)lp->edge_index].add((i32)p, e->i0 == lp->index);
        }
    }
    return true;
}

// Numbers edges afresh from the polygons' corners: corners with the same pair_key share one edge,
// whose flags come from the old edge of the first corner to reach it. Edges that no polygon uses
// disappear.
void zeb_mesh_edges_from(zeb_mesh* mesh, const zeb_edge* old_edges, u32 old_count)
{
    u32 corner_count = 0;
    for (u32 p = 0; p < mesh->abpolys.count; p++)
        corner_count += (u32)zeb_max(mesh->polys[p].loop_total, 0);
    // Never more edges than corners, so the list is written without growing.
    zeb_ab_temp building(sizeof(zeb_edge), zeb_max(mesh->abedges.count, corner_count));
    zeb_abuffer& fresh = *building.get();
    zeb_edge* out = (zeb_edge*)fresh.arr;
    // The map only speeds up the search; the numbering stays first use wins.
    key_map position;
    position.init(corner_count);

    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon* poly = &mesh->polys[p];
        zeb_loop* first = &mesh->loops[poly->loop_start];
        for (int k = 0; k < poly->loop_total; k++) {
            zeb_loop* lp = &first[k];
            const i32 a = lp->index;
            const i32 b = first[k + 1 < poly->loop_total ? k + 1 : 0].index;
            const i32 found = position.at(pair_key(a, b), (i32)fresh.count);
            // Stored positions are all below the current count, so getting the count itself back
            // means that the pair is new.
            if (found != (i32)fresh.count) {
                lp->edge_index = found;
                continue;
            }
            // A corner without an edge, or with an index outside the old
            // list, gives a new edge no flags.
            zeb_edge edge = {zeb_min(a, b), zeb_max(a, b), 0, 0};
            // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one
            // comparison rejects both ends.
            if ((u32)lp->edge_index < old_count) {
                edge.freestyle = old_edges[lp->edge_index].freestyle;
                edge.sharp = old_edges[lp->edge_index].sharp;
            }
            lp->edge_index = (i32)fresh.count;
            out[fresh.count++] = edge;
        }
    }

    // The old list goes only now, because old_edges may point into it, as it does when
    // zeb_mesh_clean_edges calls.
    zeb_ab_free(&mesh->abedges);
    mesh->abedges = building.release();
    zeb_mesh_update(mesh);
}

void zeb_mesh_clean_edges(zeb_mesh* mesh) { zeb_mesh_edges_from(mesh, mesh->edges, mesh->abedges.count); }

// Drops polygons without corners and gives each remaining one its own run, packed in polygon
// order. With loop totals 4, 0 and 3, the third polygon becomes number 1 and starts at corner 4.
// poly_right is copied unchanged, so link again before relying on it.
void zeb_mesh_clean_faces(zeb_mesh* mesh)
{
    zeb_ab_temp building(sizeof(zeb_loop), mesh->abloops.count);
    zeb_abuffer& fresh = *building.get();
    u32 new_length = 0;

    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        const zeb_polygon poly = mesh->polys[p];
        if (poly.loop_total <= 0)
            continue;
        // Compacting in place works because new_length never passes p, so no unread polygon is
        // overwritten.
        zeb_polygon* kept = &mesh->polys[new_length];
        *kept = poly;
        kept->loop_start = (i32)fresh.count;
        // Host polygons may share corners, so the copy can outgrow the old list.
        zeb_ab_reserve(&fresh, (u32)poly.loop_total);
        // Taken after the reserve, which may have moved the storage.
        zeb_loop* out = (zeb_loop*)fresh.arr + fresh.count;
        std::memcpy(out, &mesh->loops[poly.loop_start], (size_t)poly.loop_total * sizeof(zeb_loop));
        for (int k = 0; k < poly.loop_total; k++)
            out[k].poly_left = (i32)new_length;
        fresh.count += (u32)poly.loop_total;
        new_length++;
    }

    zeb_ab_free(&mesh->abloops);
    mesh->abloops = building.release();
    mesh->abpolys.count = new_length;
    zeb_mesh_update(mesh);
}

// Trims spare capacity; the update is needed because shrinking may move the blocks too.
void zeb_mesh_fit(zeb_mesh* mesh)
{
    zeb_ab_fit(&mesh->abedges);
    zeb_ab_fit(&mesh->abloops);
    zeb_ab_fit(&mesh->abpolys);
    zeb_mesh_update(mesh);
}

// Opens a polygon in the slot just past the counted ones, so only one can be under construction at
// a time. It stays outside the count until zeb_poly_finish. Returns 0 for fewer than three corners
// and leaves the mesh untouched.
int zeb_create_poly(zeb_mesh* mesh, int loop_count)
{
    if (loop_count < 3) {
        zeb_log("tried to add new poly with length %d!\n", loop_count);
        return 0;
    }
    zeb_ab_reserve(&mesh->abpolys, 1);
    zeb_ab_reserve(&mesh->abloops, (u32)loop_count);
    zeb_mesh_update(mesh);

    zeb_polygon* poly = &mesh->polys[mesh->abpolys.count];
    poly->loop_start = (i32)mesh->abloops.count;
    poly->loop_total = 0;
    poly->material_id = -1;
    // Must start at zero, because pushing corners sums their positions here.
    v3_zero(poly->center);
    v3_zero(poly->normal);
    return 1;
}

void zeb_poly_push_index(zeb_mesh* mesh, int id)
{
    // Room was reserved by zeb_create_poly; growing here only guards against
    // a caller pushing more corners than it announced.
    zeb_loop* lp = (zeb_loop*)zeb_ab_empty(&mesh->abloops);
    // Adding the corner may have moved the loops, so the mirrors are refreshed before use; lp
    // already points into the new storage.
    zeb_mesh_update(mesh);
    zeb_polygon* poly = &mesh->polys[mesh->abpolys.count];
    lp->poly_left = (i32)mesh->abpolys.count;
    lp->poly_right = -1;
    lp->index = id;
    lp->edge_index = k_no_edge;
    v2_zero(lp->uv);
    v3_add(poly->center, zeb_mesh_vert(mesh, id), poly->center);
    poly->loop_total++;
}

// Turns the summed corners into their average: (0,0,0), (3,0,0) and (0,3,0) sum to (3,3,0), giving
// centre (1,1,0). The normal comes from the first three corners alone, so at least three must have
// been pushed.
void zeb_poly_finish(zeb_mesh* mesh)
{
    zeb_polygon* poly = &mesh->polys[mesh->abpolys.count];
    v3_divs(poly->center, poly->loop_total, poly->center);
    const zeb_loop* first = &mesh->loops[poly->loop_start];
    tri_normal(zeb_mesh_vert(mesh, first[0].index), zeb_mesh_vert(mesh, first[1].index),
               zeb_mesh_vert(mesh, first[2].index), poly->normal);
    // Counting comes last, as the lines above still address the open polygon by the old count.
    mesh->abpolys.count++;
}

// Inset toward the centre and lifted along the normal so the outline stays
// visible on top of the surface it belongs to.
static void zeb_debug_poly_point(zeb_mesh* mesh, const zeb_polygon* poly, int corner, double* p)
{
    const double* vert = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + corner].index);
    v3_lerp(vert, poly->center, 0.0075, p);
    v3_muladds(p, poly->normal, 0.01, p);
}

void zeb_debug_poly(zeb_mesh* mesh, const zeb_polygon* poly, const double* colour)
{
    // The arrows follow the corner order and so show the winding, while the line from the centre
    // shows which side the normal faces.
    for (int i = 0; i < poly->loop_total; i++) {
        v3f p0, p1;
        zeb_debug_poly_point(mesh, poly, i, p0);
        zeb_debug_poly_point(mesh, poly, zeb_range(i + 1, poly->loop_total), p1);
        zeb_debug_arrow(p0, p1, poly->normal, 0.05, colour);
    }
    v3f tip;
    v3_muladds(poly->center, poly->normal, 0.3, tip);
    zeb_debug_line(poly->center, tip, colour);
}
