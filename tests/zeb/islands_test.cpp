// One object made of many separate parts is split into its islands once:
// each part must come out exactly as it does when it is the whole object,
// in the order the islands take in the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mesh_builder.h"
#include "shapes.h"
#include "decompose/decompose.h"
#include "core/world.h"

namespace {

void quiet(const char*) {}

// A solid as the host sees it: per polygon its plane, material and corners
// by position and texture coordinate, written out bit for bit; with
// any_order, the polygons sorted.
std::string solid_text(const zeb_solid* solid, bool any_order = false)
{
    const zeb_mesh* m = solid->pmesh;
    std::vector<std::string> polys;
    for (u32 p = 0; p < m->abpolys.count; p++) {
        std::string text;
        auto put = [&text](const void* data, size_t size) { text.append((const char*)data, size); };
        const zeb_polygon& poly = m->polys[p];
        put(&poly.loop_total, sizeof poly.loop_total);
        put(poly.normal, sizeof poly.normal);
        put(poly.center, sizeof poly.center);
        put(&poly.material_id, sizeof poly.material_id);
        for (int k = 0; k < poly.loop_total; k++) {
            const zeb_loop& lp = m->loops[poly.loop_start + k];
            put(zeb_mesh_vert((zeb_mesh*)m, lp.index), sizeof(v3f));
            put(lp.uv, sizeof lp.uv);
        }
        polys.push_back(text);
    }
    if (any_order)
        std::sort(polys.begin(), polys.end());
    std::string out(1, (char)('0' + solid->displacement + 2 * solid->invalid));
    for (const std::string& p : polys)
        out += p;
    return out;
}

std::vector<std::string> solids_of(zeb_world* world, bool any_order = false)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < world->absolids.count; i++)
        out.push_back(solid_text(solid_at(world, i), any_order));
    return out;
}

// The part with its polygons in the order in which the island search walks
// them: from polygon 0, each polygon's neighbours across its sides in corner
// order. A part in that order is the same mesh whether it is split off a
// larger object or is the whole object itself.
test_mesh_desc in_walk_order(const test_mesh_desc& d)
{
    std::map<std::pair<int, int>, std::vector<int>> users;
    auto side = [&d](int p, size_t k) {
        const std::vector<int>& poly = d.polys[(size_t)p];
        const int a = poly[k], b = poly[(k + 1) % poly.size()];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (size_t p = 0; p < d.polys.size(); p++)
        for (size_t k = 0; k < d.polys[p].size(); k++)
            users[side((int)p, k)].push_back((int)p);
    std::vector<int> order = {0};
    std::vector<bool> seen(d.polys.size(), false);
    seen[0] = true;
    for (size_t i = 0; i < order.size(); i++)
        for (size_t k = 0; k < d.polys[(size_t)order[i]].size(); k++)
            for (int q : users[side(order[i], k)])
                if (!seen[(size_t)q]) {
                    seen[(size_t)q] = true;
                    order.push_back(q);
                }
    test_mesh_desc out = d;
    for (size_t i = 0; i < order.size(); i++) {
        out.polys[i] = d.polys[(size_t)order[i]];
        if (!d.uvs.empty())
            out.uvs[i] = d.uvs[(size_t)order[i]];
        if (!d.material_ids.empty())
            out.material_ids[i] = d.material_ids[(size_t)order[i]];
    }
    return out;
}

// Parts that stay whole, parts that are cut into several solids, and
// displacement patches, laid out apart from each other on a grid.
std::vector<test_mesh_desc> parts(int count)
{
    std::vector<test_mesh_desc> out;
    for (int i = 0; i < count; i++) {
        const vec3 at = {6.0 * (i % 25), 6.0 * (i / 25), 0};
        switch (i % 7) {
        case 1:
        case 4:
            out.push_back(in_walk_order(translated(l_prism_shape(), at)));
            break;
        case 5:
            out.push_back(in_walk_order(translated(staircase_shape(2), at)));
            break;
        case 6:
            out.push_back(in_walk_order(translated(displacement_patch_shape(4), at)));
            break;
        default:
            out.push_back(in_walk_order(cube_shape(at)));
        }
    }
    return out;
}

// Which part of the grid a solid lies in, by its first corner.
size_t part_of(const zeb_solid* solid)
{
    const zeb_mesh* m = solid->pmesh;
    const double* v = zeb_mesh_vert((zeb_mesh*)m, m->loops[m->polys[0].loop_start].index);
    return (size_t)(std::floor((v[1] + 1) / 6) * 25 + std::floor((v[0] + 1) / 6));
}

struct object_fixture : ::testing::Test {
    std::vector<test_mesh_desc> pieces = parts(700);
    test_mesh mesh;

    void SetUp() override
    {
        zeb_set_log_function(quiet);
        test_mesh_desc whole;
        for (const test_mesh_desc& p : pieces)
            append_shape(whole, p);
        mesh = make_test_mesh(whole);
    }
    void TearDown() override { zeb_set_log_function(nullptr); }
};

using Islands = object_fixture;

// The world of the whole object is the parts' worlds merged: first every
// part's island in order, each holding what its own world holds first, then
// the other solids of each part in turn.
TEST_F(Islands, ManyPartsInOneObjectComeOutAsEachAlone)
{
    std::vector<std::string> firsts, rest;
    for (const test_mesh_desc& p : pieces) {
        test_mesh part = make_test_mesh(p);
        i32 err = 0;
        zeb_world* alone = zeb_decompose(part.get(), &err);
        ASSERT_NE(alone, nullptr) << "code " << err;
        const std::vector<std::string> solids = solids_of(alone);
        firsts.push_back(solids[0]);
        rest.insert(rest.end(), solids.begin() + 1, solids.end());
        zeb_free_world(alone);
    }
    std::vector<std::string> expected = firsts;
    expected.insert(expected.end(), rest.begin(), rest.end());

    i32 err = 0;
    zeb_world* world = zeb_decompose(mesh.get(), &err);
    ASSERT_NE(world, nullptr) << "code " << err;
    const std::vector<std::string> got = solids_of(world);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], expected[i]) << "solid " << i;
    EXPECT_GT(got.size(), pieces.size());
    zeb_free_world(world);
}

// The input repair sees the whole object at once and writes it out in its
// own order, so here each part is held to the solids it makes alone, each
// solid with the same polygons.
TEST_F(Islands, ManyPartsInOneObjectWithRepairComeOutAsEachAlone)
{
    std::vector<std::vector<std::string>> expected;
    for (const test_mesh_desc& p : pieces) {
        test_mesh part = make_test_mesh(p);
        i32 err = 0;
        zeb_world* alone = zeb_decompose_ex(part.get(), nullptr, &err);
        ASSERT_NE(alone, nullptr) << "code " << err;
        expected.push_back(solids_of(alone, true));
        std::sort(expected.back().begin(), expected.back().end());
        zeb_free_world(alone);
    }
    i32 err = 0;
    zeb_world* world = zeb_decompose_ex(mesh.get(), nullptr, &err);
    ASSERT_NE(world, nullptr) << "code " << err;
    std::vector<std::vector<std::string>> got(pieces.size());
    for (u32 i = 0; i < world->absolids.count; i++) {
        const size_t part = part_of(solid_at(world, i));
        ASSERT_LT(part, got.size());
        got[part].push_back(solid_text(solid_at(world, i), true));
    }
    for (size_t p = 0; p < pieces.size(); p++) {
        std::sort(got[p].begin(), got[p].end());
        ASSERT_EQ(got[p], expected[p]) << "part " << p;
    }
    zeb_free_world(world);
}

} // namespace
