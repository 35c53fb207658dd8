// The VTF image formats as the writer and the reader of any format see them:
// how many bytes a pixel or a 4x4 block takes, and where each channel of an
// uncompressed pixel lies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavu {

constexpr int32_t format_count = 27;

// Channels of an uncompressed pixel, as bit fields of a little-endian word
// of `bytes` bytes; a field of 0 bits is absent. Names list the channels from
// the first byte (the lowest bits) on: BGR565 has blue in bits 0 to 4.
struct channel_field {
    uint8_t bits, shift;
};

enum class pixel_kind : uint8_t {
    packed,     // channel fields of R, G, B, A
    luminance,  // I8 and IA88: one intensity byte for R, G and B
    bluescreen, // RGB888 or BGR888 with pure blue for transparent pixels
    half4,      // RGBA16161616F
    unorm16x4,  // RGBA16161616
    bc1,        // DXT1
    bc1_alpha,  // DXT1_ONEBITALPHA: three-colour blocks mark transparent pixels
    bc2,        // DXT3: 4-bit explicit alpha, then a colour block
    bc3,        // DXT5
    none,       // P8: the engine loads no paletted textures
};

struct format_desc {
    const char* name;
    pixel_kind kind;
    uint8_t bytes;      // per pixel, or per 4x4 block for the block formats
    uint8_t alpha_bits; // of a channel the engine reads as alpha
    channel_field field[4];
    uint8_t filler_bits_shift; // a bit field set to ones (X of BGRX5551, BGRX8888)
    uint8_t filler_bits;
};

// Null for a number outside the table.
const format_desc* format_of(int32_t format);

inline bool is_block(const format_desc& f)
{
    return f.kind == pixel_kind::bc1 || f.kind == pixel_kind::bc1_alpha || f.kind == pixel_kind::bc2 ||
           f.kind == pixel_kind::bc3;
}

inline bool is_wide(const format_desc& f) { return f.kind == pixel_kind::half4 || f.kind == pixel_kind::unorm16x4; }

// Bytes of one w x h image, in full width.
inline uint64_t format_image_bytes(const format_desc& f, uint64_t width, uint64_t height)
{
    if (is_block(f))
        return ((width + 3) / 4) * ((height + 3) / 4) * f.bytes;
    return width * height * f.bytes;
}

// A VTF side at mip level m: halved m times, 1 at the least.
inline uint32_t level_side(uint32_t side, uint32_t m) { return m >= 32 ? 1 : side >> m ? side >> m : 1; }

} // namespace tavu
