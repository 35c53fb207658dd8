/*
 * Checks the size arithmetic, the box downscaler and the mip chain. Averages are truncated and
 * compared with worked numbers or with box_average over the full-size image. tavu_create_mipmaps
 * returns one block with the levels below the full image laid end to end, and fills a table of
 * width, height and byte offset for finding them. The caller owns that block, which chain_ptr
 * releases. Sizes that are refused must leave the outputs untouched.
 */
#include <cstdlib>
#include <memory>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// The chain must be released with std::free, so the default delete of unique_ptr would not match
// its allocation.
struct chain_deleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using chain_ptr = std::unique_ptr<uint8_t, chain_deleter>;

TEST(SizeRules, PowerOfTwo)
{
    // Zero and INT32_MIN matter most: zero passes the usual v & (v - 1) test, and INT32_MIN has a
    // single bit set although it is negative.
    const struct {
        int32_t v;
        int32_t want;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 0}, {48, 0}, {64, 1}, {1 << 30, 1}, {-2, 0}, {-64, 0}, {INT32_MIN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu_power2(c.v), c.want) << c.v;
    // The pair form needs both sides to qualify, so a good 64 does not make up for 0 or 48.
    EXPECT_EQ(tavu_power2x(64, 0), 0);
    EXPECT_EQ(tavu_power2x(64, 48), 0);
    EXPECT_EQ(tavu_power2x(64, 1), 1);
}

