// Writes the host's mesh as C source: array initialisers and a
// zeb_static_mesh that ties them together. Compiled into a program, the
// fragment hands zeb_decompose exactly the mesh the host handed it, so every
// real is written with enough digits to read back as the same double. The
// fragment is written beside its path and renamed over it when complete.
#include <cmath>
#include <cstdio>

#include "atomic_file.h"
#include "core/export_guard.h"
#include "failure.h"

#ifndef ZEB_TEST_DATA_PATH
#error "the build must define ZEB_TEST_DATA_PATH"
#endif

// Not-a-number and infinite values, which the refused meshes worth replaying
// may hold, as constants the compilers accept in a static initialiser.
static void zeb_put_real(atomic_io::atomic_file& f, double v)
{
    if (std::isnan(v))
        f.put("__builtin_nan(\"\")");
    else if (std::isinf(v))
        f.put(v < 0 ? "-__builtin_inf()" : "__builtin_inf()");
    else
        f.print("%.17g", v);
}

static void zeb_put_v3(atomic_io::atomic_file& f, const double* v)
{
    f.put("{");
    for (int i = 0; i < 3; i++) {
        f.put(i ? ", " : "");
        zeb_put_real(f, v[i]);
    }
    f.put("}");
}

// A material name as a C string literal; octal escapes of three digits keep
// a following digit from joining the escape.
static void zeb_put_string(atomic_io::atomic_file& f, const char* text)
{
    f.put("\"");
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '"' || *c == '\\')
            f.print("\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7f)
            f.print("\\%03o", *c);
        else
            f.write(c, 1);
    }
    f.put("\"");
}

static void zeb_write_fragment(const zeb_static_mesh* src)
{
    atomic_io::atomic_file f;
    if (!f.open(ZEB_TEST_DATA_PATH, "zeb")) {
        failure::record("%s", f.reason());
        return;
    }

    f.put("v3f test_verts[] = {\n");
    for (int i = 0; i < src->vertex_count; i++) {
        f.put("   ");
        zeb_put_v3(f, src->vertices[i]);
        f.put(",\n");
    }
    f.put("};\n");

    f.put("zeb_static_loop test_loops[] = {\n");
    for (int i = 0; i < src->loop_count; i++) {
        const zeb_static_loop* lp = &src->loops[i];
        f.print("   {%d, %d, {", lp->index, lp->edge_index);
        zeb_put_real(f, lp->uv[0]);
        f.put(", ");
        zeb_put_real(f, lp->uv[1]);
        f.put("}},\n");
    }
    f.put("};\n");

    f.put("zeb_polygon test_polys[] = {\n");
    for (int i = 0; i < src->poly_count; i++) {
        const zeb_polygon* p = &src->polys[i];
        f.print("   {%d, %d, ", p->loop_start, p->loop_total);
        zeb_put_v3(f, p->normal);
        f.put(", ");
        zeb_put_v3(f, p->center);
        f.print(", %d},\n", p->material_id);
    }
    f.put("};\n");

    f.put("zeb_edge test_edges[] = {\n");
    for (int i = 0; i < src->edge_count; i++) {
        const zeb_edge* e = &src->edges[i];
        f.print("   {%d, %d, %d, %d},\n", e->i0, e->i1, e->freestyle, e->sharp);
    }
    f.put("};\n");

    // An array without elements does not compile, and a mesh without
    // materials has a null pointer for them.
    const int materials = src->material_count > 0 && src->materials;
    if (materials) {
        f.put("zeb_material test_materials[] = {\n");
        for (int i = 0; i < src->material_count; i++) {
            const zeb_material* m = &src->materials[i];
            f.print("   {{%d, %d}, ", m->res[0], m->res[1]);
            if (m->name)
                zeb_put_string(f, m->name);
            else
                f.put("0");
            f.put("},\n");
        }
        f.put("};\n");
    }

    // Designated initialisers in declaration order compile as C and C++.
    f.put("zeb_static_mesh test_mesh = {\n");
    f.put("   .vertices = test_verts,\n");
    f.put("   .edges = test_edges,\n");
    f.put("   .loops = test_loops,\n");
    f.put("   .polys = test_polys,\n");
    f.put(materials ? "   .materials = test_materials,\n" : "   .materials = 0,\n");
    f.print("   .poly_count=%d,\n", src->poly_count);
    f.print("   .vertex_count=%d,\n", src->vertex_count);
    f.print("   .edge_count=%d,\n", src->edge_count);
    f.print("   .loop_count=%d,\n", src->loop_count);
    f.print("   .material_count=%d\n", materials ? src->material_count : 0);
    f.put("};\n");
    if (!f.commit())
        failure::record("%s", f.reason());
}

void zeb_write_test_data(zeb_static_mesh* src)
{
    failure::clear();
    if (!src) {
        failure::record("no mesh given");
        return;
    }
    zeb_guard(0, "writing the test data", [&] {
        zeb_write_fragment(src);
        return 0;
    });
}
