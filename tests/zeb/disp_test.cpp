#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_builder.h"
#include "shapes.h"
#include "test_files.h"
#include "map/disp.h"

namespace {

namespace fs = std::filesystem;
using v3 = std::array<double, 3>;

// ---------------------------------------------------------------------------
// Worlds: a grid of 64-unit quads in z = 0 with texture coordinates equal to
// position / 256, wrapped in a world holding one displacement solid.

struct cell {
    int x, y;
};

struct grid_desc {
    int nx = 4, ny = 4;
    // Edges on every cell_lines-th grid line are flagged, as are the grid's
    // open borders; 0 flags the open borders only.
    int cell_lines = 4;
    bool clockwise = false;
    bool flag_all = false;
    bool zero_uvs = false;
    std::vector<cell> holes;                      // quads left out
    std::vector<std::pair<cell, cell>> unflagged; // outline edges left unmarked
    std::vector<std::pair<cell, double>> heights; // vertices moved off z = 0
    int material_id = -1;
    std::vector<test_material> materials;
    quad_split (*split)(int x, int y) = [](int, int) { return quad_split::none; }; // as an exporter triangulates
};

// Vertices are numbered row by row, so in a 4 wide grid (x, y) = (2, 1) is 1 * 5 + 2 = 7. Holes
// drop quads but never vertices, so this numbering holds for any grid.
int vid(const grid_desc& d, int x, int y) { return y * (d.nx + 1) + x; }

// Puts the lower id first, so the two quads sharing an edge produce the same key although they
// traverse it in opposite directions.
std::pair<int, int> edge_key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

test_mesh_desc grid_mesh(const grid_desc& d)
{
    test_mesh_desc m;
    for (int y = 0; y <= d.ny; y++)
        for (int x = 0; x <= d.nx; x++)
            m.vertices.push_back({64.0 * x, 64.0 * y, 0.0});
    for (const auto& [c, z] : d.heights)
        m.vertices[vid(d, c.x, c.y)][2] = z;

    std::map<std::pair<int, int>, int> users;
    for (int y = 0; y < d.ny; y++) {
        for (int x = 0; x < d.nx; x++) {
            bool hole = false;
            for (const cell& h : d.holes)
                hole |= h.x == x && h.y == y;
            if (hole)
                continue;
            std::vector<int> q = {vid(d, x, y), vid(d, x + 1, y), vid(d, x + 1, y + 1), vid(d, x, y + 1)};
            if (d.clockwise)
                q = {q[0], q[3], q[2], q[1]};
            std::vector<std::array<double, 2>> uv;
            for (int v : q) {
                const v3& p = m.vertices[v];
                uv.push_back(d.zero_uvs ? std::array<double, 2>{0, 0} : std::array<double, 2>{p[0] / 256, p[1] / 256});
            }
            for (const std::vector<int>& piece : split_quad(d.split(x, y))) {
                std::vector<int> poly;
                std::vector<std::array<double, 2>> poly_uv;
                for (int k : piece) {
                    poly.push_back(q[(size_t)k]);
                    poly_uv.push_back(uv[(size_t)k]);
                }
                for (size_t k = 0; k < poly.size(); k++)
                    users[edge_key(poly[k], poly[(k + 1) % poly.size()])]++;
                m.polys.push_back(poly);
                m.uvs.push_back(poly_uv);
                m.material_ids.push_back(d.material_id);
            }
        }
    }
    auto on_line = [&](int a, int b) {
        const int ax = a % (d.nx + 1), ay = a / (d.nx + 1), bx = b % (d.nx + 1), by = b / (d.nx + 1);
        if (d.cell_lines == 0)
            return false;
        return (ay == by && ay % d.cell_lines == 0) || (ax == bx && ax % d.cell_lines == 0);
    };
    for (const auto& [e, count] : users) {
        bool unflag = false;
        for (const auto& [a, b] : d.unflagged)
            unflag |= edge_key(vid(d, a.x, a.y), vid(d, b.x, b.y)) == e;
        if (!unflag && (d.flag_all || count == 1 || on_line(e.first, e.second)))
            m.freestyle.push_back(e);
    }
    m.materials = d.materials;
    return m;
}

// The world owns its solid meshes and buffers; materials stay in the test mesh.
struct disp_world {
    // Declared before world because the constructor converts from it, and because world borrows
    // its material array; it has to live as long as world does.
    test_mesh input;
    zeb_world world{};

    explicit disp_world(const grid_desc& d) : input(make_test_mesh(grid_mesh(d)))
    {
        zeb_static_mesh* src = input.get();
        // The converted vertices go into the world's shared buffer while the mesh itself is
        // returned, which is why the destructor releases the two separately.
        zeb_mesh* mesh = zeb_to_internal_format(src, &world.abverts);
        zeb_ab_init(&world.absolids, sizeof(zeb_solid), 2);
        const zeb_solid solid = {mesh, 1, 0};
        zeb_ab_push(&world.absolids, &solid);
        if (src->material_count) {
            world.materials = src->materials;
            world.material_count = src->material_count;
        }
    }
    ~disp_world()
    {
        // The mesh pointers are stored inside absolids, so the meshes have to be freed before that
        // buffer is.
        for (u32 i = 0; i < world.absolids.count; i++)
            zeb_free_mesh(((zeb_solid*)__zeb_ab_ptr(&world.absolids, i))->pmesh);
        zeb_ab_free(&world.absolids);
        zeb_ab_free(&world.abverts);
    }
    // A copy would hold the same mesh and buffer pointers and free them a second time.
    disp_world(const disp_world&) = delete;
    disp_world& operator=(const disp_world&) = delete;

