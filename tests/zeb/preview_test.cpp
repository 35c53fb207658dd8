#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/internal.h"
#include "core/world.h"

namespace {

// A world built by hand: one shared vertex list and solids made of polygons
// given as vertex index lists in winding order.
struct WorldBuilder {
    zeb_world* world;

    WorldBuilder()
    {
        world = zeb_alloc_world();
        zeb_ab_init(&world->abverts, sizeof(v3f), 8);
        zeb_ab_init(&world->absolids, sizeof(zeb_solid), 2);
    }

    void vertex(double x, double y, double z)
    {
        const v3f v = {x, y, z};
        zeb_ab_push(&world->abverts, v);
    }

    zeb_mesh* solid(std::initializer_list<std::initializer_list<int>> polys)
    {
        zeb_mesh* mesh = zeb_alloc_mesh(0, 0, (int)polys.size(), &world->abverts);
        for (const auto& poly : polys) {
            EXPECT_EQ(zeb_create_poly(mesh, (int)poly.size()), 1);
            for (int id : poly)
                zeb_poly_push_index(mesh, id);
            zeb_poly_finish(mesh);
        }
        const zeb_solid s = {mesh, 0, 0};
        zeb_ab_push(&world->absolids, &s);
        return mesh;
    }

    // Vertex index x + 2y + 4z; faces wound counter-clockwise from outside.
    zeb_mesh* unit_cube()
    {
        for (int i = 0; i < 8; i++)
            vertex(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        return solid({{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}});
    }

    // Triangle in the plane z = 0 over three new vertices; normal +z.
    zeb_mesh* triangle(double x)
    {
        const int base = (int)world->abverts.count;
        vertex(x, 0, 0);
        vertex(x + 1, 0, 0);
        vertex(x, 1, 0);
        return solid({{base, base + 1, base + 2}});
    }
};

struct Preview : ::testing::Test {
    WorldBuilder b;
    zeb_tri_mesh* tri = nullptr;

    void TearDown() override
    {
        zeb_free_tri_mesh(tri);
        zeb_free_world(b.world);
    }
};

void expect_v3(const double* got, const double* want)
{
    for (int c = 0; c < 3; c++)
        EXPECT_DOUBLE_EQ(got[c], want[c]) << "component " << c;
}

void expect_v4(const double* got, const double* want)
{
    for (int c = 0; c < 4; c++)
        EXPECT_DOUBLE_EQ(got[c], want[c]) << "channel " << c;
}

// The three preview vertices of every corner against the polygon they came from.
void expect_corners_match(zeb_world* world, const zeb_tri_mesh* tri, const double* solid_colour)
{
    static const double inner_colour[4] = {0, 0, 0, 0};
    static const double rim_colour[4] = {1, 1, 1, 0.125};
    int vi = 0;
    for (u32 s = 0; s < world->absolids.count; s++) {
        zeb_mesh* mesh = ((zeb_solid*)__zeb_ab_ptr(&world->absolids, s))->pmesh;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            const zeb_polygon& poly = mesh->polys[p];
            for (int k = 0; k < poly.loop_total; k++, vi += 3) {
                SCOPED_TRACE(::testing::Message() << "solid " << s << " poly " << p << " corner " << k);
                const double* v = zeb_mesh_vert(mesh, mesh->loops[poly.loop_start + k].index);
                const double n[3] = {poly.normal[0], poly.normal[1], poly.normal[2]};
                const v3f face = {v[0] + 0.02 * n[0], v[1] + 0.02 * n[1], v[2] + 0.02 * n[2]};
                v3f inner;
                for (int c = 0; c < 3; c++)
                    inner[c] = v[c] + (poly.center[c] - v[c]) * 0.2 + 0.015 * n[c];
                expect_v3(tri->vertices[vi], face);
                expect_v3(tri->vertices[vi + 1], inner);
                expect_v3(tri->vertices[vi + 2], v);
                expect_v4(tri->colours[vi], solid_colour);
                expect_v4(tri->colours[vi + 1], inner_colour);
                expect_v4(tri->colours[vi + 2], rim_colour);
            }
        }
    }
    EXPECT_EQ(vi, tri->vertex_count);
}

TEST_F(Preview, CubeHasThreeVerticesPerCornerInTheFirstSolidColour)
{
    b.unit_cube();
    tri = zeb_world_preview(b.world);
    ASSERT_NE(tri, nullptr);
    ASSERT_EQ(tri->vertex_count, 72);
    ASSERT_EQ(tri->indices_count, 180);

    const double colour[4] = {100 / 255.0 * 0.75, 143 / 255.0 * 0.75, 255 / 255.0 * 0.75, 200 / 255.0};
    expect_corners_match(b.world, tri, colour);

    // Each quad: a two-triangle fan over its face vertices, then two band
    // triangles per edge, the last edge wrapping to corner 0.
    for (int p = 0; p < 6; p++) {
        const int vi = 12 * p;
        std::vector<i32> want = {vi, vi + 3, vi + 6, vi, vi + 6, vi + 9};
        const int bands[4][6] = {{2, 5, 4, 2, 4, 1}, {5, 8, 7, 5, 7, 4}, {8, 11, 10, 8, 10, 7}, {11, 2, 1, 11, 1, 10}};
        for (const auto& band : bands)
            for (int i : band)
                want.push_back(vi + i);
        const std::vector<i32> got(tri->indices + 30 * p, tri->indices + 30 * (p + 1));
        EXPECT_EQ(got, want) << "polygon " << p;
    }
}

TEST_F(Preview, TriangleHasOneFillTriangleAndThreeBands)
{
    b.triangle(0);
    tri = zeb_world_preview(b.world);
    ASSERT_EQ(tri->vertex_count, 9);
    ASSERT_EQ(tri->indices_count, 21);
    const std::vector<i32> want = {0, 3, 6, 2, 5, 4, 2, 4, 1, 5, 8, 7, 5, 7, 4, 8, 2, 1, 8, 1, 7};
    EXPECT_EQ(std::vector<i32>(tri->indices, tri->indices + 21), want);

    // Centre (1/3, 1/3, 0), normal +z: the inner ring sits a fifth of the
    // way to the centre and 0.015 up, the face 0.02 up, the rim on the surface.
    const v3f face1 = {1, 0, 0.02}, inner1 = {1 + (1.0 / 3 - 1) * 0.2, 1.0 / 3 * 0.2, 0.015}, rim1 = {1, 0, 0};
    expect_v3(tri->vertices[3], face1);
    expect_v3(tri->vertices[4], inner1);
    expect_v3(tri->vertices[5], rim1);
}

TEST_F(Preview, SolidColourFollowsIndexWithBrightnessSteps)
{
    for (int i = 0; i <= 40; i++)
        b.triangle(2.0 * i);
    tri = zeb_world_preview(b.world);
    ASSERT_EQ(tri->vertex_count, 41 * 9);
    ASSERT_EQ(tri->indices_count, 41 * 21);

    struct Case {
        int solid;
        int base;
        double factor;
    };
    // Solid 39 reaches the top step, where channels go past 1 unclamped.
    const Case cases[] = {{0, 0, 0.75}, {4, 4, 0.75}, {5, 0, 0.8125}, {7, 2, 0.8125}, {39, 4, 1.1875}, {40, 0, 0.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "solid " << c.solid);
        const double* base = colours_solids[c.base];
        const double want[4] = {base[0] / 255 * c.factor, base[1] / 255 * c.factor, base[2] / 255 * c.factor,
                                200 / 255.0};
        // Every solid is one triangle, so its face vertices start at 9 × index
        // and its fan triangle names them.
        const int vi = 9 * c.solid;
        for (int k = 0; k < 3; k++)
            expect_v4(tri->colours[vi + 3 * k], want);
        EXPECT_EQ(tri->indices[21 * c.solid], vi);
        EXPECT_EQ(tri->indices[21 * c.solid + 2], vi + 6);
    }
    EXPECT_GT(tri->colours[9 * 39][0], 1.0);
}

TEST_F(Preview, EmptyWorldGivesEmptyMesh)
{
    tri = zeb_world_preview(b.world);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->vertex_count, 0);
    EXPECT_EQ(tri->indices_count, 0);
    EXPECT_NE(tri->vertices, nullptr);
    EXPECT_NE(tri->colours, nullptr);
    EXPECT_NE(tri->indices, nullptr);
}

