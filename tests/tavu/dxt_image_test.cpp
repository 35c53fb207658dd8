/*
 * Checks the DXT encoder at four levels: the byte count of an image, the gathering of 4x4 pixel
 * blocks with edge repetition, the whole-image compressor and the single-block calls. The padding
 * tests use pixels that encode their own index, so a gathered block can be turned back into source
 * positions. The compressor test builds its expected bytes from tavu_dxt_pad and tavu_dxt_block,
 * so it can be relied on only while the padding tests hold. Gradient quality is judged by decoding
 * and measuring the error instead of by fixed bytes.
 */
#include <cmath>

#include "dxt_decode.h"
#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// Pixel i of an image holds the value i in its red byte and i >> 8 in green,
// so a gathered block names the pixels it came from.
bytes numbered_pixels(int32_t width, int32_t height)
{
    bytes p(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        p[4 * i] = uint8_t(i);
        p[4 * i + 1] = uint8_t(i >> 8);
        p[4 * i + 2] = 7;
        // Blue and alpha carry no index that block_sources reads; it looks at red and green alone.
        p[4 * i + 3] = uint8_t(255 - i);
    }
    return p;
}

// The source pixel index each of the 16 block entries came from.
std::vector<int> block_sources(const uint8_t block[64])
{
    std::vector<int> idx(16);
    // Red is the low byte and green the high one, so bytes 44 and 1 give 44 + 256 = 300. Indices
    // stay unique up to 65536 pixels.
    for (int i = 0; i < 16; ++i)
        idx[i] = block[4 * i] | block[4 * i + 1] << 8;
    return idx;
}

// Combines four rows with four columns in row-major block order, so a repeated row or column
// number stands for edge padding. With width 5, row 4 and column 4 give index 4 * 5 + 4 = 24.
std::vector<int> expected_sources(int32_t width, const int rows[4], const int cols[4])
{
    std::vector<int> idx;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            idx.push_back(rows[r] * width + cols[c]);
    return idx;
}

// Gives the peak signal-to-noise ratio in decibels for 8-bit data. The samples argument counts
// channel values, not pixels, and must match what sse was summed over. An error of zero would
// divide by zero, so it is reported as 99. A mean squared error of 1 gives about 48.1.
double psnr(double sse, size_t samples)
{
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / sse);
}

TEST(DxtSize, BlocksTimesBlockBytes)
{
    // Sides round up to whole 4x4 blocks of 8 bytes, or 16 with alpha. 6x3 with alpha is 2 by 1
    // blocks, so 32 bytes; 5x5 without is 2 by 2 blocks, also 32. A zero side gives zero, not one
    // block.
    const struct {
        uint32_t w, h;
        int32_t alpha;
        uint32_t want;
    } cases[] = {
        {1, 1, 0, 8}, {4, 4, 1, 16}, {6, 3, 1, 32}, {5, 5, 0, 32}, {0, 4, 0, 0}, {4096, 4096, 1, 16777216},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu_dxt_sizeimg(c.w, c.h, c.alpha), c.want) << c.w << "x" << c.h;
}

TEST(DxtPad, FiveByFiveRepeatsLastRowAndColumn)
{
    const bytes px = numbered_pixels(5, 5);
    uint8_t block[64];
    // Block 1 starts at pixel 4, the last of five, so its four positions clamp to 4.
    const int r0[4] = {0, 1, 2, 3}, r4[4] = {4, 4, 4, 4};
    const struct {
        int32_t bx, by;
        const int* rows;
        const int* cols;
    } cases[] = {
        {0, 0, r0, r0},
        {1, 0, r0, r4},
        {0, 1, r4, r0},
        {1, 1, r4, r4},
    };
    for (const auto& c : cases) {
        tavu_dxt_pad(px.data(), c.bx, c.by, 5, 5, block);
        EXPECT_EQ(block_sources(block), expected_sources(5, c.rows, c.cols)) << c.bx << "," << c.by;
    }
}

