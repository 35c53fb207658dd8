/*
 * Reads whole files in binary, makes a directory per test and process, and captures a zeb_vdf
 * writer's output by reading the path back once it is closed.
 */
#include "test_files.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path make_test_dir(const std::string& prefix)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::temp_directory_path() / (prefix + info->name() + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

std::string written_vdf(const fs::path& path, const std::function<void(zeb_vdf*)>& body)
{
    zeb_vdf* vdf = zeb_vdf_open(path.c_str());
    // EXPECT is used since ASSERT can only return from void functions.
    EXPECT_NE(vdf, nullptr);
    if (!vdf)
        return {};
    body(vdf);
    zeb_vdf_close(vdf);
    return read_file(path);
}