    zeb_mesh* mesh() { return ((zeb_solid*)__zeb_ab_ptr(&world.absolids, 0))->pmesh; }
    v3 vertex(int id)
    {
        const double* p = zeb_mesh_vert(mesh(), id);
        return {p[0], p[1], p[2]};
    }
};

// ---------------------------------------------------------------------------
// Documents: written to a temp file, parsed back into KeyValues blocks.

struct kv_block {
    // The line that stood before the opening brace; the root block has no name.
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    // A list rather than a vector, since the parser and written_disp keep pointers to blocks while
    // siblings are still being added, and list nodes do not move.
    std::list<kv_block> blocks;

    // A missing key fails the test without stopping it. The returned reference stays valid because
    // it then refers to a static string. With duplicate keys the first one wins.
    const std::string& get(const std::string& key) const
    {
        for (const auto& [k, v] : keys)
            if (k == key)
                return v;
        static const std::string none;
        ADD_FAILURE() << "no key " << key << " in " << name;
        return none;
    }
    std::vector<const kv_block*> all(const std::string& n) const
    {
        std::vector<const kv_block*> found;
        for (const kv_block& b : blocks)
            if (b.name == n)
                found.push_back(&b);
        return found;
    }
};

struct document {
    std::string text;
    kv_block root;
    // Cleared by a closing brace with nothing open, or by a block still open at the end of the
    // text.
    bool balanced = true;
};

// Reads line by line and relies on the writer putting each brace, block name and key pair on its
// own line. It keeps a stack of open blocks whose bottom entry is the root, so the stack is back
// to size 1 when the braces match.
document parse_document(const std::string& text)
{
    document doc;
    doc.text = text;
    std::vector<kv_block*> stack = {&doc.root};
    std::string pending;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only leading spaces are removed, so the indentation itself is not checked here; tests
        // that care about it search doc.text instead.
        line.erase(0, line.find_first_not_of(' '));
        if (line == "{") {
            stack.back()->blocks.push_back(kv_block{pending, {}, {}});
            stack.push_back(&stack.back()->blocks.back());
        } else if (line == "}") {
            if (stack.size() == 1)
                doc.balanced = false;
            else
                stack.pop_back();
        } else if (!line.empty() && line[0] == '"') {
            // Finds the closing quote of the key, then both quotes of the value. For "id" "11"
            // these are at 3, 5 and 8, which gives id and 11. Escaped quotes are not handled.
            const size_t k1 = line.find('"', 1), v0 = line.find('"', k1 + 1), v1 = line.find('"', v0 + 1);
            stack.back()->keys.emplace_back(line.substr(1, k1 - 1), line.substr(v0 + 1, v1 - v0 - 1));
        } else {
            // Any other line is kept as the name for the next opening brace.
            pending = line;
        }
    }
    doc.balanced &= stack.size() == 1;
    return doc;
}

