// Input repair in zeb_decompose_ex: each kind of repair on a small mesh that
// needs it, the refusals that name the fault and where it is, and the
// options that turn the repairs off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decompose_fixture.h"
#include "geom_kit.h"
#include "shapes.h"
#include "modelled_shapes.h"
#include "repair/repair.h"

using ::testing::HasSubstr;

namespace {

// One mapping for every face: each polygon's affine map from position to uv
// is this one, so a corner anywhere must carry uv_at(its position).
std::array<double, 2> uv_at(const double* p)
{
    return {0.5 * p[0] + 0.25 * p[1] + 0.125 * p[2] + 0.1, 0.375 * p[1] - 0.25 * p[2] + 0.0625 * p[0]};
}

// Material 1 on faces that lie flat (their normal within 25 degrees of the
// z axis, either way), 0 on the others, and uvs from uv_at.
bool lies_flat(const double* normal) { return std::fabs(normal[2]) > 0.9; }

test_mesh_desc dressed(test_mesh_desc d)
{
    d.materials = {{"wall", 512, 512}, {"floor", 256, 256}};
    d.uvs.clear();
    d.material_ids.clear();
    for (const std::vector<int>& poly : d.polys) {
        std::vector<std::array<double, 2>> uvs;
        double n[3] = {0, 0, 0};
        for (size_t k = 0; k < poly.size(); k++) {
            const double* a = d.vertices[poly[k]].data();
            const double* b = d.vertices[poly[(k + 1) % poly.size()]].data();
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
            uvs.push_back(uv_at(a));
        }
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& c : n)
            c /= length;
        d.uvs.push_back(uvs);
        d.material_ids.push_back(lies_flat(n) ? 1 : 0);
    }
    return d;
}