TEST(DxtPad, SixByThreeAndOneByOne)
{
    const bytes px = numbered_pixels(6, 3);
    uint8_t block[64];
    // Row 3 does not exist in a height of 3 and repeats row 2. The second block has just columns 4
    // and 5 of its own, so 5 fills the rest.
    const int rows[4] = {0, 1, 2, 2}, left[4] = {0, 1, 2, 3}, right[4] = {4, 5, 5, 5};
    tavu_dxt_pad(px.data(), 0, 0, 6, 3, block);
    EXPECT_EQ(block_sources(block), expected_sources(6, rows, left));
    tavu_dxt_pad(px.data(), 1, 0, 6, 3, block);
    EXPECT_EQ(block_sources(block), expected_sources(6, rows, right));

    const bytes one = {9, 8, 7, 6};
    tavu_dxt_pad(one.data(), 0, 0, 1, 1, block);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::equal(one.begin(), one.end(), block + 4 * i)) << i;
}

// The fast whole-block path and the edge path together must give exactly the
// blocks of gathering every block in row-major order.
TEST(CompressDxt, SameAsGatheringEveryBlock)
{
    tavu_init();
    // The sizes mix images of whole blocks (8x8, 16x4), images smaller than one block (1x1, 3x2)
    // and images with partial edge blocks, so both encoding paths are used, alone and together.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {5, 5}, {6, 3}, {8, 8}, {13, 7}, {4, 9}, {3, 2}, {16, 4}};
    for (const int32_t alpha : {0, 1}) {
        for (const auto& [w, h] : sizes) {
            const bytes px = random_pixels(w, h, uint32_t(w * 31 + h));
            const size_t step = alpha ? 16 : 8;
            // Sixteen guard bytes follow the space the image needs. The first of them is checked
            // after the call, since an overrun would hit it first.
            bytes got(tavu_dxt_sizeimg(uint32_t(w), uint32_t(h), alpha) + 16, 0xee);
            tavu_compress_dxt(px.data(), w, h, alpha, 4, got.data());
            EXPECT_EQ(got[got.size() - 16], 0xee) << "wrote past the image";

            bytes want;
            uint8_t block[64], out[16];
            for (int32_t by = 0; by < (h + 3) / 4; ++by) {
                for (int32_t bx = 0; bx < (w + 3) / 4; ++bx) {
                    tavu_dxt_pad(px.data(), bx, by, w, h, block);
                    tavu_dxt_block(out, block, alpha, 4);
                    // An 8-byte block leaves the second half of out unset, so no more than step
                    // bytes are copied.
                    want.insert(want.end(), out, out + step);
                }
            }
            // Cuts off the guard bytes, because vector equality also compares the lengths.
            got.resize(want.size());
            EXPECT_EQ(got, want) << w << "x" << h << " alpha " << alpha;
        }
    }
}

TEST(CompressDxt, AlphaBlockAndColourBlockAreIndependent)
{
    tavu_init();
    bytes a = random_pixels(8, 8, 11);
    bytes b = random_pixels(8, 8, 12);
    bytes same_alpha = b, same_colour = a;
    // Starting at byte 3 and stepping by 4 touches alpha alone. same_alpha ends up with the colour
    // of b and the alpha of a, same_colour with the reverse.
    for (size_t i = 3; i < a.size(); i += 4) {
        same_alpha[i] = a[i];
        same_colour[i] = b[i];
    }
    bytes ea(64), e_alpha(64), e_colour(64);
    tavu_compress_dxt(a.data(), 8, 8, 1, 8, ea.data());
    tavu_compress_dxt(same_alpha.data(), 8, 8, 1, 8, e_alpha.data());
    tavu_compress_dxt(same_colour.data(), 8, 8, 1, 8, e_colour.data());
    // In a 16-byte block the first 8 bytes hold alpha and the last 8 colour. The first half must
    // therefore follow the alpha of a whatever the colour is, and the second half its colour
    // whatever the alpha is.
    for (size_t blk = 0; blk < 64; blk += 16) {
        EXPECT_TRUE(std::equal(ea.begin() + blk, ea.begin() + blk + 8, e_alpha.begin() + blk));
        EXPECT_TRUE(std::equal(ea.begin() + blk + 8, ea.begin() + blk + 16, e_colour.begin() + blk + 8));
    }

    // The colour half is the plain four-colour block of the same pixels.
    uint8_t block[64], bc1[8];
    tavu_dxt_pad(a.data(), 0, 0, 8, 8, block);
    // The level must equal the 8 used for the whole image above, since another level may choose
    // other endpoints.
    tavu_dxt_block(bc1, block, 0, 8);
    EXPECT_TRUE(std::equal(bc1, bc1 + 8, ea.begin() + 8));
}

