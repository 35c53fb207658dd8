#include <algorithm>
#include <cstring>

#include "tavu_internal.h"

namespace {

constexpr size_t block_bytes = 64;
constexpr size_t min_piece_blocks = 256;

uint32_t blocks_across(uint32_t v) { return v / 4 + (v % 4 != 0); }

void encode_block(uint8_t* dst, const uint8_t* block, bool alpha, int32_t level)
{
    if (alpha)
        rgbcx__encode_bc3(uint32_t(level), dst, block);
    else
        rgbcx__encode_bc1(uint32_t(level), dst, block, 0, 0);
}

// Block (bx, by) with rows and columns past the image repeating its last ones.
void gather_clamped(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height, uint8_t* block)
{
    for (int32_t r = 0; r < 4; ++r) {
        const size_t y = size_t(std::min(height - 1, 4 * by + r));
        for (int32_t c = 0; c < 4; ++c) {
            const size_t x = size_t(std::min(width - 1, 4 * bx + c));
            std::memcpy(block + 16 * r + 4 * c, pixels + (y * size_t(width) + x) * 4, 4);
        }
    }
}

// One row of blocks. Whole blocks are four 16-byte row copies; only edge
// blocks are gathered pixel by pixel.
void encode_block_row(const uint8_t* pixels, int32_t width, int32_t height, int32_t by, bool alpha, int32_t level,
                      uint8_t* dst)
{
    const size_t step = alpha ? 16 : 8;
    const int32_t whole = 4 * by + 4 <= height ? width / 4 : 0;
    const size_t stride = size_t(width) * 4;
    const uint8_t* rows = pixels + size_t(4 * by) * stride;
    uint8_t block[block_bytes];
    for (int32_t bx = 0; bx < whole; ++bx) {
        for (int r = 0; r < 4; ++r)
            std::memcpy(block + 16 * r, rows + size_t(r) * stride + size_t(bx) * 16, 16);
        encode_block(dst, block, alpha, level);
        dst += step;
    }
    for (int32_t bx = whole; bx < int32_t(blocks_across(uint32_t(width))); ++bx) {
        gather_clamped(pixels, bx, by, width, height, block);
        encode_block(dst, block, alpha, level);
        dst += step;
    }
}

} // namespace

namespace tavu {

size_t dxt_bytes(uint32_t width, uint32_t height, bool alpha)
{
    return size_t(blocks_across(width)) * blocks_across(height) * (alpha ? 16 : 8);
}

} // namespace tavu

extern "C" {

void tavu_init(void) { rgbcx__init(); }

void tavu_dxt_block(uint8_t* dst, const uint8_t* block, int32_t alpha, int32_t level)
{
    if (dst && block)
        encode_block(dst, block, alpha != 0, level);
}

void tavu_dxt_pad(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height, uint8_t* block)
{
    if (pixels && block)
        gather_clamped(pixels, bx, by, width, height, block);
}

uint32_t tavu_dxt_sizeimg(uint32_t width, uint32_t height, int32_t alpha)
{
    return uint32_t(tavu::dxt_bytes(width, height, alpha != 0));
}

void tavu_compress_dxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t alpha, int32_t level, uint8_t* dst)
{
    if (!pixels || !dst || width <= 0 || height <= 0)
        return;
    const bool with_alpha = alpha != 0;
    const size_t row_bytes = blocks_across(uint32_t(width)) * (with_alpha ? 16 : 8);
    // Rows of blocks are independent; a piece is at least a few hundred blocks.
    const size_t grain = std::max<size_t>(1, min_piece_blocks / blocks_across(uint32_t(width)));
    tavu::parallel_for(blocks_across(uint32_t(height)), grain, [&](size_t begin, size_t end) {
        for (size_t by = begin; by < end; ++by)
            encode_block_row(pixels, width, height, int32_t(by), with_alpha, level, dst + by * row_bytes);
    });
}

} // extern "C"
