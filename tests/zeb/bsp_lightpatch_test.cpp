#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "zeb_bsp_lightpatch.h"
#include "zeb_internal.h"

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

namespace {

constexpr size_t k_header = 1036;
constexpr size_t k_entry54 = 8 + 54 * 16;
constexpr size_t k_entry15 = 8 + 15 * 16;
constexpr size_t k_light = 100;

void put_i32(Bytes& b, size_t at, i32 v) { std::memcpy(&b[at], &v, 4); }
i32 get_i32(const Bytes& b, size_t at)
{
    i32 v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Light i: every byte a pattern of i and its position, radius at byte 72.
Bytes make_light(int i, float radius)
{
    Bytes light(k_light);
    for (size_t j = 0; j < k_light; j++)
        light[j] = (u8)(i * 37 + j);
    std::memcpy(&light[72], &radius, 4);
    return light;
}

// Header, then 100 bytes of non-HDR lights (lump 15), then lump 54 with one
// record per radius, then `trailing` bytes of other data.
struct Bsp {
    Bytes bytes;
    size_t ofs54;
};

Bsp make_bsp(const std::vector<float>& radii, size_t trailing = 64)
{
    Bsp bsp;
    Bytes& b = bsp.bytes;
    b.assign(k_header, 0);
    std::memcpy(&b[0], "VBSP", 4);
    put_i32(b, 4, 20);
    put_i32(b, 1032, 7);
    for (size_t i = 8; i < 1032; i += 16)
        put_i32(b, i + 8, (i32)i); // lump versions: header bytes that must survive
    put_i32(b, k_entry15, (i32)k_header);
    put_i32(b, k_entry15 + 4, (i32)k_light);
    const Bytes plain = make_light(99, -5.0f);
    b.insert(b.end(), plain.begin(), plain.end());
    bsp.ofs54 = b.size();
    put_i32(b, k_entry54, (i32)bsp.ofs54);
    put_i32(b, k_entry54 + 4, (i32)(radii.size() * k_light));
    for (size_t i = 0; i < radii.size(); i++) {
        const Bytes light = make_light((int)i, radii[i]);
        b.insert(b.end(), light.begin(), light.end());
    }
    for (size_t i = 0; i < trailing; i++)
        b.push_back((u8)(0xA0 + i));
    return bsp;
}

Bytes slice(const Bytes& b, size_t at, size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }

std::vector<std::string> g_logs;
void capture_log(const char* message) { g_logs.emplace_back(message); }

bool logged(const std::string& text)
{
    for (const std::string& line : g_logs)
        if (line == text)
            return true;
    return false;
}

bool logged_containing(const std::string& text)
{
    for (const std::string& line : g_logs)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

struct lightpatch : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "zeb_lightpatch_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        g_logs.clear();
        zeb_set_log_function(capture_log);
    }

    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        fs::remove_all(dir);
    }

    std::string write(const Bytes& bytes, const char* name = "map.bsp")
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path.string();
    }

    static Bytes read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(lightpatch, RemovesNegativeRadiusKeepingOrderAndEverythingElse)
{
    // The lump ends exactly at the end of the file, which is still inside it.
    const Bsp bsp = make_bsp({100.0f, -1.0f, 0.0f}, 0);
    const std::string path = write(bsp.bytes);

    ::testing::internal::CaptureStdout();
    const int result = zeb_lightpatch_bsp(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);

    const Bytes after = read(path);
    ASSERT_EQ(after.size(), bsp.bytes.size());
    EXPECT_EQ(get_i32(after, k_entry54 + 4), 200);
    EXPECT_EQ(slice(after, bsp.ofs54, k_light), make_light(0, 100.0f));
    EXPECT_EQ(slice(after, bsp.ofs54 + k_light, k_light), make_light(2, 0.0f));

    // Apart from the length field and the rewritten records, not a byte moved.
    Bytes expected = bsp.bytes;
    put_i32(expected, k_entry54 + 4, 200);
    const Bytes kept = make_light(2, 0.0f);
    std::copy(kept.begin(), kept.end(), expected.begin() + (long)(bsp.ofs54 + k_light));
    EXPECT_EQ(after, expected);

    EXPECT_TRUE(logged("removed 1 marked lights\n"));
    EXPECT_EQ(out.rfind("Lightpatch: " + path + "\n", 0), 0u) << out;
    EXPECT_FALSE(logged_containing("Lightpatch"));
}