// A smooth gradient must survive compression well, and every colour block
// must decode alike in every decoder.
TEST(CompressDxt, GradientRoundTripsWithFourColourBlocks)
{
    tavu_init();
    const int32_t w = 64, h = 64;
    bytes px(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // No channel wraps within 64x64: x * 4 reaches 252, and (x + y) * 2 also ends at 252,
            // which leaves blue at 3. A wrap would put a hard edge into the gradient and lower the
            // measured quality.
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t(255 - (x + y) * 2);
            p[3] = uint8_t((x + y) * 2);
        }
    }
    for (const int32_t alpha : {0, 1}) {
        for (const int32_t level : {0, 10, 19}) {
            bytes data(tavu_dxt_sizeimg(w, h, alpha));
            tavu_compress_dxt(px.data(), w, h, alpha, level, data.data());
            const size_t step = alpha ? 16 : 8;
            double rgb_sse = 0, alpha_sse = 0;
            uint8_t block[64], decoded[64];
            for (int32_t by = 0; by < h / 4; ++by) {
                for (int32_t bx = 0; bx < w / 4; ++bx) {
                    const uint8_t* enc = &data[(size_t(by) * (w / 4) + bx) * step];
                    tavu_dxt_pad(px.data(), bx, by, w, h, block);
                    // The colour half of a 16-byte block starts at byte 8. BC1 chooses between
                    // three and four colours by the order of the two endpoints, so the order is
                    // checked in both formats.
                    ASSERT_TRUE(dxt_is_four_colour(alpha ? enc + 8 : enc)) << bx << "," << by;
                    if (alpha) {
                        dxt_decode_bc3(enc, decoded);
                        alpha_sse += dxt_alpha_sse(block, decoded);
                    } else {
                        dxt_decode_bc1(enc, decoded);
                    }
                    rgb_sse += dxt_rgb_sse(block, decoded);
                }
            }
            // Colour has three samples per pixel and alpha one. 34 dB allows a mean squared error
            // of about 26, and 40 dB about 6.5.
            EXPECT_GT(psnr(rgb_sse, size_t(w) * h * 3), 34.0) << "alpha " << alpha << " level " << level;
            if (alpha) {
                EXPECT_GT(psnr(alpha_sse, size_t(w) * h), 40.0) << "level " << level;
            }
        }
    }
}

// Runs in a process of its own under ctest: no tavu_init before the first block.
TEST(DxtInit, EncodingBeforeInitMatchesEncodingAfterIt)
{
    const bytes px = random_pixels(4, 4, 21);
    uint8_t before1[8], before3[16], after1[8], after3[16];
    // These two calls must come before any tavu_init in the process; after another test has
    // initialised the encoder, the comparison would no longer show anything.
    tavu_dxt_block(before1, px.data(), 0, 10);
    tavu_dxt_block(before3, px.data(), 1, 10);
    // The second call checks that repeating the initialisation leaves the encoded bytes unchanged.
    tavu_init();
    tavu_init();
    tavu_dxt_block(after1, px.data(), 0, 10);
    tavu_dxt_block(after3, px.data(), 1, 10);
    EXPECT_TRUE(std::equal(before1, before1 + 8, after1));
    EXPECT_TRUE(std::equal(before3, before3 + 16, after3));
    EXPECT_TRUE(dxt_is_four_colour(before1));
}

TEST(Wrappers, PassArgumentsThrough)
{
    rgbcx__init();
    const bytes px = random_pixels(4, 4, 22);
    uint8_t a[16], b[16];
    rgbcx__encode_bc1(12, a, px.data(), 0, 0);
    tavu_dxt_block(b, px.data(), 0, 12);
    EXPECT_TRUE(std::equal(a, a + 8, b));
    // With both trailing arguments set to 1 the bytes are not compared with tavu_dxt_block; the
    // block must still be in four-colour mode.
    rgbcx__encode_bc1(12, a, px.data(), 1, 1);
    EXPECT_TRUE(dxt_is_four_colour(a));
    rgbcx__encode_bc3(12, a, px.data());
    tavu_dxt_block(b, px.data(), 1, 12);
    EXPECT_TRUE(std::equal(a, a + 16, b));
}

} // namespace
