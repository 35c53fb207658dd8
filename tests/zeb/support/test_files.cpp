/*
 * Gives tests a folder of their own, reads files back as bytes, and drives the library's writer
 * through complete documents. Both writing helpers return early if the writer does not open;
 * otherwise they close it before handing back a result.
 */
#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<std::string> folder_names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so sorting makes comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path make_test_dir(const std::string& prefix)
{
    // current_test_info() is null when no test is running, so this must be called from within one.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::temp_directory_path() / (prefix + info->name() + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

std::string written_vdf(const fs::path& path, const std::function<void(zeb_vdf*)>& body)
{
    zeb_vdf* vdf = zeb_vdf_open(path.c_str());
    EXPECT_NE(vdf, nullptr);
    if (!vdf)
        return {};
    body(vdf);
    // The file is read back only after the close has ended the document. A failed close is
    // recorded, but the bytes are still returned.
    EXPECT_EQ(zeb_vdf_close(vdf), 1) << zeb_last_error();
    return read_file(path);
}

host_export export_world(zeb_world* world, const char* path)
{
    host_export out;
    zeb_vdf* vdf = zeb_vdf_open(path);
    out.opened = vdf != nullptr;
    if (!vdf)
        return out;
    zeb_vmf_context ctx = {1, "sky", "detail.vbsp", "detail/sprites", nullptr, 0, 1.0, {0, 0, 0}, 16, 0, 1, 1, 0};
    zeb_begin_vmf(&ctx, vdf);
    zeb_push_world_vmf(world, &ctx, vdf);
    zeb_vmf_begin_entities(&ctx, vdf);
    zeb_vdf_node(vdf, "entity");
    zeb_vdf_kv(vdf, "classname", "info_player_start");
    zeb_vdf_put(vdf, "");
    zeb_vdf_edon(vdf);
    zeb_end_vmf(&ctx, vdf);
    out.closed = zeb_vdf_close(vdf);
    return out;
}
