#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "file_size_limit.h"
#include "tavu.h"

namespace tavu_test {

using bytes = std::vector<uint8_t>;

// Each test writes its files into a fresh directory of its own.
class temp_dir_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavu_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    // Writes content to a file of the directory and returns its path.
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    bool empty_dir() const { return std::filesystem::is_empty(dir_); }

    std::filesystem::path dir_;
};

using ::file_size_limit;

// Empty for a file that cannot be read; in one read, as files of many
// megabytes are read back.
inline bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    bytes b(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

inline uint32_t le32(const bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline uint16_t le16(const bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

inline float lef(const bytes& b, size_t at)
{
    const uint32_t bits = le32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline bytes random_pixels(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes p(size_t(width) * height * 4);
    for (uint8_t& v : p)
        v = uint8_t(rng());
    return p;
}

// The exact box average of block (x, y) of a factor sx x sy, computed the slow way.
inline void box_average(const bytes& src, int32_t width, int32_t sx, int32_t sy, int32_t x, int32_t y, uint8_t out[4])
{
    for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (int32_t r = 0; r < sy; ++r)
            for (int32_t q = 0; q < sx; ++q)
                sum += src[(size_t(y * sy + r) * width + size_t(x * sx + q)) * 4 + c];
        out[c] = uint8_t(sum / (uint64_t(sx) * sy));
    }
}

inline void put_be32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char(v >> shift);
}

// A PNG chunk of the given type and body, with its checksum.
inline std::string png_chunk(const char* type, const std::string& body)
{
    std::string c;
    put_be32(c, uint32_t(body.size()));
    const std::string typed = type + body;
    c += typed;
    put_be32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    return c;
}

} // namespace tavu_test