// Every face of every brush that came from the input (caps have no
// material) keeps its material and the input's mapping at each corner.
::testing::AssertionResult surface_kept(const zeb_world* w)
{
    zeb_abuffer* verts = const_cast<zeb_abuffer*>(&w->abverts);
    for (u32 s = 0; s < w->absolids.count; s++) {
        const zeb_solid& solid = ((const zeb_solid*)w->absolids.arr)[s];
        if (solid.displacement)
            continue;
        const zeb_mesh* m = solid.pmesh;
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const zeb_polygon& poly = m->polys[p];
            if (poly.material_id == -1)
                continue;
            const int want = lies_flat(poly.normal) ? 1 : 0;
            if (poly.material_id != want)
                return ::testing::AssertionFailure() << "solid " << s << " face " << p << " has material "
                                                     << poly.material_id << ", expected " << want;
            for (int k = 0; k < poly.loop_total; k++) {
                const zeb_loop& lp = m->loops[poly.loop_start + k];
                const double* v = (const double*)__zeb_ab_ptr(verts, (u32)lp.index);
                const std::array<double, 2> uv = uv_at(v);
                if (std::fabs(uv[0] - lp.uv[0]) > 1e-5 || std::fabs(uv[1] - lp.uv[1]) > 1e-5)
                    return ::testing::AssertionFailure()
                           << "solid " << s << " corner (" << v[0] << ", " << v[1] << ", " << v[2] << ") has uv ("
                           << lp.uv[0] << ", " << lp.uv[1] << "), the mapping gives (" << uv[0] << ", " << uv[1] << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

int brushes(const zeb_world* w)
{
    int n = 0;
    for (u32 s = 0; s < w->absolids.count; s++)
        n += !((const zeb_solid*)w->absolids.arr)[s].displacement;
    return n;
}

std::string all_logged()
{
    std::string text;
    for (const std::string& line : logged)
        text += line;
    return text;
}

zeb_decompose_options only(int zeb_decompose_options::*field)
{
    zeb_decompose_options o;
    zeb_default_options_sized(&o, sizeof o);
    o.method = k_method_pull;
    o.merge_faces = o.merge_solids = o.split_non_convex = o.split_non_planar = o.dissolve_straight = o.weld_vertices =
        o.flip_inside_out = o.split_touching = o.split_t_junctions = 0;
    if (field)
        o.*field = 1;
    return o;
}

struct Repair : Capture {
    zeb_world* world = nullptr;
    i32 err = -77;

    void TearDown() override
    {
        Capture::TearDown();
        zeb_free_world(world);
    }
    zeb_world* run(zeb_static_mesh* src, const zeb_decompose_options* options = nullptr)
    {
        zeb_free_world(world);
        err = -77;
        world = zeb_decompose_ex(src, options, &err);
        return world;
    }
};

// Cube with the midpoint of its top front edge as a corner of the top and
// of the front face.
test_mesh_desc cube_with_edge_midpoint()
{
    test_mesh_desc d = cube_shape();
    d.vertices.push_back({0.5, 0, 1});
    d.polys[1] = {4, 8, 5, 7, 6};
    d.polys[2] = {0, 1, 5, 8, 4};
    return d;
}

// Cube whose front face has the top edge's midpoint as a corner, closed
// against the top face by a sliver triangle along that edge.
test_mesh_desc cube_with_sliver()
{
    test_mesh_desc d = cube_shape();
    d.vertices.push_back({0.5, 0, 1});
    d.polys[2] = {0, 1, 5, 8, 4};
    d.polys.push_back({5, 4, 8});
    return d;
}

// Cube whose top face has the midpoint of its front edge as a corner and
// whose front face does not: a T-junction.
test_mesh_desc cube_with_t_junction()
{
    test_mesh_desc d = cube_shape();
    d.vertices.push_back({0.5, 0, 1});
    d.polys[1] = {4, 8, 5, 7, 6};
    return d;
}

// Every face with its own four vertices, as some exporters write them.
test_mesh_desc unshared(test_mesh_desc d, double jitter)
{
    test_mesh_desc out = d;
    out.vertices.clear();
    out.polys.clear();
    for (const std::vector<int>& poly : d.polys) {
        std::vector<int> corners;
        for (int v : poly) {
            std::array<double, 3> p = d.vertices[v];
            p[0] += jitter * (double)(out.vertices.size() % 3);
            corners.push_back((int)out.vertices.size());
            out.vertices.push_back(p);
        }
        out.polys.push_back(corners);
    }
    return out;
}

test_mesh_desc inside_out(test_mesh_desc d)
{
    for (std::vector<int>& poly : d.polys)
        std::reverse(poly.begin(), poly.end());
    return d;
}

// Every face of a box split into two triangles.
test_mesh_desc triangulated_box()
{
    test_mesh_desc d = box_desc({0, 0, 0}, {3, 2, 1});
    std::vector<std::vector<int>> tris;
    for (const std::vector<int>& q : d.polys) {
        tris.push_back({q[0], q[1], q[2]});
        tris.push_back({q[0], q[2], q[3]});
    }
    d.polys = tris;
    return d;
}

struct repair_case {
    const char* name;
    test_mesh_desc (*shape)();
    const char* line; // the repair's log line
    int brushes;      // 0: any
};

const repair_case repair_cases[] = {
    {"ConcaveCaps", non_convex_cap_shape, "split 2 non-convex faces into 4\n", 2},
    {"SharedStraightEdgeCorner", cube_with_edge_midpoint, "dissolved 1 straight corners\n", 1},
    {"SideSplitInTwo", collinear_corner_shape, "merged 2 coplanar faces into 1, 1 after convex splits\n", 1},
    {"SliverAlongAnEdge", cube_with_sliver, "dropped 1 zero-area faces\n", 1},
    {"UnsharedVertices", [] { return unshared(cube_shape(), 0.0); }, "welded 16 vertices\n", 1},
    {"NearVertices",
     [] {
         return unshared(cube_shape({0, 0, 0}, 10), 1e-6);
     },
     "welded 16 vertices\n", 1},
    {"InsideOutCube", [] { return inside_out(cube_shape()); },
     "warning: flipped 1 inside-out islands (6 faces) whose faces pointed inwards\n", 1},
    {"SubdividedCube", corner_block_shape, "merged 24 coplanar faces into 6, 6 after convex splits\n", 1},
    {"TriangulatedBox", triangulated_box, "merged 12 coplanar faces into 6, 6 after convex splits\n", 1},
    {"LPrismOfSquares", l_prism_shape, "merged 10 coplanar faces into 4, 6 after convex splits\n", 2},
    {"TJunction", cube_with_t_junction, "split 1 edges at 1 vertices that lay on them\n", 1},
    {"SlitWeldedShut", slit_top_block_shape, "split 1 edges at 2 vertices that lay on them\n", 2},
    {"BoxesSharingAnEdge", edge_touching_boxes_shape,
     "split 1 edges of more than two faces and 2 vertices where closed shells touch\n", 2},
    {"BoxesSharingAFace",
     [] {
         test_mesh_desc d = cube_shape();
         append_shape(d, cube_shape({1, 0, 0}));
         return d;
     },
     "split 4 edges of more than two faces and 4 vertices where closed shells touch\n", 2},
    {"BoxesSharingACorner", corner_touching_boxes_shape, nullptr, 2},
    {"CavityTouchingItsWall", cavity_touching_wall_shape,
     "split 1 edges of more than two faces and 2 vertices where closed shells touch\n", 0},
};

class Repairs : public Repair, public ::testing::WithParamInterface<repair_case> {};

TEST_P(Repairs, MeshDecomposesWithVolumeMaterialsAndMappingKept)
{
    const repair_case& c = GetParam();
    test_mesh m = make_test_mesh(dressed(c.shape()));
    const double volume = std::fabs(static_mesh_volume(m.get()));
    ASSERT_TRUE(run(m.get())) << all_logged();
    if (c.line) {
        EXPECT_THAT(logged, ::testing::Contains(std::string(c.line))) << all_logged();
    }
    EXPECT_TRUE(world_is_valid(world, volume));
    EXPECT_TRUE(surface_kept(world));
    if (c.brushes) {
        EXPECT_EQ(brushes(world), c.brushes);
    }
    EXPECT_STREQ(zeb_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, Repairs, ::testing::ValuesIn(repair_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Raising one corner of the top bends it; either diagonal makes it planar,
// and the volume is that of the two triangles chosen.
TEST_F(Repair, BentTopIsSplitIntoTriangles)
{
    test_mesh m = make_test_mesh(dressed(lifted_corner_cube_desc(0.3)));
    ASSERT_TRUE(run(m.get())) << all_logged();
    EXPECT_THAT(logged, ::testing::Contains(std::string("split 1 non-planar faces into 2\n")));
    const double along_02 = 1 + 0.3 / 6, along_13 = 1 + 0.3 / 3;
    double total = 0;
    for (u32 s = 0; s < world->absolids.count; s++)
        total += solid_volume(world, (int)s);
    EXPECT_TRUE(std::fabs(total - along_02) < 1e-9 || std::fabs(total - along_13) < 1e-9) << total;
    EXPECT_TRUE(world_is_valid(world, total));
    EXPECT_TRUE(surface_kept(world));
}

TEST_F(Repair, DisplacementIslandPassesThroughUntouched)
{
    test_mesh_desc d = dressed(cube_shape({10, 10, 10}));
    append_shape(d, displacement_patch_shape(4));
    test_mesh m = make_test_mesh(d);
    ASSERT_TRUE(run(m.get())) << all_logged();
    int displacements = 0;
    for (u32 s = 0; s < world->absolids.count; s++)
        displacements += ((const zeb_solid*)world->absolids.arr)[s].displacement;
    EXPECT_EQ(displacements, 1);
    EXPECT_EQ(brushes(world), 1);
}

struct refusal_case {
    const char* name;
    test_mesh_desc (*shape)();
    zeb_soliderr code;
    const char* message;
};

test_mesh_desc one_face_flipped()
{
    test_mesh_desc d = cube_shape();
    std::reverse(d.polys[1].begin(), d.polys[1].end());
    return d;
}

const refusal_case refusal_cases[] = {
    {"OpenBox", open_box_shape, k_soliderr_non_manifold,
     "the mesh is open: 4 edges have a face on one side only, one at (0, 0.5, 1)"},
    {"FinOnAnEdge", finned_cube_shape, k_soliderr_non_manifold,
     "the mesh has an edge with 3 faces, at (1, 0.5, 1), that do not pair into closed solids; an edge of a solid "
     "joins exactly two"},
    {"OneFaceFlipped", one_face_flipped, k_soliderr_bad_manifold,
     "the mesh has faces flipped against their neighbours: 1 of an island's 6 faces, one at (0.5, 0.5, 1)"},
};

class Refusals : public Repair, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(Refusals, NameTheFaultAndWhereItIs)
{
    const refusal_case& c = GetParam();
    test_mesh m = make_test_mesh(c.shape());
    EXPECT_FALSE(run(m.get()));
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(logged,
              (std::vector<std::string>{std::string(c.message) + "\n", "Error " + std::to_string((int)c.code) + "\n"}));
    EXPECT_STREQ(zeb_last_error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Refusals, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repair, LastErrorIsClearedBySuccessAndSetByEitherEntryPoint)
{
    test_mesh bad = make_test_mesh(non_convex_cap_shape());
    test_mesh good = make_test_mesh(cube_shape());
    EXPECT_FALSE(zeb_decompose(bad.get(), &err));
    EXPECT_THAT(zeb_last_error(), HasSubstr("a polygon is not convex: its corner at ("));
    zeb_free_world(zeb_decompose(good.get(), &err));
    EXPECT_STREQ(zeb_last_error(), "");
    EXPECT_FALSE(zeb_decompose(nullptr, &err));
    EXPECT_STREQ(zeb_last_error(), "invalid input: no mesh");
    EXPECT_TRUE(run(good.get()));
    EXPECT_STREQ(zeb_last_error(), "");
}

// With every repair off the call is zeb_decompose: the same refusals for the
// faults a repair would fix, the same solids otherwise.
TEST_F(Repair, WithRepairsOffItIsTheOriginalCall)
{
    const zeb_decompose_options off = only(nullptr);
    const std::pair<test_mesh_desc (*)(), zeb_soliderr> faults[] = {
        {non_convex_cap_shape, k_soliderr_non_convex_poly},
        {collinear_corner_shape, k_soliderr_non_convex_poly},
        {[] { return lifted_corner_cube_desc(0.3); }, k_soliderr_non_coplanar_vertices},
    };
    for (const auto& [shape, code] : faults) {
        test_mesh m = make_test_mesh(shape());
        EXPECT_FALSE(run(m.get(), &off));
        EXPECT_EQ(err, code);
    }
    test_mesh m = make_test_mesh(dressed(staircase_shape(3)));
    i32 plain_err = 0;
    zeb_world* plain = zeb_decompose(m.get(), &plain_err);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(run(m.get(), &off));
    EXPECT_EQ(solid_keys(world), solid_keys(plain));
    zeb_free_world(plain);
}

// Each repair works under its own option alone. A straight corner that stays
// (another face uses it) passes the convexity check, a reflex one does not;
// the pull takes the coplanar side faces for a reflex edge, and the plane
// cutter cuts the block instead.
TEST_F(Repair, EachOptionAloneDoesItsRepair)
{
    const zeb_decompose_options straight = only(&zeb_decompose_options::dissolve_straight);
    test_mesh collinear = make_test_mesh(collinear_corner_shape());
    ASSERT_TRUE(run(collinear.get(), &straight));
    EXPECT_TRUE(world_covers_exactly(world, collinear.get()));
    test_mesh concave = make_test_mesh(non_convex_cap_shape());
    EXPECT_FALSE(run(concave.get(), &straight));
    EXPECT_EQ(err, k_soliderr_non_convex_poly);
    const zeb_decompose_options convex = only(&zeb_decompose_options::split_non_convex);
    EXPECT_TRUE(run(concave.get(), &convex));

    test_mesh loose = make_test_mesh(unshared(cube_shape(), 0.0));
    const zeb_decompose_options no_weld = only(&zeb_decompose_options::split_non_convex);
    EXPECT_FALSE(run(loose.get(), &no_weld));
    EXPECT_THAT(zeb_last_error(), HasSubstr("the mesh is open: 24 edges"));
    const zeb_decompose_options weld = only(&zeb_decompose_options::weld_vertices);
    EXPECT_TRUE(run(loose.get(), &weld));

    test_mesh flipped = make_test_mesh(inside_out(cube_shape()));
    const zeb_decompose_options flip = only(&zeb_decompose_options::flip_inside_out);
    ASSERT_TRUE(run(flipped.get(), &flip));
    EXPECT_TRUE(world_is_valid(world, 1));
}

zeb_decompose_options with_distances(double thicken, double room_walls)
{
    zeb_decompose_options o;
    zeb_default_options_sized(&o, sizeof o);
    o.thicken = thicken;
    o.room_walls = room_walls;
    return o;
}

// The area of the brush faces that carry a material: the input's faces,
// where every face the repair or the cutting added is nodraw.
double material_area(const zeb_world* w)
{
    zeb_abuffer* verts = const_cast<zeb_abuffer*>(&w->abverts);
    double area = 0;
    for (u32 s = 0; s < w->absolids.count; s++) {
        const zeb_mesh* m = ((const zeb_solid*)w->absolids.arr)[s].pmesh;
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const zeb_polygon& poly = m->polys[p];
            if (poly.material_id == -1)
                continue;
            double n[3] = {0, 0, 0};
            for (int k = 0; k < poly.loop_total; k++) {
                const double* a = (const double*)__zeb_ab_ptr(verts, (u32)m->loops[poly.loop_start + k].index);
                const double* b = (const double*)__zeb_ab_ptr(
                    verts, (u32)m->loops[poly.loop_start + (k + 1) % poly.loop_total].index);
                n[0] += (a[1] - b[1]) * (a[2] + b[2]);
                n[1] += (a[2] - b[2]) * (a[0] + b[0]);
                n[2] += (a[0] - b[0]) * (a[1] + b[1]);
            }
            area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
    }
    return area;
}

// A floor of 2 x 3 at z = 0 facing up, a wall at x = 0 facing +x joined to
// it along the y axis, both unit high and deep.
test_mesh_desc floor_quad() { return {{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}}, {{0, 1, 2, 3}}, {}, {}, {}, {}}; }
test_mesh_desc floor_and_wall()
{
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
            {{0, 1, 2, 3}, {0, 3, 5, 4}},
            {},
            {},
            {},
            {}};
}

struct sheet_case {
    const char* name;
    test_mesh_desc (*shape)();
    double thickness;
    double volume;
    double area; // of the faces given
};

// The solid lies behind the faces (against their normals): a floor grows
// downwards, an open box inwards; where faces meet, their slabs meet at the
// mitre. The faces given keep material and mapping, the new ones are nodraw.
const sheet_case sheet_cases[] = {
    {"Floor", floor_quad, 0.25, 2 * 3 * 0.25, 6},
    {"FloorAndWall", floor_and_wall, 0.1, 1.1 * 1.1 - 1, 2},
    {"OpenBox", open_box_shape, 0.1, 1 - 0.8 * 0.8 * 0.9, 5},
};

class Sheets : public Repair, public ::testing::WithParamInterface<sheet_case> {};

TEST_P(Sheets, ThickenBehindTheirFaces)
{
    const sheet_case& c = GetParam();
    test_mesh m = make_test_mesh(dressed(c.shape()));
    const zeb_decompose_options o = with_distances(c.thickness, 0);
    ASSERT_TRUE(run(m.get(), &o)) << all_logged();
    EXPECT_TRUE(world_is_valid(world, c.volume));
    EXPECT_TRUE(surface_kept(world));
    EXPECT_NEAR(material_area(world), c.area, 1e-9);
    EXPECT_THAT(all_logged(), HasSubstr("thickened 1 open islands, adding "));
    EXPECT_FALSE(run(m.get()));
    EXPECT_EQ(err, k_soliderr_non_manifold);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sheets, ::testing::ValuesIn(sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An island whose faces all point inwards is the room they face: walls that
// thick outside it, the room itself empty, its faces seen from inside with
// their materials. Off, it is flipped, and the world says where. A cavity,
// which points inwards inside another island, is no room.
TEST_F(Repair, InwardIslandBecomesARoom)
{
    test_mesh room = make_test_mesh(dressed(inside_out(cube_shape({0, 0, 0}, 4))));
    const zeb_decompose_options walls = with_distances(0, 0.5);
    ASSERT_TRUE(run(room.get(), &walls)) << all_logged();
    EXPECT_TRUE(world_is_valid(world, 5 * 5 * 5 - 4 * 4 * 4));
    EXPECT_TRUE(surface_kept(world));
    for (u32 s = 0; s < world->absolids.count; s++) {
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        const zeb_mesh* m = ((const zeb_solid*)world->absolids.arr)[s].pmesh;
        for (u32 l = 0; l < m->abloops.count; l++) {
            const double* v = (const double*)__zeb_ab_ptr(&world->abverts, (u32)m->loops[l].index);
            for (int c = 0; c < 3; c++) {
                lo[c] = std::min(lo[c], v[c]);
                hi[c] = std::max(hi[c], v[c]);
            }
        }
        bool in_room = true;
        for (int c = 0; c < 3; c++)
            in_room = in_room && lo[c] < 4 - 1e-9 && hi[c] > 1e-9;
        EXPECT_FALSE(in_room) << "brush " << s << " reaches into the room";
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const zeb_polygon& poly = m->polys[p];
            const double* v = (const double*)__zeb_ab_ptr(&world->abverts, (u32)m->loops[poly.loop_start].index);
            const double outward = v3_dot(poly.normal, v);
            if (std::fabs(outward - 4.5) < 1e-9 || std::fabs(outward - 0.5) < 1e-9) {
                EXPECT_EQ(poly.material_id, -1) << "brush " << s << " shows a material outside";
            }
        }
    }
    EXPECT_THAT(all_logged(), HasSubstr("walled 1 rooms whose 6 faces pointed inwards\n"));
    EXPECT_EQ(zeb_world_flipped_islands(world, nullptr, 0), 0);

    ASSERT_TRUE(run(room.get()));
    EXPECT_TRUE(world_is_valid(world, 4 * 4 * 4));
    double box[12];
    std::fill(std::begin(box), std::end(box), -1.0);
    EXPECT_EQ(zeb_world_flipped_islands(world, box, 0), 1);
    EXPECT_EQ(box[0], -1.0);
    EXPECT_EQ(zeb_world_flipped_islands(world, box, 2), 1);
    EXPECT_THAT(std::vector<double>(box, box + 7), ::testing::ElementsAre(0, 0, 0, 4, 4, 4, -1));
    EXPECT_EQ(zeb_world_flipped_islands(nullptr, box, 2), 0);

    logged.clear();
    test_mesh with_cavity =
        make_test_mesh(dressed(voxel_picture({{"###", "###", "###"}, {"###", "#.#", "###"}, {"###", "###", "###"}})));
    ASSERT_TRUE(run(with_cavity.get(), &walls));
    EXPECT_TRUE(world_is_valid(world, 26));
    EXPECT_THAT(all_logged(), ::testing::Not(HasSubstr("walled")));
}

TEST_F(Repair, DistancesMustBeFiniteAndNotNegative)
{
    test_mesh m = make_test_mesh(cube_shape());
    const std::pair<double, double> bad[] = {{-1, 0}, {0, -0.5}, {NAN, 0}, {0, INFINITY}, {-INFINITY, 0}};
    for (const auto& [thicken, room_walls] : bad) {
        const zeb_decompose_options o = with_distances(thicken, room_walls);
        EXPECT_FALSE(run(m.get(), &o));
        EXPECT_EQ(err, k_soliderr_invalid_input);
        EXPECT_THAT(zeb_last_error(),
                    HasSubstr(thicken != 0 ? "invalid options: thicken is " : "invalid options: room_walls is "));
        EXPECT_THAT(zeb_last_error(), HasSubstr("it must be a finite distance, or 0 to leave it off"));
    }
}

repair_mesh mesh_of(const test_mesh_desc& d, double tolerance)
{
    repair_mesh mesh{d.vertices, {}};
    for (size_t p = 0; p < d.polys.size(); p++) {
        repair_face f{d.polys[p], {}, d.material_ids[p], 0, tolerance};
        for (const auto& uv : d.uvs[p])
            f.uvs.push_back(uv);
        mesh.faces.push_back(f);
    }
    return mesh;
}

// A sliver handed on to a neighbour whose outline folds back along the
// sliver's long side leaves that neighbour running out to a corner and
// straight back: the spike goes, and no face passes a vertex twice.
TEST_F(Repair, SliverHandedOnLeavesNoSpike)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
    d.polys = {{3, 2, 0, 1}, {0, 2, 1}};
    d.material_ids = {0, 0};
    d.uvs = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}};
    repair_mesh mesh = mesh_of(d, 1e-9);
    repair_counts counts;
    zeb_drop_degenerate(mesh, counts);
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_THAT(mesh.faces[0].corners, ::testing::ElementsAre(3, 2, 1));
    EXPECT_EQ(mesh.faces[0].uvs.size(), 3u);
    EXPECT_EQ(counts.zero_area, 1);
}

struct merge_case {
    const char* name;
    void (*change)(test_mesh_desc& d); // applied to two unit quads side by side
    int merged;
};

const merge_case merge_cases[] = {
    {"SameSurface", [](test_mesh_desc&) {}, 2},
    {"SixDecimalNoise",
     [](test_mesh_desc& d) {
         d.vertices[2][2] += 4e-7;
         d.vertices[5][1] -= 3e-7;
     },
     2},
    {"OtherMaterial", [](test_mesh_desc& d) { d.material_ids[1] = 0; }, 0},
    {"ShiftedMapping",
     [](test_mesh_desc& d) {
         for (auto& uv : d.uvs[1])
             uv[0] += 0.25;
     },
     0},
    {"RotatedMapping",
     [](test_mesh_desc& d) {
         for (auto& uv : d.uvs[1])
             std::swap(uv[0], uv[1]);
     },
     0},
    {"Folded",
     [](test_mesh_desc& d) {
         d.vertices[2][2] += 0.01;
         d.vertices[5][2] += 0.01;
     },
     0},
};

class Merges : public Repair, public ::testing::WithParamInterface<merge_case> {};

TEST_P(Merges, JoinOnlyFacesOfOneSurface)
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    d.polys = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    d = dressed(d);
    GetParam().change(d);
    repair_mesh mesh = mesh_of(d, 1e-5 * std::sqrt(5.0));
    int into = 0;
    EXPECT_EQ(zeb_merge_coplanar_faces(mesh, &into), GetParam().merged);
    if (GetParam().merged) {
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faces[0].corners.size(), 6u);
        for (size_t k = 0; k < 6; k++) {
            const std::array<double, 2> uv = uv_at(d.vertices[mesh.faces[0].corners[k]].data());
            EXPECT_NEAR(mesh.faces[0].uvs[k][0], uv[0], 1e-5);
            EXPECT_NEAR(mesh.faces[0].uvs[k][1], uv[1], 1e-5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TwoQuads, Merges, ::testing::ValuesIn(merge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A square ring of eight unit squares around a hole merges only as far as it
// stays a disk, so one square stays apart.
TEST_F(Repair, MergeLeavesNoHole)
{
    test_mesh_desc ring;
    for (int j = 0; j <= 3; j++)
        for (int i = 0; i <= 3; i++)
            ring.vertices.push_back({(double)i, (double)j, 0});
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            if (i != 1 || j != 1)
                ring.polys.push_back({j * 4 + i, j * 4 + i + 1, (j + 1) * 4 + i + 1, (j + 1) * 4 + i});
    ring = dressed(ring);
    repair_mesh mesh = mesh_of(ring, 1e-5);
    int into = 0;
    EXPECT_EQ(zeb_merge_coplanar_faces(mesh, &into), 7);
    EXPECT_EQ(into, 1);
    EXPECT_EQ(mesh.faces.size(), 2u);
}

// A star's outline split into convex pieces that cover it exactly.
TEST_F(Repair, SplitterCoversAConcaveOutlineWithConvexPieces)
{
    std::vector<std::array<double, 3>> points;
    for (int k = 0; k < 10; k++) {
        const double r = k % 2 ? 1.0 : 2.5, a = k * M_PI / 5;
        points.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    // A straight corner halfway along the first side stays on the outline.
    points.push_back({(points[0][0] + points[1][0]) / 2, (points[0][1] + points[1][1]) / 2, 0});
    repair_mesh mesh{points, {}};
    repair_face star{{0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<std::array<double, 2>>(11), 0, 0, 1e-6};
    const std::vector<std::vector<int>> pieces = zeb_split_face(mesh, star, 0);
    ASSERT_GE(pieces.size(), 3u);
    double area = 0, star_area = 0;
    int with_mid = 0;
    for (const std::vector<int>& piece : pieces) {
        for (size_t k = 0; k < piece.size(); k++) {
            const double* a = points[star.corners[piece[k]]].data();
            const double* b = points[star.corners[piece[(k + 1) % piece.size()]]].data();
            const double* c = points[star.corners[piece[(k + 2) % piece.size()]]].data();
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
            EXPECT_GE((b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]), -1e-12);
        }
        with_mid += std::count(piece.begin(), piece.end(), 1);
    }
    for (size_t k = 0; k < star.corners.size(); k++) {
        const double* a = points[star.corners[k]].data();
        const double* b = points[star.corners[(k + 1) % star.corners.size()]].data();
        star_area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
    }
    EXPECT_NEAR(area, star_area, 1e-9);
    EXPECT_EQ(with_mid, 1);
}

// The cutting needs the two caps of a prism split alike: a concave outline
// and its mirror image one unit below (corners in reverse order) give the
// same pieces, whether diagonals at the reflex corners suffice (the L, one
// cut) or ears are needed (a reflex corner with no corner below it to cut to).
TEST_F(Repair, MirroredOutlinesSplitAlike)
{
    const std::pair<std::vector<std::array<double, 2>>, size_t> outlines[] = {
        {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 2},
        {{{0, 0}, {4, 0}, {4, 1}, {3, 1}, {3, 3}, {2, 1.5}, {1, 3}, {1, 1}, {0, 1}}, 5},
    };
    for (const auto& [outline, count] : outlines) {
        const int n = (int)outline.size();
        std::vector<std::array<double, 3>> points;
        for (double z : {1.0, 0.0})
            for (const auto& p : outline)
                points.push_back({p[0], p[1], z});
        repair_mesh mesh{points, {}};
        repair_face top{{}, std::vector<std::array<double, 2>>(n), 0, 0, 1e-6}, bottom = top;
        for (int k = 0; k < n; k++) {
            top.corners.push_back(k);
            bottom.corners.push_back(2 * n - 1 - k);
        }
        auto shapes = [&](const repair_face& f) {
            std::vector<std::vector<int>> out;
            for (std::vector<int> piece : zeb_split_face(mesh, f, 0)) {
                for (int& k : piece)
                    k = f.corners[k] % n;
                std::sort(piece.begin(), piece.end());
                out.push_back(piece);
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<std::vector<int>> pieces = shapes(top);
        EXPECT_EQ(pieces.size(), count);
        EXPECT_EQ(shapes(bottom), pieces);
    }
}

} // namespace
