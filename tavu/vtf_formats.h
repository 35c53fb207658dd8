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

// The table, in constant expressions, so that code for one format can be
// compiled for its layout alone.
namespace format_table {

constexpr channel_field none{0, 0};
constexpr channel_field at(int bits, int shift) { return {uint8_t(bits), uint8_t(shift)}; }

// Indexed by format number; fields in the order R, G, B, A.
inline constexpr format_desc table[format_count] = {
    {"RGBA8888", pixel_kind::packed, 4, 8, {at(8, 0), at(8, 8), at(8, 16), at(8, 24)}, 0, 0},
    {"ABGR8888", pixel_kind::packed, 4, 8, {at(8, 24), at(8, 16), at(8, 8), at(8, 0)}, 0, 0},
    {"RGB888", pixel_kind::packed, 3, 0, {at(8, 0), at(8, 8), at(8, 16), none}, 0, 0},
    {"BGR888", pixel_kind::packed, 3, 0, {at(8, 16), at(8, 8), at(8, 0), none}, 0, 0},
    {"RGB565", pixel_kind::packed, 2, 0, {at(5, 0), at(6, 5), at(5, 11), none}, 0, 0},
    {"I8", pixel_kind::luminance, 1, 0, {}, 0, 0},
    {"IA88", pixel_kind::luminance, 2, 8, {}, 0, 0},
    {"P8", pixel_kind::none, 1, 0, {}, 0, 0},
    {"A8", pixel_kind::packed, 1, 8, {none, none, none, at(8, 0)}, 0, 0},
    {"RGB888_BLUESCREEN", pixel_kind::bluescreen, 3, 1, {at(8, 0), at(8, 8), at(8, 16), none}, 0, 0},
    {"BGR888_BLUESCREEN", pixel_kind::bluescreen, 3, 1, {at(8, 16), at(8, 8), at(8, 0), none}, 0, 0},
    {"ARGB8888", pixel_kind::packed, 4, 8, {at(8, 8), at(8, 16), at(8, 24), at(8, 0)}, 0, 0},
    {"BGRA8888", pixel_kind::packed, 4, 8, {at(8, 16), at(8, 8), at(8, 0), at(8, 24)}, 0, 0},
    {"DXT1", pixel_kind::bc1, 8, 0, {}, 0, 0},
    {"DXT3", pixel_kind::bc2, 16, 4, {}, 0, 0},
    {"DXT5", pixel_kind::bc3, 16, 8, {}, 0, 0},
    {"BGRX8888", pixel_kind::packed, 4, 0, {at(8, 16), at(8, 8), at(8, 0), none}, 24, 8},
    {"BGR565", pixel_kind::packed, 2, 0, {at(5, 11), at(6, 5), at(5, 0), none}, 0, 0},
    {"BGRX5551", pixel_kind::packed, 2, 0, {at(5, 10), at(5, 5), at(5, 0), none}, 15, 1},
    {"BGRA4444", pixel_kind::packed, 2, 4, {at(4, 8), at(4, 4), at(4, 0), at(4, 12)}, 0, 0},
    {"DXT1_ONEBITALPHA", pixel_kind::bc1_alpha, 8, 1, {}, 0, 0},
    {"BGRA5551", pixel_kind::packed, 2, 1, {at(5, 10), at(5, 5), at(5, 0), at(1, 15)}, 0, 0},
    // U, V, W, Q, L and X hold whatever the R, G, B and A channels do; none is alpha.
    {"UV88", pixel_kind::packed, 2, 0, {at(8, 0), at(8, 8), none, none}, 0, 0},
    {"UVWQ8888", pixel_kind::packed, 4, 0, {at(8, 0), at(8, 8), at(8, 16), at(8, 24)}, 0, 0},
    {"RGBA16161616F", pixel_kind::half4, 8, 16, {}, 0, 0},
    {"RGBA16161616", pixel_kind::unorm16x4, 8, 16, {}, 0, 0},
    {"UVLX8888", pixel_kind::packed, 4, 0, {at(8, 0), at(8, 8), at(8, 16), at(8, 24)}, 0, 0},
};

} // namespace format_table

inline constexpr const auto& k_formats = format_table::table;

// Null for a number outside the table.
const format_desc* format_of(int32_t format);

constexpr bool is_block(const format_desc& f)
{
    return f.kind == pixel_kind::bc1 || f.kind == pixel_kind::bc1_alpha || f.kind == pixel_kind::bc2 ||
           f.kind == pixel_kind::bc3;
}

constexpr bool is_wide(const format_desc& f) { return f.kind == pixel_kind::half4 || f.kind == pixel_kind::unorm16x4; }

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
