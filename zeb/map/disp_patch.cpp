// Displacement patch recognition: finds the 4 by 4 quad patches outlined by
// freestyle edges in a displacement solid, recovers each patch's 5 by 5
// vertex grid and corner texture coordinates, and hands it to the writer.
// Patches are made of the solid's quads, and of its triangles paired back
// into the quads an exporter split them from.
#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "failure.h"
#include "map/disp.h"
#include "map/quad_pairs.h"

static const int k_walk_length = 17; // 16 outline steps, back to the start
static const int k_patch_corners = 4;

struct zeb_vertinfo {
    int con_start; // first neighbour in the graph
    int con_count;
    int boundary; // touches a freestyle edge
    int used;     // placed inside a grid
    int corner;
};

// The faces the patches are made of, in the order of their first polygon:
// a face is a polygon of the mesh, or two paired triangles.
struct zeb_disp_face {
    std::vector<const zeb_loop*> loops; // its corners, in winding order
    zeb_polygon* polys[2];              // the polygons it is made of; the second null for a polygon of its own
    bool consumed() const { return polys[0]->loop_total < 0; }
    // Written into the world's mesh, so a second push writes nothing again.
    void consume()
    {
        for (zeb_polygon* p : polys)
            if (p)
                p->loop_total = -1;
    }
};

struct zeb_disp_faces {
    std::vector<zeb_disp_face> faces;
    // Per edge of the mesh: a side of a face still to be written. Neither the
    // side two paired triangles share nor the sides of faces written by an
    // earlier push join two vertices of a grid.
    std::vector<char> live;
};

// The mesh's unconsumed polygons as faces, its triangles paired where they
// share an unmarked side.
static void zeb_disp_collect_faces(zeb_mesh* mesh, zeb_disp_faces* out)
{
    zeb_face_corners corners;
    std::vector<zeb_polygon*> polys;
    std::vector<i32> vertices;
    std::vector<char> marked;
    for (u32 p = 0; p < mesh->abpolys.count; p++) {
        zeb_polygon* poly = &mesh->polys[p];
        if (poly->loop_total <= 0)
            continue;
        vertices.clear();
        marked.clear();
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* loop = &mesh->loops[poly->loop_start + k];
            vertices.push_back(loop->index);
            marked.push_back(mesh->edges[loop->edge_index].freestyle != 0);
        }
        corners.add(vertices.data(), poly->loop_total, marked.data());
        polys.push_back(poly);
    }
    auto loop_of = [&](i32 corner) {
        const size_t f =
            (size_t)(std::upper_bound(corners.start.begin(), corners.start.end(), corner) - corners.start.begin() - 1);
        return &mesh->loops[polys[f]->loop_start + (corner - corners.start[f])];
    };
    const std::vector<i32> partner = zeb_pair_triangles(corners, (const v3f*)mesh->p_abverts->arr);
    out->live.assign(mesh->abedges.count, 0);
    for (size_t f = 0; f < polys.size(); f++) {
        zeb_disp_face face = {{}, {polys[f], nullptr}};
        if (partner[f] < 0) {
            for (int k = 0; k < polys[f]->loop_total; k++)
                face.loops.push_back(&mesh->loops[polys[f]->loop_start + k]);
        } else if (partner[f] > (i32)f) {
            const std::array<i32, 4> quad = zeb_paired_quad(corners, (i32)f, partner[f]);
            for (i32 corner : quad)
                face.loops.push_back(loop_of(corner));
            face.polys[1] = polys[(size_t)partner[f]];
        } else {
            continue;
        }
        for (const zeb_loop* loop : face.loops)
            out->live[(size_t)loop->edge_index] = 1;
        out->faces.push_back(std::move(face));
    }
}

struct zeb_disp_graph {
    std::vector<zeb_vertinfo> info; // one per vertex of the shared list
    std::vector<i32> graph;         // neighbours of each vertex, in the order of the mesh's edges
};

// Counts first and fills second, so each vertex's neighbours come out in edge
// order without rescanning the edges once per vertex.
static void zeb_disp_build_graph(const zeb_mesh* mesh, const std::vector<char>& live, zeb_disp_graph* g)
{
    const u32 edge_count = mesh->abedges.count;
    const u32 vert_count = mesh->p_abverts->count;
    g->info.assign(vert_count, zeb_vertinfo{});
    g->graph.assign(2 * (size_t)edge_count, 0);
    for (u32 e = 0; e < edge_count; e++) {
        const zeb_edge* edge = &mesh->edges[e];
        if (!live[e])
            continue;
        g->info[edge->i0].con_count++;
        if (edge->i1 != edge->i0)
            g->info[edge->i1].con_count++;
    }
    int start = 0;
    for (u32 v = 0; v < vert_count; v++) {
        g->info[v].con_start = start;
        start += g->info[v].con_count;
        g->info[v].con_count = 0;
    }
    for (u32 e = 0; e < edge_count; e++) {
        const zeb_edge* edge = &mesh->edges[e];
        if (!live[e])
            continue;
        const i32 ends[2] = {edge->i0, edge->i1};
        for (int k = 0; k < (edge->i1 != edge->i0 ? 2 : 1); k++) {
            zeb_vertinfo* vi = &g->info[ends[k]];
            g->graph[vi->con_start + vi->con_count++] = ends[1 - k];
            if (edge->freestyle)
                vi->boundary = 1;
        }
    }
}

