/*
 * Unpacks 4x4 DXT blocks into RGBA8 pixels with plain integer arithmetic and measures how far two
 * sets of pixels differ. Both full-block decoders go through decode_colour, which builds a
 * four-entry palette and looks up a 2-bit selector per pixel. BC3 runs it on the second half of
 * the block first; it sets every alpha to 255, so the alpha half has to be decoded after it.
 */
#include "dxt_decode.h"

namespace {

uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void widen565(uint32_t c, int out[3])
{
    const int r = int(c >> 11) & 31, g = int(c >> 5) & 63, b = int(c) & 31;
    // Copying the top bits into the low ones stretches the range to a full 255: 31 gives 248 | 7 =
    // 255, and 16 gives 128 | 4 = 132.
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

void decode_colour(const uint8_t* p, bool force_four, uint8_t rgba[64])
{
    const uint32_t c0 = load16(p), c1 = load16(p + 2);
    int pal[4][4];
    widen565(c0, pal[0]);
    widen565(c1, pal[1]);
    const bool four = force_four || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        if (four) {
            pal[2][ch] = (2 * pal[0][ch] + pal[1][ch]) / 3;
            pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch]) / 3;
        } else {
            pal[2][ch] = (pal[0][ch] + pal[1][ch]) / 2;
            pal[3][ch] = 0;
        }
    }
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    // Pixel 0 sits in the lowest two bits.
    const uint32_t bits = load16(p + 4) | load16(p + 6) << 16;
    for (int i = 0; i < 16; ++i) {
        const int s = int(bits >> (2 * i)) & 3;
        for (int ch = 0; ch < 4; ++ch)
            rgba[4 * i + ch] = uint8_t(pal[s][ch]);
    }
}

} // namespace

void dxt_decode_bc1(const void* block, uint8_t rgba[64])
{
    decode_colour(static_cast<const uint8_t*>(block), false, rgba);
}

void dxt_decode_bc3_alpha(const void* block, uint8_t rgba[64])
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    const int a0 = p[0], a1 = p[1];
    int pal[8] = {a0, a1};
    if (a0 > a1) {
        // With a0 = 255 and a1 = 0, pal[2] is 6 * 255 / 7 = 218.
        for (int i = 1; i <= 6; ++i)
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
    // The selectors are gathered into one integer because they straddle bytes: pixel 2 uses bits 6
    // to 8.
    uint64_t bits = 0;
    for (int b = 0; b < 6; ++b)
        bits |= uint64_t(p[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i)
        rgba[4 * i + 3] = uint8_t(pal[(bits >> (3 * i)) & 7]);
}

void dxt_decode_bc3(const void* block, uint8_t rgba[64])
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    decode_colour(p + 8, true, rgba);
    dxt_decode_bc3_alpha(p, rgba);
}

bool dxt_is_four_colour(const void* block)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    const uint32_t c0 = load16(p), c1 = load16(p + 2);
    if (c0 > c1)
        return true;
    // With equal end points, selector 3 would be transparent black in one mode and c0 in the
    // other.
    return c0 == c1 && (load16(p + 4) | load16(p + 6)) == 0;
}

uint32_t dxt_rgb_sse(const uint8_t a[64], const uint8_t b[64])
{
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const int d = int(a[4 * i + ch]) - int(b[4 * i + ch]);
            // The largest sum, 48 * 255 * 255 = 3121200, fits in 32 bits.
            sum += uint32_t(d * d);
        }
    return sum;
}

uint32_t dxt_alpha_sse(const uint8_t a[64], const uint8_t b[64])
{
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        const int d = int(a[4 * i + 3]) - int(b[4 * i + 3]);
        sum += uint32_t(d * d);
    }
    return sum;
}
