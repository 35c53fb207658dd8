// tavu_write: one RGBA8 image in one of the four formats it has always
// written, as a VTF 7.2 file with the box-filtered chain.
#include <new>

#include "tavu_internal.h"

namespace tavu {

bool writable_size(int32_t width, int32_t height)
{
    return tavu_power2x(width, height) && width <= max_dimension && height <= max_dimension;
}

} // namespace tavu

extern "C" {

int32_t tavu_write(const uint8_t* pixels, int32_t width, int32_t height, int32_t mips, int32_t format, int32_t level,
                   uint32_t flags, const char* path)
{
    tavu::clear_error();
    if (!tavu::check_size(width, height, "the image") || !tavu::check_format(format) ||
        !tavu::check_pointers({{pixels, "pixel buffer"}, {path, "output path"}}))
        return 0;
    tavu_texture t{};
    t.pixels = pixels;
    t.pixel_type = TAVU_PIXELS_RGBA8;
    t.width = width;
    t.height = height;
    t.frames = t.faces = t.slices = 1;
    t.format = format;
    t.version = 2;
    t.mips = mips;
    t.level = level;
    t.flags = flags;
    try {
        return tavu::write_texture(t, path);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to write a %dx%d texture", width, height);
    } catch (...) {
        return tavu::fail("the %dx%d texture could not be written", width, height);
    }
}

} // extern "C"