// A boundary vertex where more than two outline runs meet, or one with no
// interior neighbour, is a patch corner.
static void zeb_disp_mark_corners(const zeb_mesh* mesh, zeb_disp_graph* g)
{
    for (u32 v = 0; v < mesh->p_abverts->count; v++) {
        zeb_vertinfo* vi = &g->info[v];
        if (!vi->boundary)
            continue;
        int boundary_neighbours = 0, interior_neighbours = 0;
        for (int i = 0; i < vi->con_count; i++) {
            if (g->info[g->graph[vi->con_start + i]].boundary)
                boundary_neighbours++;
            else
                interior_neighbours++;
        }
        vi->corner = boundary_neighbours > 2 || interior_neighbours == 0;
    }
}

// Bounding boxes of positions and texture coordinates and the ratio of the
// two areas, over every face: paired triangles count as the bent quad they
// make, so that a triangulated grid is sized as its quads would be.
static void zeb_disp_statistics(zeb_mesh* mesh, const zeb_disp_faces* faces, zeb_disp_frame* frame)
{
    double uvmin[2], uvmax[2], pmin[3], pmax[3];
    v2_fill(uvmin, 1e300);
    v2_fill(uvmax, -1e300);
    v3_fill(pmin, 1e300);
    v3_fill(pmax, -1e300);
    double face_area = 0.0, uv_area = 0.0;
    for (const zeb_disp_face& face : faces->faces) {
        const std::vector<const zeb_loop*>& loops = face.loops;
        const int n = (int)loops.size();
        for (int k = 0; k < n; k++) {
            v2_minv(uvmin, loops[(size_t)k]->uv, uvmin);
            v2_maxv(uvmax, loops[(size_t)k]->uv, uvmax);
            v3_minv(pmin, zeb_mesh_vert(mesh, loops[(size_t)k]->index), pmin);
            v3_maxv(pmax, zeb_mesh_vert(mesh, loops[(size_t)k]->index), pmax);
        }
        const double* p0 = zeb_mesh_vert(mesh, loops[0]->index);
        for (int j = 0; j < n - 2; j++) {
            double e1[3], e2[3], c[3], t1[2], t2[2];
            v3_sub(zeb_mesh_vert(mesh, loops[(size_t)j + 1]->index), p0, e1);
            v3_sub(zeb_mesh_vert(mesh, loops[(size_t)j + 2]->index), p0, e2);
            v3_cross(e1, e2, c);
            face_area += 0.5 * v3_length(c);
            v2_sub(loops[(size_t)j + 1]->uv, loops[0]->uv, t1);
            v2_sub(loops[(size_t)j + 2]->uv, loops[0]->uv, t2);
            uv_area += 0.5 * std::fabs(v2_cross(t1, t2));
        }
    }
    v3_lerp(pmin, pmax, 0.5, frame->face_center);
    frame->uv_center[0] = (uvmin[0] + uvmax[0]) * 0.5;
    frame->uv_center[1] = (uvmin[1] + uvmax[1]) * 0.5;
    frame->sf = std::sqrt(face_area / uv_area);
}

// Turns at a corner into the next side of the unconsumed face that holds
// the directed edge prev -> head, and consumes it. Returns the vertex after
// the corner, or -1 when no such face exists.
static int zeb_disp_turn_corner(zeb_disp_faces* faces, int prev, int head, double* corner_uv)
{
    for (zeb_disp_face& face : faces->faces) {
        if (face.consumed())
            continue;
        const int n = (int)face.loops.size();
        for (int k = 0; k < n; k++) {
            if (face.loops[(size_t)k]->index != prev || face.loops[(size_t)zeb_range(k + 1, n)]->index != head)
                continue;
            v2_copy(face.loops[(size_t)zeb_range(k + 1, n)]->uv, corner_uv);
            face.consume();
            return face.loops[(size_t)zeb_range(k + 2, n)]->index;
        }
    }
    return -1;
}

// The outline goes on to the first boundary neighbour that is not where the
// walk came from; -1 when there is none.
static int zeb_disp_follow_outline(const zeb_disp_graph* g, int prev, int head)
{
    const zeb_vertinfo* vi = &g->info[head];
    for (int i = 0; i < vi->con_count; i++) {
        const int v = g->graph[vi->con_start + i];
        if (v != prev && g->info[v].boundary)
            return v;
    }
    return -1;
}

// Why a patch is not written, as the host reads it.
static const char* const k_fifth_corner = "its outline turns more than four times within 16 edges";
static const char* const k_broken_outline = "its outline of marked edges ends or closes before 16 edges";
static const char* const k_few_corners = "its outline of 16 marked edges turns at fewer than four corners";
static const char* const k_no_grid = "the inside of its outline is not a grid of 3x3 unmarked vertices";
static const char* const k_no_box =
    "its corners' texture coordinates or positions give its base quad no area or a number that is not finite";
