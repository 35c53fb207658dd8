/*
 * Checks the C source text that zeb_write_test_data produces for a mesh by reading back the file
 * at ZEB_TEST_DATA_PATH after each call. Small hand-made meshes pin down number formats, string
 * escapes and null pointers, while a built cube checks the element counts. Each read must directly
 * follow its own dump, because the next dump replaces the file.
 */
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mesh_builder.h"
#include "zeb.h"

namespace {

// Binary mode keeps the line breaks as written. A file that cannot be opened gives an empty
// string, which then fails the comparison with the expected text.
std::string read_dump()
{
    std::ifstream in(ZEB_TEST_DATA_PATH, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no elements the four arrays are still declared, with empty bodies, and the mesh still
// points to them. Materials differ: their array is left out and the pointer is 0.
const char* const empty_dump = "v3f test_verts[] = {\n"
                               "};\n"
                               "zeb_static_loop test_loops[] = {\n"
                               "};\n"
                               "zeb_polygon test_polys[] = {\n"
                               "};\n"
                               "zeb_edge test_edges[] = {\n"
                               "};\n"
                               "zeb_static_mesh test_mesh = {\n"
                               "   .vertices = test_verts,\n"
                               "   .edges = test_edges,\n"
                               "   .loops = test_loops,\n"
                               "   .polys = test_polys,\n"
                               "   .materials = 0,\n"
                               "   .poly_count=0,\n"
                               "   .vertex_count=0,\n"
                               "   .edge_count=0,\n"
                               "   .loop_count=0,\n"
                               "   .material_count=0\n"
                               "};\n";

// Every case writes the one fixed file, so they run in sequence in one test.
TEST(TestData, dump_text)
{
    {
        SCOPED_TRACE("triangle with hand-picked values");
        // Reals read back as the same doubles; names stay valid literals
        // (the octal escape keeps the digit after the line break apart).
        v3f verts[] = {{0.5, -1, 2}, {1.0 / 3, 0, -0.0000001}, {0, 1, 12345.6789}};
        // Exponents at both extremes and values without an exact binary form show the 17
        // significant digits in the output, enough to restore any double: 1.0 / 3 appears as
        // 0.33333333333333331.
        zeb_static_loop loops[] = {{7, 2, {0.25, 0.75}}, {1, 0, {9, 9}}, {2, 1, {0, -1e300}}};
        zeb_polygon polys[] = {{0, 3, {0, 0, 1}, {0.5, 0.5, 0}, 1}};
        zeb_edge edges[] = {{0, 1, 0, 0}, {1, 2, 1, 0}, {0, 2, 0, 1}};
        // The second name holds a quote, a backslash and a line break, each of which needs an
        // escape inside a literal. The null name has to come out as a bare 0, not as a quoted
        // string.
        zeb_material materials[] = {{{64, 64}, "dev/grid"}, {{8, 16}, "a\"b\\c\n1"}, {{1, 1}, nullptr}};
        // The counts go in the order polygons, vertices, edges, loops, materials, so the single 1
        // is the polygon count.
        zeb_static_mesh mesh = {verts, edges, loops, polys, materials, 1, 3, 3, 3, 3};
        zeb_write_test_data(&mesh);
        EXPECT_EQ(read_dump(), "v3f test_verts[] = {\n"
                               "   {0.5, -1, 2},\n"
                               "   {0.33333333333333331, 0, -9.9999999999999995e-08},\n"
                               "   {0, 1, 12345.678900000001},\n"
                               "};\n"
                               "zeb_static_loop test_loops[] = {\n"
                               "   {7, 2, {0.25, 0.75}},\n"
                               "   {1, 0, {9, 9}},\n"
                               "   {2, 1, {0, -1.0000000000000001e+300}},\n"
                               "};\n"
                               "zeb_polygon test_polys[] = {\n"
                               "   {0, 3, {0, 0, 1}, {0.5, 0.5, 0}, 1},\n"
                               "};\n"
                               "zeb_edge test_edges[] = {\n"
                               "   {0, 1, 0, 0},\n"
                               "   {1, 2, 1, 0},\n"
                               "   {0, 2, 0, 1},\n"
                               "};\n"
                               "zeb_material test_materials[] = {\n"
                               "   {{64, 64}, \"dev/grid\"},\n"
                               "   {{8, 16}, \"a\\\"b\\\\c\\0121\"},\n"
                               "   {{1, 1}, 0},\n"
                               "};\n"
                               "zeb_static_mesh test_mesh = {\n"
                               "   .vertices = test_verts,\n"
                               "   .edges = test_edges,\n"
                               "   .loops = test_loops,\n"
                               "   .polys = test_polys,\n"
                               "   .materials = test_materials,\n"
                               "   .poly_count=1,\n"
                               "   .vertex_count=3,\n"
                               "   .edge_count=3,\n"
                               "   .loop_count=3,\n"
                               "   .material_count=3\n"
                               "};\n");
    }
    {
        SCOPED_TRACE("values that are not finite stay constants");
        // Printed as plain numbers these would read nan or inf, which are not C literals, so the
        // dump has to use compiler builtins to stay compilable.
        v3f verts[] = {{std::nan(""), HUGE_VAL, -HUGE_VAL}};
        zeb_static_mesh mesh = {verts, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, 0};
        zeb_write_test_data(&mesh);
        const std::string head = "v3f test_verts[] = {\n"
                                 "   {__builtin_nan(\"\"), __builtin_inf(), -__builtin_inf()},\n"
                                 "};\n";
        // Only the start is compared, as this case is about the vertex line. If the dump is
        // shorter, substr returns what there is and the comparison fails.
        EXPECT_EQ(read_dump().substr(0, head.size()), head);
    }
    {
        SCOPED_TRACE("second dump replaces the first");
        // This dump is shorter than the one before it, so any text left over from the earlier file
        // would show up in the full comparison.
        zeb_static_mesh empty = {};
        zeb_write_test_data(&empty);
        EXPECT_EQ(read_dump(), empty_dump);
    }
    {
        SCOPED_TRACE("cube has one line per element");
        test_mesh cube = make_test_mesh(box_desc({-1, -1, -1}, {1, 1, 1}));
        zeb_write_test_data(cube.get());
        const std::string text = read_dump();
        // Counts the rows of one array, from its header to the first closing line after it. Rows
        // begin with three spaces and a brace, while nested braces follow a single space and are
        // not counted. When no further match exists, find returns npos, the largest size_t, so at
        // < to fails and the loop ends.
        auto count_between = [&](const char* head, const char* line_start) {
            const size_t from = text.find(head);
            const size_t to = text.find("};\n", from);
            int n = 0;
            for (size_t at = text.find(line_start, from); at < to; at = text.find(line_start, at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(count_between("test_verts[]", "   {"), 8);
        // Six quads with four corners each give 24 loops; each of the 12 edges is shared by two
        // quads and listed once.
        EXPECT_EQ(count_between("test_loops[]", "   {"), 24);
        EXPECT_EQ(count_between("test_polys[]", "   {"), 6);
        EXPECT_EQ(count_between("test_edges[]", "   {"), 12);
        EXPECT_NE(text.find("   .poly_count=6,\n   .vertex_count=8,\n   .edge_count=12,\n   .loop_count=24,\n"),
                  std::string::npos);
        EXPECT_NE(text.find("   {-1, -1, -1},\n"), std::string::npos);
    }
}

} // namespace
