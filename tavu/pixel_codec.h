// Uncompressed VTF pixels to and from RGBA, 8-bit or float.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtf_formats.h"

namespace tavu {

// Encoders of count pixels into one uncompressed format, each a loop of its
// own compiled for the format's layout.
using byte_encoder = void (*)(const uint8_t* rgba, size_t count, uint8_t* out);
using float_encoder = void (*)(const float* rgba, size_t count, uint8_t* out);

// RGBA8 pixels. Each channel of a format that is not wide takes the stored
// value that decodes nearest to it (bit replication), ties going to the
// lower one; a wide format takes each byte v as the float v / 255 would be.
// Null for a block format or P8; format is a number of the table.
byte_encoder byte_encoder_of(int32_t format);
// Float RGBA pixels into a wide format: half floats rounded to the nearest
// even and kept to +-65504, or 16-bit values of the 0..1 range. Null for any
// other format.
float_encoder float_encoder_of(const format_desc& f);

// The format stores RGBA8 pixels byte for byte as they are.
constexpr bool stores_rgba8(const format_desc& f)
{
    if (f.kind != pixel_kind::packed || f.bytes != 4 || f.filler_bits != 0)
        return false;
    for (int ch = 0; ch < 4; ++ch)
        if (f.field[ch].bits != 8 || f.field[ch].shift != 8 * ch)
            return false;
    return true;
}

// The inverse: absent colour channels read 0, absent alpha 255.
void decode_pixels(const format_desc& f, const uint8_t* in, size_t count, uint8_t* rgba);
void decode_wide(const format_desc& f, const uint8_t* in, size_t count, float* rgba);

uint16_t float_to_half(float v);
float half_to_float(uint16_t h);

// A 0..1 value to a byte, rounded; NaN reads 0.
inline uint8_t unit_to_byte(float v)
{
    return v > 0.0f ? v < 1.0f ? uint8_t(v * 255.0f + 0.5f) : uint8_t(255) : uint8_t(0);
}

inline uint16_t unit_to_u16(float v)
{
    return v > 0.0f ? v < 1.0f ? uint16_t(v * 65535.0f + 0.5f) : uint16_t(65535) : uint16_t(0);
}

} // namespace tavu
