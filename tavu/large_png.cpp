#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "tavu_internal.h"

namespace {

// stb_image keeps a decoded PNG under 2^30 bytes of channel data and every
// buffer under 2^31; a 32768x16384 RGBA image needs 2^31. Images with more
// pixels than this are decoded here.
constexpr uint64_t decoder_pixels_max = uint64_t(1) << 28;

struct png_failure {
    char message[256];
    bool out_of_memory;
};

void on_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Every transform to 8-bit RGBA, as the other decoder delivers it: 16-bit
// channels keep their high byte, grey is copied to red, green and blue,
// transparency chunks become alpha, opaque images get alpha 255.
void ask_rgba8(png_structp png, png_infop info)
{
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Plain C resources only between setjmp and the decoder's longjmp. Returns
// the pixels (malloc) or null with the reason in failure.
uint8_t* read_rgba8(FILE* file, png_failure& failure, uint32_t& width, uint32_t& height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return nullptr;
    }
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_user_limits(png, tavu::max_dimension, tavu::max_dimension);
    png_init_io(png, file);
    png_read_info(png, info);
    ask_rgba8(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const size_t stride = size_t(width) * 4;
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row size");
    pixels = static_cast<uint8_t*>(std::malloc(stride * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!pixels || !rows) {
        failure.out_of_memory = true;
        png_error(png, "out of memory");
    }
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = pixels + size_t(y) * stride;
    png_read_image(png, rows);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

} // namespace

namespace tavu {

bool large_png(const char* path, int32_t& width, int32_t& height)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    uint8_t head[24];
    const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    if (!read || png_sig_cmp(head, 0, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t w = png_get_uint_32(head + 16), h = png_get_uint_32(head + 20);
    if (uint64_t(w) * h <= decoder_pixels_max)
        return false;
    // Sides past 2^31 cannot be valid PNG sizes; they read as too large.
    width = int32_t(std::min<uint32_t>(w, INT32_MAX));
    height = int32_t(std::min<uint32_t>(h, INT32_MAX));
    return true;
}

uint8_t* decode_large_png(const char* path, int32_t& width, int32_t& height)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        fail("cannot open '%s': %s", path, errno_text(errno));
        return nullptr;
    }
    png_failure failure{};
    uint32_t w = 0, h = 0;
    uint8_t* pixels = read_rgba8(file, failure, w, h);
    std::fclose(file);
    if (!pixels) {
        if (failure.out_of_memory)
            fail("cannot decode '%s': a %ux%u image is too large for the memory available", path, w, h);
        else
            fail("cannot decode '%s': %s", path, failure.message);
        return nullptr;
    }
    width = int32_t(w);
    height = int32_t(h);
    return pixels;
}

} // namespace tavu
