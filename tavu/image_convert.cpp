#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <stb_image.h>

#include "image_read.h"
#include "tavu_internal.h"

namespace {

int32_t read_failure(const char* path, const image_read::result& r, const image_read::header& h)
{
    using image_read::failure;
    switch (r.kind) {
    case failure::cannot_open: {
        // The decoder's reason says why, as when it opened the file itself.
        int w, hh, c;
        stbi_info(path, &w, &hh, &c);
        return tavu::fail("cannot open '%s': %s", path, r.reason.c_str());
    }
    case failure::too_large:
        return tavu::fail("cannot decode '%s': a %dx%d image is too large to decode in memory", path, h.width,
                          h.height);
    case failure::out_of_memory:
        return tavu::fail("cannot decode '%s': a %dx%d image is too large for the memory available", path, h.width,
                          h.height);
    default:
        return tavu::fail("cannot decode '%s': %s", path, r.reason.c_str());
    }
}

int32_t convert(const char* source_path, int32_t requested_width, int32_t requested_height, int32_t mips,
                int32_t format, int32_t level, uint32_t flags, const char* path)
{
    const bool shrink = requested_width != 0 && requested_height != 0;
    if ((shrink && !tavu::check_size(requested_width, requested_height, "the requested size")) ||
        !tavu::check_format(format) || !tavu::check_pointers({{source_path, "source path"}, {path, "output path"}}))
        return 0;

    // The header alone tells a size that cannot be written; refuse it before
    // decoding what may be a huge image.
    image_read::header header;
    if (const image_read::result r = image_read::read_header(source_path, header); !r)
        return read_failure(source_path, r, header);
    char name[1024];
    std::snprintf(name, sizeof name, "'%s'", source_path);
    if (!tavu::check_size(header.width, header.height, name))
        return 0;
    image_read::rgba8 pixels;
    if (const image_read::result r = image_read::decode(source_path, header, pixels); !r)
        return read_failure(source_path, r, header);
    int32_t width = header.width, height = header.height;

    image_read::rgba8 shrunk;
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

} // namespace

extern "C" {

int32_t tavu_convert(const char* source_path, int32_t requested_width, int32_t requested_height, int32_t mips,
                     int32_t format, int32_t level, uint32_t flags, const char* path)
{
    tavu::clear_error();
    try {
        return convert(source_path, requested_width, requested_height, mips, format, level, flags, path);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to convert '%s'", source_path ? source_path : "");
    } catch (...) {
        return tavu::fail("'%s' could not be converted", source_path ? source_path : "");
    }
}

} // extern "C"
