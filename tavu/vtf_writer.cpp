#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "tavu_internal.h"

namespace {

constexpr uint32_t flag_normal_map = 0x0080;
constexpr uint32_t flags_no_mips = 0x0100 | 0x0200; // no mipmaps, no level of detail
constexpr uint32_t flag_eight_bit_alpha = 0x2000;
constexpr int32_t stored_mips_max = 9;
constexpr size_t invert_piece = 1 << 16; // pixels

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

struct vtf_header_fields {
    int32_t width, height;
    uint32_t flags;
    float reflectivity[3];
    int32_t format;
    uint8_t mip_count;
    int32_t low_width, low_height;
};

void store_float(uint8_t* at, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    tavu::store_u32(at, bits);
}

void fill_vtf_header(uint8_t* h, const vtf_header_fields& f)
{
    std::memset(h, 0, 80);
    std::memcpy(h, "VTF", 4);
    tavu::store_u32(h + 4, 7);
    tavu::store_u32(h + 8, 2);
    tavu::store_u32(h + 12, 80);
    tavu::store_u16(h + 16, uint32_t(f.width));
    tavu::store_u16(h + 18, uint32_t(f.height));
    tavu::store_u32(h + 20, f.flags);
    tavu::store_u16(h + 24, 1); // frames
    for (int c = 0; c < 3; ++c)
        store_float(h + 32 + 4 * c, f.reflectivity[c]);
    store_float(h + 48, 1.0f); // bump-map scale
    tavu::store_u32(h + 52, uint32_t(f.format));
    h[56] = f.mip_count;
    tavu::store_u32(h + 57, tavu::format_dxt1);
    h[61] = uint8_t(f.low_width);
    h[62] = uint8_t(f.low_height);
    tavu::store_u16(h + 63, 1); // depth
}

// Normal maps are stored with green pointing the other way.
std::unique_ptr<uint8_t[]> invert_green(const uint8_t* pixels, size_t count)
{
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(count * 4);
    uint8_t* out = copy.get();
    tavu::parallel_for(count, invert_piece, [&](size_t begin, size_t end) {
        for (size_t i = 4 * begin; i < 4 * end; i += 4) {
            out[i] = pixels[i];
            out[i + 1] = uint8_t(255 - pixels[i + 1]);
            out[i + 2] = pixels[i + 2];
            out[i + 3] = pixels[i + 3];
        }
    });
    return copy;
}

int32_t write_vtf(const uint8_t* pixels, int32_t width, int32_t height, int32_t mips, int32_t format, int32_t level,
                  uint32_t flags, const char* path)
{
    if (!tavu::check_size(width, height, "the image") || !tavu::check_format(format) ||
        !tavu::check_pointers({{pixels, "pixel buffer"}, {path, "output path"}}))
        return 0;

    std::unique_ptr<uint8_t[]> inverted;
    const uint8_t* src = pixels;
    if (flags & flag_normal_map) {
        inverted = invert_green(pixels, size_t(width) * size_t(height));
        src = inverted.get();
    }

    // The chain is built without mips too: the reflectivity and the
    // low-resolution image come from it.
    tavu_mip_level levels[16];
    int32_t n = 0;
    const std::unique_ptr<uint8_t, free_deleter> chain(tavu_create_mipmaps(src, width, height, levels, &n));
    if (!chain)
        return 0; // tavu_create_mipmaps said why

    vtf_header_fields fields{};
    fields.width = width;
    fields.height = height;
    fields.format = format;
    fields.flags = flags;
    if (!mips)
        fields.flags |= flags_no_mips;
    if (format == tavu::format_abgr8888 || format == tavu::format_dxt5)
        fields.flags |= flag_eight_bit_alpha;
    fields.mip_count = uint8_t(mips ? std::min(n, stored_mips_max) + 1 : 1);

    const uint8_t* average = n ? chain.get() + levels[n - 1].offset : src;
    for (int c = 0; c < 3; ++c)
        fields.reflectivity[c] = tavu::unit_channel(average[c]);

    const uint8_t* low = src;
    fields.low_width = width;
    fields.low_height = height;
    if (const int32_t t = tavu_lowres_index(width, height)) {
        const tavu_mip_level& m = levels[t - 1];
        low = chain.get() + m.offset;
        fields.low_width = m.width;
        fields.low_height = m.height;
    }

    // One scratch buffer takes every encoded image in turn; no level is
    // larger than the full image.
    const size_t low_size = tavu::dxt_bytes(uint32_t(fields.low_width), uint32_t(fields.low_height), false);
    const size_t full_size = tavu::image_bytes(uint32_t(width), uint32_t(height), format);
    const auto scratch = std::make_unique_for_overwrite<uint8_t[]>(std::max(low_size, full_size));

    uint8_t header[80];
    fill_vtf_header(header, fields);

    atomic_io::atomic_file out;
    if (!tavu::open_output(out, path))
        return 0;
    out.write(header, sizeof header);
    tavu_compress_dxt(low, fields.low_width, fields.low_height, 0, level, scratch.get());
    out.write(scratch.get(), low_size);

    // Only the largest levels fit the stored count; they go smallest first.
    if (mips) {
        for (int32_t i = std::max(n - stored_mips_max, 0); i < n; ++i) {
            const tavu_mip_level& m = levels[n - 1 - i];
            out.write(scratch.get(),
                      tavu::encode_image(chain.get() + m.offset, m.width, m.height, format, level, scratch.get()));
        }
    }
    out.write(scratch.get(), tavu::encode_image(src, width, height, format, level, scratch.get()));
    return tavu::commit_output(out);
}

} // namespace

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
    try {
        return write_vtf(pixels, width, height, mips, format, level, flags, path);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to write a %dx%d texture", width, height);
    } catch (...) {
        return tavu::fail("the %dx%d texture could not be written", width, height);
    }
}

} // extern "C"
