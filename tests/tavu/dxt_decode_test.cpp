#include <array>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "block_decode.h"
#include "dxt_decode.h"

namespace {

using Pixels = std::array<uint8_t, 64>;

// Sixteen 3-bit alpha codes 0, 1, ... 7, 0, 1, ... 7 after the two end points.
std::array<uint8_t, 8> alpha_block(uint8_t a0, uint8_t a1)
{
    std::array<uint8_t, 8> b = {a0, a1};
    uint64_t codes = 0;
    for (int i = 0; i < 16; ++i)
        codes |= uint64_t(i % 8) << (3 * i);
    for (int k = 0; k < 6; ++k)
        b[2 + k] = uint8_t(codes >> (8 * k));
    return b;
}

// The palettes of the formats, worked out by hand from their definitions:
// the reference decoder the encoder's tests measure with must give them.
TEST(DxtDecode, AlphaPalettesOfEightAndSixValues)
{
    const struct {
        uint8_t a0, a1;
        std::array<int, 8> palette;
    } cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {40, 240, {40, 240, 80, 120, 160, 200, 0, 255}},
        {7, 7, {7, 7, 7, 7, 7, 7, 0, 255}},
    };
    for (const auto& c : cases) {
        Pixels px{};
        const auto block = alpha_block(c.a0, c.a1);
        dxt_decode_bc3_alpha(block.data(), px.data());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(px[4 * i + 3], c.palette[i % 8]) << int(c.a0) << "," << int(c.a1) << " code " << i % 8;
    }
}

TEST(DxtDecode, ColourPalettesOfFourAndThreeColours)
{
    // Codes 0, 1, 2, 3 for the first four pixels, 0 for the rest.
    const uint8_t four[8] = {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0x00, 0x00, 0x00};  // red, blue
    const uint8_t three[8] = {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0x00, 0x00, 0x00}; // blue, red
    const std::array<std::array<int, 4>, 4> four_palette = {
        {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}};
    const std::array<std::array<int, 4>, 4> three_palette = {
        {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}};
    Pixels px{};
    dxt_decode_bc1(four, px.data());
    for (int code = 0; code < 4; ++code)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(px[4 * code + ch], four_palette[code][ch]) << "four colours, code " << code;
    dxt_decode_bc1(three, px.data());
    for (int code = 0; code < 4; ++code)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(px[4 * code + ch], three_palette[code][ch]) << "three colours, code " << code;
    // 5 and 6 bits widen by repeating their high bits: 0x0841 is 1, 2, 1.
    const uint8_t low[8] = {0x41, 0x08, 0x41, 0x08};
    dxt_decode_bc1(low, px.data());
    EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{8, 8, 8}));
}

// The library's own decoder, which shares its alpha palette with the
// encoder, reads any block as the format's definition does.
TEST(DxtDecode, TheLibrarysDecoderAgreesOnAnyBlock)
{
    std::mt19937 rng(24);
    for (int n = 0; n < 20000; ++n) {
        uint8_t block[16];
        for (uint8_t& b : block)
            b = uint8_t(rng());
        if (n % 4 == 0)
            block[1] = block[0]; // equal alpha end points
        if (n % 4 == 1) {        // equal colour end points
            block[10] = block[8];
            block[11] = block[9];
        }
        Pixels want{}, got{};
        dxt_decode_bc3(block, want.data());
        tavu::decode_block(tavu::pixel_kind::bc3, block, got.data());
        ASSERT_EQ(got, want) << "BC3 block " << n;
        dxt_decode_bc1(block, want.data());
        tavu::decode_block(tavu::pixel_kind::bc1, block, got.data());
        ASSERT_EQ(got, want) << "BC1 block " << n;
    }
}

} // namespace
