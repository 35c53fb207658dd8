// zeb_decompose_ex cuts a mesh as its geometry is: scaled by a power of two,
// or with its vertices, faces and corners numbered otherwise, a shape gives
// the same outcome and the same brush count by every method.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "geom_kit.h"
#include "modelled_shapes.h"
#include "decompose/decompose.h"

namespace {

// The same surface under other numbers: vertices and faces shuffled, and
// each face started at another corner, its texture coordinates alike.
test_mesh_desc renumbered(const test_mesh_desc& d, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> vertex(d.vertices.size());
    std::iota(vertex.begin(), vertex.end(), 0);
    std::shuffle(vertex.begin(), vertex.end(), rng);
    std::vector<size_t> face(d.polys.size());
    std::iota(face.begin(), face.end(), 0);
    std::shuffle(face.begin(), face.end(), rng);

    test_mesh_desc out = d;
    for (size_t v = 0; v < d.vertices.size(); v++)
        out.vertices[(size_t)vertex[v]] = d.vertices[v];
    for (auto& [a, b] : out.freestyle) {
        a = vertex[(size_t)a];
        b = vertex[(size_t)b];
    }
    for (size_t f = 0; f < face.size(); f++) {
        const size_t from = face[f];
        std::vector<int> poly = d.polys[from];
        for (int& v : poly)
            v = vertex[(size_t)v];
        const long turn = (long)(rng() % poly.size());
        std::rotate(poly.begin(), poly.begin() + turn, poly.end());
        out.polys[f] = poly;
        if (!d.uvs.empty()) {
            out.uvs[f] = d.uvs[from];
            std::rotate(out.uvs[f].begin(), out.uvs[f].begin() + turn, out.uvs[f].end());
        }
        if (!d.material_ids.empty())
            out.material_ids[f] = d.material_ids[from];
    }
    return out;
}

struct outcome {
    zeb_soliderr code;
    u32 brushes;
};

outcome decompose_by(const test_mesh_desc& d, i32 method)
{
    test_mesh m = make_test_mesh(d);
    zeb_decompose_options options;
    zeb_default_options(&options);
    options.method = method;
    i32 err = 0;
    zeb_world* w = zeb_decompose_ex(m.get(), &options, &err);
    if (!w)
        return {(zeb_soliderr)err, 0};
    EXPECT_TRUE(world_covers_exactly(w, m.get()));
    const outcome out{k_soliderr_none, w->absolids.count};
    zeb_free_world(w);
    return out;
}

std::vector<named_shape> shapes()
{
    std::vector<named_shape> out = modelled_shapes();
    // A modelling tool's default torus, whose thin wedges between nearly
    // coplanar faces test the cutter's ties hardest.
    out.push_back({"default_torus", box_mapped(torus_shape(48, 12, 1, 0.25))});
    out.push_back({"default_torus_tri", triangulated(out.back().desc)});
    return out;
}

class ScaleAndOrder : public ::testing::TestWithParam<named_shape> {};

TEST_P(ScaleAndOrder, GiveTheSameOutcomeAndBrushCount)
{
    const test_mesh_desc& shape = GetParam().desc;
    for (i32 method : {k_method_pull, k_method_planes, k_method_fewest}) {
        SCOPED_TRACE("method " + std::to_string(method));
        const outcome first = decompose_by(shape, method);
        EXPECT_EQ(first.code, k_soliderr_none);
        for (double scale : {1.0 / 64, 1.0, 64.0})
            for (unsigned order : {0u, 1u, 2u}) {
                if (scale == 1 && order == 0)
                    continue;
                SCOPED_TRACE("scale " + std::to_string(scale) + ", order " + std::to_string(order));
                const test_mesh_desc scaled = transformed(shape, scale, {0, 0, 1}, 0);
                const outcome o = decompose_by(order == 0 ? scaled : renumbered(scaled, order), method);
                EXPECT_EQ(o.code, first.code);
                EXPECT_EQ(o.brushes, first.brushes);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScaleAndOrder, ::testing::ValuesIn(shapes()),
                         [](const auto& info) { return info.param.name; });

} // namespace
