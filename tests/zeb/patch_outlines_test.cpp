// zeb_patch_outlines: the 4x4 patches of an unmarked grid, of quads or of
// quads an exporter split into triangles either way, flat or bent, and the
// problem named for a grid that is none.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shapes.h"
#include "zeb.h"

namespace {

using segment = std::pair<vec3, vec3>;

// An edge can be met from either end, so the lesser end goes first. The edge between (1,0,0) and
// (0,0,0) then gives one and the same segment in both directions, which lets the sets built below
// be compared with ==.
segment ordered(vec3 a, vec3 b) { return a < b ? segment{a, b} : segment{b, a}; }

// The edges marked, as their end positions, so that renumbered meshes compare.
std::set<segment> marked_segments(test_mesh& m, const std::vector<i32>& marks)
{
    std::set<segment> out;
    // The marks run parallel to the mesh's edges, one entry for each, and any nonzero entry counts
    // as marked here. That the entries are strictly 0 or 1 has to be tested separately.
    for (size_t e = 0; e < m.edges.size(); e++)
        if (marks[e])
            out.insert(ordered(m.vertices[(size_t)m.edges[e].i0], m.vertices[(size_t)m.edges[e].i1]));
    return out;
}

// Every edge on a grid line through a multiple of 4, the terrain's heights
// taken from lift.
std::set<segment> expected_outline(const terrain_desc& t)
{
    // Positions are compared as exact doubles without a tolerance, so the heights must come from
    // the same lift function that shaped the mesh.
    auto at = [&](int x, int y) { return vec3{(double)x, (double)y, t.lift(x, y)}; };
    std::set<segment> out;
    // Both loops include the far border, since there is one more row of vertices than of quads.
    // For 8x12 quads the lines y = 0, 4, 8, 12 give 4 * 8 = 32 edges and x = 0, 4, 8 give 3 * 12 =
    // 36, so 68 segments in all.
    for (int y = 0; y <= t.ny; y++)
        for (int x = 0; x <= t.nx; x++) {
            // The last column has no neighbour at x + 1; without the second test the set would
            // hold edges that stick out of the grid. The same goes for the last row below.
            if (y % 4 == 0 && x < t.nx)
                out.insert(ordered(at(x, y), at(x + 1, y)));
            if (x % 4 == 0 && y < t.ny)
                out.insert(ordered(at(x, y), at(x, y + 1)));
        }
    return out;
}

struct outlines {
    i32 patches;
    std::string reason;
    std::vector<i32> marks;
};

outlines find(test_mesh& m)
{
    // No valid mark is 7, so an entry the call did not write stands out: the tests of good grids
    // demand 0 or 1 throughout, and the test of refused ones demands that each 7 is still there.
    outlines out{0, "", std::vector<i32>(m.edges.size(), 7)};
    out.patches = zeb_patch_outlines(m.get(), out.marks.data());
    // The text is copied right after the call, before a later call can replace it.
    out.reason = zeb_last_error();
    return out;
}

quad_split all_ac(int, int) { return quad_split::ac; }
quad_split all_bd(int, int) { return quad_split::bd; }
// Quads, and triangles split either way, as a partly triangulated export.
quad_split mixed(int x, int y) { return (quad_split)((x * 7 + y * 3 + x * y) % 3); }
// A fixed formula, so a failure repeats on the next run. Cell (1,0) gives 31 % 5 = 1 and is split
// a-c, cell (2,0) gives 62 % 5 = 2 and is split b-d; no cell stays a quad, unlike in mixed.
quad_split random_split(int x, int y) { return (x * 31 + y * 17) % 5 < 2 ? quad_split::ac : quad_split::bd; }

double flat(int, int) { return 0.0; }
double hills(int x, int y) { return 0.3 * std::sin(x * 0.9) * std::cos(y * 0.7); }
// A slope of 40 degrees with the hills on it.
double slope(int x, int y) { return 0.84 * x + hills(x, y); }

TEST(PatchOutlines, quad_grids_triangulated_either_way_outline_the_same_patches)
{
    struct row {
        const char* name;
        quad_split (*split)(int, int);
    };
    const row splits[] = {{"quads", [](int, int) { return quad_split::none; }},
                          {"every diagonal a-c", all_ac},
                          {"every diagonal b-d", all_bd},
                          {"quads and both diagonals", mixed},
                          {"diagonals at random", random_split}};
    const std::pair<const char*, double (*)(int, int)> lifts[] = {{"flat", flat}, {"hills", hills}, {"slope", slope}};
    for (const row& s : splits)
        for (const auto& [lift_name, lift] : lifts) {
            SCOPED_TRACE(std::string(s.name) + ", " + lift_name);
            // 8x12 quads make 2 * 3 = 6 patches. The sides differ so that an outline with x and y
            // swapped would not match.
            terrain_desc t{8, 12, s.split, lift};
            test_mesh m = make_test_mesh(terrain_shape(t));
            outlines got = find(m);
            EXPECT_EQ(got.patches, 6) << got.reason;
            EXPECT_EQ(got.reason, "");
            EXPECT_EQ(marked_segments(m, got.marks), expected_outline(t));
            EXPECT_TRUE(std::all_of(got.marks.begin(), got.marks.end(), [](i32 v) { return v == 0 || v == 1; }));

            // The same terrain under another numbering must give the same outline, which can be
            // checked because the segments hold positions and not indices.
            test_mesh shuffled = make_test_mesh(renumbered(terrain_shape(t), 26));
            got = find(shuffled);
            EXPECT_EQ(got.patches, 6) << got.reason;
            EXPECT_EQ(marked_segments(shuffled, got.marks), expected_outline(t));
        }
}

// Grids whose cells are far from squares: six times as long as wide, and
// sheared into parallelograms by 0.4 of their side (from half a side on,
// the neighbours' triangles make as good a quad as the cell's own).
TEST(PatchOutlines, long_and_sheared_cells_pair_along_their_diagonals)
{
    for (const bool sheared : {false, true})
        for (auto split : {all_ac, all_bd, random_split}) {
            SCOPED_TRACE(sheared ? "sheared" : "long");
            test_mesh_desc d = terrain_shape({4, 8, split, hills});
            for (vec3& v : d.vertices)
                v = sheared ? vec3{v[0] + 0.4 * v[1], v[1], v[2]} : vec3{6 * v[0], v[1], v[2]};
            test_mesh m = make_test_mesh(d);
            const outlines got = find(m);
            // 4x8 quads make 1 * 2 patches. The vertices were moved after the terrain was built,
            // so expected_outline would not match them and the count alone is compared.
            EXPECT_EQ(got.patches, 2) << got.reason;
        }
}

TEST(PatchOutlines, objects_that_are_no_grid_of_patches_are_refused_with_the_problem)
{
    struct row {
        const char* name;
        test_mesh_desc mesh;
        const char* reason;
    };
    // The uvs are erased along with the triangle to keep both lists parallel. The half left over
    // moves down to index 10, which the message, counting from 1, calls face 11.
    test_mesh_desc missing_half = terrain_shape({4, 4, all_ac, hills});
    missing_half.polys.erase(missing_half.polys.begin() + 10);
    missing_half.uvs.erase(missing_half.uvs.begin() + 10);
    // The 5x5 vertices take indices 0 to 24, so the added one is 25. It goes between corners 0 and
    // 1, and its texture coordinate is inserted at the same place in the corner order.
    test_mesh_desc pentagon = terrain_shape({4, 4});
    pentagon.vertices.push_back({0.5, -0.5, 0});
    pentagon.polys[0] = {0, 25, 1, 6, 5};
    pentagon.uvs[0].insert(pentagon.uvs[0].begin() + 1, {0.125, -0.125});
    test_mesh_desc bare = terrain_shape({4, 4, all_bd});
    for (auto& uvs : bare.uvs)
        for (auto& uv : uvs)
            uv = {0, 0};
    // Every quad folded by 109 degrees along its diagonal: a saw of ridges.
    test_mesh_desc saw = terrain_shape({4, 4, all_ac, [](int x, int y) { return (double)((x + y) % 2); }});
    // The cube gets texture coordinates so that it is refused for its shape and not for lacking
    // them.
    test_mesh_desc cube = cube_shape();
    cube.uvs.assign(cube.polys.size(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const row rows[] = {
        {"6x4 quads", terrain_shape({6, 4}),
         "its quad grid is 6x4 quads; both sides must be multiples of 4 (4x4 quads "
         "per patch)"},
        {"6x4 quads in triangles", terrain_shape({6, 4, mixed, hills}),
         "its quad grid is 6x4 quads; both sides must be multiples of 4 (4x4 quads per patch)"},
        {"a triangle without its other half", missing_half,
         "face 11 has 3 corners and makes a convex quad with none of its neighbours; a displacement is made of quads "
         "only, or of quads each split into two triangles"},
        {"a pentagon", pentagon,
         "face 1 has 5 corners; a displacement is made of quads only, or of quads each split into two triangles"},
        {"no texture coordinates", bare,
         "its faces have no texture coordinates, from which a displacement takes its size; give the object a UV map"},
        {"quads folded too far to pair", saw,
         "face 7 has 3 corners and makes a convex quad with none of its neighbours"},
        {"a closed box", cube, "its quads do not lie on one regular grid"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_mesh m = make_test_mesh(r.mesh);
        const outlines got = find(m);
        EXPECT_EQ(got.patches, -1);
        // Searching backwards from position 0 finds a match only at the very start, so this is a
        // prefix test. A row may therefore give just the beginning of a long message, as the one
        // for folded quads does.
        EXPECT_EQ(got.reason.rfind(r.reason, 0), 0u) << got.reason;
        EXPECT_EQ(got.marks, std::vector<i32>(m.edges.size(), 7)) << "marks are left alone";
    }
}

TEST(PatchOutlines, records_it_cannot_follow_are_refused)
{
    test_mesh m = make_test_mesh(terrain_shape({4, 4}));
    std::vector<i32> marks(m.edges.size(), 0);
    EXPECT_EQ(zeb_patch_outlines(nullptr, marks.data()), -1);
    EXPECT_STREQ(zeb_last_error(), "invalid input: no mesh");
    EXPECT_EQ(zeb_patch_outlines(m.get(), nullptr), -1);
    EXPECT_STREQ(zeb_last_error(), "zeb_patch_outlines: no edge_marks array was given");
    m.loops[3].index = 99;
    EXPECT_EQ(zeb_patch_outlines(m.get(), marks.data()), -1);
    EXPECT_STREQ(zeb_last_error(), "invalid input: loop 3 uses vertex 99 of 25");
    // The mesh was spoilt above, so a new one is built; it has the same edge count, so marks still
    // fits. Its success must also clear the message the failed calls left behind.
    m = make_test_mesh(terrain_shape({4, 4}));
    EXPECT_EQ(zeb_patch_outlines(m.get(), marks.data()), 1);
    EXPECT_STREQ(zeb_last_error(), "");
}

} // namespace
