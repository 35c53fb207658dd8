// Every export runs with the n-th operator new request failing, n stepping
// over each request the call makes: it must come back with the world it gives
// without failures or with its documented failure, never with an exception.
// (zeb_malloc's own blocks come from malloc and abort when it fails; the heap
// tests cover that.)
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "mesh_builder.h"
#include "shapes.h"
#include "test_files.h"
#include "zeb.h"

// A call cut short does not reclaim the blocks it had built, which the
// sanitizers' leak check would report at exit. The sanitizer runtime looks
// the hook up dynamically, past the build's hidden default visibility.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

using failing_new::fail_each_request;

std::vector<std::string> g_log;

// The host's callback is not the library: its own allocations never fail.
void keep_log(const char* message)
{
    failing_new::pause own;
    g_log.emplace_back(message);
}

// Islands to cut, a convex one and a displacement patch: every stage of the
// decomposition allocates.
test_mesh scene()
{
    test_mesh_desc d = l_prism_shape();
    append_shape(d, translated(staircase_shape(3), {4, 0, 0}));
    append_shape(d, translated(cube_shape(), {0, 5, 0}));
    append_shape(d, translated(displacement_patch_shape(4), {10, 0, 0}));
    return make_test_mesh(d);
}

std::string vmf_of(zeb_world* world, const std::filesystem::path& path)
{
    export_world(world, path.c_str());
    return read_file(path);
}

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override { zeb_set_log_function(keep_log); }
    void TearDown() override { zeb_set_log_function(nullptr); }
};

TEST_F(AllocFailure, decompose_gives_the_same_world_or_reports_out_of_memory)
{
    test_mesh mesh = scene();
    const std::filesystem::path dir = make_test_dir("alloc_failure_");
    using decompose_fn = std::function<zeb_world*(i32*)>;
    const std::pair<const char*, decompose_fn> exports[] = {
        {"zeb_decompose", [&](i32* code) { return zeb_decompose(mesh.get(), code); }},
        {"zeb_decompose_ex", [&](i32* code) { return zeb_decompose_ex(mesh.get(), nullptr, code); }},
    };
    for (const auto& [name, decompose] : exports) {
        SCOPED_TRACE(name);
        i32 err = -1;
        zeb_world* reference = decompose(&err);
        ASSERT_NE(reference, nullptr) << "code " << err;
        ASSERT_GT(reference->absolids.count, 4u);
        const std::string expected = vmf_of(reference, dir / "reference.vmf");
        zeb_free_world(reference);
        int failures = 0;
        fail_each_request([&] {
            g_log.clear();
            i32 code = -1;
            zeb_world* world = decompose(&code);
            failing_new::pause checks;
            if (world) {
                EXPECT_EQ(code, -1);
                EXPECT_EQ(vmf_of(world, dir / "world.vmf"), expected);
                zeb_free_world(world);
            } else {
                failures++;
                EXPECT_EQ(code, k_soliderr_out_of_memory);
                ASSERT_FALSE(g_log.empty());
                EXPECT_EQ(g_log.back(), "Error 9\n");
            }
        });
        EXPECT_GT(failures, 0) << "no request of the decomposition went through operator new";
    }
    std::filesystem::remove_all(dir);
}

// The other exports take nothing from operator new today; should one start
// to, it must not let the exception out either.
TEST_F(AllocFailure, no_other_export_throws)
{
    test_mesh mesh = scene();
    i32 err = -1;
    zeb_world* world = zeb_decompose(mesh.get(), &err);
    ASSERT_NE(world, nullptr);
    const std::filesystem::path dir = make_test_dir("alloc_failure_");
    const std::string map = (dir / "world.vmf").string();
    const std::string bsp = (dir / "missing.bsp").string();
    fail_each_request([&] { zeb_free_tri_mesh(zeb_world_preview(world)); });
    fail_each_request([&] { zeb_lightpatch_bsp(bsp.c_str()); });
    fail_each_request([&] {
        zeb_decompose_options options;
        zeb_default_options(&options);
        zeb_error_advice(zeb_world_unmerged_count(world) ? 1 : 2);
    });
    // Writing consumes the displacement, so the world is written last.
    fail_each_request([&] { export_world(world, map.c_str()); });
    zeb_free_world(world);
    std::filesystem::remove_all(dir);
}

} // namespace
