/*
 * Names the image formats, sizes their data and encodes images in the few formats the writer
 * produces. encode_image either reverses channel bytes in parallel pieces or hands the image to
 * the DXT compressor, then returns the size from image_bytes, so sizing and encoding must cover
 * the same formats. tavu_write_img_data puts pointer and format checks in front of that and sends
 * the scratch buffer to a stream.
 */
#include <cerrno>

#include "tavu_internal.h"

extern "C" {

// Indexed by format number, so the order is fixed: entry 1 is format_abgr8888, 3 is format_bgr888,
// 13 and 15 are the DXT formats written.
const char* const vtf_format_strings[27] = {
    "RGBA8888",
    "ABGR8888",
    "RGB888",
    "BGR888",
    "RGB565",
    "I8",
    "IA88",
    "P8",
    "A8",
    "RGB888_BLUESCREEN",
    "BGR888_BLUESCREEN",
    "ARGB8888",
    "BGRA8888",
    "DXT1 (rgbcx.h)",
    "DXT3",
    "DXT5 (rgbcx.h)",
    "BGRX8888",
    "BGR565",
    "BGRX5551",
    "BGRA4444",
    "DXT1_ONEBITALPHA",
    "BGRA5551",
    "UV88",
    "UVWQ8888",
    "RGBA16161616F",
    "RGBA16161616",
    "UVLX8888",
};

} // extern "C"

namespace {

constexpr size_t swizzle_piece = 1 << 16; // pixels

// Writes the first k channels in reverse: 4 turns RGBA into ABGR, 3 drops alpha and gives BGR. dst
// must not overlap src, because d[k - 1] is written before s[k - 1] is read.
void swizzle(const uint8_t* src, size_t count, int32_t k, uint8_t* dst)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = src + 4 * i;
        uint8_t* d = dst + size_t(k) * i;
        for (int32_t j = 0; j < k; ++j)
            d[k - 1 - j] = s[j];
    }
}

} // namespace

namespace tavu {

bool format_written(int32_t format)
{
    return format == format_abgr8888 || format == format_bgr888 || format == format_dxt1 || format == format_dxt5;
}

size_t image_bytes(uint32_t width, uint32_t height, int32_t format)
{
    const size_t pixels = size_t(width) * height;
    switch (format) {
    case format_abgr8888:
        return pixels * 4;
    case format_bgr888:
        return pixels * 3;
    case format_dxt1:
        return dxt_bytes(width, height, false);
    case format_dxt5:
        return dxt_bytes(width, height, true);
    default:
        return 0;
    }
}

size_t encode_image(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t level,
                    uint8_t* scratch)
{
    switch (format) {
    case format_abgr8888:
    case format_bgr888: {
        const int32_t k = format == format_abgr8888 ? 4 : 3;
        // Offsets follow from the pixel index alone, 4 bytes in and k bytes out, so pieces write
        // disjoint ranges.
        tavu::parallel_for(size_t(width) * size_t(height), swizzle_piece, [&](size_t begin, size_t end) {
            swizzle(pixels + 4 * begin, end - begin, k, scratch + size_t(k) * begin);
        });
        break;
    }
    case format_dxt1:
    case format_dxt5:
        tavu_compress_dxt(pixels, width, height, format == format_dxt5, level, scratch);
        break;
    default:
        return 0;
    }
    return image_bytes(uint32_t(width), uint32_t(height), format);
}

} // namespace tavu

extern "C" {

uint32_t tavu_sizeimg(uint32_t width, uint32_t height, int32_t format)
{
    return uint32_t(tavu::image_bytes(width, height, format));
}

void tavu_swizzle_to(const uint8_t* src, int32_t count, int32_t k, uint8_t* dst)
{
    if (src && dst && count > 0 && k > 0 && k <= 4)
        swizzle(src, size_t(count), k, dst);
}

void tavu_write_img_data(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t level,
                         uint8_t* scratch, FILE* stream)
{
    tavu::clear_error();
    if (!tavu::check_pointers({{pixels, "pixel buffer"}, {scratch, "scratch buffer"}, {stream, "stream"}}) ||
        !tavu::check_format(format))
        return;
    const size_t size = tavu::encode_image(pixels, width, height, format, level, scratch);
    // The whole buffer is one fwrite item, so any short write returns 0 rather than 1. A size of 0
    // writes nothing.
    if (size && std::fwrite(scratch, size, 1, stream) != 1)
        tavu::fail("cannot write the image data: %s", tavu::errno_text(errno));
}

void tavu_reflectivity(const uint8_t* pixels, int32_t width, int32_t height, float* rgb)
{
    if (!rgb)
        return;
    const int64_t n = int64_t(width) * height;
    if (!pixels || width <= 0 || height <= 0) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    // 64-bit sums are needed: 255 times the pixel count passes 32 bits at about 16.8 million
    // pixels.
    uint64_t sum[3] = {};
    for (size_t i = 0; i < size_t(n); ++i) {
        sum[0] += pixels[4 * i];
        sum[1] += pixels[4 * i + 1];
        sum[2] += pixels[4 * i + 2];
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = tavu::unit_channel(uint32_t(sum[c] / uint64_t(n)));
}

uint32_t swap_endian(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24); }

} // extern "C"