// Brackets become spaces, so one reader serves planes, axes and positions. "[1 0 0 0] 0.5" yields
// the five values 1, 0, 0, 0, 0.5. Reading stops at the first token that is not a number.
std::vector<double> numbers(const std::string& s)
{
    std::vector<double> out;
    std::string t = s;
    for (char& c : t)
        if (c == '(' || c == ')' || c == '[' || c == ']')
            c = ' ';
    std::istringstream in(t);
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

struct written_disp {
    int id = 0;
    std::vector<int> side_ids;
    // Corners 0 to 3 go around the base quad that carries the displacement. Corner j + 4 is the
    // one behind corner j on the back of the box.
    v3 corners[8];
    v3 start;
    v3 normals[25];
    double distances[25];
    v3 points[25];                                 // reference point + normal * distance
    std::vector<std::vector<double>> uaxis, vaxis; // per side: x y z offset scale
    std::vector<std::string> materials;
    // Summed over all six sides, so a test can tell that just one of them carries a dispinfo
    // block.
    int dispinfo_sides = 0;
    // Points into the parsed document, which must outlive this struct; null when the first side
    // has no dispinfo.
    const kv_block* dispinfo = nullptr;
};

v3 lerp(const v3& a, const v3& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Reverses the writer's arithmetic. It recovers the box from the side planes, then places each
// grid point by interpolating across the base and adding normal times distance. A malformed solid
// records failures and returns what was read so far.
written_disp read_disp(const kv_block& solid)
{
    written_disp d;
    d.id = std::stoi(solid.get("id"));
    const auto sides = solid.all("side");
    EXPECT_EQ(sides.size(), 6u);
    if (sides.size() != 6)
        return d;
    for (const kv_block* side : sides) {
        d.side_ids.push_back(std::stoi(side->get("id")));
        d.uaxis.push_back(numbers(side->get("uaxis")));
        d.vaxis.push_back(numbers(side->get("vaxis")));
        d.materials.push_back(side->get("material"));
        d.dispinfo_sides += (int)side->all("dispinfo").size();
    }
    // Planes are written s2, s1, s0 of the side table.
    auto plane = [&](int s) { return numbers(sides[s]->get("plane")); };
    auto put = [&](const std::vector<double>& p, int slot, int corner) {
        d.corners[corner] = {p[slot * 3], p[slot * 3 + 1], p[slot * 3 + 2]};
    };
    // Three planes are enough for all eight corners: side 0 gives 0, 1 and 2, side 1 gives 4, 5
    // and 6, and side 3 supplies the missing 3 and 7.
    put(plane(0), 0, 2), put(plane(0), 1, 1), put(plane(0), 2, 0);
    put(plane(1), 0, 5), put(plane(1), 1, 6), put(plane(1), 2, 4);
    put(plane(3), 0, 3), put(plane(3), 2, 7);

    const auto info = sides[0]->all("dispinfo");
    if (info.empty())
        return d;
    d.dispinfo = info[0];
    const std::vector<double> s = numbers(d.dispinfo->get("startposition"));
    d.start = {s[0], s[1], s[2]};
    const kv_block* normals = d.dispinfo->all("normals").at(0);
    const kv_block* distances = d.dispinfo->all("distances").at(0);
    for (int r = 0; r < 5; r++) {
        const std::vector<double> n = numbers(normals->get("row" + std::to_string(r)));
        const std::vector<double> l = numbers(distances->get("row" + std::to_string(r)));
        EXPECT_EQ(n.size(), 15u);
        EXPECT_EQ(l.size(), 5u);
        // The size checks sit in the loop condition so that a short row is reported above but
        // never indexed out of range.
        for (int c = 0; c < 5 && n.size() == 15 && l.size() == 5; c++) {
            d.normals[r * 5 + c] = {n[c * 3], n[c * 3 + 1], n[c * 3 + 2]};
            d.distances[r * 5 + c] = l[c];
        }
    }
    // Rows run from edge 0-1 to edge 3-2 and columns from edge 0-3 to edge 1-2. In the flat patch
    // with its base at z = 2, row 1 column 2 has the reference point (128, 64, 2), and normal (0,
    // 0, -1) times 2 brings it to (128, 64, 0).
    for (int r = 0; r < 5; r++) {
        const v3 side0 = lerp(d.corners[0], d.corners[3], r * 0.25);
        const v3 side1 = lerp(d.corners[1], d.corners[2], r * 0.25);
        for (int c = 0; c < 5; c++) {
            const int i = r * 5 + c;
            const v3 ref = lerp(side0, side1, c * 0.25);
            for (int k = 0; k < 3; k++)
                d.points[i][k] = ref[k] + d.normals[i][k] * d.distances[i];
        }
    }
    return d;
}

// Keeps the document next to the patches because their dispinfo pointers lead into its tree.
// Moving it preserves those pointers, but a copy's would still lead into the original.
struct written {
    document doc;
    std::vector<written_disp> disps;
};

// The remaining members are zero, so the offset is none and the first solid and side written get
// id 1.
zeb_vmf_context make_context()
{
    zeb_vmf_context ctx{};
    ctx.mapversion = 1;
    ctx.skyname = "sky_day01_01";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.scale = 1.0;
    ctx.lightmap_scale = 16;
    return ctx;
}

// The log callback receives only the message and no user pointer, so the captured text has to be
// global. SetUp empties it for each test.
std::string g_log;
void capture_log(const char* message) { g_log += message; }

const double k_file_eps = 2e-3; // six printed decimals, distances of a few hundred units

void expect_near(const v3& got, const v3& want, double eps = k_file_eps)
{
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], eps) << "component " << k;
}

struct Disp : ::testing::Test {
    fs::path dir;
    zeb_vmf_context ctx = make_context();

    void SetUp() override
    {
        dir = make_test_dir("zeb_disp_");
        g_log.clear();
        zeb_set_log_function(capture_log);
    }
    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        fs::remove_all(dir);
    }

    // Pushes the world `pushes` times into one document.
    written write(disp_world& w, int pushes = 1)
    {
        return write_doc(w, [&](zeb_vdf* vdf) {
            for (int i = 0; i < pushes; i++)
                zeb_push_world_vmf(&w.world, &ctx, vdf);
        });
    }

    // Every document must be balanced, free of nan and inf, and put each grid
    // point on a distinct world vertex (after scale and offset).
    written write_doc(disp_world& w, const std::function<void(zeb_vdf*)>& body)
    {
        const fs::path path = dir / "out.vmf";
        zeb_vdf* vdf = zeb_vdf_open(path.c_str());
        EXPECT_NE(vdf, nullptr);
        zeb_begin_vmf(&ctx, vdf);
        body(vdf);
        zeb_vmf_begin_entities(&ctx, vdf);
        zeb_end_vmf(&ctx, vdf);
        EXPECT_EQ(zeb_vdf_close(vdf), 1) << zeb_last_error();

        written out;
        out.doc = parse_document(read_file(path));
        EXPECT_TRUE(out.doc.balanced);
        EXPECT_FALSE(std::regex_search(out.doc.text, std::regex(R"re([-\s\[("](nan|inf))re")));
        const auto world = out.doc.root.all("world");
        EXPECT_EQ(world.size(), 1u);
        if (world.size() != 1)
            return out;
        for (const kv_block* solid : world[0]->all("solid"))
            out.disps.push_back(read_disp(*solid));
        for (const written_disp& d : out.disps)
            expect_on_world_vertices(w, d);
        return out;
    }

    // Compares each point with each vertex. Grid vertices lie 64 units apart, far beyond the
    // tolerance, so a point matches at most one of them.
    void expect_on_world_vertices(disp_world& w, const written_disp& d)
    {
        std::set<int> hit;
        for (int i = 0; i < 25; i++) {
            int found = -1;
            for (u32 v = 0; v < w.world.abverts.count; v++) {
                v3 p = w.vertex((int)v);
                for (int k = 0; k < 3; k++)
                    p[k] = p[k] * ctx.scale + ctx.offset[k];
                bool close = true;
                for (int k = 0; k < 3; k++)
                    close &= std::fabs(p[k] - d.points[i][k]) < k_file_eps;
                if (close)
                    found = (int)v;
            }
            EXPECT_GE(found, 0) << "grid point " << i << " lies on no vertex";
            // Points without a match all insert -1, and two points on one vertex insert the same
            // id. Either a repeated vertex or several misses therefore leave fewer than 25
            // entries.
            hit.insert(found);
        }
        EXPECT_EQ(hit.size(), 25u);
    }

    // Grid point i of the written patch as world vertex (x, y) of the grid.
    void expect_grid(const grid_desc& gd, disp_world& w, const written_disp& d, bool transposed, int x0 = 0)
    {
        for (int r = 0; r < 5; r++)
            for (int c = 0; c < 5; c++) {
                // Point 7 is row 1, column 2: vertex (2, 1) normally and (1, 2) when transposed.
                // x0 shifts the expected block sideways for a patch that starts further along the
                // grid.
                const int x = x0 + (transposed ? r : c), y = transposed ? c : r;
                v3 p = w.vertex(vid(gd, x, y));
                for (int k = 0; k < 3; k++)
                    p[k] = p[k] * ctx.scale + ctx.offset[k];
                expect_near(d.points[r * 5 + c], p);
            }
    }

    // Counts occurrences rather than testing for presence, so a warning issued twice for one
    // failure is caught.
    int warnings() const
    {
        int n = 0;
        for (size_t at = g_log.find("Warning: Invalid displacement\n"); at != std::string::npos;
             at = g_log.find("Warning: Invalid displacement\n", at + 1))
            n++;
        return n;
    }
};

