/*
 * Checks the text tavu_last_error gives after calls that fail, and that it is empty after calls
 * that succeed. Most cases provoke one failure and compare the whole message, including the path,
 * the size or the nearest sizes that would do. The text belongs to the calling thread and is
 * replaced by that thread's next call, so each check has to follow its call directly on the same
 * thread.
 */
#include <stb/stb_image_write.h>

#include <thread>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

class LastError : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }

    // Random pixels, written without the library under test. The path comes back even if writing
    // fails, which is recorded as a test failure.
    std::string png(const std::string& name, int32_t w, int32_t h)
    {
        const std::string p = path(name);
        const bytes px = random_pixels(w, h, 1);
        EXPECT_NE(stbi_write_png(p.c_str(), w, h, 4, px.data(), w * 4), 0);
        return p;
    }
};

TEST_F(LastError, ConvertSaysWhy)
{
    const std::string ok = png("ok.png", 16, 16);
    const std::string odd = png("odd.png", 48, 20);
    const std::string wide = png("wide.png", 65536, 1);
    // With a maximum of 65535 each sample takes two bytes, so 2 * 2 * 3 * 2 = 24 bytes are a
    // complete image and its case expects success. The next file needs 12 bytes and has 11.
    const std::string ppm16 = file("deep.ppm", "P6\n2 2\n65535\n" + std::string(24, '\x7f'));
    const std::string short_ppm = file("short.ppm", "P6\n2 2\n255\n" + std::string(11, '\x7f'));
    const std::string junk = file("junk.png", "not an image at all");
    const std::string absent = path("absent.png");
    // A path whose parent is a regular file cannot be opened, even by root.
    const std::string blocked = ok + "/out.vtf";
    const std::string out = path("out.vtf");

    const struct {
        std::string src;
        // A requested size of 0x0 keeps the source's own. The 100x0 case succeeds although 100 is
        // no power of two, so one zero side drops the request; a negative side is refused.
        int32_t rw, rh, format;
        std::string target, want;
    } cases[] = {
        {absent, 0, 0, 13, out, "cannot open '" + absent + "': No such file or directory"},
        {ok, 0, 0, 13, blocked, "cannot open '" + blocked + "' for writing: Not a directory"},
        {odd, 0, 0, 13, out,
         "'" + odd + "' is 48x20: texture sides must be powers of two from 1 to 32768; 32x16 or 64x32 would do"},
        {wide, 0, 0, 13, out,
         "'" + wide + "' is 65536x1: texture sides must be powers of two from 1 to 32768; 32768x1 would do"},
        {ok, 100, 0, 13, out, ""},
        {ok, 100, 64, 13, out,
         "the requested size is 100x64: texture sides must be powers of two from 1 to 32768; 64x64 or 128x64 "
         "would do"},
        {ok, 8, -8, 13, out, "the requested size is 8x-8: texture sides must be powers of two from 1 to 32768"},
        {ok, 0, 0, 14, out, "format 14 is not written; use 1 (ABGR8888), 3 (BGR888), 13 (DXT1) or 15 (DXT5)"},
        {ppm16, 0, 0, 13, out, ""},
        {short_ppm, 0, 0, 13, out,
         "cannot decode '" + short_ppm + "': the file is truncated: it ends before its image does"},
        {junk, 0, 0, 13, out, "cannot decode '" + junk + "': unknown image type"},
    };
    for (const auto& c : cases) {
        const int32_t r = tavu_convert(c.src.c_str(), c.rw, c.rh, 1, c.format, 0, 0, c.target.c_str());
        // An empty want stands for success, so the bool compares as the expected 1 or 0. The
        // successful rows follow failing ones and so also show that the old text is cleared.
        EXPECT_EQ(r, c.want.empty()) << c.src;
        EXPECT_EQ(tavu_last_error(), c.want) << c.src;
        std::filesystem::remove(out);
    }
}

