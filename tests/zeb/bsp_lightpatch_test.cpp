/*
 * Builds small map files in memory, runs the world-light patch on them and compares the result
 * byte by byte with a separately computed expectation. The patch drops lights whose radius is
 * negative or NaN from lumps 54 and 15, slides the kept records to the lump's start and shortens
 * the length field, while the file keeps its size. Path tests write a map into a temporary
 * directory and read it back; stream tests pass an in-memory stream whose reads or writes fail
 * after a set number of bytes. Log messages collect in one global list, so a test that makes
 * several calls clears it before each case.
 */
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

// 8 bytes of identification and file version, 64 directory entries of 16 bytes, and a final 4-byte
// field: 8 + 1024 + 4 = 1036.
constexpr size_t k_header = 1036;
// Directory entries start at byte 8, so entry 54 is at 872 and entry 15 at 248. Within an entry
// the offset is at +0, the length at +4, the version at +8 and the four-character code at +12.
constexpr size_t k_entry54 = 8 + 54 * 16;
constexpr size_t k_entry15 = 8 + 15 * 16;

// Copying the bytes avoids unaligned access, since positions in the byte vector need not suit an
// i32. The caller must make sure that four bytes exist from at onwards.
void put_i32(Bytes& b, size_t at, i32 v) { std::memcpy(&b[at], &v, 4); }
i32 get_i32(const Bytes& b, size_t at)
{
    i32 v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Record size and radius position of each world-light lump version.
size_t light_size(i32 version) { return version == 0 ? 88 : 100; }
// Both layouts have 28 bytes from the radius to the record's end, so the 12 extra bytes of version
// 1 come before the radius. A version other than 0 gets the longer layout, which has no effect for
// the empty lumps of versions 7 and -3 used below.
size_t radius_at(i32 version) { return version == 0 ? 60 : 72; }

// Light i of a lump: every byte a pattern of i and its position, then the
// radius where the version keeps it.
Bytes make_light(int i, float radius, i32 version = 1)
{
    // The pattern makes a misplaced or mixed-up record visible: 37 is odd, so two lights with
    // different numbers below 256 differ in each patterned byte. Byte 0 of light 1 is 37 and that
    // of light 2 is 74.
    Bytes light(light_size(version));
    for (size_t j = 0; j < light.size(); j++)
        light[j] = (u8)(i * 37 + j);
    std::memcpy(&light[radius_at(version)], &radius, 4);
    return light;
}

// Light numbers start at first, which lets the two lumps of one map hold different patterns even
// when their radii are equal.
Bytes make_lights(const std::vector<float>& radii, i32 version, int first = 0)
{
    Bytes lights;
    for (size_t i = 0; i < radii.size(); i++) {
        const Bytes light = make_light(first + (int)i, radii[i], version);
        lights.insert(lights.end(), light.begin(), light.end());
    }
    return lights;
}

// The version selects the record layout and each radius yields one light. Its sign, or its being
// NaN, decides whether the light is expected to survive.
struct LumpContent {
    i32 version;
    std::vector<float> radii;
};

// Laid out as the map compiler writes a map: the header with its 64
// directory entries (each with a version and a four-character code), a lump
// of other data, the LDR world lights (lump 15), the HDR ones (lump 54), and
// `trailing` bytes of further lumps.
struct Bsp {
    Bytes bytes;
    size_t ofs15;
    size_t ofs54;
};

// The HDR lump is the first argument but the second one stored: LDR lights come first in the file.
// Tests use the returned offsets instead of working out positions themselves.
Bsp make_bsp(const LumpContent& hdr, const LumpContent& ldr, size_t trailing = 64)
{
    Bsp bsp;
    Bytes& b = bsp.bytes;
    b.assign(k_header, 0);
    std::memcpy(&b[0], "VBSP", 4);
    put_i32(b, 4, 20);
    put_i32(b, 1032, 7);
    for (int i = 0; i < 64; i++) {
        const size_t entry = 8 + (size_t)i * 16;
        // Entries 15 and 54 get their real version in add_lump. The other entries keep these
        // values with offset and length zero, apart from lump 1, which is filled in next.
        put_i32(b, entry + 8, i % 3); // lump versions: header bytes that must survive
        std::memcpy(&b[entry + 12], "lmp", 3);
        b[entry + 15] = (u8)i;
    }
    // Lump 1 begins right after the header at 1036 and holds 40 bytes, so the LDR lights start at
    // 1076. A patch that wrote too early would damage this known pattern.
    put_i32(b, 8 + 1 * 16, (i32)b.size());
    put_i32(b, 8 + 1 * 16 + 4, 40);
    for (int i = 0; i < 40; i++)
        b.push_back((u8)(0x50 + i));

    // The offset is taken before the records are appended, because b.size() then is where the lump
    // will begin. An empty lump still gets a valid offset, the same one as whatever follows it.
    const auto add_lump = [&](size_t entry, const LumpContent& lump, int first) {
        const Bytes lights = make_lights(lump.radii, lump.version, first);
        const size_t ofs = b.size();
        put_i32(b, entry, (i32)ofs);
        put_i32(b, entry + 4, (i32)lights.size());
        put_i32(b, entry + 8, lump.version);
        b.insert(b.end(), lights.begin(), lights.end());
        return ofs;
    };
    // LDR lights are numbered from 50 and HDR lights from 0, so a record copied into the wrong
    // lump would not match. expect_compacted must be given the same starting numbers.
    bsp.ofs15 = add_lump(k_entry15, ldr, 50);
    bsp.ofs54 = add_lump(k_entry54, hdr, 0);
    for (size_t i = 0; i < trailing; i++)
        b.push_back((u8)(0xA0 + i));
    return bsp;
}

// Only HDR lights, version 1, and an empty LDR lump.
Bsp make_bsp(const std::vector<float>& radii, size_t trailing = 64) { return make_bsp({1, radii}, {1, {}}, trailing); }

// What a patch must leave: the kept records of a lump from its start, the
// bytes after them as they were, its length updated.
void expect_compacted(Bytes& expected, size_t entry, size_t ofs, const LumpContent& lump, int first)
{
    // With version 1 radii 100, -1, 0 the kept records are lights 0 and 2, 200 bytes. They
    // overwrite the first 200 bytes of the lump, and the last 100 still hold the old copy of light
    // 2, which the new length no longer covers.
    Bytes kept;
    for (size_t i = 0; i < lump.radii.size(); i++) {
        // Negating the comparison also skips NaN, which fails every ordered comparison; a plain
        // test for less than zero would keep it. Negative zero compares equal to zero and stays.
        if (!(lump.radii[i] >= 0.0f))
            continue;
        const Bytes light = make_light(first + (int)i, lump.radii[i], lump.version);
        kept.insert(kept.end(), light.begin(), light.end());
    }
    std::copy(kept.begin(), kept.end(), expected.begin() + (long)ofs);
    put_i32(expected, entry + 4, (i32)kept.size());
}

Bytes slice(const Bytes& b, size_t at, size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }

// The log function is a plain function pointer without a context argument, so messages have to be
// collected in a global.
std::vector<std::string> g_logs;
void capture_log(const char* message) { g_logs.emplace_back(message); }

// Needs the whole message to match, including its final newline; logged_containing accepts a
// fragment.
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

// Gives each test its own directory and an empty message list, and routes the library's messages
// into that list while the test runs.
struct Lightpatch : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a
        // string, and dir can be set from it only after the call.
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
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before the path is handed to the patch. Reusing the default name replaces the
        // previous case's file.
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path.string();
    }

    static Bytes read(const std::string& path)
    {
        // Stream buffer iterators deliver raw bytes without skipping whitespace, which formatted
        // extraction would drop.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Lightpatch, RemovesNegativeRadiusKeepingOrderAndEverythingElse)
{
    // The lump ends exactly at the end of the file, which is still inside it.
    const Bsp bsp = make_bsp({100.0f, -1.0f, 0.0f}, 0);
    const std::string path = write(bsp.bytes);

    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call because the banner naming the file is printed
    // there and not sent through the log function; the last two checks of the test confirm both
    // halves.
    const int result = zeb_lightpatch_bsp(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);

    const Bytes after = read(path);
    ASSERT_EQ(after.size(), bsp.bytes.size());
    EXPECT_EQ(get_i32(after, k_entry54 + 4), 200);
    EXPECT_EQ(slice(after, bsp.ofs54, 100), make_light(0, 100.0f));
    EXPECT_EQ(slice(after, bsp.ofs54 + 100, 100), make_light(2, 0.0f));

    // Apart from the length field and the rewritten records, not a byte moved.
    Bytes expected = bsp.bytes;
    // The expectation starts from the original bytes and changes just the compacted records and
    // one length, so comparing whole files also covers the header, lump 1 and the stale tail of
    // the lump.
    expect_compacted(expected, k_entry54, bsp.ofs54, {1, {100.0f, -1.0f, 0.0f}}, 0);
    EXPECT_EQ(after, expected);

    EXPECT_TRUE(logged("lump 54 (HDR world lights, version 1): removed 1 of 3 lights\n"));
    EXPECT_TRUE(logged("lump 15 (LDR world lights): empty\n"));
    EXPECT_TRUE(logged("removed 1 marked lights\n"));
    EXPECT_EQ(out.rfind("Lightpatch: " + path + "\n", 0), 0u) << out;
    EXPECT_FALSE(logged_containing("Lightpatch"));
}

// Both lumps are patched, each with the record layout of its own version.
TEST_F(Lightpatch, EachLumpIsPatchedByItsOwnVersion)
{
    struct Case {
        const char* name;
        LumpContent hdr, ldr;
        int removed;
    };
    // The last number of each case is the total over both lumps: in the third, one HDR light and
    // two LDR lights are marked, giving 3.
    const Case cases[] = {
        {"compiler output, version 0",
         {0, {10.0f, 20.0f, -1.0f, 40.0f, 50.0f}},
         {0, {-1.0f, 2.0f, 3.0f, 4.0f, 5.0f}},
         2},
        {"version 1", {1, {10.0f, -1.0f, 30.0f}}, {1, {1.0f, 2.0f, -0.5f}}, 2},
        {"HDR version 0, LDR version 1", {0, {-2.0f, 5.0f}}, {1, {5.0f, -2.0f, -3.0f}}, 3},
        {"HDR version 1, LDR version 0", {1, {7.0f, -7.0f}}, {0, {-7.0f}}, 2},
        {"only LDR lights", {0, {}}, {0, {1.0f, -1.0f, 2.0f}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        const Bsp bsp = make_bsp(c.hdr, c.ldr);
        const std::string path = write(bsp.bytes);
        ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);

        Bytes expected = bsp.bytes;
        // The starting numbers 0 and 50 repeat those in make_bsp; with others the expected byte
        // patterns would not match the file.
        expect_compacted(expected, k_entry54, bsp.ofs54, c.hdr, 0);
        expect_compacted(expected, k_entry15, bsp.ofs15, c.ldr, 50);
        const Bytes after = read(path);
        EXPECT_EQ(after, expected);
        // Every record left in either lump is whole.
        EXPECT_EQ(get_i32(after, k_entry54 + 4) % (i32)light_size(c.hdr.version), 0);
        EXPECT_EQ(get_i32(after, k_entry15 + 4) % (i32)light_size(c.ldr.version), 0);
        EXPECT_TRUE(logged("removed " + std::to_string(c.removed) + " marked lights\n"));
    }
    // The list is cleared at the start of each round, so these two checks see the messages of the
    // last case, the one with only LDR lights.
    EXPECT_TRUE(logged("lump 54 (HDR world lights): empty\n"));
    EXPECT_TRUE(logged("lump 15 (LDR world lights, version 0): removed 1 of 3 lights\n"));
}

TEST_F(Lightpatch, NanAndNegativeInfinityAreMarkedNegativeZeroIsNot)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (i32 version : {0, 1}) {
        SCOPED_TRACE(version);
        g_logs.clear();
        const LumpContent hdr{version, {nan, 5.0f, -inf, -0.0f, inf}};
        const Bsp bsp = make_bsp(hdr, {version, {}});
        const std::string path = write(bsp.bytes);
        ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);

        const Bytes after = read(path);
        const size_t size = light_size(version);
        // Five lights less the NaN and the negative infinity leave three: 264 bytes for version 0
        // and 300 for version 1.
        EXPECT_EQ(get_i32(after, k_entry54 + 4), (i32)(3 * size));
        EXPECT_EQ(slice(after, bsp.ofs54, size), make_light(1, 5.0f, version));
        // Comparing bytes rather than floats shows that the sign bit of negative zero survives; as
        // numbers, 0.0 and -0.0 would compare equal.
        EXPECT_EQ(slice(after, bsp.ofs54 + size, size), make_light(3, -0.0f, version));
        EXPECT_EQ(slice(after, bsp.ofs54 + 2 * size, size), make_light(4, inf, version));
        EXPECT_TRUE(logged("removed 2 marked lights\n"));
    }
}

