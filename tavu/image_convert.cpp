#include <algorithm>
#include <cstdio>
#include <memory>

#include <stb_image.h>

#include "tavu_internal.h"

namespace {

struct stbi_deleter {
    void operator()(uint8_t* p) const { stbi_image_free(p); }
};

// The decoder (stb_image 2.27) widens a 16-bit PNM image to four channels
// with its 8-bit conversion and then narrows it as 16-bit data, reading
// twice the bytes it wrote, past its buffer. Such files are refused.
bool pnm_16_bit(const char* path)
{
    if (!stbi_is_16_bit(path))
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    char magic[2] = {};
    const bool read = std::fread(magic, 1, 2, file) == 2;
    std::fclose(file);
    return read && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
}

}  // namespace

extern "C" {

int32_t tavu_convert(const char* source_path, int32_t requested_width, int32_t requested_height, int32_t mips,
                     int32_t format, int32_t level, uint32_t flags, const char* path)
{
    const bool shrink = requested_width != 0 && requested_height != 0;
    if ((shrink && !tavu_power2x(requested_width, requested_height)) || !tavu::format_written(format))
        return 0;

    if (pnm_16_bit(source_path))
        return 0;
    // The header alone tells a size that cannot be written; refuse it before
    // decoding what may be a huge image.
    int width = 0, height = 0, channels = 0;
    if (stbi_info(source_path, &width, &height, &channels) && !tavu::writable_size(width, height))
        return 0;

    const std::unique_ptr<uint8_t, stbi_deleter> pixels(stbi_load(source_path, &width, &height, &channels, 4));
    if (!pixels || !tavu::writable_size(width, height))
        return 0;

    // Each dimension is clamped to the decoded size: never enlarged, and
    // every box-filter factor is at least 1.
    if (shrink) {
        const int32_t w = std::min(requested_width, width);
        const int32_t h = std::min(requested_height, height);
        if (w != width || h != height) {
            tavu_downscale(pixels.get(), width, height, w, h, pixels.get());
            width = w;
            height = h;
        }
    }
    return tavu_write(pixels.get(), width, height, mips, format, level, flags, path);
}

}  // extern "C"