TEST_F(LastError, WritersSayWhy)
{
    const bytes px = random_pixels(64, 64, 2);
    const std::string out = path("out.vtf");
    EXPECT_EQ(tavu_write(px.data(), 48, 64, 1, 13, 0, 0, out.c_str()), 0);
    EXPECT_STREQ(tavu_last_error(),
                 "the image is 48x64: texture sides must be powers of two from 1 to 32768; 32x64 or 64x64 would do");
    EXPECT_EQ(tavu_write(px.data(), 64, 64, 1, 2, 0, 0, out.c_str()), 0);
    EXPECT_STREQ(tavu_last_error(), "format 2 is not written; use 1 (ABGR8888), 3 (BGR888), 13 (DXT1) or 15 (DXT5)");
    // New files cannot be created in the top directory of /proc, even by root, so the open fails
    // for every user.
    EXPECT_EQ(tavu_write(px.data(), 64, 64, 1, 13, 0, 0, "/proc/tavu.vtf"), 0);
    EXPECT_STREQ(tavu_last_error(), "cannot open '/proc/tavu.vtf' for writing: No such file or directory");
    {
        // The pixels alone take 64 * 64 * 3 = 12288 bytes in BGR888, well over the cap, so the
        // write fails after the file was opened. The braces end the cap before the next calls.
        file_size_limit cap(1000);
        EXPECT_EQ(tavu_write(px.data(), 64, 64, 1, 3, 0, 0, out.c_str()), 0);
    }
    EXPECT_EQ(tavu_last_error(), "cannot write '" + out + "': File too large");

    // DDS sizes only need to be powers of two.
    EXPECT_EQ(tavu_write_dds_dxt1(px.data(), 64, 12, 0, out.c_str()), 0);
    // The limit here is 2^30, the largest power of two an int32_t can hold.
    EXPECT_STREQ(
        tavu_last_error(),
        "the image is 64x12: texture sides must be powers of two from 1 to 1073741824; 64x8 or 64x16 would do");
    EXPECT_EQ(tavu_write_dds_dxt1(px.data(), 64, 64, 0, (path("") + "none/out.dds").c_str()), 0);
    EXPECT_EQ(tavu_last_error(), "cannot open '" + path("") + "none/out.dds' for writing: No such file or directory");
    // Also covers the write that broke off at the cap: its partial file must be gone.
    EXPECT_TRUE(empty_dir());
}

TEST_F(LastError, OtherCallsSayWhyToo)
{
    tavu_mip_level levels[16];
    int32_t n = 0;
    // The pixels are null as well, but the size is what must be reported.
    EXPECT_EQ(tavu_create_mipmaps(nullptr, 0, 4, levels, &n), nullptr);
    EXPECT_STREQ(tavu_last_error(), "cannot build the mip chain of a 0x4 image");
    uint8_t px[4] = {};
    tavu_downscale(px, 1, 1, 2, 1, px);
    EXPECT_STREQ(tavu_last_error(), "cannot shrink 1x1 to 2x1: the target must be from 1x1 to the source size");
    tavu_write_img_data(px, 1, 1, 5, 0, px, stdout);
    EXPECT_STREQ(tavu_last_error(), "format 5 is not written; use 1 (ABGR8888), 3 (BGR888), 13 (DXT1) or 15 (DXT5)");
}

TEST_F(LastError, SuccessClearsAndEachThreadHasItsOwn)
{
    const bytes px = random_pixels(4, 4, 3);
    EXPECT_EQ(tavu_write(px.data(), 3, 4, 1, 13, 0, 0, path("a.vtf").c_str()), 0);
    std::string other;
    // The new thread must see no text although this one has just failed. It then fails with a
    // different reason, which must not replace the text here; join makes reading other safe.
    std::thread([&] {
        other = tavu_last_error();
        EXPECT_EQ(tavu_write(px.data(), 4, 4, 1, 9, 0, 0, path("b.vtf").c_str()), 0);
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(tavu_last_error(),
                 "the image is 3x4: texture sides must be powers of two from 1 to 32768; 2x4 or 4x4 would do");
    EXPECT_EQ(tavu_write(px.data(), 4, 4, 1, 13, 0, 0, path("a.vtf").c_str()), 1);
    EXPECT_STREQ(tavu_last_error(), "");
}

} // namespace