TEST_F(Lightpatch, FilesWithNothingToRemoveStayByteIdentical)
{
    struct Case {
        const char* name;
        LumpContent hdr, ldr;
        bool lumps_at_zero;
    };
    // A version-0 record read as version 1 would find a negative radius at
    // byte 72 here; read as its own version it is kept.
    const float minus_one = -1.0f;
    // Compilers leave empty lumps at offset 0, inside the header, and an
    // empty lump's version says nothing.
    const Case cases[] = {
        {"version 0, five lights", {0, {100.0f, 0.0f, 3.5f, 1.0f, 2.0f}}, {0, {4.0f, 5.0f, 6.0f, 7.0f, 8.0f}}, false},
        {"version 1", {1, {100.0f, 0.0f, 3.5f}}, {1, {1.0f}}, false},
        {"empty lumps", {0, {}}, {1, {}}, false},
        {"empty lumps at offset 0", {7, {}}, {-3, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        Bsp bsp = make_bsp(c.hdr, c.ldr);
        // make_bsp gives even empty lumps a real offset, so the zero offsets are put in
        // afterwards. The odd versions 7 and -3 must be accepted as well, since these lumps have
        // no records to interpret.
        if (c.lumps_at_zero) {
            put_i32(bsp.bytes, k_entry54, 0);
            put_i32(bsp.bytes, k_entry15, 0);
        }
        // Byte 72 lies inside an 88-byte record but past its radius at 60, so the planted value
        // must not cause a removal. It is added after the file is built and is therefore part of
        // the bytes expected back.
        for (size_t i = 0; i < c.hdr.radii.size(); i++)
            if (c.hdr.version == 0)
                std::memcpy(&bsp.bytes[bsp.ofs54 + i * 88 + 72], &minus_one, 4);
        const std::string path = write(bsp.bytes);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_TRUE(logged("removed 0 marked lights\n"));
    }
}

TEST_F(Lightpatch, MissingOrNullPathIsReportedAndNothingIsCreated)
{
    // The r+b mode opens existing files and does not create one, which is what the check for the
    // path's absence relies on.
    const fs::path missing = dir / "missing.bsp";
    EXPECT_EQ(zeb_lightpatch_bsp(missing.string().c_str()), 0);
    EXPECT_TRUE(logged("Could not open BSP file for editing (r+b)\n"));
    EXPECT_FALSE(fs::exists(missing));

    g_logs.clear();
    EXPECT_EQ(zeb_lightpatch_bsp(nullptr), 0);
    EXPECT_TRUE(logged("Could not open BSP file for editing (r+b)\n"));
}

// Every lump is checked before a byte is written: a bad LDR lump keeps the
// marked HDR lights too.
TEST_F(Lightpatch, MalformedFilesAreRefusedUntouched)
{
    // The value -1 means keep, so no case can set a field to -1 itself; the negative version is
    // -65537 for that reason. A size of 0 also means keep, so the nearly empty file has one byte.
    struct Case {
        const char* name;
        size_t entry;
        i32 ofs;     // -1 keeps the built offset
        i32 len;     // -1 keeps the built length
        i32 version; // -1 keeps the built version
        size_t size; // 0 keeps the built size
        const char* reason;
    };
    // Both lumps contain a marked light, so a patch that went ahead on either one would change the
    // file and fail the comparison. The LDR lump starts at 1076 and the HDR lump at 1252, and the
    // file is 1580 bytes long.
    const Bsp good = make_bsp({0, {-1.0f, 2.0f, 3.0f}}, {0, {4.0f, -5.0f}});
    const i32 ofs = (i32)good.ofs54;
    const i32 end = (i32)good.bytes.size();
    // Some cases sit just past a limit: length 1580 - 1252 + 1 = 329 ends one byte beyond the
    // file, and 1035 is one less than the header. In the overlap case the LDR lump covers 1164 to
    // 1340 and so runs into the HDR lump at 1252.
    const Case cases[] = {
        {"truncated to 1035 bytes", k_entry54, -1, -1, -1, 1035, "shorter than its header"},
        {"truncated to nothing", k_entry54, -1, -1, -1, 1, "shorter than its header"},
        {"lump one byte past the end", k_entry54, -1, end - ofs + 1, -1, 0, "does not fit the file"},
        {"lump starting past the end", k_entry54, end + 100, 88, -1, 0, "does not fit the file"},
        {"negative length", k_entry54, -1, -88, -1, 0, "does not fit the file"},
        {"negative offset", k_entry54, -176, 88, -1, 0, "does not fit the file"},
        {"offset and length overflow together", k_entry54, ofs, std::numeric_limits<i32>::max(), -1, 0,
         "does not fit the file"},
        {"lump overlapping the header", k_entry54, 0, 176, -1, 0, "does not fit the file"},
        {"LDR lump past the end", k_entry15, end, 88, -1, 0, "lump 15 (offset"},
        {"HDR version 2", k_entry54, -1, -1, 2, 0, "lump 54 has version 2"},
        {"LDR version -65537", k_entry15, -1, -1, -1 - 0x10000, 0, "lump 15 has version -65537"},
        {"version 0 lump of 100-byte records", k_entry54, -1, 200, -1, 0, "not a whole number of 88-byte"},
        {"version 1 lump of 88-byte records", k_entry15, -1, -1, 1, 0, "lump 15 (version 1) is 176 bytes"},
        {"length of 250", k_entry54, -1, 250, 1, 0, "not a whole number of 100-byte"},
        {"lumps overlapping each other", k_entry15, ofs - 88, 176, -1, 0, "overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        // Each case damages a fresh copy, so the reason logged belongs to that case's change
        // alone.
        Bytes bytes = good.bytes;
        if (c.ofs != -1)
            put_i32(bytes, c.entry, c.ofs);
        if (c.len != -1)
            put_i32(bytes, c.entry + 4, c.len);
        if (c.version != -1)
            put_i32(bytes, c.entry + 8, c.version);
        if (c.size)
            bytes.resize(c.size);
        const std::string path = write(bytes);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 0);
        EXPECT_EQ(read(path), bytes);
        EXPECT_TRUE(logged_containing("left unchanged")) << (g_logs.empty() ? "" : g_logs.back());
        EXPECT_TRUE(logged_containing(c.reason)) << (g_logs.empty() ? "" : g_logs.back());
        EXPECT_FALSE(logged_containing("removed"));
    }
}

// A stdio stream over memory whose reads and writes stop after a budget, to
// drive the patch through failing I/O.
struct FakeFile {
    // This is the whole file content. It stays readable after the stream is closed, which is how
    // the tests inspect what a failed patch left behind.
    Bytes data;
    long pos = 0;
    long read_budget = -1; // -1: unlimited
    long write_budget = -1;
    int write_calls = 0;

    static ssize_t on_read(void* cookie, char* buf, size_t size)
    {
        FakeFile* f = (FakeFile*)cookie;
        // Returning 0 means end of file to stdio, while -1 below means a read error.
        if (f->pos >= (long)f->data.size())
            return 0;
        size_t n = std::min(size, f->data.size() - (size_t)f->pos);
        if (f->read_budget >= 0) {
            if (f->read_budget == 0)
                return -1;
            // The read that crosses the budget is cut short and the next one fails. With 50 bytes
            // left, a request for 176 delivers 50, then returns -1.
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
            // A used-up budget makes this return 0, which is how a cookie write function reports
            // an error. The bytes accepted before that stay in data, like a partly completed write
            // to disk.
            n = std::min(n, (size_t)f->write_budget);
            f->write_budget -= (long)n;
        }
        // Writing past the end grows the file as a real one would, so the size check in the
        // write-failure test can notice a patch that writes too far.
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
        // The new position must also be stored through offset, because stdio reads it back from
        // there.
        f->pos = base + (long)*offset;
        *offset = f->pos;
        return 0;
    }

    FILE* open()
    {
        // The stream keeps a pointer to this object, so the object must outlive it and must not
        // move. With no close function given, closing the stream leaves the data in place.
        FILE* file = fopencookie(this, "r+", {on_read, on_write, on_seek, nullptr});
        // Without buffering, each transfer reaches the callbacks at once. A buffer could read
        // ahead or hold writes back until the close, and the budgets would no longer mark exact
        // points of the patch. It must be set before the first read or write.
        setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }
};

TEST_F(Lightpatch, ReadFailuresWriteNothing)
{
    // Nothing read, the header only, part of the HDR lump, part of the LDR one.
    const Bsp bsp = make_bsp({0, {-1.0f, 2.0f}}, {0, {3.0f, -4.0f}});
    // Budgets count bytes delivered, not file positions. The last is 1036 for the header, 176 for
    // one whole lump of two 88-byte records, and 20 bytes of the other.
    for (long budget : {0L, (long)k_header, (long)k_header + 50, (long)k_header + 176 + 20}) {
        SCOPED_TRACE(budget);
        g_logs.clear();
        FakeFile fake;
        fake.data = bsp.bytes;
        fake.read_budget = budget;
        EXPECT_EQ(zeb_lightpatch_stream(fake.open()), 0);
        // Comparing the data would miss a write that stored identical bytes, so the calls are
        // counted too.
        EXPECT_EQ(fake.write_calls, 0);
        EXPECT_EQ(fake.data, bsp.bytes);
        EXPECT_TRUE(logged("Could not read BSP file, left unchanged\n"));
    }
}

// The lumps are written before the header, so a failure at any point leaves
// a header that claims only records that were fully written.
TEST_F(Lightpatch, WriteFailuresAreReportedAndNeverLeaveANewHeaderBeforeItsLump)
{
    // The three records take 300 bytes and the two kept ones 200. A complete patch therefore
    // writes 200 bytes of lump and then 1036 of header, and each budget below stops short of that
    // total of 1236.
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
        EXPECT_TRUE(logged("Could not write BSP file, its world-light lumps may be partly rewritten\n"));
        EXPECT_FALSE(logged_containing("removed"));
        ASSERT_EQ(fake.data.size(), bsp.bytes.size());

        // The lump consumes the budget first, up to its 200 bytes. Up to that point the new
        // records must be in place, and from there to byte 300 the old ones.
        const size_t written = (size_t)std::min(budget, 200L);
        EXPECT_EQ(slice(fake.data, bsp.ofs54, written), slice(compacted, 0, written));
        EXPECT_EQ(slice(fake.data, bsp.ofs54 + written, 300 - written),
                  slice(bsp.bytes, bsp.ofs54 + written, 300 - written));

        // The length field occupies header bytes 876 to 879. A budget of 700 leaves 500 bytes for
        // the header and keeps the old 300; 1100 leaves 900 and stores 200, which is correct
        // because the whole lump was written before it.
        const i32 len = get_i32(fake.data, k_entry54 + 4);
        EXPECT_EQ(len, budget >= 200 + (long)(k_entry54 + 4) ? 200 : 300);
        Bytes header = slice(fake.data, 0, k_header);
        // Putting the old length back lets the rest of the header be compared with the original,
        // whichever length the torn write left.
        put_i32(header, k_entry54 + 4, 300);
        EXPECT_EQ(header, slice(bsp.bytes, 0, k_header));
    }

    // With both lumps to rewrite, a failure in the second keeps the old header.
    const LumpContent hdr{0, {-1.0f, 2.0f}}, ldr{0, {3.0f, -4.0f}};
    const Bsp two = make_bsp(hdr, ldr);
    g_logs.clear();
    FakeFile fake;
    fake.data = two.bytes;
    // Each lump keeps one 88-byte record. The budget covers the HDR record and 40 bytes of the LDR
    // one, so the failure falls in the second lump, before any header byte is written.
    fake.write_budget = 88 + 40;
    EXPECT_EQ(zeb_lightpatch_stream(fake.open()), 0);
    EXPECT_TRUE(logged("Could not write BSP file, its world-light lumps may be partly rewritten\n"));
    EXPECT_EQ(slice(fake.data, 0, k_header), slice(two.bytes, 0, k_header));
    EXPECT_EQ(slice(fake.data, two.ofs54, 88), make_light(1, 2.0f, 0));
}

TEST_F(Lightpatch, StreamPatchMatchesFilePatch)
{
    // Both calls start from identical bytes and the fake has no budget, so any difference would
    // come from how the path version opens or finishes the file.
    const Bsp bsp = make_bsp({100.0f, -1.0f, 0.0f});
    FakeFile fake;
    fake.data = bsp.bytes;
    ASSERT_EQ(zeb_lightpatch_stream(fake.open()), 1);
    const std::string path = write(bsp.bytes);
    ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
    EXPECT_EQ(fake.data, read(path));
}

} // namespace