// ---------------------------------------------------------------------------

TEST(DispCardinal, snaps_to_largest_component_off_the_ignored_axis)
{
    struct row {
        v3 in;
        int ignore;
        int axis;
        v3 out;
    };
    const row rows[] = {
        {{0.5, -0.5, 0.2}, -1, 0, {1, 0, 0}}, // a tie keeps the lower index
        {{-3, 1, 2}, 0, 2, {0, 0, 1}},        {{-3, 1, 2}, -1, 0, {-1, 0, 0}},
        {{0, 0, 0}, -1, 0, {1, 0, 0}}, // zero counts as positive
        {{0, -0.0, 0}, 0, 1, {0, 1, 0}},      {{0.1, 0.2, -0.7}, 2, 1, {0, 1, 0}},
        {{NAN, NAN, NAN}, 0, 1, {0, 1, 0}}, // never the ignored axis
    };
    // Both results are checked: the returned axis index, and the vector, which is overwritten with
    // the signed unit axis. For (-3, 1, 2) ignoring axis 0, the 2 beats the 1 and gives +z.
    for (const row& r : rows) {
        v3 a = r.in;
        EXPECT_EQ(zeb_cardinal(a.data(), r.ignore), r.axis) << r.in[0] << " " << r.in[1] << " " << r.in[2];
        EXPECT_EQ(a, r.out);
    }
}

// The frame the first patch builds from the flat patch's statistics, for
// both windings: the walk follows the winding, so the clockwise grid and its
// corner texture coordinates come transposed.
TEST_F(Disp, reference_frame_of_the_flat_patch)
{
    struct row {
        bool clockwise;
        v3 refn;
    };
    for (const row& r : {row{false, {0, 0, 1}}, row{true, {0, 0, -1}}}) {
        SCOPED_TRACE(r.clockwise ? "clockwise" : "counter-clockwise");
        grid_desc gd;
        gd.clockwise = r.clockwise;
        disp_world w(gd);
        // The three axes start at zero and the patch count at 0, so the writer has to fill in the
        // axes itself. The centre (128, 128, 0) is the middle of the 256 unit square.
        zeb_disp_frame frame = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {128, 128, 0}, {0.5, 0.5}, 256.0, 0};
        zeb_disp_patch patch;
        // This bypasses the edge walk, so the grid is laid out by hand in the order the walk would
        // give. Clockwise, entry 1 is vertex (0, 1) instead of (1, 0).
        for (int i = 0; i < 25; i++)
            patch.grid[i] = r.clockwise ? vid(gd, i / 5, i % 5) : vid(gd, i % 5, i / 5);
        const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int j = 0; j < 4; j++) {
            patch.corner_uvs[j][0] = uvs[j][r.clockwise ? 1 : 0];
            patch.corner_uvs[j][1] = uvs[j][r.clockwise ? 0 : 1];
        }
        patch.material = &zeb_nodraw;
        write_doc(w, [&](zeb_vdf* vdf) { EXPECT_EQ(zeb_write_disp_patch(w.mesh(), &patch, &frame, &ctx, vdf), 1); });
        // The u and v axes are the same for both windings, because the swapped texture coordinates
        // cancel the swapped grid; only the normal flips. The centre moves 2 units along that
        // normal.
        EXPECT_EQ((v3{frame.refu[0], frame.refu[1], frame.refu[2]}), (v3{1, 0, 0}));
        EXPECT_EQ((v3{frame.refv[0], frame.refv[1], frame.refv[2]}), (v3{0, 1, 0}));
        EXPECT_EQ((v3{frame.refn[0], frame.refn[1], frame.refn[2]}), r.refn);
        EXPECT_EQ((v3{frame.face_center[0], frame.face_center[1], frame.face_center[2]}),
                  (v3{128, 128, 2 * r.refn[2]}));
        // A later patch reuses the frame and leaves face_center where it is.
        frame.disp_count = 1;
        write_doc(w, [&](zeb_vdf* vdf) { EXPECT_EQ(zeb_write_disp_patch(w.mesh(), &patch, &frame, &ctx, vdf), 1); });
        EXPECT_EQ(frame.face_center[2], 2 * r.refn[2]);
    }
}

