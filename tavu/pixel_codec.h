// Uncompressed VTF pixels to and from RGBA, 8-bit or float.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtf_formats.h"

namespace tavu {

// count RGBA8 pixels into an uncompressed format that is not wide. Each
// channel takes the stored value that decodes nearest to it (bit
// replication), ties going to the lower one.
void encode_pixels(const format_desc& f, const uint8_t* rgba, size_t count, uint8_t* out);
// count float RGBA pixels into a wide format: half floats rounded to the
// nearest even and kept to +-65504, or 16-bit values of the 0..1 range.
void encode_wide(const format_desc& f, const float* rgba, size_t count, uint8_t* out);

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