TEST(SizeRules, LowerHalvesEachDimensionDownToOne)
{
    // Halving rounds down but stops at 1, so 5x3 becomes 2x1. The result is 0 just for 1x1, where
    // nothing is left to halve, which allows the function to drive a loop.
    const struct {
        int32_t w, h, want_w, want_h, want;
    } cases[] = {
        {1, 1, 1, 1, 0}, {4, 1, 2, 1, 1}, {1, 4, 1, 2, 1}, {8, 2, 4, 1, 1}, {5, 3, 2, 1, 1},
    };
    for (const auto& c : cases) {
        int32_t w = c.w, h = c.h;
        EXPECT_EQ(tavu_lower(&w, &h), c.want) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
}

TEST(SizeRules, LowresIndexPicksFirstLevelWithinSixteen)
{
    // The result counts halvings until both sides are at most 16. For 1024x64 the longer side
    // decides: 1024 / 2^6 = 16 gives 6. For 8x4096 it is 4096 / 2^8 = 16, so 8.
    const struct {
        int32_t w, h, want;
    } cases[] = {
        {16, 16, 0},   {16, 1, 0},      {1, 1, 0},     {32, 32, 1},  {32, 8, 1},  {1, 64, 2},
        {512, 512, 5}, {2048, 2048, 7}, {1024, 64, 6}, {8, 4096, 8}, {256, 4, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu_lowres_index(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Downscale, TruncatedBoxAverageIgnoringRemainder)
{
    // 5x1 to 2x1: factor 2, column 4 is never read.
    const bytes src = {10, 0, 0, 0, 21, 0, 0, 0, 100, 50, 1, 255, 101, 51, 2, 254, 200, 200, 200, 200};
    bytes dst(8, 0xee);
    // Channels are averaged separately with the fraction dropped: (10 + 21) / 2 is 15, (100 + 101)
    // / 2 is 100 and (255 + 254) / 2 is 254.
    tavu_downscale(src.data(), 5, 1, 2, 1, dst.data());
    EXPECT_EQ(dst, (bytes{15, 0, 0, 0, 100, 50, 1, 254}));
}

TEST(Downscale, SameSizeCopiesAlsoInPlace)
{
    const bytes src = random_pixels(8, 4, 1);
    bytes dst(src.size());
    tavu_downscale(src.data(), 8, 4, 8, 4, dst.data());
    EXPECT_EQ(dst, src);
    bytes in_place = src;
    tavu_downscale(in_place.data(), 8, 4, 8, 4, in_place.data());
    EXPECT_EQ(in_place, src);
}

TEST(Downscale, InPlaceMatchesSeparateTarget)
{
    // Shrinking in place can work because target pixel y * tw + x never lies beyond the first
    // source pixel of its own box. Writing in row-major order thus cannot overwrite a box still to
    // be read; another order could.
    const bytes src = random_pixels(64, 32, 2);
    for (const auto& [tw, th] : {std::pair{16, 16}, {64, 1}, {1, 32}, {8, 32}}) {
        bytes separate(size_t(tw) * th * 4);
        tavu_downscale(src.data(), 64, 32, tw, th, separate.data());
        bytes in_place = src;
        tavu_downscale(in_place.data(), 64, 32, tw, th, in_place.data());
        // Compares just the leading tw * th pixels, since the rest of in_place is not part of the
        // result.
        EXPECT_TRUE(std::equal(separate.begin(), separate.end(), in_place.begin())) << tw << "x" << th;
        uint8_t want[4];
        // Both buffers come from the same function, so the last pixel is also checked against the
        // independent average.
        box_average(src, 64, 64 / tw, 32 / th, tw - 1, th - 1, want);
        EXPECT_TRUE(std::equal(want, want + 4, separate.end() - 4));
    }
}

TEST(Downscale, TargetLargerThanSourceWritesNothing)
{
    const bytes src = random_pixels(4, 4, 3);
    // The buffer would fit the 8x2 target, so an unwanted write shows as a changed byte and not as
    // an overrun. One side too large is enough for refusal, as are zero and negative sides.
    bytes dst(8 * 2 * 4, 0xab);
    tavu_downscale(src.data(), 4, 4, 8, 2, dst.data());
    tavu_downscale(src.data(), 4, 4, 0, 2, dst.data());
    tavu_downscale(src.data(), 4, 4, 2, -1, dst.data());
    EXPECT_EQ(dst, bytes(dst.size(), 0xab));
}

TEST(MipChain, OneByOneIsEmptyNotAFailure)
{
    const bytes px = {1, 2, 3, 4};
    tavu_mip_level levels[16];
    // Starts at -1 so that the 0 below proves the count was written. A pointer that is not null
    // sets this empty chain apart from a refused size.
    int32_t count = -1;
    chain_ptr chain(tavu_create_mipmaps(px.data(), 1, 1, levels, &count));
    EXPECT_NE(chain, nullptr);
    EXPECT_EQ(count, 0);
}

TEST(MipChain, TwoByOneTruncates)
{
    const bytes px = {0, 0, 0, 0, 255, 255, 255, 255};
    tavu_mip_level levels[16];
    int32_t count = 0;
    chain_ptr chain(tavu_create_mipmaps(px.data(), 2, 1, levels, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(levels[0].width, 1);
    EXPECT_EQ(levels[0].height, 1);
    EXPECT_EQ(levels[0].offset, 0u);
    // (0 + 255) / 2 is 127.5 and must come out as 127 in all four channels.
    EXPECT_EQ(bytes(chain.get(), chain.get() + 4), (bytes{127, 127, 127, 127}));
}

TEST(MipChain, EightByTwoTable)
{
    const bytes px = random_pixels(8, 2, 4);
    tavu_mip_level levels[16];
    int32_t count = 0;
    chain_ptr chain(tavu_create_mipmaps(px.data(), 8, 2, levels, &count));
    ASSERT_EQ(count, 3);
    // Offsets are in bytes: the 4x1 level takes 16, so the next starts at 16, and its 8 bytes put
    // the last at 24. The 8x2 image itself is not in the table.
    const tavu_mip_level want[] = {{4, 1, 0}, {2, 1, 16}, {1, 1, 24}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(levels[k].width, want[k].width);
        EXPECT_EQ(levels[k].height, want[k].height);
        EXPECT_EQ(levels[k].offset, want[k].offset);
    }
    uint8_t whole[4];
    box_average(px, 8, 8, 2, 0, 0, whole);
    EXPECT_TRUE(std::equal(whole, whole + 4, chain.get() + 24));
}

TEST(MipChain, InvalidSizeIsNullAndLeavesOutputsAlone)
{
    const bytes px(16);
    // The values 7 and 99 are markers that a refused call must not replace.
    tavu_mip_level levels[2] = {{7, 7, 7}, {7, 7, 7}};
    int32_t count = 99;
    EXPECT_EQ(tavu_create_mipmaps(px.data(), 0, 4, levels, &count), nullptr);
    EXPECT_EQ(tavu_create_mipmaps(px.data(), 4, -4, levels, &count), nullptr);
    // Offsets of a 65536x65536 chain would pass 32 bits; refused before any pixel is read.
    EXPECT_EQ(tavu_create_mipmaps(px.data(), 65536, 65536, levels, &count), nullptr);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(levels[0].width, 7);
}

// Every level must be the truncated average of its block of the full image,
// whichever way the chain is built; extreme values expose any rounding or
// averaging of averages.
TEST(MipChain, EveryLevelIsTheBoxAverageOfTheFullImage)
{
    // 12x10 and 7x3 are no powers of two and leave columns or rows outside the boxes. The long
    // thin sizes keep halving one side well after the other has reached 1.
    const std::pair<int32_t, int32_t> sizes[] = {{64, 64}, {256, 4}, {4, 256}, {128, 32},  {1, 16},   {32, 1},
                                                 {2, 2},   {12, 10}, {7, 3},   {512, 256}, {8, 2048}, {2048, 8}};
    for (const auto& [w, h] : sizes) {
        bytes px = random_pixels(w, h, uint32_t(w * 1000 + h));
        // Steps of 7 bytes visit the four channels in turn, since 7 and 4 share no factor, and set
        // 0 and 255 alternately.
        for (size_t i = 0; i < px.size(); i += 7)
            px[i] = (i / 7) % 2 ? 255 : 0;
        tavu_mip_level levels[32];
        int32_t count = 0;
        chain_ptr chain(tavu_create_mipmaps(px.data(), w, h, levels, &count));
        ASSERT_NE(chain, nullptr);

        int32_t lw = w, lh = h, k = 0;
        uint32_t offset = 0;
        // Follows the sizes with tavu_lower independently of the table. The assertions come before
        // the pixel loop because a wrong size or offset would lead it outside the chain.
        while (tavu_lower(&lw, &lh)) {
            ASSERT_LT(k, count);
            const tavu_mip_level& m = levels[k];
            ASSERT_EQ(m.width, lw);
            ASSERT_EQ(m.height, lh);
            ASSERT_EQ(m.offset, offset);
            for (int32_t y = 0; y < lh; ++y) {
                for (int32_t x = 0; x < lw; ++x) {
                    uint8_t want[4];
                    // The factors refer to the full image, not the previous level: for 7x3 the
                    // first level is 3x1, with boxes of 2x3, and the next is 1x1 with a box of
                    // 7x3.
                    box_average(px, w, w / lw, h / lh, x, y, want);
                    const uint8_t* got = chain.get() + m.offset + (size_t(y) * lw + x) * 4;
                    ASSERT_TRUE(std::equal(want, want + 4, got))
                        << w << "x" << h << " level " << k << " pixel " << x << "," << y;
                }
            }
            offset += uint32_t(lw * lh * 4);
            ++k;
        }
        // The walk ends at 1x1, so a chain with surplus levels fails here.
        EXPECT_EQ(k, count) << w << "x" << h;
    }
}

} // namespace