TEST_F(Disp, flat_patch_worked_numbers)
{
    grid_desc gd;
    gd.material_id = 0;
    gd.materials = {{"nature/grass", 512, 512}};
    disp_world w(gd);
    // Nonzero starting counters show that ids continue from the context: the solid takes 10 + 1
    // and its six sides take 101 to 106.
    ctx.brush_count = 10;
    ctx.face_count = 100;
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 1u);
    const written_disp& d = out.disps[0];

    EXPECT_EQ(d.id, 11);
    EXPECT_EQ(d.side_ids, (std::vector<int>{101, 102, 103, 104, 105, 106}));
    EXPECT_EQ(ctx.brush_count, 11);
    EXPECT_EQ(ctx.face_count, 106);
    EXPECT_EQ(d.dispinfo_sides, 1);
    ASSERT_NE(d.dispinfo, nullptr);

    // refu (1,0,0), refv (0,1,0), refn (0,0,1) around face_center (128,128,2).
    const v3 base[4] = {{0, 0, 2}, {256, 0, 2}, {256, 256, 2}, {0, 256, 2}};
    // The back face lies 1 unit closer to the surface than the base, so the box is 1 unit thick,
    // from z = 2 to z = 1.
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(d.corners[j], base[j]) << j;
        EXPECT_EQ(d.corners[j + 4], (v3{base[j][0], base[j][1], 1})) << j;
    }
    EXPECT_EQ(d.start, (v3{0, 0, 2}));
    // The base floats 2 units above the vertices at z = 0, so each offset points straight down
    // with length 2.
    for (int i = 0; i < 25; i++) {
        EXPECT_EQ(d.normals[i], (v3{0, 0, -1})) << i;
        EXPECT_EQ(d.distances[i], 2.0) << i;
    }
    // One texture repeat covers 256 units and the material is 512 texels wide, so the scale is 256
    // / 512 = 0.5 units per texel. The v axis is negative because texture v grows the opposite way
    // to y here.
    for (int s = 0; s < 6; s++) {
        EXPECT_EQ(d.uaxis[s], (std::vector<double>{1, 0, 0, 0, 0.5})) << s;
        EXPECT_EQ(d.vaxis[s], (std::vector<double>{0, -1, 0, 0, 0.5})) << s;
        EXPECT_EQ(d.materials[s], "nature/grass");
    }
    expect_grid(gd, w, d, false);

    const kv_block* info = d.dispinfo;
    EXPECT_EQ(info->get("power"), "2");
    EXPECT_EQ(info->get("flags"), "0");
    EXPECT_EQ(info->get("elevation"), "0.000000");
    EXPECT_EQ(info->get("subdiv"), "0");
    // The last block allows every vertex, as the map editor writes it.
    ASSERT_EQ(info->blocks.size(), 3u);
    EXPECT_EQ(info->blocks.back().name, "allowed_verts");
    EXPECT_EQ(info->blocks.back().keys,
              (std::vector<std::pair<std::string, std::string>>{{"10", "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1"}}));
    // Checked against the raw text because parsing drops the indentation and the number of
    // decimals, both of which are part of the expected format.
    EXPECT_NE(out.doc.text.find("    \"startposition\" \"[0.000000 0.000000 2.000000]\"\n"), std::string::npos);
    EXPECT_NE(out.doc.text.find("     \"row4\" \"2.000000 2.000000 2.000000 2.000000 2.000000\"\n"), std::string::npos);
    std::string row0 = "     \"row0\" \"";
    for (int c = 0; c < 5; c++)
        row0 += c ? " 0.000000 0.000000 -1.000000" : "0.000000 0.000000 -1.000000";
    EXPECT_NE(out.doc.text.find(row0 + "\"\n"), std::string::npos);
    EXPECT_NE(out.doc.text.find("   \"plane\" \"(256.000000 256.000000 2.000000) (256.000000 0.000000 2.000000) "
                                "(0.000000 0.000000 2.000000)\"\n"),
              std::string::npos);
    EXPECT_EQ(warnings(), 0);
}

TEST_F(Disp, clockwise_patch_faces_down_with_the_transposed_grid)
{
    grid_desc gd;
    gd.clockwise = true;
    disp_world w(gd);
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 1u);
    const written_disp& d = out.disps[0];
    // refn (0,0,-1): the base lies at z = -2, the back at z = -1.
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(d.corners[j][2], -2.0) << j;
        EXPECT_EQ(d.corners[j + 4][2], -1.0) << j;
    }
    for (int i = 0; i < 25; i++) {
        EXPECT_EQ(d.normals[i], (v3{0, 0, 1})) << i;
        EXPECT_EQ(d.distances[i], 2.0) << i;
    }
    EXPECT_EQ(d.materials[0], "tools/toolsnodraw");
    // The walk follows the winding, so row 0 now runs up y.
    expect_grid(gd, w, d, true);
}

