/*
 * Converts uncompressed VTF pixels to and from RGBA, as bytes or floats. Encoders are templates
 * instantiated per format or kind, so the layout is resolved at compile time and callers fetch a
 * function pointer through byte_encoder_of or float_encoder_of. Decoders read the layout at run
 * time instead. Narrow channels, and bytes bound for wide formats, go through lookup tables built
 * on first use and shared by later calls; those tables are filled by widen, float_to_half and
 * unit_to_u16, so table and direct conversions agree.
 */
#include "pixel_codec.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

using tavu::format_desc;
using tavu::pixel_kind;

// A value of `bits` bits widened to 8 by repeating its bits.
int widen(uint32_t q, int bits)
{
    if (bits >= 8)
        return int(q >> (bits - 8));
    // The bits move to the top and copies fill the gap below, doubling the filled width each
    // round: 5-bit 16 becomes 128, then 128 | 4 = 132, and 31 reaches 255. A single set bit takes
    // three rounds: 192, 240, 255.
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
    // A local static is initialised once while other threads wait, so encoders running in parallel
    // may call this.
    static const narrow_tables t = [] {
        narrow_tables n{};
        for (int bits = 1; bits <= 8; ++bits) {
            for (int v = 0; v < 256; ++v) {
                int best = 0, best_error = 1 << 20;
                for (int q = 0; q < (1 << bits); ++q) {
                    const int e = std::abs(widen(uint32_t(q), bits) - v);
                    // The strict comparison keeps the lower of two equally near values: at 5 bits,
                    // byte 4 lies 4 away from both 0 and the widened 1, which is 8, and takes 0.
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

// True when each present channel fills one aligned byte, which lets encode_bytes copy bytes rather
// than assemble a word. A 5-bit channel or a 1-bit filler makes it false.
constexpr bool bytes_only(const format_desc& f)
{
    for (const tavu::channel_field& c : f.field)
        if (c.bits != 0 && (c.bits != 8 || c.shift % 8 != 0))
            return false;
    return f.filler_bits == 0 || f.filler_bits == 8;
}

// Shifting out one byte at a time gives little-endian order on any host and asks no alignment of
// out.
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
    // 65504 is the largest finite half, so infinities end there and the rounding below cannot
    // carry into exponent 31. NaN has to leave earlier, because fmin and fmax would replace it
    // with a limit.
    v = std::fmax(-65504.0f, std::fmin(65504.0f, v));
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: a subnormal, rounded to even.
        const float scaled = std::fabs(v) * 16777216.0f; // 2^24: units of the smallest subnormal
        // A value that rounds up to 1024 units gives 0x400, already the encoding of the smallest
        // normal half, so that carry needs no case of its own.
        return uint16_t(sign | uint32_t(std::nearbyint(scaled)));
    }
    // Rounds the 13 dropped mantissa bits to nearest, ties to even.
    const uint32_t rebased = magnitude - 0x38000000u;
    // Subtracting 0x38000000 (112 << 23) moved the exponent from bias 127 to bias 15. Adding
    // 0x0fff, plus one if the lowest kept bit is set, makes an exact tie carry only from an odd
    // value. For 1.0, 0x3f800000 becomes 0x07800000 and ends as 0x3c00.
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
    // Infinity and NaN need the float exponent of all ones; adding 112 as below would give 143, an
    // ordinary finite number.
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

} // namespace tavu

namespace {

void store16(uint8_t* out, uint16_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

// Each byte value as a wide format stores the float value / 255.
struct widened_bytes {
    std::array<uint16_t, 256> half, unorm;
};

const widened_bytes& widened()
{
    static const widened_bytes t = [] {
        widened_bytes w;
        for (int v = 0; v < 256; ++v) {
            w.half[size_t(v)] = tavu::float_to_half(float(v) / 255.0f);
            w.unorm[size_t(v)] = tavu::unit_to_u16(float(v) / 255.0f);
        }
        return w;
    }();
    return t;
}

// Of each stored byte of a format whose channels are whole bytes: the
// channel it holds, or -1 for the filler.
constexpr std::array<int, 4> byte_sources(const format_desc& f)
{
    std::array<int, 4> source{-1, -1, -1, -1};
    for (int ch = 0; ch < 4; ++ch)
        if (f.field[ch].bits)
            source[size_t(f.field[ch].shift / 8)] = ch;
    return source;
}

// The luminance, bluescreen and wide kinds must be tested before bytes_only, which looks at the
// field layout alone and knows nothing of their conversions.
template <int32_t F> void encode_bytes(const uint8_t* rgba, size_t count, uint8_t* out)
{
    constexpr const format_desc& f = tavu::k_formats[F];
    constexpr int n = f.bytes;
    if constexpr (f.kind == pixel_kind::luminance) {
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
            out[0] = luminance(rgba);
            if constexpr (n == 2)
                out[1] = rgba[3];
        }
    } else if constexpr (f.kind == pixel_kind::bluescreen) {
        // Pure blue is the transparent colour: opaque blue moves off it.
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
            uint8_t c[3] = {rgba[0], rgba[1], rgba[2]};
            // Alpha survives as one bit, split at 128. A transparent pixel loses its colour here,
            // and decode_pixels returns it as transparent black.
            if (rgba[3] < 128) {
                c[0] = c[1] = 0;
                c[2] = 255;
            } else if (c[0] == 0 && c[1] == 0 && c[2] == 255) {
                c[2] = 254;
            }
            for (int ch = 0; ch < 3; ++ch)
                out[f.field[ch].shift / 8] = c[ch];
        }
    } else if constexpr (tavu::is_wide(f)) {
        const std::array<uint16_t, 256>& w = f.kind == pixel_kind::half4 ? widened().half : widened().unorm;
        for (size_t i = 0; i < 4 * count; ++i, out += 2)
            store16(out, w[rgba[i]]);
    } else if constexpr (bytes_only(f)) {
        // Slots left at -1 are written as 255, matching the all-ones filler of the word branch
        // below.
        constexpr std::array<int, 4> source = byte_sources(f);
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n)
            for (int b = 0; b < n; ++b)
                out[b] = source[size_t(b)] >= 0 ? rgba[source[size_t(b)]] : 255;
    } else {
        const narrow_tables& t = narrow();
        constexpr uint32_t filler = ((1u << f.filler_bits) - 1u) << f.filler_bits_shift;
        for (size_t i = 0; i < count; ++i, rgba += 4, out += n) {
            // Fields are ORed onto the filler, so the two must not share bits.
            uint32_t w = filler;
            for (int ch = 0; ch < 4; ++ch)
                if (f.field[ch].bits)
                    w |= uint32_t(t.q[f.field[ch].bits][rgba[ch]]) << f.field[ch].shift;
            store_le(out, w, n);
        }
    }
}

template <pixel_kind K> void encode_floats(const float* rgba, size_t count, uint8_t* out)
{
    for (size_t i = 0; i < 4 * count; ++i, out += 2)
        store16(out, K == pixel_kind::half4 ? tavu::float_to_half(rgba[i]) : tavu::unit_to_u16(rgba[i]));
}

constexpr bool has_pixels(const format_desc& f) { return !tavu::is_block(f) && f.kind != pixel_kind::none; }

// The discarded branch is never instantiated, so encode_bytes need not compile for block formats
// or those of kind none; their table slot is null.
template <size_t F> constexpr tavu::byte_encoder byte_encoder_for()
{
    if constexpr (has_pixels(tavu::k_formats[F]))
        return &encode_bytes<int32_t(F)>;
    else
        return nullptr;
}

template <size_t... F> constexpr std::array<tavu::byte_encoder, sizeof...(F)> byte_encoders(std::index_sequence<F...>)
{
    return {byte_encoder_for<F>()...};
}

constexpr auto k_byte_encoders = byte_encoders(std::make_index_sequence<tavu::format_count>());

} // namespace

namespace tavu {

// The format number indexes the table directly, so it must lie between 0 and format_count - 1.
byte_encoder byte_encoder_of(int32_t format) { return k_byte_encoders[size_t(format)]; }

float_encoder float_encoder_of(const format_desc& f)
{
    switch (f.kind) {
    case pixel_kind::half4:
        return &encode_floats<pixel_kind::half4>;
    case pixel_kind::unorm16x4:
        return &encode_floats<pixel_kind::unorm16x4>;
    default:
        return nullptr;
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
            // The key is tested before the blue channel is cleared, since alpha depends on the
            // result.
            const bool blue = rgba[0] == 0 && rgba[1] == 0 && rgba[2] == 255;
            if (blue)
                rgba[2] = 0;
            rgba[3] = blue ? 0 : 255;
            break;
        }
        default: {
            // One 32-bit word holds the whole pixel, so this path suits formats of up to four
            // bytes; the wide ones go through decode_wide.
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
