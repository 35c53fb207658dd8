/*
 * Expands S3TC blocks into RGBA8 pixels, singly or as a whole image. The colour part becomes a
 * four-entry palette picked from by two-bit codes, and this step writes alpha too. For the 16-byte
 * kinds the alpha part must therefore be decoded after the colours, to replace that alpha. The
 * image routine decodes into a 4x4 buffer and copies out what lies inside the image.
 */
#include "block_decode.h"

#include "bc_encoder.h"

#include <cstring>

namespace {

uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void widen565(uint32_t c, int out[3])
{
    const int r = int(c >> 11) & 31, g = int(c >> 5) & 63, b = int(c) & 31;
    // Repeating the top bits below makes the range full: 31 gives 248 | 7 = 255.
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

void decode_colour(const uint8_t* p, bool always_four, uint8_t rgba[64])
{
    const uint32_t c0 = load16(p), c1 = load16(p + 2);
    int pal[4][4];
    widen565(c0, pal[0]);
    widen565(c1, pal[1]);
    // Equal end points also select three colours unless always_four is set, so code 3 is then
    // transparent.
    const bool four = always_four || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        pal[2][ch] = four ? (2 * pal[0][ch] + pal[1][ch]) / 3 : (pal[0][ch] + pal[1][ch]) / 2;
        pal[3][ch] = four ? (pal[0][ch] + 2 * pal[1][ch]) / 3 : 0;
    }
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    const uint32_t bits = load16(p + 4) | load16(p + 6) << 16;
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 4; ++ch)
            rgba[4 * i + ch] = uint8_t(pal[(bits >> (2 * i)) & 3][ch]);
}

void decode_interpolated_alpha(const uint8_t* p, uint8_t rgba[64])
{
    int pal[8];
    bc3_alpha_palette(p[0], p[1], pal);
    // Codes can straddle bytes, so all 48 bits are joined first: pixel 5 uses bits 15 to 17.
    uint64_t bits = 0;
    for (int b = 0; b < 6; ++b)
        bits |= uint64_t(p[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i)
        rgba[4 * i + 3] = uint8_t(pal[(bits >> (3 * i)) & 7]);
}

} // namespace

namespace tavu {

void decode_block(pixel_kind kind, const uint8_t* block, uint8_t rgba[64])
{
    switch (kind) {
    case pixel_kind::bc2:
        decode_colour(block + 8, true, rgba);
        // Even pixels sit in the low nibble; 15 * 17 = 255.
        for (int i = 0; i < 16; ++i)
            rgba[4 * i + 3] = uint8_t(((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
        break;
    case pixel_kind::bc3:
        decode_colour(block + 8, true, rgba);
        decode_interpolated_alpha(block, rgba);
        break;
    default:
        decode_colour(block, false, rgba);
    }
}

void decode_blocks(pixel_kind kind, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba)
{
    const size_t step = kind == pixel_kind::bc2 || kind == pixel_kind::bc3 ? 16 : 8;
    // Sizes round up to whole blocks: a width of 5 reads two per row, the second giving one
    // column.
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx, blocks += step) {
            uint8_t block[64];
            decode_block(kind, blocks, block);
            for (uint32_t r = 0; r < 4 && by * 4 + r < height; ++r)
                for (uint32_t c = 0; c < 4 && bx * 4 + c < width; ++c)
                    std::memcpy(rgba + ((size_t(by) * 4 + r) * width + bx * 4 + c) * 4, block + (r * 4 + c) * 4, 4);
        }
}

} // namespace tavu
