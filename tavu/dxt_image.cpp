/*
 * Cuts an RGBA8 image into 4x4 pixel blocks and hands each to a BC1, BC2 or BC3 encoder, writing
 * the results in row order with no gaps. compress_blocks turns the kind into a template argument,
 * compress_rows shares the rows of blocks among threads, and encode_block_row fills one row. Each
 * row's place in dst follows from its number alone, so threads never write to the same bytes. The
 * C functions at the end that take pointers do nothing when one is null.
 */
#include <algorithm>
#include <cstring>

#include "bc_encoder.h"
#include "tavu_internal.h"
#include "vtf_formats.h"

namespace {

// Sixteen pixels of four bytes each.
constexpr size_t block_bytes = 64;
constexpr size_t min_piece_blocks = 256;

// Rounds up without forming v + 3, which would wrap near 2^32: 8 gives 2, 5 gives 1 + 1 = 2, and 0
// gives 0.
uint32_t blocks_across(uint32_t v) { return v / 4 + (v % 4 != 0); }

using tavu::pixel_kind;

void encode_block(uint8_t* dst, const uint8_t* block, pixel_kind kind, int32_t level)
{
    switch (kind) {
    case pixel_kind::bc3:
        rgbcx__encode_bc3(uint32_t(level), dst, block);
        break;
    case pixel_kind::bc2:
        bc2_encode_block(uint32_t(level), dst, block);
        break;
    case pixel_kind::bc1_alpha:
        bc1_alpha_encode_block(uint32_t(level), dst, block);
        break;
    default:
        // The two zeros pass allow_3color and use_3color_black as false; bc1_alpha has its own
        // encoder above.
        rgbcx__encode_bc1(uint32_t(level), dst, block, 0, 0);
    }
}

size_t block_step(pixel_kind kind) { return kind == pixel_kind::bc2 || kind == pixel_kind::bc3 ? 16 : 8; }

// Block (bx, by) with rows and columns past the image repeating its last ones.
void gather_clamped(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height, uint8_t* block)
{
    for (int32_t r = 0; r < 4; ++r) {
        // With height 6, block row 1 reads rows 4, 5, 5, 5: the clamp keeps every read inside the
        // image.
        const size_t y = size_t(std::min(height - 1, 4 * by + r));
        for (int32_t c = 0; c < 4; ++c) {
            const size_t x = size_t(std::min(width - 1, 4 * bx + c));
            std::memcpy(block + 16 * r + 4 * c, pixels + (y * size_t(width) + x) * 4, 4);
        }
    }
}

// One row of blocks of one kind, the encoder chosen once for the row. Whole
// blocks are four 16-byte row copies; only edge blocks are gathered pixel by
// pixel.
template <pixel_kind K>
void encode_block_row(const uint8_t* pixels, int32_t width, int32_t height, int32_t by, int32_t level, uint8_t* dst)
{
    const size_t step = block_step(K);
    // A bottom row of blocks that hangs over the image has no whole blocks, so all of it is
    // gathered. Otherwise a width of 10 gives two whole blocks and leaves the third to the second
    // loop.
    const int32_t whole = 4 * by + 4 <= height ? width / 4 : 0;
    const size_t stride = size_t(width) * 4;
    const uint8_t* rows = pixels + size_t(4 * by) * stride;
    uint8_t block[block_bytes];
    for (int32_t bx = 0; bx < whole; ++bx) {
        for (int r = 0; r < 4; ++r)
            std::memcpy(block + 16 * r, rows + size_t(r) * stride + size_t(bx) * 16, 16);
        encode_block(dst, block, K, level);
        dst += step;
    }
    for (int32_t bx = whole; bx < int32_t(blocks_across(uint32_t(width))); ++bx) {
        gather_clamped(pixels, bx, by, width, height, block);
        encode_block(dst, block, K, level);
        dst += step;
    }
}

template <pixel_kind K>
void compress_rows(const uint8_t* pixels, int32_t width, int32_t height, int32_t level, uint8_t* dst)
{
    const size_t row_bytes = blocks_across(uint32_t(width)) * block_step(K);
    // Rows of blocks are independent; a piece is at least a few hundred blocks.
    const size_t grain = std::max<size_t>(1, min_piece_blocks / blocks_across(uint32_t(width)));
    // An image 64 pixels wide has 16 blocks a row, so a piece is 256 / 16 = 16 rows. Past 1024
    // pixels the division gives 0, which the max raises to one row.
    tavu::parallel_for(blocks_across(uint32_t(height)), grain, [&](size_t begin, size_t end) {
        for (size_t by = begin; by < end; ++by)
            encode_block_row<K>(pixels, width, height, int32_t(by), level, dst + by * row_bytes);
    });
}

} // namespace

namespace tavu {

// Partial blocks count in full: 5x5 with alpha takes 2 * 2 * 16 = 64 bytes.
size_t dxt_bytes(uint32_t width, uint32_t height, bool alpha)
{
    return size_t(blocks_across(width)) * blocks_across(height) * (alpha ? 16 : 8);
}

void compress_blocks(const uint8_t* pixels, int32_t width, int32_t height, pixel_kind kind, int32_t level, uint8_t* dst)
{
    switch (kind) {
    case pixel_kind::bc3:
        return compress_rows<pixel_kind::bc3>(pixels, width, height, level, dst);
    case pixel_kind::bc2:
        return compress_rows<pixel_kind::bc2>(pixels, width, height, level, dst);
    case pixel_kind::bc1_alpha:
        return compress_rows<pixel_kind::bc1_alpha>(pixels, width, height, level, dst);
    default:
        return compress_rows<pixel_kind::bc1>(pixels, width, height, level, dst);
    }
}

} // namespace tavu

extern "C" {

void tavu_init(void) { rgbcx__init(); }

void tavu_dxt_block(uint8_t* dst, const uint8_t* block, int32_t alpha, int32_t level)
{
    if (dst && block)
        encode_block(dst, block, alpha ? pixel_kind::bc3 : pixel_kind::bc1, level);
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
    // A width of 0 must stop here, since compress_rows divides by the number of blocks across.
    if (pixels && dst && width > 0 && height > 0)
        tavu::compress_blocks(pixels, width, height, alpha ? pixel_kind::bc3 : pixel_kind::bc1, level, dst);
}

} // extern "C"
