#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "bsp/lightpatch.h"
#include "core/internal.h"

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

    // The patch's temporary files left in the folder.
    std::vector<std::string> partial_files() const
    {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".zeb-partial-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }
};

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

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
        if (c.lumps_at_zero) {
            put_i32(bsp.bytes, k_entry54, 0);
            put_i32(bsp.bytes, k_entry15, 0);
        }
        for (size_t i = 0; i < c.hdr.radii.size(); i++)
            if (c.hdr.version == 0)
                std::memcpy(&bsp.bytes[bsp.ofs54 + i * 88 + 72], &minus_one, 4);
        const std::string path = write(bsp.bytes);
        const struct stat before = stat_of(path);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_TRUE(logged("removed 0 marked lights\n"));
        // Not written at all: the same file, untouched.
        const struct stat after = stat_of(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_STREQ(zeb_last_error(), "");
    }
}

TEST_F(Lightpatch, PathsThatCannotBePatchedAreRefusedWithTheirReason)
{
    const fs::path missing = dir / "missing.bsp";
    EXPECT_EQ(zeb_lightpatch_bsp(missing.string().c_str()), 0);
    EXPECT_TRUE(logged("Could not open BSP file for editing (r+b)\n"));
    EXPECT_EQ(std::string(zeb_last_error()), "cannot open '" + missing.string() + "': No such file or directory");
    EXPECT_FALSE(fs::exists(missing));

    EXPECT_EQ(zeb_lightpatch_bsp(nullptr), 0);
    EXPECT_STREQ(zeb_last_error(), "no path given");

    EXPECT_EQ(zeb_lightpatch_bsp(dir.string().c_str()), 0);
    EXPECT_EQ(std::string(zeb_last_error()), "cannot write '" + dir.string() + "': it is not a regular file");

    // Without write permission the map stays as it is, even for root, and
    // even with nothing marked in it.
    for (const std::vector<float>& radii : {std::vector<float>{-1.0f, 2.0f}, std::vector<float>{2.0f}}) {
        const Bsp bsp = make_bsp(radii);
        const std::string path = write(bsp.bytes, "read-only.bsp");
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 0);
        EXPECT_EQ(std::string(zeb_last_error()), "cannot write '" + path + "': it is read-only");
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_EQ(stat_of(path).st_mode & 07777, (mode_t)0440);
        fs::permissions(path, fs::perms::owner_all);
    }
    EXPECT_TRUE(partial_files().empty());

    // A success leaves no reason behind.
    const std::string good = write(make_bsp({-1.0f}).bytes);
    EXPECT_EQ(zeb_lightpatch_bsp(good.c_str()), 1);
    EXPECT_STREQ(zeb_last_error(), "");
}

// Every lump is checked before a byte is written: a bad LDR lump keeps the
// marked HDR lights too.
TEST_F(Lightpatch, MalformedFilesAreRefusedUntouched)
{
    struct Case {
        const char* name;
        size_t entry;
        i32 ofs;     // -1 keeps the built offset
        i32 len;     // -1 keeps the built length
        i32 version; // -1 keeps the built version
        size_t size; // 0 keeps the built size
        const char* reason;
    };
    const Bsp good = make_bsp({0, {-1.0f, 2.0f, 3.0f}}, {0, {4.0f, -5.0f}});
    const i32 ofs = (i32)good.ofs54;
    const i32 end = (i32)good.bytes.size();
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
        EXPECT_NE(std::string(zeb_last_error()).find(c.reason), std::string::npos) << zeb_last_error();
        EXPECT_FALSE(logged_containing("removed"));
    }
    EXPECT_TRUE(partial_files().empty());
}

// A file of 2,000 zero bytes has lumps that all look empty; without the
// ident it would pass for a map with nothing to remove.
TEST_F(Lightpatch, FilesWithoutTheIdentAreNoMaps)
{
    Bytes other_ident = make_bsp({-1.0f, 2.0f}).bytes;
    std::memcpy(other_ident.data(), "PSBV", 4);
    const struct {
        const char* name;
        Bytes bytes;
        const char* first;
    } cases[] = {
        {"zero-filled", Bytes(2000, 0), "00 00 00 00"},
        {"another ident", other_ident, "50 53 42 56"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        const std::string path = write(c.bytes);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 0);
        EXPECT_EQ(read(path), c.bytes);
        EXPECT_EQ(std::string(zeb_last_error()), std::string("BSP file does not start with the ident VBSP (its first "
                                                             "bytes are ") +
                                                     c.first + "): not a compiled map, left unchanged");
        EXPECT_FALSE(logged_containing("removed"));
    }
}

// Permissions, and a map reached through a symbolic link, survive the
// replacement: the link stays a link to the patched map.
TEST_F(Lightpatch, ThePatchedMapKeepsPermissionsAndLinks)
{
    const Bsp bsp = make_bsp({-1.0f, 2.0f});
    Bytes expected = bsp.bytes;
    expect_compacted(expected, k_entry54, bsp.ofs54, {1, {-1.0f, 2.0f}}, 0);
    for (mode_t mode : {0600, 0640, 0604, 0664}) {
        SCOPED_TRACE(mode);
        const std::string path = write(bsp.bytes);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
        EXPECT_EQ(read(path), expected);
        EXPECT_EQ(stat_of(path).st_mode & 07777, mode);
    }
    const std::string target = write(bsp.bytes, "real.bsp");
    const fs::path link = dir / "link.bsp";
    fs::create_symlink(target, link);
    ASSERT_EQ(zeb_lightpatch_bsp(link.string().c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), expected);
    EXPECT_TRUE(partial_files().empty());
}

