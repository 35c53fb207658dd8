#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

class Convert : public temp_dir_test {
protected:
    void SetUp() override
    {
        // This override replaces the base version, so without the explicit call the base class
        // set-up would not run.
        temp_dir_test::SetUp();
        tavu_init();
    }

    // Rows are packed without padding, so the stride is w * channels; px must hold at least h such
    // rows.
    std::string png(const std::string& name, const bytes& px, int32_t w, int32_t h, int channels = 4)
    {
        const std::string p = path(name);
        EXPECT_NE(stbi_write_png(p.c_str(), w, h, channels, px.data(), w * channels), 0);
        return p;
    }

    // Must pass the same constant 3 as converted does, or the two files would differ for a reason
    // other than the conversion. The checks are EXPECT because fatal googletest assertions need a
    // function that returns void.
    bytes written(const bytes& px, int32_t w, int32_t h, int32_t mips, int32_t format, uint32_t flags)
    {
        const std::string p = path("direct.vtf");
        EXPECT_EQ(tavu_write(px.data(), w, h, mips, format, 3, flags, p.c_str()), 1);
        bytes f = read_file(p);
        std::filesystem::remove(p);
        return f;
    }

    bytes converted(const std::string& src, int32_t rw, int32_t rh, int32_t mips, int32_t format, uint32_t flags)
    {
        const std::string p = path("converted.vtf");
        EXPECT_EQ(tavu_convert(src.c_str(), rw, rh, mips, format, 3, flags, p.c_str()), 1) << rw << "x" << rh;
        bytes f = read_file(p);
        std::filesystem::remove(p);
        return f;
    }

    // Box sizes come from integer division, so 64x16 to 1x16 averages boxes of 64x1. The target
    // must not exceed the source in either dimension, as the factor would then be 0.
    bytes shrunk(const bytes& px, int32_t w, int32_t h, int32_t tw, int32_t th)
    {
        bytes out(size_t(tw) * th * 4);
        for (int32_t y = 0; y < th; ++y)
            for (int32_t x = 0; x < tw; ++x)
                box_average(px, w, w / tw, h / th, x, y, &out[(size_t(y) * tw + x) * 4]);
        return out;
    }
};

TEST_F(Convert, KeepsTheDecodedSizeUnlessAskedSmaller)
{
    const bytes px = random_pixels(32, 16, 1);
    const std::string src = png("in.png", px, 32, 16);
    const bytes want = written(px, 32, 16, 1, 15, 0x80);
    // A zero on either side cancels the whole request: 0x8 keeps 32x16 and does not give 32x8.
    // Larger sides fall back to the decoded ones, so 64x16 also yields 32x16.
    for (const auto& [rw, rh] : {std::pair{0, 0}, {0, 8}, {8, 0}, {32, 16}, {64, 16}, {1024, 1024}})
        EXPECT_EQ(converted(src, rw, rh, 1, 15, 0x80), want) << rw << "x" << rh;
}

TEST_F(Convert, ShrinksByTruncatedBoxAverage)
{
    const bytes px = random_pixels(512, 512, 2);
    const std::string src = png("in.png", px, 512, 512);
    EXPECT_EQ(converted(src, 128, 128, 1, 1, 0), written(shrunk(px, 512, 512, 128, 128), 128, 128, 1, 1, 0));
}

