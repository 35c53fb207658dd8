// The table of VTF image formats the writer and the reader share.
#include <iterator>

#include "tavu_internal.h"
#include "vtf_formats.h"

namespace {

using tavu::format_desc;
using tavu::pixel_kind;

constexpr tavu::channel_field none{0, 0};
constexpr tavu::channel_field at(int bits, int shift) { return {uint8_t(bits), uint8_t(shift)}; }

// Indexed by format number; fields in the order R, G, B, A.
constexpr format_desc k_formats[tavu::format_count] = {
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

} // namespace

namespace tavu {

const format_desc* format_of(int32_t format)
{
    if (format < 0 || format >= format_count)
        return nullptr;
    return &k_formats[format];
}

} // namespace tavu

extern "C" {

int32_t tavu_describe_format(int32_t format, tavu_format_info* info)
{
    const format_desc* f = tavu::format_of(format);
    if (!f || !info)
        return 0;
    info->name = f->name;
    info->block = tavu::is_block(*f) ? 4 : 1;
    info->bytes = f->bytes;
    info->alpha_bits = f->alpha_bits;
    info->wide = tavu::is_wide(*f);
    info->written = f->kind != pixel_kind::none;
    return 1;
}

} // extern "C"