// A map larger than the copy's chunks, so that a write fails part-way.
Bsp large_bsp() { return make_bsp({1, {-1.0f, 2.0f, -3.0f, 4.0f}}, {0, {-1.0f, 5.0f}}, 300000); }

// The disk filling up at any point of the copy leaves the map as it was.
TEST_F(Lightpatch, AFullDiskLeavesTheMapByteIdentical)
{
    const Bsp bsp = large_bsp();
    const std::string path = write(bsp.bytes);
    const size_t size = bsp.bytes.size();
    for (size_t limit : {(size_t)0, k_header, (size_t)70000, size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        g_logs.clear();
        int result;
        {
            file_size_limit full((rlim_t)limit);
            result = zeb_lightpatch_bsp(path.c_str());
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_TRUE(partial_files().empty());
        EXPECT_EQ(std::string(zeb_last_error()),
                  "Could not write BSP file, left unchanged: cannot write '" + path + "': File too large");
        EXPECT_TRUE(logged(std::string(zeb_last_error()) + "\n"));
        EXPECT_FALSE(logged_containing("removed"));
    }
    // With room for it, the same map is patched.
    {
        file_size_limit room((rlim_t)size);
        EXPECT_EQ(zeb_lightpatch_bsp(path.c_str()), 1);
    }
    EXPECT_EQ(get_i32(read(path), k_entry54 + 4), 200);
}

// A stdio stream over memory whose reads stop after a budget, and which can
// act when the reading reaches a given byte.
struct FakeFile {
    Bytes data;
    long pos = 0;
    long read_budget = -1; // -1: unlimited
    long act_at = -1;      // -1: never
    void (*act)() = nullptr;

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
        if (f->act_at >= 0 && f->pos <= f->act_at && f->act_at < f->pos + (long)n)
            f->act();
        std::memcpy(buf, f->data.data() + f->pos, n);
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
        FILE* file = fopencookie(this, "r", {on_read, nullptr, on_seek, nullptr});
        setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }
};

// Reading fails while the lumps are read (nothing read, the header only,
// part of either lump) or while the map is copied: the map stays whole.
TEST_F(Lightpatch, ReadFailuresLeaveTheMapWhole)
{
    const Bsp bsp = large_bsp();
    const std::string path = write(bsp.bytes);
    const long size = (long)bsp.bytes.size();
    // The lumps are read first (header, lump 54, lump 15), then the copy
    // reads the map from its start.
    const long lumps = (long)k_header + 400 + 176;
    for (long budget :
         {0L, (long)k_header, (long)k_header + 50, (long)k_header + 400 + 20, lumps + 10, lumps + size / 2}) {
        SCOPED_TRACE(budget);
        g_logs.clear();
        FakeFile fake;
        fake.data = bsp.bytes;
        fake.read_budget = budget;
        EXPECT_EQ(zeb_lightpatch_from(fake.open(), path.c_str()), 0);
        EXPECT_EQ(read(path), bsp.bytes);
        EXPECT_TRUE(partial_files().empty());
        const std::string reason = zeb_last_error();
        if (budget < lumps)
            EXPECT_EQ(reason, "Could not read BSP file, left unchanged");
        else
            EXPECT_EQ(reason.rfind("Could not write BSP file, left unchanged: cannot read '" + path + "': ", 0), 0u)
                << reason;
    }
    FakeFile whole;
    whole.data = bsp.bytes;
    ASSERT_EQ(zeb_lightpatch_from(whole.open(), path.c_str()), 1);
    EXPECT_EQ(get_i32(read(path), k_entry54 + 4), 200);
}

// A process killed half-way through the copy leaves the map whole: killed
// outright, with the temporary file beside it (plainly named); stopped by a
// signal the tools catch, which removes the temporaries first, with none.
TEST_F(Lightpatch, AKillMidPatchLeavesTheMapWhole)
{
    const Bsp bsp = large_bsp();
    const std::string path = write(bsp.bytes);
    static void (*const actions[])() = {
        [] { raise(SIGKILL); },
        [] {
            zeb_remove_partial_files();
            _exit(3);
        },
    };
    for (size_t a = 0; a < 2; a++) {
        SCOPED_TRACE(a);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FakeFile fake;
            fake.data = bsp.bytes;
            // Only the copy reads this far, past its first chunks.
            fake.act_at = (long)fake.data.size() / 2;
            fake.act = actions[a];
            _exit(zeb_lightpatch_from(fake.open(), path.c_str()) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(read(path), bsp.bytes);
        const std::vector<std::string> left = partial_files();
        if (a == 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind("map.bsp.zeb-partial-", 0), 0u) << left[0];
            fs::remove(dir / left[0]);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
            EXPECT_TRUE(left.empty());
        }
    }
}

} // namespace
