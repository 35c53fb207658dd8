#include <algorithm>
#include <cstring>

#include "tavu_internal.h"

namespace {

constexpr size_t block_bytes = 64;

uint32_t blocks_across(uint32_t v)
{
    return v / 4 + (v % 4 != 0);
}

void encode_block(uint8_t* dst, const uint8_t* block, bool alpha, int32_t level)
{
    if (alpha)
        rgbcx__encode_bc3(uint32_t(level), dst, block);
    else
        rgbcx__encode_bc1(uint32_t(level), dst, block, 0, 0);
}

// Block (bx, by) with rows and columns past the image repeating its last ones.
void gather_clamped(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height,
                    uint8_t* block)
{
    for (int32_t r = 0; r < 4; ++r) {
        const size_t y = size_t(std::min(height - 1, 4 * by + r));
        for (int32_t c = 0; c < 4; ++c) {
            const size_t x = size_t(std::min(width - 1, 4 * bx + c));
            std::memcpy(block + 16 * r + 4 * c, pixels + (y * size_t(width) + x) * 4, 4);
        }
    }
}

}  // namespace

namespace tavu {

size_t dxt_bytes(uint32_t width, uint32_t height, bool alpha)
{
    return size_t(blocks_across(width)) * blocks_across(height) * (alpha ? 16 : 8);
}

}  // namespace tavu

extern "C" {

void tavu_init(void)
{
    rgbcx__init();
}

void tavu_dxt_block(uint8_t* dst, const uint8_t* block, int32_t alpha, int32_t level)
{
    encode_block(dst, block, alpha != 0, level);
}

void tavu_dxt_pad(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height, uint8_t* block)
{
    gather_clamped(pixels, bx, by, width, height, block);
}

uint32_t tavu_dxt_sizeimg(uint32_t width, uint32_t height, int32_t alpha)
{
    return uint32_t(tavu::dxt_bytes(width, height, alpha != 0));
}

void tavu_compress_dxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t alpha, int32_t level,
                       uint8_t* dst)
{
    if (width <= 0 || height <= 0)
        return;
    const bool with_alpha = alpha != 0;
    const size_t step = with_alpha ? 16 : 8;
    const int32_t bw = width / 4, bh = height / 4;
    const size_t stride = size_t(width) * 4;
    uint8_t block[block_bytes];

    // Whole blocks are four 16-byte row copies; only edge blocks are gathered
    // pixel by pixel.
    for (int32_t by = 0; by < bh; ++by) {
        const uint8_t* rows = pixels + size_t(4 * by) * stride;
        for (int32_t bx = 0; bx < bw; ++bx) {
            for (int r = 0; r < 4; ++r)
                std::memcpy(block + 16 * r, rows + size_t(r) * stride + size_t(bx) * 16, 16);
            encode_block(dst, block, with_alpha, level);
            dst += step;
        }
        if (width % 4) {
            gather_clamped(pixels, bw, by, width, height, block);
            encode_block(dst, block, with_alpha, level);
            dst += step;
        }
    }
    if (height % 4) {
        for (int32_t bx = 0; bx < bw + (width % 4 != 0); ++bx) {
            gather_clamped(pixels, bx, bh, width, height, block);
            encode_block(dst, block, with_alpha, level);
            dst += step;
        }
    }
}

}  // extern "C"
