// Candidate solids: growth order, blocked edges, and the two acceptance tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "decompose_fixture.h"
#include "shapes.h"

using ::testing::ElementsAre;

namespace {

std::vector<int> candidate_faces(const candidate_list& list, int c)
{
    const csolid& s = list.candidates[c];
    return std::vector<int>(list.solid_buffer.get() + s.start, list.solid_buffer.get() + s.start + s.count);
}

TEST(Candidates, OpenCubeGrowsOneCandidateBreadthFirst)
{
    working_mesh w(cube_shape());
    const std::vector<int> open(w.mesh->abedges.count, 0);
    candidate_list list;
    zeb_generate_candidates(w.mesh, open.data(), &list);
    ASSERT_EQ(list.candidate_count, 1);
    // Seed -z, then its neighbours across its corners' edges (-x, +y, +x,
    // -y), then +z, reached from -x.
    EXPECT_THAT(candidate_faces(list, 0), ElementsAre(0, 4, 3, 5, 2, 1));
    EXPECT_EQ(list.candidates[0].edge_count, 24);
    EXPECT_EQ(list.solid_buffer_len, 6);
    EXPECT_THAT(std::vector<int>(list.faces_tagged.get(), list.faces_tagged.get() + 6), ElementsAre(0, 0, 0, 0, 0, 0));
    zeb_free_candidates(&list);
}

TEST(Candidates, BlockedEdgesLeaveSingleFaceCandidates)
{
    working_mesh w(hexagon_prism_shape());
    const std::vector<int> blocked(w.mesh->abedges.count, 1);
    candidate_list list;
    zeb_generate_candidates(w.mesh, blocked.data(), &list);
    ASSERT_EQ(list.candidate_count, (int)w.mesh->abpolys.count);
    int total = 0;
    for (int c = 0; c < list.candidate_count; c++) {
        EXPECT_THAT(candidate_faces(list, c), ElementsAre(c));
        EXPECT_EQ(list.candidates[c].edge_count, w.mesh->polys[c].loop_total);
        total += list.candidates[c].count;
    }
    EXPECT_EQ(total, list.solid_buffer_len);
    EXPECT_EQ(total, (int)w.mesh->abpolys.count);
    zeb_free_candidates(&list);
}

// Two quads hinged along x = 1, the second rising by rise over its width:
// each has the other's far corners within rise of its plane.
TEST(Candidates, NearlyCoplanarNeighbourIsRefused)
{
    for (const auto& [rise, valid] : std::vector<std::pair<double, int>>{{0.0005, 0}, {0.002, 1}}) {
        test_mesh_desc d;
        d.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, rise}, {2, 1, rise}};
        d.polys = {{0, 1, 2, 3}, {1, 4, 5, 2}};
        working_mesh w(d);
        const int both[] = {0, 1};
        EXPECT_EQ(zeb_valid_solid(w.mesh, both, 2), valid) << "rise " << rise;
        EXPECT_EQ(zeb_valid_solid(w.mesh, both, 1), 1);
    }
}

// Face a (in z = 0) and face b (in x = 0) fold along the y axis; the segment
// joining their apexes runs through the solid they would enclose. A third,
// distant triangle supplies a mesh edge parallel to y, offset from the
// segment's midpoint by dist.
test_mesh_desc fold_with_probe(double dist)
{
    const double s = dist / std::sqrt(2.0);
    const double px = -0.5 + s, pz = 0.5 - s;
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {0, 1, 0}, {-1, 0.5, 0}, {0, 0.5, 1}, {px, -5, pz}, {px, 5, pz}, {px + 10, 0, pz + 10}};
    d.polys = {{1, 0, 2}, {0, 1, 3}, {4, 5, 6}};
    return d;
}

int common_edge(zeb_mesh* mesh, int a, int b)
{
    for (u32 e = 0; e < mesh->abedges.count; e++)
        if ((mesh->edges[e].i0 == a && mesh->edges[e].i1 == b) || (mesh->edges[e].i0 == b && mesh->edges[e].i1 == a))
            return (int)e;
    return -1;
}