// A request smaller in one dimension and larger in the other is clamped per
// dimension: never enlarged.
TEST_F(Convert, MixedRequestIsClampedPerDimension)
{
    const bytes px = random_pixels(64, 16, 3);
    const std::string src = png("in.png", px, 64, 16);
    // The source is 64x16, so a request of 16x64 becomes 16x16, 128x8 becomes 64x8, and 1x32768
    // becomes 1x16. The aspect ratio is not kept.
    const struct {
        int32_t rw, rh, w, h;
    } cases[] = {{16, 64, 16, 16}, {128, 8, 64, 8}, {1, 32768, 1, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(converted(src, c.rw, c.rh, 1, 3, 0), written(shrunk(px, 64, 16, c.w, c.h), c.w, c.h, 1, 3, 0))
            << c.rw << "x" << c.rh;
    }
}

TEST_F(Convert, ImagesWithoutAlphaBecomeOpaque)
{
    bytes rgb = random_pixels(8, 4, 4);
    // random_pixels delivers four bytes per pixel; cutting the buffer to three per pixel leaves
    // packed RGB data of the right length.
    rgb.resize(8 * 4 * 3);
    const std::string src = png("rgb.png", rgb, 8, 4, 3);
    bytes rgba;
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(converted(src, 0, 0, 1, 1, 0), written(rgba, 8, 4, 1, 1, 0));
}

TEST_F(Convert, MissingSourceLeavesTheDecoderReason)
{
    EXPECT_EQ(tavu_convert(path("absent.png").c_str(), 0, 0, 1, 13, 0, 0, path("out.vtf").c_str()), 0);
    // stb_image keeps just its latest failure text, so it is read before any other decoding call.
    EXPECT_STREQ(stbi_failure_reason(), "can't fopen");
    EXPECT_TRUE(empty_dir());
}

TEST_F(Convert, RefusedInputsWriteNothing)
{
    // ok is a valid source for bad requests and formats. odd has a side that is no power of two,
    // and wide has one that is, but above 32768.
    const std::string ok = png("ok.png", random_pixels(16, 16, 5), 16, 16);
    const std::string odd = png("odd.png", random_pixels(48, 16, 6), 48, 16);
    const std::string wide = png("wide.png", bytes(size_t(65536) * 4, 80), 65536, 1);
    const std::string junk = path("junk.png");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not an image at all", f);
    std::fclose(f);

    // A request is judged before clamping: 48x16 is refused for the 16x16 image although clamping
    // would give 16x16. A good request does not rescue a bad source either, so odd fails at 16x16
    // and wide at 1024x1. The references stay valid because the strings outlive the table.
    const struct {
        const std::string& src;
        int32_t rw, rh, format;
    } cases[] = {
        {ok, 48, 16, 13},  {ok, 8, -8, 13}, {ok, 0, 0, 0},      {ok, 0, 0, 14},   {odd, 0, 0, 13},
        {odd, 16, 16, 13}, {wide, 0, 0, 3}, {wide, 1024, 1, 3}, {junk, 0, 0, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavu_convert(c.src.c_str(), c.rw, c.rh, 1, c.format, 0, 0, path("out.vtf").c_str()), 0)
            << c.src << " " << c.rw << "x" << c.rh << " format " << c.format;
        EXPECT_FALSE(exists("out.vtf"));
    }
}

// Bottom-up and top-down BMP files of the same pixels convert alike.
TEST_F(Convert, TopDownBmpIsRead)
{
    const bytes px = random_pixels(16, 8, 8);
    std::string rows;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint8_t* p = &px[(size_t(y) * 16 + x) * 4];
            rows += {char(p[2]), char(p[1]), char(p[0])};
        }
    std::string header = "BM";
    const auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            header += char(v >> (8 * i));
    };
    put(54 + uint32_t(rows.size()), 4), put(0, 4), put(54, 4);
    put(40, 4), put(16, 4), put(uint32_t(-8), 4), put(1, 2), put(24, 2), put(0, 4), put(uint32_t(rows.size()), 4);
    put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
    const std::string src = file("top_down.bmp", header + rows);
    bytes opaque = px;
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    EXPECT_EQ(converted(src, 0, 0, 1, 1, 0), written(opaque, 16, 8, 1, 1, 0));
}

TEST_F(Convert, FailedWriteRemovesThePartFile)
{
    const std::string src = png("in.png", random_pixels(64, 64, 7), 64, 64);
    int32_t result;
    {
        // 64x64 pixels at three bytes are 12288 bytes, far above the limit of 1000, so the file
        // can be opened but not completed. The braces destroy cap before the checks run, and
        // result is declared outside to outlive them.
        file_size_limit cap(1000);
        result = tavu_convert(src.c_str(), 0, 0, 1, 3, 0, 0, path("out.vtf").c_str());
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists("out.vtf"));
}

} // namespace