TEST_F(Disp, material_index_past_the_list_falls_back_to_nodraw)
{
    grid_desc gd;
    // With a single material, index 1 is the first one out of range.
    gd.material_id = 1;
    gd.materials = {{"nature/grass", 1024, 1024}};
    disp_world w(gd);
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 1u);
    EXPECT_EQ(out.disps[0].materials, std::vector<std::string>(6, "tools/toolsnodraw"));
}

TEST_F(Disp, raised_centre_lifts_the_base_to_the_box_midpoint)
{
    grid_desc gd;
    gd.heights = {{{2, 2}, 10.0}};
    disp_world w(gd);
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 1u);
    const written_disp& d = out.disps[0];
    // The box spans z = 0 to 10, so its midpoint is 5, and the usual 2 units on top give 7. The
    // centre vertex is then 10 - 7 = 3 above the base and the others about 7 below.
    for (int j = 0; j < 4; j++)
        EXPECT_EQ(d.corners[j][2], 7.0);
    EXPECT_EQ(d.normals[12], (v3{0, 0, 1}));
    EXPECT_EQ(d.distances[12], 3.0);
    // The raised vertex adds surface area, so the base grows slightly past
    // the patch outline and the other offsets lean outwards a little.
    for (int i = 0; i < 25; i++) {
        if (i == 12)
            continue;
        EXPECT_LT(d.normals[i][2], -0.999) << i;
        EXPECT_NEAR(d.distances[i], 7.0, 0.01) << i;
    }
    expect_grid(gd, w, d, false);
}

// The writer alone, with the frame a flat 4 by 4 patch at z = 0 would get,
// and the centre vertex lifted onto the base plane z = 2.
TEST_F(Disp, vertex_on_its_base_point_gets_the_face_normal_and_distance_zero)
{
    grid_desc gd;
    gd.heights = {{{2, 2}, 2.0}};
    disp_world w(gd);
    // The final 1 marks the frame as already used by a patch, so its axes and the centre at z = 2
    // are taken as given and not derived again.
    zeb_disp_frame frame = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {128, 128, 2}, {0.5, 0.5}, 256.0, 1};
    zeb_disp_patch patch;
    for (int i = 0; i < 25; i++)
        patch.grid[i] = vid(gd, i % 5, i / 5);
    const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int j = 0; j < 4; j++)
        v2_copy(uvs[j], patch.corner_uvs[j]);
    patch.material = &zeb_nodraw;
    int result = -1;
    const written out =
        write_doc(w, [&](zeb_vdf* vdf) { result = zeb_write_disp_patch(w.mesh(), &patch, &frame, &ctx, vdf); });
    EXPECT_EQ(result, 1);
    ASSERT_EQ(out.disps.size(), 1u);
    const written_disp& d = out.disps[0];
    EXPECT_EQ(d.corners[0], (v3{0, 0, 2}));
    // An offset of zero length has no direction to normalise, so the face normal stands in for it.
    // The checks for nan in write_doc cover the same case.
    EXPECT_EQ(d.normals[12], (v3{0, 0, 1}));
    EXPECT_EQ(d.distances[12], 0.0);
    EXPECT_EQ(d.normals[0], (v3{0, 0, -1}));
    EXPECT_EQ(d.distances[0], 2.0);
    expect_grid(gd, w, d, false);
}

TEST_F(Disp, scale_then_offset_apply_to_box_and_grid)
{
    grid_desc gd;
    gd.heights = {{{2, 2}, 10.0}, {{1, 3}, -6.0}};
    // Two worlds are needed because the first write consumes the polygons of its mesh.
    disp_world plain_world(gd), moved_world(gd);
    const written plain = write(plain_world);
    ctx = make_context();
    ctx.scale = 0.5;
    ctx.offset[0] = 100;
    ctx.offset[1] = -20;
    ctx.offset[2] = 3;
    const written moved = write(moved_world);
    ASSERT_EQ(plain.disps.size(), 1u);
    ASSERT_EQ(moved.disps.size(), 1u);
    const written_disp& a = plain.disps[0];
    const written_disp& b = moved.disps[0];
    // The scale comes first: vertex (64, 192, -6) goes to (32, 96, -3) and then, with the offset,
    // to (132, 76, 0). Distances only scale, and normals change with neither.
    auto moved_point = [&](const v3& p) { return v3{p[0] * 0.5 + 100, p[1] * 0.5 - 20, p[2] * 0.5 + 3}; };
    for (int j = 0; j < 8; j++)
        expect_near(b.corners[j], moved_point(a.corners[j]));
    expect_near(b.start, moved_point(a.start));
    for (int i = 0; i < 25; i++) {
        expect_near(b.normals[i], a.normals[i], 1e-5);
        EXPECT_NEAR(b.distances[i], a.distances[i] * 0.5, 1e-5);
    }
    expect_grid(gd, moved_world, b, false);
}
TEST_F(Disp, patches_side_by_side_share_the_frame_and_meet_exactly)
{
    grid_desc gd;
    gd.nx = 8;
    disp_world w(gd);
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 2u);
    const written_disp& a = out.disps[0];
    const written_disp& b = out.disps[1];
    // Ids run on without a gap from the first solid to the second, and likewise for the sides.
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(b.side_ids.front(), a.side_ids.back() + 1);
    // face_center (256,128,0) moves once to z = 2, for both patches.
    const v3 base_a[4] = {{0, 0, 2}, {256, 0, 2}, {256, 256, 2}, {0, 256, 2}};
    const v3 base_b[4] = {{256, 0, 2}, {512, 0, 2}, {512, 256, 2}, {256, 256, 2}};
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(a.corners[j], base_a[j]) << j;
        EXPECT_EQ(b.corners[j], base_b[j]) << j;
    }
    expect_grid(gd, w, a, false);
    expect_grid(gd, w, b, false, 4);
    EXPECT_EQ(warnings(), 0);
}

