// Writes the host's mesh as C source: array initialisers and a
// zeb_static_mesh that ties them together. Compiled into a program, the
// fragment hands zeb_decompose exactly the mesh the host handed it, so every
// real is written with enough digits to read back as the same double.
#include <cmath>
#include <cstdio>

#include "zeb_internal.h"

#ifndef ZEB_TEST_DATA_PATH
#error "the build must define ZEB_TEST_DATA_PATH"
#endif

// Not-a-number and infinite values, which the refused meshes worth replaying
// may hold, as constants the compilers accept in a static initialiser.
static void zeb_put_real(FILE* f, double v)
{
    if (std::isnan(v))
        std::fputs("__builtin_nan(\"\")", f);
    else if (std::isinf(v))
        std::fputs(v < 0 ? "-__builtin_inf()" : "__builtin_inf()", f);
    else
        std::fprintf(f, "%.17g", v);
}

static void zeb_put_v3(FILE* f, const double* v)
{
    std::fputc('{', f);
    for (int i = 0; i < 3; i++) {
        std::fputs(i ? ", " : "", f);
        zeb_put_real(f, v[i]);
    }
    std::fputc('}', f);
}

// A material name as a C string literal; octal escapes of three digits keep
// a following digit from joining the escape.
static void zeb_put_string(FILE* f, const char* text)
{
    std::fputc('"', f);
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '"' || *c == '\\')
            std::fprintf(f, "\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7f)
            std::fprintf(f, "\\%03o", *c);
        else
            std::fputc(*c, f);
    }
    std::fputc('"', f);
}

void zeb_write_test_data(zeb_static_mesh* src)
{
    if (!src)
        return;
    FILE* f = std::fopen(ZEB_TEST_DATA_PATH, "w");
    if (!f)
        return;

    std::fputs("v3f test_verts[] = {\n", f);
    for (int i = 0; i < src->vertex_count; i++) {
        std::fputs("   ", f);
        zeb_put_v3(f, src->vertices[i]);
        std::fputs(",\n", f);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_static_loop test_loops[] = {\n", f);
    for (int i = 0; i < src->loop_count; i++) {
        const zeb_static_loop* lp = &src->loops[i];
        std::fprintf(f, "   {%d, %d, {", lp->index, lp->edge_index);
        zeb_put_real(f, lp->uv[0]);
        std::fputs(", ", f);
        zeb_put_real(f, lp->uv[1]);
        std::fputs("}},\n", f);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_polygon test_polys[] = {\n", f);
    for (int i = 0; i < src->poly_count; i++) {
        const zeb_polygon* p = &src->polys[i];
        std::fprintf(f, "   {%d, %d, ", p->loop_start, p->loop_total);
        zeb_put_v3(f, p->normal);
        std::fputs(", ", f);
        zeb_put_v3(f, p->center);
        std::fprintf(f, ", %d},\n", p->material_id);
    }
    std::fputs("};\n", f);

    std::fputs("zeb_edge test_edges[] = {\n", f);
    for (int i = 0; i < src->edge_count; i++) {
        const zeb_edge* e = &src->edges[i];
        std::fprintf(f, "   {%d, %d, %d, %d},\n", e->i0, e->i1, e->freestyle, e->sharp);
    }
    std::fputs("};\n", f);

    // An array without elements does not compile, and a mesh without
    // materials has a null pointer for them.
    const int materials = src->material_count > 0 && src->materials;
    if (materials) {
        std::fputs("zeb_material test_materials[] = {\n", f);
        for (int i = 0; i < src->material_count; i++) {
            const zeb_material* m = &src->materials[i];
            std::fprintf(f, "   {{%d, %d}, ", m->res[0], m->res[1]);
            if (m->name)
                zeb_put_string(f, m->name);
            else
                std::fputc('0', f);
            std::fputs("},\n", f);
        }
        std::fputs("};\n", f);
    }

    // Designated initialisers in declaration order compile as C and C++.
    std::fputs("zeb_static_mesh test_mesh = {\n", f);
    std::fputs("   .vertices = test_verts,\n", f);
    std::fputs("   .edges = test_edges,\n", f);
    std::fputs("   .loops = test_loops,\n", f);
    std::fputs("   .polys = test_polys,\n", f);
    std::fputs(materials ? "   .materials = test_materials,\n" : "   .materials = 0,\n", f);
    std::fprintf(f, "   .poly_count=%d,\n", src->poly_count);
    std::fprintf(f, "   .vertex_count=%d,\n", src->vertex_count);
    std::fprintf(f, "   .edge_count=%d,\n", src->edge_count);
    std::fprintf(f, "   .loop_count=%d,\n", src->loop_count);
    std::fprintf(f, "   .material_count=%d\n", materials ? src->material_count : 0);
    std::fputs("};\n", f);
    std::fclose(f);
}
