#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stb_image.h>

#include "tavu_internal.h"

namespace {

// Pixels from stb_image or, for large PNG files, from malloc.
struct pixels_deleter {
    bool from_stb;
    void operator()(uint8_t* p) const
    {
        if (from_stb)
            stbi_image_free(p);
        else
            std::free(p);
    }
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

int32_t decode_failure(const char* path, bool known, int width, int height)
{
    const char* reason = stbi_failure_reason();
    // The decoder's reason stays readable; the call's own text says why the
    // file would not open.
    if (reason && std::strcmp(reason, "can't fopen") == 0) {
        FILE* file = std::fopen(path, "rb");
        if (!file)
            return tavu::fail("cannot open '%s': %s", path, tavu::errno_text(errno));
        std::fclose(file);
    }
    if (known && reason && (std::strcmp(reason, "too large") == 0 || std::strcmp(reason, "outofmem") == 0))
        return tavu::fail("cannot decode '%s': a %dx%d image is too large to decode in memory", path, width, height);
    return tavu::fail("cannot decode '%s': %s", path, reason ? reason : "unknown failure");
}

} // namespace

extern "C" {

int32_t tavu_convert(const char* source_path, int32_t requested_width, int32_t requested_height, int32_t mips,
                     int32_t format, int32_t level, uint32_t flags, const char* path)
{
    tavu::clear_error();
    const bool shrink = requested_width != 0 && requested_height != 0;
    if ((shrink && !tavu::check_size(requested_width, requested_height, "the requested size")) ||
        !tavu::check_format(format))
        return 0;
    if (pnm_16_bit(source_path))
        return tavu::fail("cannot decode '%s': 16-bit PNM images are not supported; save it with 8 bits per channel",
                          source_path);

    // The header alone tells a size that cannot be written; refuse it before
    // decoding what may be a huge image.
    char name[1024];
    std::snprintf(name, sizeof name, "'%s'", source_path);
    int width = 0, height = 0, channels = 0;
    const bool large = tavu::large_png(source_path, width, height);
    const bool known = large || stbi_info(source_path, &width, &height, &channels);
    if (known && !tavu::check_size(width, height, name))
        return 0;

    const std::unique_ptr<uint8_t, pixels_deleter> pixels(large ? tavu::decode_large_png(source_path, width, height)
                                                                : stbi_load(source_path, &width, &height, &channels, 4),
                                                          pixels_deleter{!large});
    if (!pixels)
        return large ? 0 : decode_failure(source_path, known, width, height);
    if (!tavu::check_size(width, height, name))
        return 0;

    std::unique_ptr<uint8_t, pixels_deleter> shrunk(nullptr, pixels_deleter{false});
    // Each dimension is clamped to the decoded size: never enlarged, and
    // every box-filter factor is at least 1.
    if (shrink) {
        const int32_t w = std::min(requested_width, width);
        const int32_t h = std::min(requested_height, height);
        if (w != width || h != height) {
            // A separate target lets the rows be filtered on every thread;
            // without the memory for one the pixels shrink in place.
            shrunk.reset(static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 4)));
            if (shrunk)
                tavu::downscale_apart(pixels.get(), width, height, w, h, shrunk.get());
            else
                tavu_downscale(pixels.get(), width, height, w, h, pixels.get());
            width = w;
            height = h;
        }
    }
    return tavu_write(shrunk ? shrunk.get() : pixels.get(), width, height, mips, format, level, flags, path);
}

} // extern "C"
