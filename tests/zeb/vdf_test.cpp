/*
 * Checks the zeb_vdf text writer byte for byte, by running calls against a file in a temporary
 * directory and comparing what was written. The state that matters here is the nesting level:
 * opening a block raises it, closing one lowers it, and lines are indented by that many spaces.
 * The tests cover balanced and unbalanced nesting, the text of different kinds of value, opening
 * over an existing file, failed opens and null arguments.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_files.h"
#include "zeb_vmf.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, removed with its contents afterwards. Within a test, repeated
// calls to written reuse one file name, which works because opening truncates.
class VdfWriter : public ::testing::Test {
protected:
    void SetUp() override { dir = make_test_dir("zeb_vdf_"); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs body on a fresh writer and returns the bytes it wrote.
    std::string written(const std::function<void(zeb_vdf*)>& body) { return written_vdf(dir / "out.vmf", body); }

    fs::path dir;
};

TEST_F(VdfWriter, BlocksIndentOneSpacePerLevel)
{
    const std::string text = written([](zeb_vdf* vdf) {
        // The name and both braces are written at the block's own level and the contents one
        // deeper, so an empty block still yields two braces. Four opens meet four closes and the
        // level ends at 0.
        zeb_vdf_node(vdf, "a");
        zeb_vdf_node(vdf, "empty");
        zeb_vdf_edon(vdf);
        zeb_vdf_node(vdf, "b");
        zeb_vdf_node(vdf, "c");
        zeb_vdf_kv(vdf, "key", "value");
        zeb_vdf_edon(vdf);
        zeb_vdf_edon(vdf);
        zeb_vdf_edon(vdf);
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

TEST_F(VdfWriter, ExtraCloseWritesUnindentedUntilDepthReturns)
{
    const std::string text = written([](zeb_vdf* vdf) {
        // The level may go negative, and a negative level indents like 0. From -1, opening n
        // merely brings the level back to 0, so its contents are still unindented; opening m then
        // reaches 1 and gives the first space.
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
    static const double normal[3] = {0.0, -1.0, 0.5};
    static const double pa[3] = {1, 2, 3}, pb[3] = {-4.5, 0, 64}, pc[3] = {0.25, 1e6, -0.0};
    // Colour components are cut, not rounded: 0.5 * 255 = 127.5 is written as 127.
    static const double half[4] = {1.0, 0.5, 0.0, 1.0};
    static const double row[5] = {1, 2.5, -3, 0, 7};
    static const v3f vecs[2] = {{0, 0, -1}, {0.5, 1, 2}};
    const line_case cases[] = {
        {"put", [](zeb_vdf* v) { zeb_vdf_put(v, "x y"); }, "  x y"},
        {"printf", [](zeb_vdf* v) { zeb_vdf_printf(v, "%s=%d\n", "n", 5); }, "  n=5\n"},
        {"text", [](zeb_vdf* v) { zeb_vdf_kv(v, "classname", "worldspawn"); }, "  \"classname\" \"worldspawn\"\n"},
        {"quote kept", [](zeb_vdf* v) { zeb_vdf_kv(v, "k", "a\"b"); }, "  \"k\" \"a\"b\"\n"},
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
            // Setting the level directly gives two spaces of indentation without opening blocks,
            // so the expected text holds nothing but the line under test.
            vdf->level = 2;
            c.write(vdf);
        });
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST_F(VdfWriter, OpenTruncatesAndFailsCleanly)
{
    const fs::path path = dir / "old.vmf";
    // The temporary stream is destroyed at the end of this statement, so the old contents are in
    // the file before the writer opens it.
    std::ofstream(path) << "previous contents that must go\n";
    zeb_vdf* vdf = zeb_vdf_open(path.c_str());
    ASSERT_NE(vdf, nullptr);
    EXPECT_EQ(vdf->level, 0);
    zeb_vdf_kv(vdf, "k", "v");
    zeb_vdf_close(vdf);
    EXPECT_EQ(read_file(path), "\"k\" \"v\"\n");

    // A missing parent directory is not created, and a directory cannot be opened as a file; both
    // come back as null.
    EXPECT_EQ(zeb_vdf_open((dir / "missing" / "x.vmf").c_str()), nullptr);
    EXPECT_EQ(zeb_vdf_open(dir.c_str()), nullptr);
}

// A host binding can easily hand over a null handle or string; the exported
// calls must shrug that off rather than take the host down.
TEST_F(VdfWriter, NullArgumentsAreHarmless)
{
    EXPECT_EQ(zeb_vdf_open(nullptr), nullptr);
    zeb_vdf_close(nullptr);
    zeb_vdf_put(nullptr, "x");
    zeb_vdf_node(nullptr, "x");
    zeb_vdf_edon(nullptr);
    zeb_vdf_kv(nullptr, "k", "v");

    const std::string text = written([](zeb_vdf* vdf) {
        zeb_vdf_node(vdf, nullptr);
        zeb_vdf_kv(vdf, nullptr, "v");
        zeb_vdf_kv(vdf, "k", nullptr);
        // A null text still gets the indentation of level 1 but no newline, so the closing brace,
        // itself unindented at level 0, follows that space on the same line.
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