// A displacement written to a map leaves its consumed polygons with
// loop_total -1 in the world; a later preview must skip them rather than
// subtract from the counts.
TEST_F(Preview, PolygonsMarkedForRemovalAreSkipped)
{
    zeb_mesh* cube = b.unit_cube();
    b.triangle(5);
    cube->polys[2].loop_total = -1;
    tri = zeb_world_preview(b.world);
    ASSERT_EQ(tri->vertex_count, 5 * 12 + 9);
    ASSERT_EQ(tri->indices_count, 5 * 30 + 21);
    // The triangle's fan starts right after the five drawn quads.
    EXPECT_EQ(tri->indices[150], 60);
    for (int i = 0; i < tri->indices_count; i++)
        ASSERT_LT(tri->indices[i], tri->vertex_count) << "index " << i;
}

TEST_F(Preview, NullWorldGivesNullAndNullMeshFreesNothing)
{
    EXPECT_EQ(zeb_world_preview(nullptr), nullptr);
    zeb_free_tri_mesh(nullptr);
}

TEST(PreviewLifetime, PreviewOutlivesWorld)
{
    WorldBuilder b;
    b.unit_cube();
    zeb_tri_mesh* tri = zeb_world_preview(b.world);
    const std::vector<double> before(&tri->vertices[0][0], &tri->vertices[0][0] + 3 * tri->vertex_count);

    zeb_free_world(b.world);
    // Reusing the released memory would show through a preview that kept
    // pointers into the world.
    WorldBuilder other;
    other.unit_cube();
    for (u32 i = 0; i < other.world->abverts.count; i++)
        v3_fill((double*)__zeb_ab_ptr(&other.world->abverts, i), -7.0);

    EXPECT_EQ(std::vector<double>(&tri->vertices[0][0], &tri->vertices[0][0] + 3 * tri->vertex_count), before);
    zeb_free_tri_mesh(tri);
    zeb_free_world(other.world);
}

TEST(PreviewLifetime, WorldOutlivesPreview)
{
    WorldBuilder b;
    b.unit_cube();
    zeb_tri_mesh* tri = zeb_world_preview(b.world);
    zeb_free_tri_mesh(tri);

    tri = zeb_world_preview(b.world);
    ASSERT_EQ(tri->vertex_count, 72);
    const double colour[4] = {100 / 255.0 * 0.75, 143 / 255.0 * 0.75, 255 / 255.0 * 0.75, 200 / 255.0};
    expect_corners_match(b.world, tri, colour);
    zeb_free_tri_mesh(tri);
    zeb_free_world(b.world);
}

} // namespace
