// The map writer's exports with the n-th operator new request failing, n
// stepping over each request a whole document makes: each run ends with the
// complete document, byte for byte, or with a failed one that left the old
// map and no temporary file behind, never with an exception or an abort.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "shapes.h"
#include "test_files.h"
#include "zeb.h"

namespace {

namespace fs = std::filesystem;

// Brushes and a displacement, whose writer takes scratch memory of its own.
test_mesh scene()
{
    test_mesh_desc d = l_prism_shape();
    test_mesh_desc patch = translated(displacement_patch_shape(4), {10, 0, 0});
    for (const auto& poly : patch.polys) {
        std::vector<std::array<double, 2>> uv;
        for (int id : poly)
            uv.push_back({patch.vertices[id][0] / 4, patch.vertices[id][1] / 4});
        patch.uvs.push_back(uv);
    }
    for (const auto& poly : d.polys)
        d.uvs.push_back(std::vector<std::array<double, 2>>(poly.size(), {0.5, 0.5}));
    append_shape(d, patch);
    return make_test_mesh(d);
}

std::vector<std::string> g_log;

void keep_log(const char* message)
{
    failing_new::pause own;
    g_log.emplace_back(message);
}

TEST(VmfAllocFailure, a_document_is_whole_or_fails_leaving_the_old_map)
{
    zeb_set_log_function(keep_log);
    test_mesh mesh = scene();
    const fs::path dir = make_test_dir("vmf_alloc_failure_");
    const fs::path path = dir / "map.vmf";
    // Writing consumes the displacement, so each run writes a fresh world.
    auto fresh_world = [&] {
        failing_new::pause own;
        i32 err = -1;
        zeb_world* world = zeb_decompose(mesh.get(), &err);
        EXPECT_NE(world, nullptr) << "code " << err;
        return world;
    };
    zeb_world* reference_world = fresh_world();
    ASSERT_NE(reference_world, nullptr);
    ASSERT_EQ(export_world(reference_world, path.c_str()).closed, 1);
    zeb_free_world(reference_world);
    const std::string expected = read_file(path);
    ASSERT_NE(expected.find("dispinfo"), std::string::npos);

    std::vector<std::string> reasons;
    const long requests = failing_new::fail_each_request([&] {
        zeb_world* world = fresh_world();
        {
            failing_new::pause own;
            std::ofstream(path) << "old map\n";
            g_log.clear();
        }
        const host_export out = export_world(world, path.c_str());
        failing_new::pause checks;
        const std::string reason = zeb_last_error();
        if (out.closed) {
            EXPECT_EQ(read_file(path), expected);
        } else {
            reasons.push_back(reason);
            EXPECT_NE(reason.find("out of memory"), std::string::npos) << reason;
            EXPECT_EQ(read_file(path), "old map\n");
            EXPECT_TRUE(g_log.empty()) << g_log.front();
        }
        EXPECT_EQ(folder_names(dir), std::vector<std::string>{"map.vmf"});
        zeb_free_world(world);
    });
    // The writer's own block, the file's names and the displacement's scratch.
    EXPECT_GE(requests, 4);
    EXPECT_EQ((long)reasons.size(), requests);
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [](const std::string& r) { return r.find("displacement") != std::string::npos; }));
    zeb_set_log_function(nullptr);
    fs::remove_all(dir);
}

} // namespace