TEST_F(Disp, reversed_winding_gives_the_transposed_grid)
{
    grid_desc ccw;
    ccw.heights = {{{1, 2}, 5.0}, {{3, 1}, -3.0}, {{2, 3}, 8.0}};
    grid_desc cw = ccw;
    cw.clockwise = true;
    disp_world wa(ccw), wb(cw);
    const written a = write(wa);
    const written b = write(wb);
    ASSERT_EQ(a.disps.size(), 1u);
    ASSERT_EQ(b.disps.size(), 1u);
    // Row and column change places between the two windings, while the point in space stays the
    // same even with uneven heights.
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
            expect_near(a.disps[0].points[r * 5 + c], b.disps[0].points[c * 5 + r]);
}

TEST_F(Disp, one_unflagged_outline_edge_is_still_written)
{
    grid_desc gd;
    // A single gap in the flagged outline is tolerated; two gaps in a row are not, as the table of
    // failing patches shows.
    gd.unflagged = {{{1, 0}, {2, 0}}};
    disp_world w(gd);
    const written out = write(w);
    ASSERT_EQ(out.disps.size(), 1u);
    expect_grid(gd, w, out.disps[0], false);
    EXPECT_EQ(warnings(), 0);
}

TEST_F(Disp, second_push_of_the_world_writes_nothing_more)
{
    grid_desc gd;
    gd.nx = 8;
    disp_world w(gd);
    const written out = write(w, 2);
    EXPECT_EQ(out.disps.size(), 2u);
    EXPECT_EQ(ctx.brush_count, 2);
    EXPECT_EQ(ctx.face_count, 12);
    EXPECT_EQ(warnings(), 0);
    // The four corner cells of each patch are consumed.
    int consumed = 0;
    // A loop_total of -1 marks a polygon as consumed. Because this mark stays in the mesh, the
    // second push finds no patch to start from, and it does so without a warning.
    for (u32 p = 0; p < w.mesh()->abpolys.count; p++)
        consumed += w.mesh()->polys[p].loop_total == -1;
    EXPECT_EQ(consumed, 8);
}

// An exporter's triangles, split along either diagonal of each quad, make the
// quad grid's displacements; each patch's four corner cells are consumed,
// both triangles of a split one.
TEST_F(Disp, triangulated_patches_are_the_quad_patches)
{
    const std::pair<const char*, quad_split (*)(int, int)> splits[] = {
        {"a-c", [](int, int) { return quad_split::ac; }},
        {"b-d", [](int, int) { return quad_split::bd; }},
        {"mixed", [](int x, int y) { return (quad_split)((x * 7 + y * 3 + x * y) % 3); }},
    };
    for (const bool clockwise : {false, true}) {
        grid_desc quads;
        quads.nx = 8;
        quads.clockwise = clockwise;
        quads.heights = {{{1, 2}, 5.0}, {{3, 1}, -3.0}, {{2, 3}, 8.0}, {{6, 1}, 12.0}, {{5, 3}, -7.0}};
        ctx = make_context();
        disp_world wq(quads);
        const written want = write(wq);
        ASSERT_EQ(want.disps.size(), 2u);
        for (const auto& [name, split] : splits) {
            SCOPED_TRACE(std::string(name) + (clockwise ? ", clockwise" : ""));
            ctx = make_context();
            grid_desc gd = quads;
            gd.split = split;
            disp_world w(gd);
            const written got = write(w, 2);
            ASSERT_EQ(got.disps.size(), 2u);
            EXPECT_EQ(warnings(), 0);
            for (size_t i = 0; i < 2; i++) {
                expect_grid(gd, w, got.disps[i], clockwise, 4 * (int)i);
                for (int j = 0; j < 8; j++)
                    expect_near(got.disps[i].corners[j], want.disps[i].corners[j]);
            }
            int consumed = 0, corner_cells = 0;
            for (u32 p = 0; p < w.mesh()->abpolys.count; p++)
                consumed += w.mesh()->polys[p].loop_total == -1;
            for (const int x : {0, 3, 4, 7})
                for (const int y : {0, 3})
                    corner_cells += split(x, y) == quad_split::none ? 1 : 2;
            EXPECT_EQ(consumed, corner_cells);
        }
    }
}

TEST_F(Disp, mesh_without_flagged_edges_writes_nothing_and_succeeds)
{
    grid_desc gd;
    disp_world w(gd);
    for (u32 e = 0; e < w.mesh()->abedges.count; e++)
        w.mesh()->edges[e].freestyle = 0;
    // The document is null here, so this call depends on nothing being written when there is no
    // patch.
    EXPECT_EQ(zeb_write_disp(w.mesh(), &w.world, &ctx, nullptr), 1);
    const written out = write(w);
    EXPECT_TRUE(out.disps.empty());
    EXPECT_EQ(warnings(), 0);
}

