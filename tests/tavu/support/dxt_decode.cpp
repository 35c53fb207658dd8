// Written from the block formats themselves rather than from the encoder:
// each palette is its table of weights on the two end points, so that a
// fault in the encoder's palette shows as an error here.
#include "dxt_decode.h"

namespace {

// A palette entry as weights of the two end points over a common divisor.
struct blend {
    int w0, w1, divisor;
};

// BC1 colours: with color0 > color1, c0, c1, 2/3 c0 + 1/3 c1 and 1/3 c0 +
// 2/3 c1; otherwise c0, c1 and their mean, and code 3 is transparent black.
constexpr blend k_four_colours[4] = {{1, 0, 1}, {0, 1, 1}, {2, 1, 3}, {1, 2, 3}};
constexpr blend k_three_colours[3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 2}};
// BC3 alpha: with alpha0 > alpha1, eight values in sevenths from alpha0 to
// alpha1; otherwise six in fifths, and codes 6 and 7 are 0 and 255.
constexpr blend k_eight_alphas[8] = {{1, 0, 1}, {0, 1, 1}, {6, 1, 7}, {5, 2, 7},
                                     {4, 3, 7}, {3, 4, 7}, {2, 5, 7}, {1, 6, 7}};
constexpr blend k_six_alphas[6] = {{1, 0, 1}, {0, 1, 1}, {4, 1, 5}, {3, 2, 5}, {2, 3, 5}, {1, 4, 5}};

int mix(const blend& b, int e0, int e1) { return (b.w0 * e0 + b.w1 * e1) / b.divisor; }

uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// An RGB565 channel of `bits` bits widened to 8 by repeating its high bits.
int widen(uint32_t value, int bits) { return int(value << (8 - bits) | value >> (2 * bits - 8)); }

void decode_colour(const uint8_t* p, bool force_four, uint8_t rgba[64])
{
    const uint32_t c0 = load16(p), c1 = load16(p + 2);
    const int end0[3] = {widen(c0 >> 11, 5), widen((c0 >> 5) & 63, 6), widen(c0 & 31, 5)};
    const int end1[3] = {widen(c1 >> 11, 5), widen((c1 >> 5) & 63, 6), widen(c1 & 31, 5)};
    const bool four = force_four || c0 > c1;
    uint8_t palette[4][4] = {};
    for (int code = 0; code < (four ? 4 : 3); ++code) {
        const blend& b = four ? k_four_colours[code] : k_three_colours[code];
        for (int ch = 0; ch < 3; ++ch)
            palette[code][ch] = uint8_t(mix(b, end0[ch], end1[ch]));
        palette[code][3] = 255;
    }
    const uint32_t codes = load16(p + 4) | load16(p + 6) << 16;
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 4; ++ch)
            rgba[4 * i + ch] = palette[(codes >> (2 * i)) & 3][ch];
}

} // namespace

void dxt_decode_bc1(const void* block, uint8_t rgba[64])
{
    decode_colour(static_cast<const uint8_t*>(block), false, rgba);
}

void dxt_decode_bc3_alpha(const void* block, uint8_t rgba[64])
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    const bool eight = p[0] > p[1];
    uint8_t palette[8] = {0, 0, 0, 0, 0, 0, 0, 255};
    for (int code = 0; code < (eight ? 8 : 6); ++code)
        palette[code] = uint8_t(mix(eight ? k_eight_alphas[code] : k_six_alphas[code], p[0], p[1]));
    uint64_t codes = 0;
    for (int b = 0; b < 6; ++b)
        codes |= uint64_t(p[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i)
        rgba[4 * i + 3] = palette[(codes >> (3 * i)) & 7];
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
