#include <cstring>
#include <memory>
#include <new>

#include "tavu_internal.h"

namespace {

// Magic and the 124-byte header of a DXT1 surface without mip levels.
void fill_dds_header(uint8_t* h, uint32_t width, uint32_t height)
{
    std::memset(h, 0, 128);
    std::memcpy(h, "DDS ", 4);
    tavu::store_u32(h + 4, 124);
    tavu::store_u32(h + 8, 0x81007); // caps, height, width, pixel format, linear size
    tavu::store_u32(h + 12, height);
    tavu::store_u32(h + 16, width);
    tavu::store_u32(h + 20, uint32_t(tavu::dxt_bytes(width, height, false))); // linear size: the whole top level
    tavu::store_u32(h + 76, 32);
    tavu::store_u32(h + 80, 4); // four-character code present
    std::memcpy(h + 84, "DXT1", 4);
    tavu::store_u32(h + 108, 0x1000); // texture
}

int32_t write_dds(const uint8_t* pixels, int32_t width, int32_t height, int32_t level, const char* path)
{
    // DDS sizes are 32-bit: only the power-of-two rule applies.
    if (!tavu::check_size(width, height, "the image", 1 << 30) ||
        !tavu::check_pointers({{pixels, "pixel buffer"}, {path, "output path"}}))
        return 0;

    // Encode before opening, so a failed allocation leaves no file behind.
    const size_t size = tavu::dxt_bytes(uint32_t(width), uint32_t(height), false);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data)
        return tavu::fail("not enough memory to encode a %dx%d image", width, height);
    tavu_compress_dxt(pixels, width, height, 0, level, data.get());

    uint8_t header[128];
    fill_dds_header(header, uint32_t(width), uint32_t(height));

    atomic_io::atomic_file out;
    if (!tavu::open_output(out, path))
        return 0;
    out.write(header, sizeof header);
    out.write(data.get(), size);
    return tavu::commit_output(out);
}

} // namespace

extern "C" {

int32_t tavu_write_dds_dxt1(const uint8_t* pixels, int32_t width, int32_t height, int32_t level, const char* path)
{
    tavu::clear_error();
    try {
        return write_dds(pixels, width, height, level, path);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to write a %dx%d DDS file", width, height);
    } catch (...) {
        return tavu::fail("the %dx%d DDS file could not be written", width, height);
    }
}

} // extern "C"