TEST_F(lightpatch, NanAndNegativeInfinityAreMarkedNegativeZeroIsNot)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Bsp bsp = make_bsp({nan, 5.0f, -inf, -0.0f, inf});
    const std::string path = write(bsp.bytes);
    ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);

    const Bytes after = read(path);
    EXPECT_EQ(get_i32(after, k_entry54 + 4), 300);
    EXPECT_EQ(slice(after, bsp.ofs54, k_light), make_light(1, 5.0f));
    EXPECT_EQ(slice(after, bsp.ofs54 + k_light, k_light), make_light(3, -0.0f));
    EXPECT_EQ(slice(after, bsp.ofs54 + 2 * k_light, k_light), make_light(4, inf));
    EXPECT_TRUE(logged("removed 2 marked lights\n"));
}

TEST_F(lightpatch, FilesWithNothingToRemoveStayByteIdentical)
{
    struct Case {
        const char* name;
        std::vector<float> radii;
        bool lump_at_zero;
    };
    // Compilers leave empty lumps at offset 0, inside the header.
    const Case cases[] = {
        {"no marked lights", {100.0f, 0.0f, 3.5f}, false},
        {"empty lump", {}, false},
        {"empty lump at offset 0", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        Bsp bsp = make_bsp(c.radii);
        if (c.lump_at_zero)
            put_i32(bsp.bytes, k_entry54, 0);
        const std::string path = write(bsp.bytes);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_TRUE(logged("removed 0 marked lights\n"));
    }
}

TEST_F(lightpatch, TrailingPartialRecordIsDroppedFromTheLength)
{
    Bsp bsp = make_bsp({1.0f, 2.0f, 3.0f});
    put_i32(bsp.bytes, k_entry54 + 4, 250);
    const std::string path = write(bsp.bytes);
    ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);

    Bytes expected = bsp.bytes;
    put_i32(expected, k_entry54 + 4, 200);
    EXPECT_EQ(read(path), expected);
    EXPECT_TRUE(logged("removed 0 marked lights\n"));
}

TEST_F(lightpatch, MissingOrNullPathIsReportedAndNothingIsCreated)
{
    const fs::path missing = dir / "missing.bsp";
    EXPECT_EQ(zeb_lightpatch_bsp(missing.string().c_str()), 0);
    EXPECT_TRUE(logged("Could not open BSP file for editing (r+b)\n"));
    EXPECT_FALSE(fs::exists(missing));

    g_logs.clear();
    EXPECT_EQ(zeb_lightpatch_bsp(nullptr), 0);
    EXPECT_TRUE(logged("Could not open BSP file for editing (r+b)\n"));
}

TEST_F(lightpatch, MalformedFilesAreRefusedUntouched)
{
    struct Case {
        const char* name;
        i32 ofs;  // -1 keeps the built offset
        i32 len;  // -1 keeps the built length
        size_t size; // 0 keeps the built size
    };
    const Bsp good = make_bsp({-1.0f, 2.0f});
    const i32 ofs = (i32)good.ofs54;
    const i32 end = (i32)good.bytes.size();
    const Case cases[] = {
        {"truncated to 1035 bytes", -1, -1, 1035},
        {"truncated to nothing", -1, -1, 1},
        {"lump one byte past the end", -1, end - ofs + 1, 0},
        {"lump starting past the end", end + 100, 100, 0},
        {"negative length", -1, -100, 0},
        {"negative offset", -200, 100, 0},
        {"offset and length overflow together", ofs, std::numeric_limits<i32>::max(), 0},
        {"lump overlapping the header", 0, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        Bytes bytes = good.bytes;
        if (c.ofs != -1)
            put_i32(bytes, k_entry54, c.ofs);
        if (c.len != -1)
            put_i32(bytes, k_entry54 + 4, c.len);
        if (c.size)
            bytes.resize(c.size);
        const std::string path = write(bytes);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 0);
        EXPECT_EQ(read(path), bytes);
        EXPECT_TRUE(logged_containing("left unchanged")) << (g_logs.empty() ? "" : g_logs.back());
        EXPECT_FALSE(logged_containing("removed"));
    }
}

// A stdio stream over memory whose reads and writes stop after a budget, to
// drive the patch through failing I/O.
struct FakeFile {
    Bytes data;
    long pos = 0;
    long read_budget = -1; // -1: unlimited
    long write_budget = -1;
    int write_calls = 0;

