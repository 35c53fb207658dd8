/*
 * Checks the format name table and the steps that turn RGBA pixels into stored data: size
 * calculation, byte reordering, writing one image to a file, and the average colour. Formats that
 * are not written have size 0 and must put nothing into the file. The block formats are compared
 * with tavu_compress_dxt instead of fixed bytes, so encoding quality is not judged here.
 */
#include <cstdio>
#include <string_view>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

TEST(FormatNames, TableOfTwentySeven)
{
    EXPECT_STREQ(vtf_format_strings[0], "RGBA8888");
    EXPECT_STREQ(vtf_format_strings[1], "ABGR8888");
    EXPECT_STREQ(vtf_format_strings[3], "BGR888");
    EXPECT_STREQ(vtf_format_strings[13], "DXT1 (rgbcx.h)");
    EXPECT_STREQ(vtf_format_strings[15], "DXT5 (rgbcx.h)");
    EXPECT_STREQ(vtf_format_strings[20], "DXT1_ONEBITALPHA");
    EXPECT_STREQ(vtf_format_strings[26], "UVLX8888");
    // Fixes the number of entries, as formats are used as indices. An array with too few
    // initialisers would end in null pointers, which the loop below catches.
    EXPECT_EQ(sizeof vtf_format_strings / sizeof vtf_format_strings[0], 27u);
    for (const char* name : vtf_format_strings)
        EXPECT_NE(name, nullptr);
}

TEST(ImageSize, PerFormat)
{
    // 5x4 in format 13 needs two blocks of 8 bytes, so 16, while 2x2 in format 3 is 2 * 2 * 3 =
    // 12. Unwritten and negative formats give 0. The last row checks a product near 2^30 in 32
    // bits.
    const struct {
        uint32_t w, h;
        int32_t format;
        uint32_t want;
    } cases[] = {
        {4, 4, 13, 8}, {1, 1, 13, 8}, {5, 4, 13, 16}, {8, 8, 15, 64}, {2, 2, 3, 12},
        {2, 2, 1, 16}, {2, 2, 0, 0},  {2, 2, 14, 0},  {2, 2, -1, 0},  {16384, 16384, 3, 805306368},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu_sizeimg(c.w, c.h, c.format), c.want) << c.w << "x" << c.h << " format " << c.format;
}

TEST(Swizzle, ReversesTheFirstKBytes)
{
    const bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
    // k is both the number of bytes reversed and the output step, while the source always advances
    // by four. With k = 3 the bytes 1 2 3 4 become 3 2 1 and alpha is dropped.
    const struct {
        int32_t k;
        bytes want;
    } cases[] = {
        {4, {4, 3, 2, 1, 8, 7, 6, 5}},
        {3, {3, 2, 1, 7, 6, 5}},
        {2, {2, 1, 6, 5}},
        {1, {1, 5}},
    };
    for (const auto& c : cases) {
        bytes out(c.want.size());
        tavu_swizzle_to(px.data(), 2, c.k, out.data());
        EXPECT_EQ(out, c.want) << "k " << c.k;
    }
    // No pixels, k = 0 and k = 5 must all leave the target alone; k counts from 1 to 4.
    bytes untouched(8, 0xcc);
    tavu_swizzle_to(px.data(), 0, 4, untouched.data());
    tavu_swizzle_to(px.data(), 2, 0, untouched.data());
    tavu_swizzle_to(px.data(), 2, 5, untouched.data());
    EXPECT_EQ(untouched, bytes(8, 0xcc));
}

class ImageData : public temp_dir_test {
protected:
    bytes written(const bytes& px, int32_t w, int32_t h, int32_t format)
    {
        const std::string p = path("img.bin");
        FILE* f = std::fopen(p.c_str(), "wb");
        // Sized for the format, but at least one byte, because unwritten formats have size 0. The
        // 0x5a filling would show up if unset scratch bytes reached the file.
        bytes scratch(std::max<uint32_t>(tavu_sizeimg(uint32_t(w), uint32_t(h), format), 1), 0x5a);
        tavu_write_img_data(px.data(), w, h, format, 0, scratch.data(), f);
        // Closing flushes the buffered data, so it must come before the file is read back.
        std::fclose(f);
        return read_file(p);
    }
};

TEST_F(ImageData, UncompressedFormatsAreReorderedPixels)
{
    const bytes px = {1, 2, 3, 4, 10, 20, 30, 40};
    EXPECT_EQ(written(px, 2, 1, 1), (bytes{4, 3, 2, 1, 40, 30, 20, 10}));
    EXPECT_EQ(written(px, 2, 1, 3), (bytes{3, 2, 1, 30, 20, 10}));
}

TEST_F(ImageData, BlockFormatsAreTheCompressedImage)
{
    tavu_init();
    const bytes px = random_pixels(8, 4, 5);
    for (const int32_t format : {13, 15}) {
        bytes want(tavu_sizeimg(8, 4, format));
        // The alpha flag follows the format and the level is 0, matching the level given in
        // written.
        tavu_compress_dxt(px.data(), 8, 4, format == 15, 0, want.data());
        EXPECT_EQ(written(px, 8, 4, format), want) << format;
    }
}

TEST_F(ImageData, OtherFormatsWriteNothing)
{
    const bytes px = random_pixels(4, 4, 6);
    // An empty vector means that the file was created but received no bytes.
    for (const int32_t format : {0, 2, 12, 14, 27, -1})
        EXPECT_TRUE(written(px, 4, 4, format).empty()) << format;
}

TEST(Reflectivity, TruncatedAverageOverTwoFiftyFive)
{
    const bytes px = {255, 0, 0, 0, 0, 0, 0, 255};
    // The starting value -1 shows that channels with a result of 0 were really written. Red
    // averages to 127.5 and is truncated before the division by 255; the alpha values play no
    // part.
    float rgb[3] = {-1, -1, -1};
    tavu_reflectivity(px.data(), 2, 1, rgb);
    EXPECT_EQ(rgb[0], float(127 / 255.0));
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);

    const bytes grey = {255, 128, 1, 9};
    tavu_reflectivity(grey.data(), 1, 1, rgb);
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[1], float(128 / 255.0));
    EXPECT_EQ(rgb[2], float(1 / 255.0));
}

TEST(Reflectivity, EmptyImageIsBlack)
{
    float rgb[3] = {-1, -1, -1};
    // With no pixels the average would divide by zero. The result must be 0, and the null source
    // must not be read.
    tavu_reflectivity(nullptr, 0, 4, rgb);
    EXPECT_EQ(rgb[0], 0.0f);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);
}

TEST(SwapEndian, ReversesBytes)
{
    EXPECT_EQ(swap_endian(0x04030201u), 0x01020304u);
    // The top bit is set here, so a shift that extended the sign would spoil the result.
    EXPECT_EQ(swap_endian(0xff000080u), 0x800000ffu);
}

} // namespace
