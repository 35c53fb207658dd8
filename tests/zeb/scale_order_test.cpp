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
