// Null pointers in the exports' arguments, an easy mistake in the host's
// foreign-function layer: every export fails with its failure value (and the
// reason, where it records one) instead of crashing the host's process.
#include <functional>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

class NullPointer : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }
};

// Each row passes one null among arguments that are otherwise acceptable in size and format, so
// the reason must name that argument. The lambdas hold the locals by reference and run in the loop
// below, while those are still alive.
TEST_F(NullPointer, ExportsThatSayWhyFail)
{
    const bytes px = random_pixels(4, 4, 1);
    bytes scratch(256);
    tavu_mip_level levels[16];
    int32_t count = 0;
    // This file is never created, yet it is the source in the row with a null output path: the
    // null must be reported before the source is opened.
    const std::string out = path("out.vtf");
    const struct {
        const char* what;
        std::function<int32_t()> call; // the export's result, 1 for none
        const char* reason;
    } cases[] = {
        {"tavu_write pixels", [&] { return tavu_write(nullptr, 4, 4, 1, 13, 0, 0, out.c_str()); },
         "the pixel buffer is null"},
        {"tavu_write path", [&] { return tavu_write(px.data(), 4, 4, 1, 13, 0, 0, nullptr); },
         "the output path is null"},
        {"tavu_convert source", [&] { return tavu_convert(nullptr, 0, 0, 1, 13, 0, 0, out.c_str()); },
         "the source path is null"},
        {"tavu_convert path", [&] { return tavu_convert(out.c_str(), 0, 0, 1, 13, 0, 0, nullptr); },
         "the output path is null"},
        {"tavu_write_dds_dxt1 pixels", [&] { return tavu_write_dds_dxt1(nullptr, 4, 4, 0, out.c_str()); },
         "the pixel buffer is null"},
        {"tavu_write_dds_dxt1 path", [&] { return tavu_write_dds_dxt1(px.data(), 4, 4, 0, nullptr); },
         "the output path is null"},
        {"tavu_create_mipmaps pixels",
         [&] { return int32_t(tavu_create_mipmaps(nullptr, 4, 4, levels, &count) != nullptr); },
         "the pixel buffer is null"},
        {"tavu_create_mipmaps levels",
         [&] { return int32_t(tavu_create_mipmaps(px.data(), 4, 4, nullptr, &count) != nullptr); },
         "the level table is null"},
        {"tavu_create_mipmaps count",
         [&] { return int32_t(tavu_create_mipmaps(px.data(), 4, 4, levels, nullptr) != nullptr); },
         "the level count is null"},
        {"tavu_downscale source", [&] { return tavu_downscale(nullptr, 4, 4, 2, 2, scratch.data()), 0; },
         "the source pixel buffer is null"},
        {"tavu_downscale target", [&] { return tavu_downscale(px.data(), 4, 4, 2, 2, nullptr), 0; },
         "the target pixel buffer is null"},
        {"tavu_write_img_data pixels",
         [&] { return tavu_write_img_data(nullptr, 4, 4, 13, 0, scratch.data(), stdout), 0; },
         "the pixel buffer is null"},
        {"tavu_write_img_data scratch", [&] { return tavu_write_img_data(px.data(), 4, 4, 13, 0, nullptr, stdout), 0; },
         "the scratch buffer is null"},
        {"tavu_write_img_data stream",
         [&] { return tavu_write_img_data(px.data(), 4, 4, 13, 0, scratch.data(), nullptr), 0; }, "the stream is null"},
    };
    for (const auto& c : cases) {
        // The rows ending in ", 0" return that 0 themselves, so this check says nothing about them
        // and the reason below is their real test. The mipmap rows turn a null result into 0.
        EXPECT_EQ(c.call(), 0) << c.what;
        // No two neighbouring rows expect the same reason, so text left over from the previous
        // call cannot pass. Keep it that way when adding rows.
        EXPECT_STREQ(tavu_last_error(), c.reason) << c.what;
    }
    EXPECT_TRUE(empty_dir());
}

// Calls each export once per pointer, with the other one valid. Where the output is null,
// returning at all is the test; where the input is null, the output buffer is checked afterwards.
TEST_F(NullPointer, OtherExportsDoNothing)
{
    const bytes px = random_pixels(4, 4, 2);
    // 64 bytes hold 4x4 RGBA pixels, the largest output here. The fill is not zero, so that a call
    // which merely clears the buffer is caught too.
    bytes dst(64, 0xab);
    const bytes untouched = dst;
    int32_t w = 4;
    EXPECT_EQ(tavu_lower(nullptr, &w), 0);
    EXPECT_EQ(tavu_lower(&w, nullptr), 0);
    EXPECT_EQ(w, 4);
    float rgb[3] = {1, 1, 1};
    tavu_reflectivity(px.data(), 4, 4, nullptr);
    // The exception to leaving the output alone: without pixels the result is set to zero, which
    // the starting values of 1 make visible.
    tavu_reflectivity(nullptr, 4, 4, rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
    tavu_swizzle_to(nullptr, 4, 4, dst.data());
    tavu_swizzle_to(px.data(), 4, 4, nullptr);
    tavu_compress_dxt(nullptr, 4, 4, 1, 0, dst.data());
    tavu_compress_dxt(px.data(), 4, 4, 1, 0, nullptr);
    // From here the block functions take the output before the pixels, the reverse of the calls
    // above; tavu_dxt_pad has it last again.
    tavu_dxt_block(nullptr, px.data(), 1, 0);
    tavu_dxt_block(dst.data(), nullptr, 1, 0);
    tavu_dxt_pad(nullptr, 0, 0, 4, 4, dst.data());
    tavu_dxt_pad(px.data(), 0, 0, 4, 4, nullptr);
    rgbcx__encode_bc1(0, nullptr, px.data(), 0, 0);
    rgbcx__encode_bc1(0, dst.data(), nullptr, 0, 0);
    rgbcx__encode_bc3(0, nullptr, px.data());
    rgbcx__encode_bc3(0, dst.data(), nullptr);
    // One comparison covers all the calls with a null input, so a failure does not tell which of
    // them wrote.
    EXPECT_EQ(dst, untouched);
}

} // namespace
