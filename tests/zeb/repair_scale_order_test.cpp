// The input repair is the same at any scale and in any numbering: over
// shapes that need each repair and over the modelled set, as given and
// triangulated, scaled by 1/64, 1 and 64 and with vertices, faces and
// corners renumbered, the repair makes the same surface (scaled by exactly
// the power of two) with the same counts in its log, and zeb_decompose_ex
// succeeds or fails alike and makes the same number of brushes at each
// scale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "decompose_fixture.h"
#include "modelled_shapes.h"
#include "shapes.h"
#include "repair/repair.h"

namespace {

// Scaled by a power of two without turning, exactly.
test_mesh_desc scaled(const test_mesh_desc& d, double by) { return transformed(d, by, {0, 0, 1}, 0); }

// Every vertex of every face its own, moved by a thousandth of a percent of
// the unit along x: what the weld must join.
test_mesh_desc unshared_jittered(const test_mesh_desc& d)
{
    test_mesh_desc out = d;
    out.vertices.clear();
    for (size_t p = 0; p < d.polys.size(); p++)
        for (int& v : out.polys[p]) {
            std::array<double, 3> q = d.vertices[(size_t)v];
            q[0] += 1e-5 * (double)(out.vertices.size() % 3);
            v = (int)out.vertices.size();
            out.vertices.push_back(q);
        }
    return out;
}

using face_points = std::vector<std::array<double, 3>>;

// The repaired surface in no order: each face's corners divided by the
// scale, from its least corner on, and the faces sorted.
std::vector<face_points> repaired_surface(zeb_static_mesh* src, double by)
{
    zeb_decompose_options options;
    zeb_default_options_sized(&options, sizeof options);
    std::vector<std::array<double, 6>> flipped;
    zeb_soliderr code = k_soliderr_none;
    zeb_static_mesh* out = zeb_prepare_input(src, &options, flipped, &code);
    std::vector<face_points> faces;
    if (!out)
        return faces;
    for (i32 p = 0; p < out->poly_count; p++) {
        const zeb_polygon& poly = out->polys[p];
        face_points f;
        for (i32 k = 0; k < poly.loop_total; k++) {
            const double* v = out->vertices[out->loops[poly.loop_start + k].index];
            f.push_back({v[0] / by, v[1] / by, v[2] / by});
        }
        std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
        faces.push_back(std::move(f));
    }
    if (out != src)
        zeb_free_repaired(out);
    std::sort(faces.begin(), faces.end());
    return faces;
}

struct outcome {
    i32 code;
    int brushes;
    std::vector<std::string> repairs; // the repair's log lines, which count what it did
    std::vector<face_points> surface;
};

outcome decompose_and_count(const test_mesh_desc& d, double by)
{
    static const char* const repair_lines[] = {"welded ", "dropped ",   "collapsed ",       "split ",
                                               "merged ", "dissolved ", "warning: flipped "};
    logged.clear();
    test_mesh m = make_test_mesh(d);
    outcome o{0, 0, {}, {}};
    zeb_world* w = zeb_decompose_ex(m.get(), nullptr, &o.code);
    if (w)
        o.brushes = (int)w->absolids.count;
    zeb_free_world(w);
    for (const std::string& line : logged)
        for (const char* prefix : repair_lines)
            if (line.rfind(prefix, 0) == 0)
                o.repairs.push_back(line);
    o.surface = repaired_surface(m.get(), by);
    return o;
}

std::vector<named_shape> repair_shapes()
{
    std::vector<named_shape> out = {
        {"edge_touching_boxes", edge_touching_boxes_shape()},
        {"corner_touching_boxes", corner_touching_boxes_shape()},
        {"cavity_touching_wall", cavity_touching_wall_shape()},
        {"slit_top_block", slit_top_block_shape()},
        {"non_convex_caps", non_convex_cap_shape()},
        {"collinear_corners", collinear_corner_shape()},
        {"loop_cut_cube", corner_block_shape()},
        {"l_prism", l_prism_shape()},
        {"unshared_cube", unshared_jittered(cube_shape())},
        {"unshared_l_prism", unshared_jittered(l_prism_shape())},
        {"inside_out_cube",
         [] {
             test_mesh_desc d = cube_shape({0, 0, 0}, 3);
             for (auto& p : d.polys)
                 std::reverse(p.begin(), p.end());
             return d;
         }()},
    };
    for (named_shape& s : modelled_shapes())
        if (s.desc.polys.size() <= 600) {
            out.push_back({s.name + "_triangulated", triangulated(s.desc)});
            out.push_back(std::move(s));
        }
    return out;
}

struct RepairScaleOrder : Capture, ::testing::WithParamInterface<named_shape> {};

TEST_P(RepairScaleOrder, SameOutcome)
{
    const test_mesh_desc& d = GetParam().desc;
    const outcome at_one = decompose_and_count(d, 1);
    for (double by : {1.0 / 64, 1.0, 64.0})
        for (unsigned seed : {0u, 7u}) {
            const outcome o = decompose_and_count(seed ? renumbered(scaled(d, by), seed) : scaled(d, by), by);
            const std::string variant = "scale " + std::to_string(by) + (seed ? ", renumbered" : "");
            EXPECT_EQ(o.code, at_one.code) << variant;
            EXPECT_EQ(o.repairs, at_one.repairs) << variant;
            EXPECT_TRUE(o.surface == at_one.surface) << variant;
            if (!seed) {
                EXPECT_EQ(o.brushes, at_one.brushes) << variant;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RepairScaleOrder, ::testing::ValuesIn(repair_shapes()),
                         [](const auto& info) { return info.param.name; });

} // namespace