static const char* const k_no_uvs = "its faces have no texture coordinates, from which a displacement takes its size; "
                                    "give the object a UV map";

// Walks the outline from corner h of the base face in its winding
// direction, consuming the base and the three other corner cells. A walk
// that meets a fifth corner or ends with fewer than four has no 4 by 4 patch;
// returns why, or null for a walk around a patch.
static const char* zeb_disp_walk(zeb_disp_faces* faces, const zeb_disp_graph* g, zeb_disp_face* base, int h,
                                 int* dispedge, zeb_disp_patch* patch)
{
    const int n = (int)base->loops.size();
    dispedge[0] = base->loops[(size_t)h]->index;
    dispedge[1] = base->loops[(size_t)zeb_range(h + 1, n)]->index;
    v2_copy(base->loops[(size_t)h]->uv, patch->corner_uvs[0]);
    int corner_count = 1;
    base->consume();

    for (int count = 2; count < k_walk_length; count++) {
        const int prev = dispedge[count - 2], head = dispedge[count - 1];
        int next;
        if (g->info[head].corner) {
            if (corner_count == k_patch_corners)
                return k_fifth_corner;
            next = zeb_disp_turn_corner(faces, prev, head, patch->corner_uvs[corner_count++]);
        } else {
            next = zeb_disp_follow_outline(g, prev, head);
        }
        if (next < 0)
            return k_broken_outline;
        dispedge[count] = next;
    }
    return corner_count == k_patch_corners ? nullptr : k_few_corners;
}

// First unused interior vertex adjacent to both the cell above and the cell
// to the left, searched in the neighbour order of the one above; -1 if none.
static int zeb_disp_grid_cell(const zeb_disp_graph* g, int above, int left)
{
    const zeb_vertinfo* va = &g->info[above];
    const zeb_vertinfo* vl = &g->info[left];
    for (int i = 0; i < va->con_count; i++) {
        const int v = g->graph[va->con_start + i];
        if (g->info[v].boundary || g->info[v].used)
            continue;
        for (int j = 0; j < vl->con_count; j++)
            if (g->graph[vl->con_start + j] == v)
                return v;
    }
    return -1;
}

// Lays the walk around the grid's rim, then fills the interior row by row.
static int zeb_disp_fill_grid(zeb_disp_graph* g, const int* dispedge, i32* grid)
{
    for (int i = 0; i < 5; i++) {
        grid[i] = dispedge[i];
        grid[i * 5 + 4] = dispedge[4 + i];
        grid[24 - i] = dispedge[8 + i];
    }
    for (int r = 1; r < 4; r++)
        grid[r * 5] = dispedge[16 - r];
    for (int r = 1; r < 4; r++) {
        for (int c = 1; c < 4; c++) {
            const int v = zeb_disp_grid_cell(g, grid[(r - 1) * 5 + c], grid[r * 5 + c - 1]);
            if (v < 0)
                return 0;
            g->info[v].used = 1;
            grid[r * 5 + c] = v;
        }
    }
    return 1;
}

// The reason names the patch by the corner its walk started from, which is
// also the failure's place.
static int zeb_disp_refuse(zeb_mesh* mesh, int corner, const char* why)
{
    const double* p = zeb_mesh_vert(mesh, corner);
    failure::mark(p);
    return failure::fail(0, "the displacement patch at (%g, %g, %g) was not written: %s", p[0], p[1], p[2], why);
}

static int zeb_disp_write_patches(zeb_mesh* mesh, zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output)
{
    zeb_disp_faces faces;
    zeb_disp_collect_faces(mesh, &faces);
    zeb_disp_graph g;
    zeb_disp_build_graph(mesh, faces.live, &g);
    zeb_disp_mark_corners(mesh, &g);

    zeb_disp_frame frame = {};
    zeb_disp_statistics(mesh, &faces, &frame);

    for (zeb_disp_face& face : faces.faces) {
        if (face.consumed())
            continue;
        for (size_t h = 0; h < face.loops.size(); h++) {
            if (!g.info[(size_t)face.loops[h]->index].corner)
                continue;
            zeb_disp_patch patch;
            int dispedge[k_walk_length];
            patch.material = zeb_vmf_material(world, face.polys[0]);
            const char* why = zeb_disp_walk(&faces, &g, &face, (int)h, dispedge, &patch);
            if (!why && !zeb_disp_fill_grid(&g, dispedge, patch.grid))
                why = k_no_grid;
            if (!why && !zeb_write_disp_patch(mesh, &patch, &frame, ctx, output))
                why = std::isfinite(frame.sf) ? k_no_box : k_no_uvs;
            if (why)
                return zeb_disp_refuse(mesh, dispedge[0], why);
            frame.disp_count++;
            break;
        }
    }
    return 1;
}

int zeb_write_disp(zeb_mesh* mesh, zeb_world* world, zeb_vmf_context* ctx, zeb_vdf* output)
{
    try {
        return zeb_disp_write_patches(mesh, world, ctx, output);
    } catch (const std::bad_alloc&) {
        zeb_vdf_fail(output, "out of memory for a displacement's faces and vertex graph");
        return 0;
    }
}
