// Every export that allocates runs with the n-th request failing, n stepping
// over each request the call makes, whether it goes to operator new or to the
// library's own blocks (zeb_malloc and the growable buffers): it must come
// back with what it gives without failures or with its documented failure and
// reason, never with an exception. Requests of the worker threads count too.
// A call cut short must free what it had built: the sanitizer build's leak
// check at exit proves it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "mesh_builder.h"
#include "shapes.h"
#include "test_files.h"
#include "zeb.h"
#include "core/mem.h"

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

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeb_set_log_function(keep_log);
        zeb_alloc_fail_hook = failing_new::next_request_fails;
        dir = make_test_dir("alloc_failure_");
    }
    void TearDown() override
    {
        zeb_alloc_fail_hook = nullptr;
        zeb_set_log_function(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(AllocFailure, decompose_gives_the_same_world_or_reports_out_of_memory)
{
    test_mesh mesh = scene();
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
                EXPECT_STREQ(zeb_last_error(), "");
                EXPECT_EQ(vmf_of(world, dir / "world.vmf"), expected);
                zeb_free_world(world);
            } else {
                failures++;
                EXPECT_EQ(code, k_soliderr_out_of_memory);
                EXPECT_STREQ(zeb_last_error(), "the library ran out of memory while cutting the mesh");
                ASSERT_FALSE(g_log.empty());
                EXPECT_EQ(g_log.back(), "Error 9\n");
            }
        });
        EXPECT_GT(failures, 0);
    }
}

TEST_F(AllocFailure, preview_gives_the_same_mesh_or_null_with_the_reason)
{
    test_mesh mesh = scene();
    i32 err = -1;
    zeb_world* world = zeb_decompose(mesh.get(), &err);
    ASSERT_NE(world, nullptr);
    zeb_tri_mesh* reference = zeb_world_preview(world);
    ASSERT_NE(reference, nullptr);
    const std::vector<i32> indices(reference->indices, reference->indices + reference->indices_count);
    int failures = 0;
    const long requests = fail_each_request([&] {
        zeb_tri_mesh* preview = zeb_world_preview(world);
        failing_new::pause checks;
        if (preview) {
            EXPECT_EQ(std::vector<i32>(preview->indices, preview->indices + preview->indices_count), indices);
            EXPECT_EQ(
                std::memcmp(preview->vertices, reference->vertices, (size_t)reference->vertex_count * sizeof(v3f)), 0);
            zeb_free_tri_mesh(preview);
        } else {
            failures++;
            EXPECT_STREQ(zeb_last_error(), "the library ran out of memory while building the preview");
        }
    });
    EXPECT_EQ(failures, requests);
    zeb_free_tri_mesh(reference);
    zeb_free_world(world);
}

TEST_F(AllocFailure, light_patch_patches_or_leaves_the_map_as_it_was)
{
    // A map whose lump 54 holds a marked light between two kept ones.
    std::string map(1036 + 300, '\0');
    std::memcpy(&map[0], "VBSP", 4);
    const i32 entry[3] = {1036, 300, 1};
    std::memcpy(&map[8 + 54 * 16], entry, sizeof entry);
    const float radii[3] = {10.0f, -1.0f, 5.0f};
    for (int i = 0; i < 3; i++)
        std::memcpy(&map[1036 + (size_t)i * 100 + 72], &radii[i], 4);
    const std::filesystem::path path = dir / "map.bsp";
    auto reset = [&] { write_file(path, map); };
    reset();
    ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
    const std::string patched = read_file(path);
    ASSERT_NE(patched, map);
    int failures = 0;
    fail_each_request([&] {
        {
            failing_new::pause setup;
            reset();
        }
        const int ok = zeb_lightpatch_bsp(path.c_str());
        failing_new::pause checks;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"map.bsp"});
        if (ok) {
            EXPECT_EQ(read_file(path), patched);
        } else {
            failures++;
            EXPECT_EQ(read_file(path), map);
            EXPECT_STREQ(zeb_last_error(), "the library ran out of memory while patching the map");
        }
    });
    EXPECT_GT(failures, 0);
}

TEST_F(AllocFailure, test_data_is_written_whole_or_not_at_all)
{
    test_mesh mesh = scene();
    const std::filesystem::path path = ZEB_TEST_DATA_PATH;
    zeb_write_test_data(mesh.get());
    ASSERT_STREQ(zeb_last_error(), "");
    const std::string expected = read_file(path);
    int failures = 0;
    fail_each_request([&] {
        {
            failing_new::pause setup;
            write_file(path, "old");
        }
        zeb_write_test_data(mesh.get());
        failing_new::pause checks;
        if (zeb_last_error()[0]) {
            failures++;
            EXPECT_STREQ(zeb_last_error(), "the library ran out of memory while writing the test data");
            EXPECT_EQ(read_file(path), "old");
        } else {
            EXPECT_EQ(read_file(path), expected);
        }
    });
    EXPECT_GT(failures, 0);
    write_file(path, expected);
}

// The map writer takes nothing from operator new today; should it start to,
// it must not let the exception out either. Its own blocks are its owner's
// to guard, so here only operator new fails.
TEST_F(AllocFailure, map_writing_never_throws)
{
    zeb_alloc_fail_hook = nullptr;
    test_mesh mesh = scene();
    i32 err = -1;
    zeb_world* world = zeb_decompose(mesh.get(), &err);
    ASSERT_NE(world, nullptr);
    const std::string map = (dir / "world.vmf").string();
    fail_each_request([&] {
        zeb_decompose_options options;
        zeb_default_options(&options);
        zeb_error_advice(zeb_world_unmerged_count(world) ? 1 : 2);
    });
    // Writing consumes the displacement, so the world is written last.
    fail_each_request([&] { export_world(world, map.c_str()); });
    zeb_free_world(world);
}

} // namespace
