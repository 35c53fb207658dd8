#include <cstdio>

#include "zeb_internal.h"

#ifndef ZEB_TEST_DATA_PATH
#error "the build must define ZEB_TEST_DATA_PATH"
#endif

void zeb_write_test_data(zeb_static_mesh* src)
{
    FILE* f = std::fopen(ZEB_TEST_DATA_PATH, "w");
    if (!f)
        return;

    std::fputs("v3f test_verts[] = {\n", f);
    for (int i = 0; i < src->vertex_count; i++) {
        const double* v = src->vertices[i];
        std::fprintf(f, "   { %f, %f, %f },\n", v[0], v[1], v[2]);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_static_loop test_loops[] = {\n", f);
    for (int i = 0; i < src->loop_count; i++)
        std::fprintf(f, "   {%d, %d},\n", src->loops[i].index, src->loops[i].edge_index);
    std::fputs("};\n", f);

    std::fputs("zeb_polygon test_polys[] = {\n", f);
    for (int i = 0; i < src->poly_count; i++) {
        const zeb_polygon* p = &src->polys[i];
        std::fprintf(f, "   {%d, %d, {%f, %f, %f}, {%f, %f, %f}},\n", p->loop_start, p->loop_total, p->normal[0],
                     p->normal[1], p->normal[2], p->center[0], p->center[1], p->center[2]);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_edge test_edges[] = {\n", f);
    for (int i = 0; i < src->edge_count; i++) {
        const zeb_edge* e = &src->edges[i];
        std::fprintf(f, "   {%d, %d, %d, %d},\n", e->i0, e->i1, e->freestyle, e->sharp);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_static_mesh test_mesh = {\n", f);
    std::fputs("   .vertices = test_verts,\n", f);
    std::fputs("   .loops = test_loops,\n", f);
    std::fputs("   .edges = test_edges,\n", f);
    std::fputs("   .polys = test_polys,\n", f);
    std::fprintf(f, "   .poly_count=%d,\n", src->poly_count);
    std::fprintf(f, "   .vertex_count=%d,\n", src->vertex_count);
    std::fprintf(f, "   .edge_count=%d,\n", src->edge_count);
    std::fprintf(f, "   .loop_count=%d\n", src->loop_count);
    std::fputs("};\n", f);
    std::fclose(f);
}