// Each patch that cannot be recognised or placed: the warning once, the
// patches written before it kept, no block left open, no id spent on it, and
// the push failed with the reason, placed at a corner of the patch.
TEST_F(Disp, unrecognised_patches_fail_with_the_warning)
{
    struct row {
        const char* name;
        grid_desc gd;
        size_t written;
        const char* why;
    };
    grid_desc two_by_two;
    two_by_two.nx = two_by_two.ny = 2;
    two_by_two.cell_lines = 2;
    grid_desc all_flagged;
    all_flagged.flag_all = true;
    grid_desc two_unflagged;
    two_unflagged.unflagged = {{{1, 0}, {2, 0}}, {{2, 0}, {3, 0}}};
    // Only three corners within one walk of 16 steps.
    grid_desc six_by_six;
    six_by_six.nx = six_by_six.ny = 6;
    six_by_six.cell_lines = 0;
    // No texture area: the base quad cannot be placed from texture space.
    grid_desc no_uvs;
    no_uvs.zero_uvs = true;
    grid_desc second_broken;
    second_broken.nx = 8;
    second_broken.unflagged = {{{5, 4}, {6, 4}}, {{6, 4}, {7, 4}}};
    // A triangulated patch whose corner cell is folded too far to be a quad.
    grid_desc folded;
    folded.split = [](int, int) { return quad_split::ac; };
    folded.heights = {{{1, 0}, 200.0}};
    const char* const broken = "its outline of marked edges ends or closes before 16 edges";
    const row rows[] = {
        {"a corner cell's triangles folded too far", folded, 0,
         "its outline of 16 marked edges turns at fewer than four corners"},
        {"2x2 patch", two_by_two, 0, "its outline turns more than four times within 16 edges"},
        {"every edge flagged", all_flagged, 0, broken},
        {"two consecutive outline edges unflagged", two_unflagged, 0, broken},
        {"6x6 patch", six_by_six, 0, "its outline of 16 marked edges turns at fewer than four corners"},
        {"zero texture area", no_uvs, 0,
         "its faces have no texture coordinates, from which a displacement takes its size"},
        {"second patch broken", second_broken, 1, broken},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        g_log.clear();
        ctx = make_context();
        disp_world w(r.gd);
        i32 pushed = -1;
        std::string reason;
        double at[3] = {};
        bool placed = false;
        const written out = write_doc(w, [&](zeb_vdf* vdf) {
            pushed = zeb_push_world_vmf(&w.world, &ctx, vdf);
            reason = zeb_last_error();
            placed = zeb_last_error_point(at) == 1;
        });
        EXPECT_EQ(out.disps.size(), r.written);
        EXPECT_EQ(ctx.brush_count, (int)r.written);
        EXPECT_EQ(ctx.face_count, 6 * (int)r.written);
        EXPECT_EQ(warnings(), 1);
        EXPECT_EQ(pushed, 0);
        EXPECT_EQ(reason.rfind("the displacement patch at (", 0), 0u) << reason;
        EXPECT_NE(reason.find(std::string("was not written: ") + r.why), std::string::npos) << reason;
        ASSERT_TRUE(placed);
        char named[128];
        std::snprintf(named, sizeof named, "at (%g, %g, %g)", at[0], at[1], at[2]);
        EXPECT_NE(reason.find(named), std::string::npos) << reason << " names " << named;
        bool on_vertex = false;
        for (u32 v = 0; v < w.world.abverts.count; v++)
            on_vertex |= w.vertex((int)v) == v3{at[0], at[1], at[2]};
        EXPECT_TRUE(on_vertex);
    }
}

// The outline of a 4 by 4 block missing one 2 by 2 quarter has five corners;
// the walk meets the fifth after four turns, where the cell it would turn
// through is still live.
TEST_F(Disp, walk_stops_at_a_fifth_corner)
{
    grid_desc gd;
    gd.cell_lines = 0;
    // Skipped quads get no polygon number: rows 0 and 1 hold 0 to 7, row 2 holds 8 and 9, and row
    // 3 holds 10 and 11. Cell (1, 3) is therefore polygon 11.
    gd.holes = {{2, 2}, {3, 2}, {2, 3}, {3, 3}};
    disp_world w(gd);
    const written out = write(w);
    EXPECT_TRUE(out.disps.empty());
    EXPECT_EQ(warnings(), 1);
    std::vector<int> consumed;
    for (u32 p = 0; p < w.mesh()->abpolys.count; p++)
        if (w.mesh()->polys[p].loop_total == -1)
            consumed.push_back((int)p);
    // Cells (0,0), (3,0), (3,1) and (1,3); cell (0,3), polygon 10, stays live.
    EXPECT_EQ(consumed, (std::vector<int>{0, 3, 7, 11}));
}

TEST_F(Disp, write_disp_reports_failure_before_opening_a_block)
{
    grid_desc gd;
    gd.nx = gd.ny = 2;
    gd.cell_lines = 2;
    disp_world w(gd);
    const fs::path path = dir / "fail.vmf";
    zeb_vdf* vdf = zeb_vdf_open(path.c_str());
    ASSERT_NE(vdf, nullptr);
    EXPECT_EQ(zeb_write_disp(w.mesh(), &w.world, &ctx, vdf), 0);
    EXPECT_EQ(vdf->level, 0);
    EXPECT_EQ(zeb_vdf_close(vdf), 1);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(warnings(), 0);
}

} // namespace
