// The closed-manifold check around every extraction: links the mesh and,
// when some edge does not have exactly two users, says so and draws them.
#include "pull/pull.h"

int zeb_non_manifold_err(zeb_mesh* mesh)
{
    if (zeb_mesh_link_loops(mesh))
        return 0;
    zeb_log("non-manifold edges are in the mesh: implicit internal geometry does not have full support\n");
    for (u32 i = 0; i < mesh->abloops.count; i++) {
        const zeb_loop* lp = &mesh->loops[i];
        const zeb_edge* edge = &mesh->edges[lp->edge_index];
        double* a = zeb_mesh_vert(mesh, edge->i0);
        double* b = zeb_mesh_vert(mesh, edge->i1);
        zeb_debug_line(a, b, colours_random[1]);
        if (lp->poly_left == -1 || lp->poly_right == -1)
            zeb_debug_line(a, b, colour_error);
    }
    return 1;
}