    static ssize_t on_read(void* cookie, char* buf, size_t size)
    {
        FakeFile* f = (FakeFile*)cookie;
        if (f->pos >= (long)f->data.size())
            return 0;
        size_t n = std::min(size, f->data.size() - (size_t)f->pos);
        if (f->read_budget >= 0) {
            if (f->read_budget == 0)
                return -1;
            n = std::min(n, (size_t)f->read_budget);
            f->read_budget -= (long)n;
        }
        std::memcpy(buf, f->data.data() + f->pos, n);
        f->pos += (long)n;
        return (ssize_t)n;
    }

    static ssize_t on_write(void* cookie, const char* buf, size_t size)
    {
        FakeFile* f = (FakeFile*)cookie;
        f->write_calls++;
        size_t n = size;
        if (f->write_budget >= 0) {
            n = std::min(n, (size_t)f->write_budget);
            f->write_budget -= (long)n;
        }
        if (f->pos + n > f->data.size())
            f->data.resize(f->pos + n);
        std::memcpy(f->data.data() + f->pos, buf, n);
        f->pos += (long)n;
        return (ssize_t)n;
    }

    static int on_seek(void* cookie, off64_t* offset, int whence)
    {
        FakeFile* f = (FakeFile*)cookie;
        const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : (long)f->data.size();
        f->pos = base + (long)*offset;
        *offset = f->pos;
        return 0;
    }

    FILE* open()
    {
        FILE* file = fopencookie(this, "r+", {on_read, on_write, on_seek, nullptr});
        setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }
};

TEST_F(lightpatch, ReadFailuresWriteNothing)
{
    const Bsp bsp = make_bsp({-1.0f, 2.0f});
    for (long budget : {0L, (long)k_header, (long)(bsp.ofs54 + 50)}) {
        SCOPED_TRACE(budget);
        g_logs.clear();
        FakeFile fake;
        fake.data = bsp.bytes;
        fake.read_budget = budget;
        EXPECT_EQ(zeb_lightpatch_stream(fake.open()), 0);
        EXPECT_EQ(fake.write_calls, 0);
        EXPECT_EQ(fake.data, bsp.bytes);
        EXPECT_TRUE(logged("Could not read BSP file, left unchanged\n"));
    }
}

// The lump is written before the header, so a failure at any point leaves a
// header that claims only records that were fully written.
TEST_F(lightpatch, WriteFailuresAreReportedAndNeverLeaveANewHeaderBeforeItsLump)
{
    const Bsp bsp = make_bsp({-1.0f, 2.0f, 3.0f});
    Bytes compacted = make_light(1, 2.0f);
    const Bytes third = make_light(2, 3.0f);
    compacted.insert(compacted.end(), third.begin(), third.end());

    // Nothing written, half the lump, the lump but no header, the lump and a
    // header torn before its length field, and one torn after it.
    for (long budget : {0L, 150L, 200L, 700L, 1100L}) {
        SCOPED_TRACE(budget);
        g_logs.clear();
        FakeFile fake;
        fake.data = bsp.bytes;
        fake.write_budget = budget;
        EXPECT_EQ(zeb_lightpatch_stream(fake.open()), 0);
        EXPECT_TRUE(logged("Could not write BSP file, its world-light lump may be partly rewritten\n"));
        EXPECT_FALSE(logged_containing("removed"));
        ASSERT_EQ(fake.data.size(), bsp.bytes.size());

        const size_t written = (size_t)std::min(budget, 200L);
        EXPECT_EQ(slice(fake.data, bsp.ofs54, written), slice(compacted, 0, written));
        EXPECT_EQ(slice(fake.data, bsp.ofs54 + written, 300 - written),
                  slice(bsp.bytes, bsp.ofs54 + written, 300 - written));

        const i32 len = get_i32(fake.data, k_entry54 + 4);
        EXPECT_EQ(len, budget >= 200 + (long)(k_entry54 + 4) ? 200 : 300);
        Bytes header = slice(fake.data, 0, k_header);
        put_i32(header, k_entry54 + 4, 300);
        EXPECT_EQ(header, slice(bsp.bytes, 0, k_header));
    }
}

TEST_F(lightpatch, StreamPatchMatchesFilePatch)
{
    const Bsp bsp = make_bsp({100.0f, -1.0f, 0.0f});
    FakeFile fake;
    fake.data = bsp.bytes;
    ASSERT_EQ(zeb_lightpatch_stream(fake.open()), 1);
    const std::string path = write(bsp.bytes);
    ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
    EXPECT_EQ(fake.data, read(path));
}

} // namespace
