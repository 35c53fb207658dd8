/*
 * Checks the map document built from worlds of solids: its fixed blocks, ids, planes, texture
 * axes, displacement solids and failures. zeb_begin_vmf writes the header and leaves the world
 * block open, zeb_push_world_vmf adds solids to it, zeb_vmf_begin_entities closes it, and the host
 * then writes entities before zeb_end_vmf. The context is shared by these calls and carries the
 * brush and face counters from one push to the next, so ids run on. Input comes from test_world,
 * built from plain mesh descriptions. The output is compared whole with a golden text or read back
 * through scan_ids and values_of.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_builder.h"
#include "shapes.h"
#include "test_files.h"
#include "map/keyvalues.h"

namespace {

namespace fs = std::filesystem;

// A world assembled by hand from working meshes over one vertex list, so the
// writer is tested apart from the decomposition.
struct test_world {
    // Starts zeroed, so a test that never calls set_materials has a world with no materials at
    // all.
    zeb_world world{};
    // Owns the array that world.materials points into, so it must outlive the world and change
    // only through set_materials.
    std::vector<zeb_material> materials;

    test_world()
    {
        zeb_ab_init(&world.abverts, sizeof(v3f), 16);
        zeb_ab_init(&world.absolids, sizeof(zeb_solid), 2);
    }
    ~test_world()
    {
        // The meshes go first: their pointers are kept in absolids, and they were allocated over
        // the vertex list, so both lists must still exist here.
        for (u32 i = 0; i < world.absolids.count; i++)
            zeb_free_mesh(solid(i)->pmesh);
        zeb_ab_free(&world.abverts);
        zeb_ab_free(&world.absolids);
    }
    // A copy would share the meshes and free them twice, and its world.materials would point into
    // the other object's vector.
    test_world(const test_world&) = delete;
    test_world& operator=(const test_world&) = delete;

    zeb_solid* solid(u32 i) { return (zeb_solid*)__zeb_ab_ptr(&world.absolids, i); }

    void set_materials(std::vector<zeb_material> list)
    {
        materials = std::move(list);
        // Taken after the move, since the pointer must be to the storage the member now owns.
        world.materials = materials.data();
        world.material_count = (int)materials.size();
    }

    zeb_mesh* add_solid(const test_mesh_desc& d, int displacement = 0, int invalid = 0)
    {
        // Vertices of the solids share one list, so a description's own indices are shifted by the
        // count before its vertices go in. After a tetrahedron of 4 vertices, index 2 of the next
        // solid becomes 6.
        const int base = (int)world.abverts.count;
        for (const auto& v : d.vertices)
            zeb_ab_push(&world.abverts, v.data());
        // The mesh keeps to the world's vertex list by address, another reason why a test_world
        // must stay where it is.
        zeb_mesh* mesh = zeb_alloc_mesh(8, 8, (int)d.polys.size(), &world.abverts);
        for (size_t p = 0; p < d.polys.size(); p++) {
            EXPECT_EQ(zeb_create_poly(mesh, (int)d.polys[p].size()), 1);
            for (int id : d.polys[p])
                zeb_poly_push_index(mesh, base + id);
            zeb_poly_finish(mesh);
            zeb_polygon* poly = &mesh->polys[p];
            // Without ids the polygon keeps what zeb_create_poly gave it, which the writer treats
            // as having no material.
            if (!d.material_ids.empty())
                poly->material_id = d.material_ids[p];
            // Texture coordinates live on the loops: the k-th corner of the description goes to
            // the k-th loop from loop_start.
            if (!d.uvs.empty())
                for (size_t k = 0; k < d.polys[p].size(); k++)
                    v2_copy(d.uvs[p][k].data(), mesh->loops[poly->loop_start + k].uv);
        }
        zeb_mesh_clean_edges(mesh);
        // Flagged edges are given as vertex pairs in either order, while the mesh is expected to
        // hold the lower index in i0. With base 8 the pair (3, 1) matches the edge with i0 = 9 and
        // i1 = 11.
        for (u32 e = 0; e < mesh->abedges.count; e++)
            for (const auto& [a, b] : d.freestyle)
                if (std::min(a, b) + base == mesh->edges[e].i0 && std::max(a, b) + base == mesh->edges[e].i1)
                    mesh->edges[e].freestyle = 1;
        // A local is enough because the push copies the struct into the list; the mesh itself is
        // then owned by that entry and freed by the destructor.
        const zeb_solid s = {mesh, displacement, invalid};
        zeb_ab_push(&world.absolids, &s);
        return mesh;
    }
};

zeb_vmf_context make_context()
{
    // Zeroing leaves the offset at the origin, the visgroup list empty and both counters at 0, so
    // the first solid and the first side get id 1.
    zeb_vmf_context ctx{};
    ctx.mapversion = 3;
    ctx.skyname = "sky_day01_01";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.scale = 1.0;
    ctx.lightmap_scale = 16;
    // Goes into the editor block of each brush, whether or not the context lists such a group.
    ctx.visgroupid = 2;
    return ctx;
}

// A 64-unit cube with planar texture coordinates; its bottom has no material.
test_mesh_desc golden_cube()
{
    test_mesh_desc d;
    // Vertices 0 to 3 go round the bottom and 4 to 7 lie above them in the same order.
    d.vertices = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}, {0, 0, 64}, {64, 0, 64}, {64, 64, 64}, {0, 64, 64}};
    // Top, bottom, y = 0, y = 64, x = 0, x = 64, each wound anticlockwise seen from outside.
    // plane_axes follows this order.
    d.polys = {{4, 5, 6, 7}, {0, 3, 2, 1}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    // Top and bottom map (x, y), the y sides (x, z), the x sides (y, z), at
    // 128 units per texture span, the top shifted by a quarter.
    const int plane_axes[6][2] = {{0, 1}, {0, 1}, {0, 2}, {0, 2}, {1, 2}, {1, 2}};
    for (size_t p = 0; p < d.polys.size(); p++) {
        std::vector<std::array<double, 2>> uv;
        for (int id : d.polys[p]) {
            const auto& v = d.vertices[id];
            // Only u of the top is shifted. With a texture 512 wide, 0.25 is 128 pixels, the shift
            // in the first uaxis of the golden text; the other faces have 0 there.
            const double shift = p == 0 ? 0.25 : 0.0;
            uv.push_back({v[plane_axes[p][0]] / 128.0 + shift, v[plane_axes[p][1]] / 128.0});
        }
        d.uvs.push_back(uv);
    }
    // The bottom's -1 must come out as the hidden-face material, while the side still gets a plane
    // and axes.
    d.material_ids = {0, -1, 0, 0, 0, 0};
    return d;
}

// Where each solid and side id was written, read back from the text.
struct written_ids {
    std::vector<int> solids;
    std::vector<int> sides;
    std::vector<std::string> colours;   // one per solid
    std::vector<std::string> materials; // one per side
    int final_depth = 0;
    // Set when a brace closes with no block open. With final_depth at 0 as well, the braces are
    // balanced.
    bool underflow = false;
};

written_ids scan_ids(const std::string& text)
{
    // Reads line by line and relies on the writer putting a name, a brace or a key with its value
    // on a line of its own. The stack holds the names of the open blocks, and a key is judged by
    // the innermost one.
    written_ids ids;
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line, last_name;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(' ');
        const std::string t = start == std::string::npos ? "" : line.substr(start);
        if (t == "{") {
            blocks.push_back(last_name);
        } else if (t == "}") {
            if (blocks.empty())
                ids.underflow = true;
            else
                blocks.pop_back();
        } else if (!t.empty() && t[0] != '"') {
            // A name counts as a block only once its opening brace follows, so it is kept until
            // then.
            last_name = t;
        } else if (!blocks.empty()) {
            // Splits at the quote, space, quote between key and value. For "id" "12" the match is
            // at 3 in a line of 9 characters: the key is 2 characters from 1, and the value is 9 -
            // 3 - 4 = 2 characters from 6, without the closing quote.
            const size_t vpos = t.find("\" \"");
            const std::string key = t.substr(1, vpos - 1);
            const std::string value = t.substr(vpos + 3, t.size() - vpos - 4);
            // The world and the entities have an "id" too, so the block name decides which ids are
            // collected.
            if (key == "id" && blocks.back() == "solid")
                ids.solids.push_back(std::stoi(value));
            else if (key == "id" && blocks.back() == "side")
                ids.sides.push_back(std::stoi(value));
            else if (key == "color" && blocks.back() == "editor")
                ids.colours.push_back(value);
            else if (key == "material" && blocks.back() == "side")
                ids.materials.push_back(value);
        }
    }
    ids.final_depth = (int)blocks.size();
    return ids;
}

// Both ends are included: range(-2, 3) has six numbers.
std::vector<int> range(int first, int last)
{
    std::vector<int> r;
    for (int i = first; i <= last; i++)
        r.push_back(i);
    return r;
}

// Truncates like the writer does, so a channel of 0.5 gives 127. Entry 1 gives "0 249 154 102",
// the colour of solid 1 in the golden text.
std::string colour_text(int entry)
{
    const double* c = colours_random[entry];
    return std::to_string((int)(c[0] * 255.0)) + " " + std::to_string((int)(c[1] * 255.0)) + " " +
           std::to_string((int)(c[2] * 255.0)) + " " + std::to_string((int)(c[3] * 255.0));
}

// A global because the log callback is a plain function with no place for a test's own data.
// Messages are appended, so a repeated or unexpected one shows up in a comparison.
std::string g_log;
void capture_log(const char* message) { g_log += message; }

class VmfDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_test_dir("zeb_vmf_");
        g_log.clear();
        // Registered after the log is cleared, and taken away again in TearDown so that the
        // callback does not outlive the test.
        zeb_set_log_function(capture_log);
    }
    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        fs::remove_all(dir);
    }

    // Runs body on a fresh writer and returns the bytes it wrote.
    std::string written(const std::function<void(zeb_vdf*)>& body) { return written_vdf(dir / "map.vmf", body); }

    fs::path dir;
};

// Plane points are a face's first three corners in reverse, so the top, 4 5 6 7, lists 6, 5, 4. A
// 64-unit edge spans 0.5 of the texture: 256 of 512 pixels across gives a scale of 64 / 256 =
// 0.25, and 128 of 256 down gives 0.5. At x = 64 on the top, 64 / 0.25 + 128 = 384 pixels, which
// is u = 0.75 of 512. The v axis is negated because v grows upwards in the mesh and downwards in
// the map's texture.
const char* const k_golden_document = R"vmf(versioninfo
{
 "editorversion" "400"
 "editorbuild" "8456"
 "mapversion" "3"
 "formatversion" "100"
 "prefab" "0"
}
visgroups
{
 visgroup
 {
  "name" "Walls"
  "visgroupid" "1"
 }
 visgroup
 {
  "name" "Props"
  "visgroupid" "2"
 }
}
viewsettings
{
 "bSnapToGrid" "1"
 "bShowGrid" "1"
 "bShowLogicalGrid" "0"
 "nGridSpacing" "64"
 "bShow3DGrid" "0"
}
world
{
 "id" "1"
 "mapversion" "1"
 "classname" "worldspawn"
 "skyname" "sky_day01_01"
 "maxpropscreenwidth" "-1"
 "detailvbsp" "detail.vbsp"
 "detailmaterial" "detail/detailsprites"
 solid
 {
  "id" "1"
  side
  {
   "id" "1"
   "plane" "(64.000000 64.000000 64.000000) (64.000000 0.000000 64.000000) (0.000000 0.000000 64.000000)"
   "material" "brick/brickwall001"
   "uaxis" "[1.000000 0.000000 -0.000000 128.000000] 0.250000"
   "vaxis" "[-0.000000 -1.000000 0.000000 -0.000000] 0.500000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  side
  {
   "id" "2"
   "plane" "(64.000000 64.000000 0.000000) (0.000000 64.000000 0.000000) (0.000000 0.000000 0.000000)"
   "material" "tools/toolsnodraw"
   "uaxis" "[1.000000 0.000000 0.000000 0.000000] 0.250000"
   "vaxis" "[0.000000 -1.000000 -0.000000 -0.000000] 0.250000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  side
  {
   "id" "3"
   "plane" "(64.000000 0.000000 64.000000) (64.000000 0.000000 0.000000) (0.000000 0.000000 0.000000)"
   "material" "brick/brickwall001"
   "uaxis" "[1.000000 0.000000 -0.000000 0.000000] 0.250000"
   "vaxis" "[-0.000000 -0.000000 -1.000000 -0.000000] 0.500000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  side
  {
   "id" "4"
   "plane" "(64.000000 64.000000 64.000000) (0.000000 64.000000 64.000000) (0.000000 64.000000 0.000000)"
   "material" "brick/brickwall001"
   "uaxis" "[1.000000 0.000000 0.000000 0.000000] 0.250000"
   "vaxis" "[-0.000000 0.000000 -1.000000 -0.000000] 0.500000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  side
  {
   "id" "5"
   "plane" "(0.000000 64.000000 64.000000) (0.000000 0.000000 64.000000) (0.000000 0.000000 0.000000)"
   "material" "brick/brickwall001"
   "uaxis" "[0.000000 1.000000 0.000000 0.000000] 0.250000"
   "vaxis" "[-0.000000 0.000000 -1.000000 -0.000000] 0.500000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  side
  {
   "id" "6"
   "plane" "(64.000000 64.000000 64.000000) (64.000000 64.000000 0.000000) (64.000000 0.000000 0.000000)"
   "material" "brick/brickwall001"
   "uaxis" "[-0.000000 1.000000 0.000000 0.000000] 0.250000"
   "vaxis" "[0.000000 -0.000000 -1.000000 -0.000000] 0.500000"
   "rotation" "0.000000"
   "lightmapscale" "16"
   "smoothing_groups" "0"
  }
  editor
  {
   "color" "0 249 154 102"
   "visgroupid" "2"
   "visgroupshown" "1"
   "visgroupautoshown" "1"
  }
 }
}
entity
{
 "id" "2"
 "classname" "info_player_start"
 "origin" "32 32 80"
}
)vmf";

TEST_F(VmfDocument, GoldenDocument)
{
    test_world w;
    w.set_materials({{{512, 256}, "brick/brickwall001"}});
    w.add_solid(golden_cube());
    // The groups have names only; the ids 1 and 2 in the text come from their positions.
    zeb_visgroup groups[2] = {{"Walls"}, {"Props"}};
    zeb_vmf_context ctx = make_context();
    ctx.visgroups = groups;
    ctx.visgroup_count = 2;

    const std::string text = written([&](zeb_vdf* vdf) {
        zeb_begin_vmf(&ctx, vdf);
        // The world block is still open here, which is what lets any number of worlds be pushed. A
        // push must return to this same level, and beginning the entities brings it to 0.
        EXPECT_EQ(vdf->level, 1);
        zeb_push_world_vmf(&w.world, &ctx, vdf);
        EXPECT_EQ(vdf->level, 1);
        zeb_vmf_begin_entities(&ctx, vdf);
        EXPECT_EQ(vdf->level, 0);
        // Entities are the host's own writing through the plain writer calls, at the top level
        // beside the world.
        zeb_vdf_node(vdf, "entity");
        zeb_vdf_kv(vdf, "id", "2");
        zeb_vdf_kv(vdf, "classname", "info_player_start");
        zeb_vdf_kv(vdf, "origin", "32 32 80");
        zeb_vdf_edon(vdf);
        zeb_end_vmf(&ctx, vdf);
    });
    EXPECT_EQ(text, k_golden_document);
    // The counters hold the last id handed out, so after one cube they equal the number of solids
    // and sides.
    EXPECT_EQ(ctx.brush_count, 1);
    EXPECT_EQ(ctx.face_count, 6);
    EXPECT_EQ(g_log, "");
}

TEST_F(VmfDocument, DocumentWithoutVisgroupsOrWorlds)
{
    zeb_vmf_context ctx = make_context();
    // The host's version belongs in versioninfo; the world block has a "mapversion" of its own
    // that stays 1.
    ctx.mapversion = 7;
    const std::string text = written([&](zeb_vdf* vdf) {
        zeb_begin_vmf(&ctx, vdf);
        zeb_vmf_begin_entities(&ctx, vdf);
        zeb_end_vmf(&ctx, vdf);
    });
    EXPECT_EQ(text,
              "versioninfo\n{\n"
              " \"editorversion\" \"400\"\n \"editorbuild\" \"8456\"\n \"mapversion\" \"7\"\n"
              " \"formatversion\" \"100\"\n \"prefab\" \"0\"\n}\n"
              "visgroups\n{\n}\n"
              "viewsettings\n{\n"
              " \"bSnapToGrid\" \"1\"\n \"bShowGrid\" \"1\"\n \"bShowLogicalGrid\" \"0\"\n"
              " \"nGridSpacing\" \"64\"\n \"bShow3DGrid\" \"0\"\n}\n"
              "world\n{\n"
              " \"id\" \"1\"\n \"mapversion\" \"1\"\n \"classname\" \"worldspawn\"\n \"skyname\" \"sky_day01_01\"\n"
              " \"maxpropscreenwidth\" \"-1\"\n \"detailvbsp\" \"detail.vbsp\"\n"
              " \"detailmaterial\" \"detail/detailsprites\"\n}\n");
}

test_mesh_desc tetra_desc()
{
    test_mesh_desc d;
    // Three faces lie on the coordinate planes and the fourth is slanted. Their texture
    // coordinates are not degenerate, so axes can be solved on each of them.
    d.vertices = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}};
    d.polys = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    d.uvs = {{{0, 0}, {0, 1}, {1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {0, 1}, {1, 0}}, {{0, 0}, {1, 0}, {0, 1}}};
    d.material_ids = {0, 0, 0, 0};
    return d;
}

// Five pushes of two alternating worlds: ids run on without gap or repeat,
// across the wrap of the editor colour table, and unmaterialled faces get
// the hidden-face material.
TEST_F(VmfDocument, IdsContinueAcrossWorlds)
{
    test_world a;
    a.set_materials({{{64, 64}, "dev/tetra"}});
    a.add_solid(tetra_desc());
    // Has no material ids, so its six sides get the hidden-face material although this world does
    // have a material.
    a.add_solid(box_desc({0, 0, 0}, {16, 16, 16}));
    test_world b;
    test_mesh_desc box = box_desc({-8, -8, -8}, {8, 8, 8});
    // Asks for material 0 in a world whose material list is empty, which must also end in the
    // hidden-face material rather than a read past the list.
    box.material_ids.assign(6, 0);
    // Marked invalid, yet it is written like the other box and takes its ids in turn.
    b.add_solid(box, 0, 1);
    b.add_solid(translated(box, {32, 0, 0}));

    zeb_vmf_context ctx = make_context();
    const std::string text = written([&](zeb_vdf* vdf) {
        zeb_begin_vmf(&ctx, vdf);
        // World a has 4 + 6 = 10 sides and b has 12. Three pushes of a and two of b give 54 sides
        // in 10 solids.
        for (int i = 0; i < 5; i++)
            zeb_push_world_vmf(i % 2 ? &b.world : &a.world, &ctx, vdf);
        zeb_vmf_begin_entities(&ctx, vdf);
    });

    const written_ids ids = scan_ids(text);
    EXPECT_EQ(ids.solids, range(1, 10));
    EXPECT_EQ(ids.sides, range(1, 54));
    EXPECT_EQ(ctx.brush_count, 10);
    EXPECT_EQ(ctx.face_count, 54);
    ASSERT_EQ(ids.colours.size(), 10u);
    // The colour is picked by the solid's id modulo 8: id 7 takes entry 7, id 8 entry 0 and id 9
    // entry 1.
    for (int id = 1; id <= 10; id++)
        EXPECT_EQ(ids.colours[id - 1], colour_text(id % 8)) << "solid " << id;

    std::vector<std::string> materials;
    for (int i = 0; i < 5; i++) {
        if (i % 2 == 0)
            materials.insert(materials.end(), 4, "dev/tetra");
        materials.insert(materials.end(), i % 2 ? 12 : 6, "tools/toolsnodraw");
    }
    EXPECT_EQ(ids.materials, materials);
    EXPECT_EQ(ids.final_depth, 0);
    EXPECT_FALSE(ids.underflow);
}

TEST_F(VmfDocument, CountersStartWhereTheHostSetsThem)
{
    test_world w;
    w.add_solid(box_desc({0, 0, 0}, {1, 1, 1}));
    zeb_vmf_context ctx = make_context();
    // The counter is raised before use, so 40 gives solid 41 with colour entry 41 % 8 = 1, and -3
    // gives the six sides -2 to 3.
    ctx.brush_count = 40;
    ctx.face_count = -3;
    const std::string text = written([&](zeb_vdf* vdf) {
        zeb_begin_vmf(&ctx, vdf);
        zeb_push_world_vmf(&w.world, &ctx, vdf);
        zeb_vmf_begin_entities(&ctx, vdf);
    });
    const written_ids ids = scan_ids(text);
    EXPECT_EQ(ids.solids, range(41, 41));
    EXPECT_EQ(ids.sides, range(-2, 3));
    EXPECT_EQ(ids.colours, std::vector<std::string>{colour_text(1)});
}

// Numbers of the quoted value of the first line with this key.
std::vector<double> values_of(const std::string& text, const std::string& key, int nth = 0)
{
    // Counts matches from 0 and searches on from the end of the one before. The pattern is the key
    // plus four characters, three quotes and a space, so the position lands on the first character
    // of the value. The text must hold at least nth + 1 such lines.
    size_t at = 0;
    for (int i = 0; i <= nth; i++)
        at = text.find("\"" + key + "\" \"", at) + key.size() + 4;
    std::string value = text.substr(at, text.find('\n', at) - at);
    // With brackets and the closing quote blanked, the stream reads on through them: a plane
    // yields nine numbers and an axis five, namely direction, shift and scale.
    for (char& c : value)
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == '"')
            c = ' ';
    std::istringstream in(value);
    std::vector<double> numbers;
    for (double x; in >> x;)
        numbers.push_back(x);
    return numbers;
}

// The host's scale multiplies the mesh, and its offset is then added in
// output units; the texture is solved on the written positions.
TEST_F(VmfDocument, ScaleBeforeOffset)
{
    test_world w;
    w.set_materials({{{64, 64}, "dev/a"}});
    test_mesh_desc tri;
    tri.vertices = {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}};
    tri.polys = {{0, 1, 2}};
    tri.uvs = {{{0, 0}, {1, 0}, {0, 1}}};
    tri.material_ids = {0};
    w.add_solid(tri);

    struct scale_case {
        double scale;
        std::array<double, 3> offset;
        // Nine numbers for the plane, five for each axis, as values_of returns them.
        std::vector<double> plane, uaxis, vaxis;
    };
    // In the first case vertex (1, 2, 1) becomes 2 * 1 + 10 = 12, 4, 2; adding the offset first
    // would give x = 22. The unit edge is 2 units long for 64 pixels, so the scale is 2 / 64 =
    // 0.03125, and u = 0 at x = 12 needs a shift of -12 / 0.03125 = -384. In the last case 0.5 /
    // 64 is 0.0078125, which six decimals print as 0.007812.
    const scale_case cases[] = {
        {2, {10, 0, 0}, {12, 4, 2, 14, 2, 2, 12, 2, 2}, {1, 0, 0, -384, 0.03125}, {0, -1, 0, 64, 0.03125}},
        {1, {0, 0, 0}, {1, 2, 1, 2, 1, 1, 1, 1, 1}, {1, 0, 0, -64, 0.015625}, {0, -1, 0, 64, 0.015625}},
        {0.5,
         {-3, 4, 100},
         {-2.5, 5, 100.5, -2, 4.5, 100.5, -2.5, 4.5, 100.5},
         {1, 0, 0, 320, 0.007812},
         {0, -1, 0, 576, 0.007812}},
    };
    zeb_vmf_context ctx = make_context();
    const std::string text = written([&](zeb_vdf* vdf) {
        // One solid of one side per case, with no header around it, so the i-th plane and axes in
        // the text belong to case i.
        for (const scale_case& c : cases) {
            ctx.scale = c.scale;
            v3_copy(c.offset.data(), ctx.offset);
            zeb_push_world_vmf(&w.world, &ctx, vdf);
        }
    });
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(values_of(text, "plane", i), cases[i].plane) << "case " << i;
        EXPECT_EQ(values_of(text, "uaxis", i), cases[i].uaxis) << "case " << i;
        EXPECT_EQ(values_of(text, "vaxis", i), cases[i].vaxis) << "case " << i;
    }
}

TEST_F(VmfDocument, WorkedExampleSide)
{
    test_world w;
    // 512 pixels over the 64 units that u and v run through give a scale of 64 / 512 = 0.125. The
    // triangle has a corner with texture coordinates 0 at the origin, so both shifts are 0.
    w.set_materials({{{512, 512}, "dev/grid"}});
    test_mesh_desc tri;
    tri.vertices = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}};
    tri.polys = {{0, 1, 2}};
    tri.uvs = {{{0, 0}, {1, 0}, {1, 1}}};
    tri.material_ids = {0};
    w.add_solid(tri);
    zeb_vmf_context ctx = make_context();
    const std::string text = written([&](zeb_vdf* vdf) { zeb_push_world_vmf(&w.world, &ctx, vdf); });
    EXPECT_NE(text.find("\"plane\" \"(64.000000 64.000000 0.000000) (64.000000 0.000000 0.000000) "
                        "(0.000000 0.000000 0.000000)\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(values_of(text, "uaxis"), (std::vector<double>{1, 0, 0, 0, 0.125}));
    EXPECT_EQ(values_of(text, "vaxis"), (std::vector<double>{0, -1, 0, 0, 0.125}));
}

// The host's patch with texture coordinates that follow x and y.
test_mesh_desc textured_patch(int n)
{
    // The coordinates are listed per polygon in the order of its indices, which is how add_solid
    // hands them to the loops.
    test_mesh_desc d = displacement_patch_shape(n);
    for (const auto& poly : d.polys) {
        std::vector<std::array<double, 2>> uv;
        for (int id : poly)
            uv.push_back({d.vertices[id][0] / n, d.vertices[id][1] / n});
        d.uvs.push_back(uv);
    }
    return d;
}

// Displacement solids go to their own writer, which shares the id counters;
// one that cannot be recognised is reported and leaves the file balanced.
TEST_F(VmfDocument, DisplacementSolidsBetweenBrushes)
{
    struct disp_case {
        const char* name;
        test_mesh_desc patch;
        // How many solids the patch adds to the map: 1 when it is written, 0 when it is left out.
        int disp_solids;
        const char* log;
    };
    const test_mesh_desc patch4 = textured_patch(4), patch2 = textured_patch(2);
    test_mesh_desc unflagged = patch4;
    // Without flagged edges the patch adds no solid, and here that happens without a warning.
    unflagged.freestyle.clear();
    const disp_case cases[] = {
        {"4 by 4 patch", patch4, 1, ""},
        {"2 by 2 patch", patch2, 0, "Warning: Invalid displacement\n"},
        {"no flagged edges", unflagged, 0, ""},
    };
    for (const disp_case& c : cases) {
        test_world w;
        // A brush on either side of the patch shows that the ids go on correctly after it.
        w.add_solid(box_desc({0, 0, 0}, {1, 1, 1}));
        w.add_solid(c.patch, 1);
        w.add_solid(box_desc({2, 0, 0}, {3, 1, 1}));
        zeb_vmf_context ctx = make_context();
        g_log.clear();
        const std::string text = written([&](zeb_vdf* vdf) {
            zeb_begin_vmf(&ctx, vdf);
            zeb_push_world_vmf(&w.world, &ctx, vdf);
            EXPECT_EQ(vdf->level, 1) << c.name;
            zeb_vmf_begin_entities(&ctx, vdf);
        });
        const written_ids ids = scan_ids(text);
        const int solids = 2 + c.disp_solids;
        EXPECT_EQ(ids.solids, range(1, solids)) << c.name;
        // A written patch takes one solid id and six side ids, like a box. One left out takes
        // none, so the brush after it gets solid 2 and sides 7 to 12 with no gap.
        EXPECT_EQ(ids.sides, range(1, 6 * solids)) << c.name;
        EXPECT_EQ(ids.final_depth, 0) << c.name;
        EXPECT_FALSE(ids.underflow) << c.name;
        EXPECT_EQ(g_log, c.log) << c.name;
    }
}

// The push says whether the whole world went in: 1, clearing the reason; 0
// for a patch left out (the solids after it still written); -1 for a failed
// document, with the document's reason, such as a material name that would
// break the map's text.
TEST_F(VmfDocument, PushSaysWhetherEverySolidWasWritten)
{
    struct push_case {
        const char* name;
        test_mesh_desc patch;
        const char* material;
        // What the push returns: 1, 0 or -1 as described above.
        i32 result;
        // Solids expected in the finished map; not looked at when the document fails.
        int solids;
        const char* reason;
    };
    const push_case cases[] = {
        {"all written", textured_patch(4), "dev/grid", 1, 3, ""},
        {"patch left out", textured_patch(2), "dev/grid", 0, 2, "the displacement patch at (0, 0, 0) was not written"},
        {"quote in a material", textured_patch(4), "dev/\"grid\"", -1, 0,
         "the value of \"material\" holds a double quote at byte 4"},
    };
    for (const push_case& c : cases) {
        test_world w;
        w.set_materials({{{512, 512}, c.material}});
        test_mesh_desc box = box_desc({0, 0, 0}, {1, 1, 1});
        // The first box uses the material, so a bad name fails the document at once and the solids
        // after it add nothing.
        box.material_ids.assign(box.polys.size(), 0);
        w.add_solid(box);
        w.add_solid(c.patch, 1);
        w.add_solid(box_desc({2, 0, 0}, {3, 1, 1}));
        zeb_vmf_context ctx = make_context();
        // Opened and closed here rather than through written(), since one case ends in a failed
        // document.
        zeb_vdf* vdf = zeb_vdf_open((dir / "map.vmf").c_str());
        ASSERT_NE(vdf, nullptr);
        zeb_begin_vmf(&ctx, vdf);
        EXPECT_EQ(zeb_push_world_vmf(&w.world, &ctx, vdf), c.result) << c.name;
        EXPECT_NE(std::string(zeb_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << zeb_last_error();
        // The reason is empty exactly when the push returned 1, so a host may test either.
        EXPECT_EQ(zeb_last_error()[0] == '\0', c.result == 1) << c.name;
        zeb_vmf_begin_entities(&ctx, vdf);
        // Asked before the close, which ends the life of the handle.
        const bool failed_document = zeb_vdf_failed(vdf);
        EXPECT_EQ(zeb_vdf_close(vdf), failed_document ? 0 : 1) << c.name;
        // A failed document leaves the map of the case before in place, so there is nothing of its
        // own to scan. A patch left out is no such failure: that map closes with 1.
        if (!failed_document) {
            EXPECT_EQ(scan_ids(read_file(dir / "map.vmf")).solids, range(1, c.solids)) << c.name;
        }
    }
    zeb_vmf_context ctx = make_context();
    test_world w;
    EXPECT_EQ(zeb_push_world_vmf(&w.world, &ctx, nullptr), -1);
    EXPECT_STREQ(zeb_last_error(), "zeb_push_world_vmf: no document was given");
}

// No nan or inf reaches a map: a context, material or texture coordinate that
// would put one there fails the document, naming the key, and the old map
// stays as it was.
TEST_F(VmfDocument, NonFiniteNumbersFailTheDocument)
{
    struct non_finite_case {
        const char* name;
        // Edits the context, the triangle or the material before the world is built from them.
        std::function<void(zeb_vmf_context&, test_mesh_desc&, zeb_material&)> change;
        const char* reason;
    };
    // The plane is written before the axes, so a bad position is reported there. A scale of 1e300
    // keeps the positions finite, at most 6.4e301, but products of two of them pass the largest
    // double, and the infinities then cancel to nan in the axis. A width of 0 divides 64 units by
    // no pixels and gives inf.
    const non_finite_case cases[] = {
        {"nan scale", [](zeb_vmf_context& c, test_mesh_desc&, zeb_material&) { c.scale = NAN; },
         "\"plane\" would be nan"},
        {"inf offset", [](zeb_vmf_context& c, test_mesh_desc&, zeb_material&) { c.offset[1] = INFINITY; },
         "\"plane\" would be inf"},
        {"scale whose products overflow", [](zeb_vmf_context& c, test_mesh_desc&, zeb_material&) { c.scale = 1e300; },
         "\"uaxis\" would be nan"},
        {"material of width 0", [](zeb_vmf_context&, test_mesh_desc&, zeb_material& m) { m.res[0] = 0; },
         "\"uaxis\" would be inf"},
        {"nan texture coordinate", [](zeb_vmf_context&, test_mesh_desc& d, zeb_material&) { d.uvs[0][1][0] = NAN; },
         "\"uaxis\" would be nan"},
    };
    const fs::path path = dir / "map.vmf";
    for (const non_finite_case& c : cases) {
        test_mesh_desc tri;
        tri.vertices = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}};
        tri.polys = {{0, 1, 2}};
        tri.uvs = {{{0, 0}, {1, 0}, {1, 1}}};
        tri.material_ids = {0};
        zeb_material material = {{512, 512}, "dev/grid"};
        zeb_vmf_context ctx = make_context();
        // Must come before set_materials and add_solid, which take their own copies of the values.
        c.change(ctx, tri, material);
        test_world w;
        w.set_materials({material});
        w.add_solid(tri);
        w.add_solid(textured_patch(4), 1);

        std::ofstream(path) << "old map\n";
        g_log.clear();
        zeb_vdf* vdf = zeb_vdf_open(path.c_str());
        ASSERT_NE(vdf, nullptr);
        zeb_begin_vmf(&ctx, vdf);
        // The document has failed once this returns, and the remaining calls are made all the
        // same: a host need not stop at the first failure, only look at the result of the close.
        zeb_push_world_vmf(&w.world, &ctx, vdf);
        zeb_vmf_begin_entities(&ctx, vdf);
        zeb_end_vmf(&ctx, vdf);
        EXPECT_EQ(zeb_vdf_close(vdf), 0) << c.name;
        EXPECT_NE(std::string(zeb_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << zeb_last_error();
        EXPECT_EQ(read_file(path), "old map\n") << c.name;
        EXPECT_EQ(folder_names(dir), std::vector<std::string>{"map.vmf"}) << c.name;
        EXPECT_EQ(g_log, "") << c.name << ": the displacement after a failed brush is not blamed";
    }
}

// A host binding can pass null for any pointer; the document calls then
// write nothing instead of crashing, and missing texts come out empty.
TEST_F(VmfDocument, NullArgumentsAreHarmless)
{
    test_world w;
    w.add_solid(box_desc({0, 0, 0}, {1, 1, 1}));
    zeb_vmf_context ctx = make_context();
    zeb_begin_vmf(nullptr, nullptr);
    zeb_push_world_vmf(nullptr, nullptr, nullptr);
    zeb_push_world_vmf(&w.world, &ctx, nullptr);
    zeb_vmf_begin_entities(nullptr, nullptr);
    zeb_end_vmf(nullptr, nullptr);
    // The push had a real world and context but no document, so it must not have used up any ids.
    EXPECT_EQ(ctx.brush_count, 0);

    ctx.skyname = nullptr;
    ctx.visgroups = nullptr;
    // A count of 2 without a list must give the empty visgroups block, not a read through the null
    // pointer.
    ctx.visgroup_count = 2;
    const std::string text = written([&](zeb_vdf* vdf) {
        zeb_begin_vmf(nullptr, vdf);
        zeb_push_world_vmf(nullptr, &ctx, vdf);
        zeb_push_world_vmf(&w.world, nullptr, vdf);
        // A begin without a context opened no block, so the complete call below still starts its
        // document at the top level.
        EXPECT_EQ(vdf->level, 0);
        zeb_begin_vmf(&ctx, vdf);
    });
    EXPECT_NE(text.find("visgroups\n{\n}\n"), std::string::npos);
    EXPECT_NE(text.find(" \"skyname\" \"\"\n"), std::string::npos);
    // Neither push, one without a world and one without a context, may have written a solid.
    EXPECT_EQ(scan_ids(text).solids, std::vector<int>{});
}

} // namespace