TEST(Candidates, EdgeThroughTheEnclosedVolumeRefusesTheJoin)
{
    for (const auto& [dist, overlap] : std::vector<std::pair<double, int>>{{0.024, 1}, {0.026, 0}}) {
        working_mesh w(fold_with_probe(dist));
        const int ce = common_edge(w.mesh, 0, 1);
        ASSERT_NE(ce, -1);
        EXPECT_EQ(zeb_solid_overlap(w.mesh, &w.mesh->polys[0], &w.mesh->polys[1], ce), overlap) << "dist " << dist;
    }
}

// A face that does not hold the common edge contributes every corner, so the
// list of unique corners must be sized for them; the segment found close to
// the probe leads to that face's last corner.
test_mesh_desc fold_with_detached_face(double dist)
{
    test_mesh_desc d = fold_with_probe(dist);
    d.vertices.push_back({0, 0.5, 1.2});
    d.vertices.push_back({0.1, 0.2, 1.2});
    d.polys.push_back({7, 8, 3});
    return d;
}

TEST(Candidates, OverlapTestCopesWithAFaceOffTheCommonEdge)
{
    for (const auto& [dist, overlap] : std::vector<std::pair<double, int>>{{0.01, 1}, {1.0, 0}}) {
        working_mesh w(fold_with_detached_face(dist));
        EXPECT_EQ(zeb_solid_overlap(w.mesh, &w.mesh->polys[0], &w.mesh->polys[3], common_edge(w.mesh, 0, 1)), overlap)
            << "dist " << dist;
    }
}

// The breadth-first growth done the plain way: every join tested with
// zeb_solid_overlap over the whole edge list.
std::vector<std::vector<int>> grown_by_full_scan(zeb_mesh* mesh, const int* blocked)
{
    const int n = (int)mesh->abpolys.count;
    std::vector<int> tagged(n, -1);
    std::vector<std::vector<int>> out;
    for (int seed = 0; seed < n; seed++) {
        if (tagged[seed] != -1)
            continue;
        tagged[seed] = seed;
        std::vector<int> solid{seed};
        for (size_t j = 0; j < solid.size(); j++) {
            const zeb_polygon* poly = &mesh->polys[solid[j]];
            for (int k = 0; k < poly->loop_total; k++) {
                const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
                const int q = lp->poly_right;
                if (q < 0 || tagged[q] != -1 || blocked[lp->edge_index] ||
                    zeb_solid_overlap(mesh, poly, &mesh->polys[q], lp->edge_index))
                    continue;
                solid.push_back(q);
                if (!zeb_valid_solid(mesh, solid.data(), (int)solid.size())) {
                    solid.pop_back();
                    continue;
                }
                tagged[q] = seed;
            }
        }
        out.push_back(solid);
    }
    return out;
}

// The edge grid behind the overlap test looks only near each segment, with
// boxes in single precision; it must find what the full scan finds, also on
// thin cells where edges come within the test's distance, and far from the
// origin where single precision is coarse.
TEST(Candidates, EdgeGridFindsWhatTheFullScanFinds)
{
    const vec3 cells[] = {{1, 1, 1}, {0.03, 1, 1}, {1, 0.02, 0.5}, {2.5, 0.7, 0.04}};
    const vec3 offsets[] = {{0, 0, 0}, {3e6, -7e5, 1.25e6}};
    for (uint32_t seed = 1; seed <= 6; seed++)
        for (const vec3& cell : cells)
            for (const vec3& offset : offsets) {
                working_mesh w(translated(voxel_shape(random_voxel_blob(6, 30, 700u + seed), cell), offset));
                const zeb_block<int> reflex = zeb_mesh_reflex_edges(w.mesh);
                const std::vector<int> open(w.mesh->abedges.count, 0);
                for (const int* blocked : {(const int*)open.data(), (const int*)reflex.get()}) {
                    candidate_list list;
                    zeb_generate_candidates(w.mesh, blocked, &list);
                    const std::vector<std::vector<int>> expected = grown_by_full_scan(w.mesh, blocked);
                    ASSERT_EQ(list.candidate_count, (int)expected.size()) << "seed " << seed;
                    for (int c = 0; c < list.candidate_count; c++)
                        EXPECT_EQ(candidate_faces(list, c), expected[c]) << "seed " << seed << " candidate " << c;
                    zeb_free_candidates(&list);
                }
            }
}

} // namespace
