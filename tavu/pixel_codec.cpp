#include "pixel_codec.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

using tavu::format_desc;
using tavu::pixel_kind;

// A value of `bits` bits widened to 8 by repeating its bits.
int widen(uint32_t q, int bits)
{
    if (bits >= 8)
        return int(q >> (bits - 8));
    uint32_t v = q << (8 - bits);
    for (int have = bits; have < 8; have *= 2)
        v |= v >> have;
    return int(v & 255);
}

struct narrow_tables {
    std::array<std::array<uint8_t, 256>, 9> q; // [bits][value]
};

const narrow_tables& narrow()
{
    static const narrow_tables t = [] {
        narrow_tables n{};
        for (int bits = 1; bits <= 8; ++bits) {
            for (int v = 0; v < 256; ++v) {
                int best = 0, best_error = 1 << 20;
                for (int q = 0; q < (1 << bits); ++q) {
                    const int e = std::abs(widen(uint32_t(q), bits) - v);
                    if (e < best_error) {
                        best_error = e;
                        best = q;
                    }
                }
                n.q[size_t(bits)][size_t(v)] = uint8_t(best);
            }
        }
        return n;
    }();
    return t;
}

// Intensity of a colour; the weights add up to 256, so grey stays as it is.
uint8_t luminance(const uint8_t* p) { return uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8); }

bool bytes_only(const format_desc& f)
{
    for (const tavu::channel_field& c : f.field)
        if (c.bits != 0 && (c.bits != 8 || c.shift % 8 != 0))
            return false;
    return f.filler_bits == 0 || f.filler_bits == 8;
}

void store_le(uint8_t* out, uint32_t word, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = uint8_t(word >> (8 * i));
}

uint32_t load_le(const uint8_t* in, int bytes)
{
    uint32_t w = 0;
    for (int i = 0; i < bytes; ++i)
        w |= uint32_t(in[i]) << (8 * i);
    return w;
}

uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace

namespace tavu {

uint16_t float_to_half(float v)
{
    if (std::isnan(v))
        return 0;
    v = std::fmax(-65504.0f, std::fmin(65504.0f, v));
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: a subnormal, rounded to even.
        const float scaled = std::fabs(v) * 16777216.0f; // 2^24: units of the smallest subnormal
        return uint16_t(sign | uint32_t(std::nearbyint(scaled)));
    }
    // Rounds the 13 dropped mantissa bits to nearest, ties to even.
    const uint32_t rebased = magnitude - 0x38000000u;
    const uint32_t rounded = rebased + 0x0fffu + ((rebased >> 13) & 1u);
    return uint16_t(sign | (rounded >> 13));
}

float half_to_float(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 31u, mantissa = h & 1023u;
    if (exponent == 0) {
        const float m = float(mantissa) / 16777216.0f; // units of 2^-24
        return sign ? -m : m;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

void encode_pixels(const format_desc& f, const uint8_t* rgba, size_t count, uint8_t* out)
{
    const int n = f.bytes;
    switch (f.kind) {
    case pixel_kind::luminance:
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
            out[0] = luminance(rgba);
            if (n == 2)
                out[1] = rgba[3];
        }
        return;
    case pixel_kind::bluescreen:
        // Pure blue is the transparent colour: opaque blue moves off it.
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
            uint8_t c[3] = {rgba[0], rgba[1], rgba[2]};
            if (rgba[3] < 128) {
                c[0] = c[1] = 0;
                c[2] = 255;
            } else if (c[0] == 0 && c[1] == 0 && c[2] == 255) {
                c[2] = 254;
            }
            for (int ch = 0; ch < 3; ++ch)
                out[f.field[ch].shift / 8] = c[ch];
        }
        return;
    default:
        break;
    }
    if (bytes_only(f)) {
        // Each stored byte is one channel byte, or the filler.
        int source[4] = {-1, -1, -1, -1};
        for (int ch = 0; ch < 4; ++ch)
            if (f.field[ch].bits)
                source[f.field[ch].shift / 8] = ch;
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n)
            for (int b = 0; b < n; ++b)
                out[b] = source[b] >= 0 ? rgba[source[b]] : 255;
        return;
    }
    const narrow_tables& t = narrow();
    const uint32_t filler = ((1u << f.filler_bits) - 1u) << f.filler_bits_shift;
    for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
        uint32_t w = filler;
        for (int ch = 0; ch < 4; ++ch)
            if (const channel_field c = f.field[ch]; c.bits)
                w |= uint32_t(t.q[c.bits][rgba[ch]]) << c.shift;
        store_le(out, w, n);
    }
}

void encode_wide(const format_desc& f, const float* rgba, size_t count, uint8_t* out)
{
    for (size_t i = 0; i < 4 * count; ++i, out += 2) {
        const uint16_t v = f.kind == pixel_kind::half4 ? float_to_half(rgba[i]) : unit_to_u16(rgba[i]);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    }
}

void decode_pixels(const format_desc& f, const uint8_t* in, size_t count, uint8_t* rgba)
{
    const int n = f.bytes;
    for (size_t i = 0; i < count; ++i, in += n, rgba += 4) {
        switch (f.kind) {
        case pixel_kind::luminance:
            rgba[0] = rgba[1] = rgba[2] = in[0];
            rgba[3] = n == 2 ? in[1] : 255;
            break;
        case pixel_kind::bluescreen: {
            for (int ch = 0; ch < 3; ++ch)
                rgba[ch] = in[f.field[ch].shift / 8];
            const bool blue = rgba[0] == 0 && rgba[1] == 0 && rgba[2] == 255;
            if (blue)
                rgba[2] = 0;
            rgba[3] = blue ? 0 : 255;
            break;
        }
        default: {
            const uint32_t w = load_le(in, n);
            for (int ch = 0; ch < 4; ++ch) {
                const channel_field c = f.field[ch];
                rgba[ch] = c.bits ? uint8_t(widen((w >> c.shift) & ((1u << c.bits) - 1u), c.bits))
                                  : uint8_t(ch == 3 ? 255 : 0);
            }
        }
        }
    }
}

void decode_wide(const format_desc& f, const uint8_t* in, size_t count, float* rgba)
{
    for (size_t i = 0; i < 4 * count; ++i, in += 2)
        rgba[i] = f.kind == pixel_kind::half4 ? half_to_float(load16(in)) : float(load16(in)) / 65535.0f;
}

} // namespace tavu
