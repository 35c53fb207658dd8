/*
 * Checks the key-value text writer: the exact bytes of each line form, the indentation, and what
 * becomes of the target file when a document succeeds, fails or is given up. The fixture gives a
 * test its own folder. Tests of the text pass a body to written(), which runs it on a fresh writer
 * and returns the bytes. Tests of failure and replacement call zeb_vdf_open and zeb_vdf_close
 * themselves, then read the target, the folder listing and zeb_last_error().
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "test_files.h"
#include "map/keyvalues.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path)
{
    struct stat st;
    stat(path.c_str(), &st);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
    // compares directly with a chmod value.
    return st.st_mode & 07777;
}

// Error messages carry paths that differ from run to run, so they are searched for a part, not
// compared whole.
bool contains(const char* text, const std::string& part) { return std::strstr(text, part.c_str()) != nullptr; }

class VdfWriter : public ::testing::Test {
protected:
    void SetUp() override { dir = make_test_dir("zeb_vdf_"); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs body on a fresh writer and returns the bytes it wrote.
    std::string written(const std::function<void(zeb_vdf*)>& body) { return written_vdf(dir / "out.vmf", body); }

    // Holds nothing but what the test puts there, so a comparison with the full folder listing
    // also catches a temporary file left behind.
    fs::path dir;
};

TEST_F(VdfWriter, BlocksIndentOneSpacePerLevel)
{
    const std::string text = written([](zeb_vdf* vdf) {
        zeb_vdf_node(vdf, "a");
        // A block with nothing in it still gets both braces.
        zeb_vdf_node(vdf, "empty");
        zeb_vdf_edon(vdf);
        zeb_vdf_node(vdf, "b");
        zeb_vdf_node(vdf, "c");
        zeb_vdf_kv(vdf, "key", "value");
        zeb_vdf_edon(vdf);
        zeb_vdf_edon(vdf);
        zeb_vdf_edon(vdf);
        // Four nodes and four closes cancel out. The level counts open blocks and is what the
        // indentation follows: the key inside "c" is written at level 3 and gets three spaces.
        EXPECT_EQ(vdf->level, 0);
    });
    EXPECT_EQ(text, "a\n"
                    "{\n"
                    " empty\n"
                    " {\n"
                    " }\n"
                    " b\n"
                    " {\n"
                    "  c\n"
                    "  {\n"
                    "   \"key\" \"value\"\n"
                    "  }\n"
                    " }\n"
                    "}\n");
}

// The level may go below zero, and a negative level indents like zero. The close takes it to -1,
// "n" raises it to 0 and "m" to 1, so only the last key gets a space.
TEST_F(VdfWriter, ExtraCloseWritesUnindentedUntilDepthReturns)
{
    const std::string text = written([](zeb_vdf* vdf) {
        zeb_vdf_edon(vdf);
        EXPECT_EQ(vdf->level, -1);
        zeb_vdf_kv(vdf, "k", "v");
        zeb_vdf_node(vdf, "n");
        zeb_vdf_kv(vdf, "k", "v");
        zeb_vdf_node(vdf, "m");
        zeb_vdf_kv(vdf, "k", "v");
    });
    EXPECT_EQ(text, "}\n"
                    "\"k\" \"v\"\n"
                    "n\n"
                    "{\n"
                    "\"k\" \"v\"\n"
                    "m\n"
                    "{\n"
                    " \"k\" \"v\"\n");
}

struct line_case {
    const char* name;
    std::function<void(zeb_vdf*)> write;
    const char* expected;
};

// Each form at depth 2, so that indentation is part of every comparison.
TEST_F(VdfWriter, LineFormsByteForByte)
{
    // These arrays are static so that the lambdas below can use them without a capture.
    static const double normal[3] = {0.0, -1.0, 0.5};
    // 1e6 must print in full digits rather than with an exponent, and -0.0 must keep its sign.
    static const double pa[3] = {1, 2, 3}, pb[3] = {-4.5, 0, 64}, pc[3] = {0.25, 1e6, -0.0};
    // 0.5 * 255 is 127.5, which tells truncation (127) from rounding (128).
    static const double half[4] = {1.0, 0.5, 0.0, 1.0};
    static const double row[5] = {1, 2.5, -3, 0, 7};
    static const v3f vecs[2] = {{0, 0, -1}, {0.5, 1, 2}};
    // Put and printf add the indentation but no quotes or line end of their own. The array forms
    // append the index to the key, so "row" with index 2 becomes "row2", and vectors are flattened
    // into one run of numbers.
    const line_case cases[] = {
        {"put", [](zeb_vdf* v) { zeb_vdf_put(v, "x y"); }, "  x y"},
        {"printf", [](zeb_vdf* v) { zeb_vdf_printf(v, "%s=%d\n", "n", 5); }, "  n=5\n"},
        {"text", [](zeb_vdf* v) { zeb_vdf_kv(v, "classname", "worldspawn"); }, "  \"classname\" \"worldspawn\"\n"},
        {"integer", [](zeb_vdf* v) { zeb_vdf_ki32(v, "id", -17); }, "  \"id\" \"-17\"\n"},
        {"real", [](zeb_vdf* v) { zeb_vdf_kdouble(v, "rotation", 0.0); }, "  \"rotation\" \"0.000000\"\n"},
        {"real negative zero", [](zeb_vdf* v) { zeb_vdf_kdouble(v, "r", -0.0); }, "  \"r\" \"-0.000000\"\n"},
        {"vector", [](zeb_vdf* v) { zeb_vdf_kv3f(v, "startposition", 0, 256.5, -2); },
         "  \"startposition\" \"[0.000000 256.500000 -2.000000]\"\n"},
        {"axis", [](zeb_vdf* v) { zeb_vdf_kaxis(v, "uaxis", normal, 12.0, 0.125); },
         "  \"uaxis\" \"[0.000000 -1.000000 0.500000 12.000000] 0.125000\"\n"},
        {"plane", [](zeb_vdf* v) { zeb_vdf_plane(v, "plane", pa, pb, pc); },
         "  \"plane\" \"(1.000000 2.000000 3.000000) (-4.500000 0.000000 64.000000) "
         "(0.250000 1000000.000000 -0.000000)\"\n"},
        {"colour truncates", [](zeb_vdf* v) { zeb_vdf_colour255(v, "color", half); },
         "  \"color\" \"255 127 0 255\"\n"},
        {"colour table", [](zeb_vdf* v) { zeb_vdf_colour255(v, "color", colours_random[1]); },
         "  \"color\" \"0 249 154 102\"\n"},
        {"array of doubles", [](zeb_vdf* v) { zeb_vdf_karrdouble(v, "row", 2, row, 5); },
         "  \"row2\" \"1.000000 2.500000 -3.000000 0.000000 7.000000\"\n"},
        {"array of one", [](zeb_vdf* v) { zeb_vdf_karrdouble(v, "row", 0, row, 1); }, "  \"row0\" \"1.000000\"\n"},
        {"array of vectors", [](zeb_vdf* v) { zeb_vdf_karrv3f(v, "row", 4, vecs, 2); },
         "  \"row4\" \"0.000000 0.000000 -1.000000 0.500000 1.000000 2.000000\"\n"},
    };
    for (const line_case& c : cases) {
        const std::string text = written([&](zeb_vdf* vdf) {
            // Setting the level directly gives two spaces of indentation without block lines in
            // the expected text.
            vdf->level = 2;
            c.write(vdf);
        });
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST_F(VdfWriter, TheTargetChangesOnlyWhenTheWholeDocumentIsClosed)
{
    const fs::path path = dir / "old.vmf";
    std::ofstream(path) << "previous contents that must go\n";
    // Under the common umask of 022 a new file gets 0644, so 0640 shows that the mode was carried
    // over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    zeb_vdf* vdf = zeb_vdf_open(path.c_str());
    ASSERT_NE(vdf, nullptr);
    EXPECT_EQ(vdf->level, 0);
    zeb_vdf_kv(vdf, "k", "v");
    // The key has been handed to the writer by now, yet a reader of the target must still see the
    // old contents.
    EXPECT_EQ(read_file(path), "previous contents that must go\n");
    const std::vector<std::string> during = folder_names(dir);
    ASSERT_EQ(during.size(), 2u);
    // The temporary name begins with the target's own name, so it sorts second in the listing. A
    // result of 0 from rfind with position 0 means the text starts with that prefix.
    EXPECT_EQ(during[1].rfind("old.vmf.zeb-partial-", 0), 0u) << during[1];
    EXPECT_EQ(zeb_vdf_close(vdf), 1);
    EXPECT_STREQ(zeb_last_error(), "");
    EXPECT_EQ(read_file(path), "\"k\" \"v\"\n");
    EXPECT_EQ(mode_of(path), 0640u) << "the replaced file's permissions stay";
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"old.vmf"});

    // A document the host gives up on leaves the target as it was.
    vdf = zeb_vdf_open(path.c_str());
    ASSERT_NE(vdf, nullptr);
    zeb_vdf_node(vdf, "half");
    // Discard takes the place of close: it ends the document and removes the temporary file
    // without touching the map committed above.
    zeb_vdf_discard(vdf);
    EXPECT_EQ(read_file(path), "\"k\" \"v\"\n");
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"old.vmf"});
}

// A target that is no regular file, or is read-only, is never replaced; the
// reason is the host's to read.
TEST_F(VdfWriter, OpenRefusesTargetsItMustNotReplace)
{
    // As root a device node could be replaced by a file: never risk /dev/full.
    const fs::path device = geteuid() == 0 ? dir / "full" : fs::path("/dev/full");
    // Making a device node takes root's rights, and only root needs the private copy.
    if (geteuid() == 0) {
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    // Opening a fifo for writing waits for a reader, so a writer that opened it before looking at
    // its type would hang the test here.
    const fs::path fifo = dir / "fifo", readonly = dir / "readonly.vmf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(readonly) << "keep";
    // Root may write to a 0444 file, and a rename only needs a writable folder, so the refusal has
    // to come from looking at the mode.
    ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);
    struct refused_case {
        fs::path target;
        const char* reason;
    };
    const refused_case cases[] = {
        {device, "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {dir, "it is not a regular file"},
        {readonly, "it is read-only"},
        {dir / "missing" / "x.vmf", "for writing: No such file or directory"},
    };
    for (const refused_case& c : cases) {
        EXPECT_EQ(zeb_vdf_open(c.target.c_str()), nullptr) << c.target;
        EXPECT_TRUE(contains(zeb_last_error(), "'" + c.target.string() + "'")) << zeb_last_error();
        EXPECT_TRUE(contains(zeb_last_error(), c.reason)) << c.target << ": " << zeb_last_error();
    }
    // The device must still be a character device, not a regular file that was renamed over it.
    struct stat st;
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(read_file(readonly), "keep");
    // Only what the test made may be listed, so no refused open left a temporary file. The device
    // is in this folder only when running as root.
    const std::vector<std::string> expected = geteuid() == 0 ? std::vector<std::string>{"fifo", "full", "readonly.vmf"}
                                                             : std::vector<std::string>{"fifo", "readonly.vmf"};
    EXPECT_EQ(folder_names(dir), expected);
}

// A failed write or a number that would print as nan or inf fails the whole
// document: later writes do nothing, close returns 0 with the first reason,
// and the old map stays as it was.
TEST_F(VdfWriter, AFailedDocumentNeverReplacesTheTarget)
{
    struct failure_case {
        const char* name;
        bool full_disk;
        std::function<void(zeb_vdf*)> write;
        std::string reason;
    };
    // The bad number sits past the first element, so a check of the first one alone would miss it.
    static const double axis[3] = {1, 0, 0}, nan_point[3] = {0, NAN, 0}, point[3] = {0, 0, 0};
    static const double colour[4] = {1, NAN, 0, 1}, row[3] = {1, -INFINITY, 2};
    static const v3f vecs[2] = {{0, 0, 1}, {0, NAN, 1}};
    // Byte positions count from 0: in "tar", line break, "get" the break is at byte 3. Array keys
    // are reported without their index, "row" and not "row1". The full-disk case writes 54 bytes a
    // line, 54,000 in all, to pass the limit long before close.
    const failure_case cases[] = {
        {"full disk", true,
         [](zeb_vdf* v) {
             for (int i = 0; i < 1000; i++)
                 zeb_vdf_kv(v, "key", "a value long enough to fill the allowed size");
         },
         "File too large"},
        {"nan real", false, [](zeb_vdf* v) { zeb_vdf_kdouble(v, "rotation", NAN); },
         "the value of \"rotation\" would be nan, not a finite number"},
        {"inf vector", false, [](zeb_vdf* v) { zeb_vdf_kv3f(v, "startposition", 0, INFINITY, 0); },
         "\"startposition\" would be inf"},
        {"nan axis scale", false, [](zeb_vdf* v) { zeb_vdf_kaxis(v, "uaxis", axis, 0, NAN); },
         "\"uaxis\" would be nan"},
        {"nan plane point", false, [](zeb_vdf* v) { zeb_vdf_plane(v, "plane", point, nan_point, point); },
         "\"plane\" would be nan"},
        {"nan colour", false, [](zeb_vdf* v) { zeb_vdf_colour255(v, "color", colour); }, "\"color\" would be nan"},
        {"-inf in a row", false, [](zeb_vdf* v) { zeb_vdf_karrdouble(v, "row", 1, row, 3); }, "\"row\" would be -inf"},
        {"nan in a row of vectors", false, [](zeb_vdf* v) { zeb_vdf_karrv3f(v, "row", 0, vecs, 2); },
         "\"row\" would be nan"},
        {"quote in a value", false, [](zeb_vdf* v) { zeb_vdf_kv(v, "origin", "0\" \"0"); },
         "the value of \"origin\" holds a double quote at byte 1"},
        {"line break in a key", false, [](zeb_vdf* v) { zeb_vdf_kv(v, "tar\nget", "x"); },
         "a key holds control character 0x0a at byte 3"},
        {"tab in a block name", false, [](zeb_vdf* v) { zeb_vdf_node(v, "en\ttity"); },
         "a block name holds control character 0x09 at byte 2"},
    };
    const fs::path path = dir / "map.vmf";
    for (const failure_case& c : cases) {
        std::ofstream(path) << "old map\n";
        // Empty unless the case wants a full disk. It starts after the old map is written and is
        // lifted before the checks, so neither is subject to it.
        std::optional<file_size_limit> limit;
        if (c.full_disk)
            limit.emplace(1000);
        zeb_vdf* vdf = zeb_vdf_open(path.c_str());
        ASSERT_NE(vdf, nullptr) << c.name;
        zeb_vdf_node(vdf, "world");
        c.write(vdf);
        EXPECT_TRUE(zeb_vdf_failed(vdf)) << c.name;
        // A second fault under another key: the message read after close must still give the first
        // reason, not "later".
        zeb_vdf_kdouble(vdf, "later", NAN);
        zeb_vdf_edon(vdf);
        EXPECT_EQ(zeb_vdf_close(vdf), 0) << c.name;
        limit.reset();
        EXPECT_TRUE(contains(zeb_last_error(), "cannot write '" + path.string() + "': ")) << zeb_last_error();
        EXPECT_TRUE(contains(zeb_last_error(), c.reason)) << c.name << ": " << zeb_last_error();
        EXPECT_EQ(read_file(path), "old map\n") << c.name;
        EXPECT_EQ(folder_names(dir), std::vector<std::string>{"map.vmf"}) << c.name;
    }
}

// A host binding can easily hand over a null handle or string; the exported
// calls must shrug that off rather than take the host down.
// The rule the writer keeps, asked beforehand: where the first byte lies that
// would break a text, a double quote or a control character.
TEST(VdfText, FaultIsTheFirstQuoteOrControlCharacter)
{
    // The answer is a byte offset, or -1 when nothing is at fault. Bytes from 0x80 up are negative
    // where char is signed and must still pass, as must 0x7f; 0x1f is the last control character
    // refused. In the text of tab, x and quote the tab at 0 wins over the quote at 2.
    const std::pair<const char*, i32> cases[] = {
        {"", -1},     {"brick/wall 2", -1}, {"\xc3\xa9t\xc3\xa9\x7f", -1}, {"a\"b", 1}, {"tar\nget", 3},
        {"\tx\"", 0}, {"\x1f", 0},
    };
    for (const auto& [text, at] : cases)
        EXPECT_EQ(zeb_vdf_text_fault(text), at) << text;
    EXPECT_EQ(zeb_vdf_text_fault(nullptr), -1);
}

TEST_F(VdfWriter, NullArgumentsAreHarmless)
{
    EXPECT_EQ(zeb_vdf_open(nullptr), nullptr);
    EXPECT_EQ(zeb_vdf_close(nullptr), 0);
    // The null calls above must leave a reason for the host to read.
    EXPECT_STRNE(zeb_last_error(), "");
    zeb_vdf_discard(nullptr);
    zeb_vdf_put(nullptr, "x");
    zeb_vdf_node(nullptr, "x");
    zeb_vdf_edon(nullptr);
    zeb_vdf_kv(nullptr, "k", "v");

    const std::string text = written([](zeb_vdf* vdf) {
        zeb_vdf_node(vdf, nullptr);
        zeb_vdf_kv(vdf, nullptr, "v");
        zeb_vdf_kv(vdf, "k", nullptr);
        // A null text still writes the indentation of level 1 and no line end, so the closing
        // brace, itself unindented at level 0, comes out as " }". The null block name likewise
        // leaves an empty line before its brace.
        zeb_vdf_put(vdf, nullptr);
        zeb_vdf_edon(vdf);
    });
    EXPECT_EQ(text, "\n"
                    "{\n"
                    " \"\" \"v\"\n"
                    " \"k\" \"\"\n"
                    " }\n");
}

} // namespace
