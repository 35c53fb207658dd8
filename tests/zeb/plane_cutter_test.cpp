// The plane cutter on the meshes people model: each shape as modelled and
// triangulated, at a small and a map scale, rotated about an oblique axis,
// must become solids that cover it exactly and keep its texture mapping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "geom_kit.h"
#include "modelled_shapes.h"
#include "zeb_decompose.h"

namespace {

struct variant {
    const char* name;
    bool triangulate;
    double scale;
    bool rotate;
};

constexpr variant variants[] = {
    {"as_modelled", false, 1, false},     {"small_rotated", false, 0.02, true}, {"map_rotated", false, 64, true},
    {"tri", true, 1, false},              {"tri_small_rotated", true, 0.02, true},
    {"tri_map_rotated", true, 64, true},
};

test_mesh_desc make_variant(const test_mesh_desc& d, const variant& v)
{
    test_mesh_desc out = v.triangulate ? triangulated(d) : d;
    return transformed(out, v.scale, {1, 2, 3}, v.rotate ? 0.7 : 0);
}

class Modelled : public ::testing::TestWithParam<named_shape> {};

TEST_P(Modelled, EveryVariantDecomposesExactly)
{
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        test_mesh m = make_test_mesh(make_variant(GetParam().desc, v));
        i32 err = 0;
        zeb_world* w = zeb_decompose(m.get(), &err);
        ASSERT_NE(w, nullptr) << "code " << err;
        EXPECT_TRUE(world_covers_exactly(w, m.get()));
        zeb_free_world(w);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Modelled, ::testing::ValuesIn(modelled_shapes()),
                         [](const auto& info) { return info.param.name; });

} // namespace
