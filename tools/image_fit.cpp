// Decoding with the image reader the library shares and resampling with
// stb_image_resize (from the system's stb library) for the texture tools.
#include "image_fit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <stb_image_resize.h>

#include "tavu.h"

namespace {

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// h supplies the size for the too-large and out-of-memory texts; the other cases do not read it,
// so it need not be filled when the file could not be opened.
std::string describe_failure(const image_read::result& r, const image_read::header& h)
{
    using image_read::failure;
    switch (r.kind) {
    case failure::cannot_open:
        if (r.error == ENOENT)
            return "no such file; check the path";
        if (r.error == EACCES)
            return "cannot open it; check its read permission";
        return "cannot open it: " + r.reason;
    case failure::too_large:
        return "the image (" + size_text(h.width, h.height) +
               ") is too large for the image decoder (at most 2^30 bytes of samples); save it at a smaller size";
    case failure::out_of_memory:
        return "not enough memory to decode the " + size_text(h.width, h.height) + " image";
    case failure::unknown_format:
        return "not an image this tool can read (" + r.reason + "); save it as PNG or TGA";
    default:
        return r.reason;
    }
}

// Rounds to a power of two in the direction of mode. A value that is already one stays, and at
// kMaxTextureSide the result stops growing even for up.
int nearest_power_of_two(int v, ResizeMode mode)
{
    const int lo = floor_power_of_two(v);
    if (lo == v || lo == kMaxTextureSide)
        return lo;
    const int hi = lo * 2;
    switch (mode) {
    case ResizeMode::up:
        return hi;
    case ResizeMode::down:
        return lo;
    default:
        // 700 lies 188 above 512 and 324 below 1024, so it becomes 512. A tie goes up: 768 becomes
        // 1024.
        return v - lo < hi - v ? lo : hi;
    }
}

// The resizer keeps byte offsets into its output in an int, so the output is
// made in bands of rows of at most 2^30 bytes, each from the input region that
// maps onto it (exact for power-of-two heights).
bool resize_in_bands(const FitOptions& opt, const RgbaImage& image, uint8_t* out, int width, int height)
{
    // A row of 16384 pixels takes 65536 bytes, so a band holds 2^30 / 65536 = 16384 rows. The
    // lower bound of 1 keeps the loop advancing.
    const int band = std::max(1, std::min(height, (1 << 30) / (width * 4)));
    for (int y = 0; y < height; y += band) {
        // The last band may be shorter. With height 32768 and bands of 8192 rows, the second band
        // reads the source from 8192 / 32768 = 0.25 to 0.5 of its height.
        const int rows = std::min(band, height - y);
        // Colour is filtered in linear light and weighted by alpha, so that
        // transparent texels lend no colour; alpha itself is filtered as is.
        if (!stbir_resize_region(image.pixels.get(), image.width, image.height, 0, out + (size_t)y * width * 4, width,
                                 rows, 0, STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                 opt.filter ? (stbir_filter)opt.filter : STBIR_FILTER_MITCHELL,
                                 opt.filter ? (stbir_filter)opt.filter : STBIR_FILTER_MITCHELL,
                                 opt.linear_data ? STBIR_COLORSPACE_LINEAR : STBIR_COLORSPACE_SRGB, nullptr, 0.0f,
                                 (float)y / height, 1.0f, (float)(y + rows) / height))
            return false;
    }
    return true;
}

} // namespace

// The PNG decoder refuses images over 2^30 bytes of samples before it reads
// anything, and the loader then reports only that no decoder took the file.
// The header tells the size, and the colour type and a transparency chunk
// whether there is alpha.
bool png_beyond_decoder(const char* path, int& width, int& height, bool& alpha)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    // Signature 8, chunk length and type 8, IHDR data 13 and checksum 4 make 33 bytes, which
    // leaves the file positioned at the next chunk. If the file is not such a PNG, the output
    // arguments stay untouched.
    uint8_t h[33] = {};
    const bool read = std::fread(h, 1, sizeof h, file) == sizeof h;
    if (!read || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) {
        std::fclose(file);
        return false;
    }
    auto be32 = [](const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | p[2] << 8 | p[3]; };
    // Indexed by the PNG colour type; the zeros are undefined types, which are counted as one
    // channel below.
    const int channels_by_type[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = h[25] < 7 ? channels_by_type[h[25]] : 0;
    // Computed in 64 bits because 32 would wrap. A 20000x20000 RGB image has 1.2 billion samples,
    // above 2^30 = 1073741824, while the same size in grey has 400 million and is below it.
    const uint64_t samples = (uint64_t)be32(h + 16) * be32(h + 20) * std::max(1, channels);
    width = (int)std::min<uint32_t>(be32(h + 16), INT32_MAX);
    height = (int)std::min<uint32_t>(be32(h + 20), INT32_MAX);
    alpha = h[25] == 4 || h[25] == 6;
    uint8_t chunk[8];
    // A tRNS chunk has to precede the image data, so the search can stop at IDAT. A short read at
    // the end of the file stops it too.
    while (!alpha && std::fread(chunk, 1, 8, file) == 8 && std::memcmp(chunk + 4, "IDAT", 4) != 0) {
        alpha = std::memcmp(chunk + 4, "tRNS", 4) == 0;
        // Skips the chunk's data and its 4-byte checksum.
        if (std::fseek(file, (long)be32(chunk) + 4, SEEK_CUR) != 0)
            break;
    }
    std::fclose(file);
    return samples > (1u << 30);
}

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 96 & 95 leaves 64. Zero and negative
// values are rejected first.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The largest power of two not above v, capped at kMaxTextureSide: 700 gives 512. Values below 2,
// including zero and negatives, give 1.
int floor_power_of_two(int v)
{
    int p = 1;
    while (p * 2 <= v && p < kMaxTextureSide)
        p *= 2;
    return p;
}

// Decoding is tried only after the header was read. image is changed only once both steps succeed,
// so after an error it keeps its former content.
std::string load_rgba(const char* path, RgbaImage& image)
{
    image_read::header h;
    image_read::result r = image_read::read_header(path, h);
    image_read::rgba8 pixels;
    if (r)
        r = image_read::decode(path, h, pixels);
    if (!r)
        return describe_failure(r, h);
    image.pixels.reset(pixels.release());
    image.width = h.width;
    image.height = h.height;
    return "";
}

// The decoder writes straight into image.pixels, unlike in load_rgba; the size and hdr flag are
// set only on success, so an image must not be used after an error.
std::string load_float(const char* path, FloatImage& image)
{
    image_read::header h;
    image_read::result r = image_read::read_header(path, h);
    if (r)
        r = image_read::decode_float(path, h, image.pixels);
    if (!r)
        return describe_failure(r, h);
    image.width = h.width;
    image.height = h.height;
    image.hdr = h.hdr;
    return "";
}

// An unreadable file counts as not wide and leaves hdr as the caller set it.
bool wide_image(const char* path, bool& hdr)
{
    image_read::header h;
    if (!image_read::read_header(path, h))
        return false;
    hdr = h.hdr;
    return h.hdr || h.sixteen_bit;
}

std::string resample(const FitOptions& opt, FloatImage& image, int width, int height)
{
    if (width == image.width && height == image.height)
        return "";
    image_read::rgba_float out;
    try {
        // The samples are left uninitialised because the resizer fills them. A failed allocation
        // leaves out null, which shares the error return below with a failed resize.
        out = std::make_unique_for_overwrite<float[]>((size_t)width * (size_t)height * 4);
    } catch (const std::bad_alloc&) {
    }
    // Without a resize mode the size changes to meet a maximum by halving, where a box filter
    // averages whole blocks of pixels. Otherwise a filter of 0 selects Mitchell.
    const stbir_filter filter = opt.mode == ResizeMode::none ? STBIR_FILTER_BOX
                                : opt.filter                 ? (stbir_filter)opt.filter
                                                             : STBIR_FILTER_MITCHELL;
    // HDR samples are already linear, so they are filtered without the sRGB conversion even when
    // opt.linear_data is off.
    const stbir_colorspace space = opt.linear_data || image.hdr ? STBIR_COLORSPACE_LINEAR : STBIR_COLORSPACE_SRGB;
    if (!out || !stbir_resize_float_generic(image.pixels.get(), image.width, image.height, 0, out.get(), width, height,
                                            0, 4, 3, 0, STBIR_EDGE_CLAMP, filter, space, nullptr))
        return "not enough memory to resize the " + size_text(image.width, image.height) + " image to " +
               size_text(width, height);
    image.pixels = std::move(out);
    image.width = width;
    image.height = height;
    return "";
}

std::string fit_size(const FitOptions& opt, int width, int height, int& out_width, int& out_height)
{
    if (opt.mode == ResizeMode::none) {
        if (!power_of_two(width) || !power_of_two(height) || width > kMaxTextureSide || height > kMaxTextureSide) {
            const int nw = nearest_power_of_two(width, ResizeMode::nearest);
            const int nh = nearest_power_of_two(height, ResizeMode::nearest);
            const int dw = nearest_power_of_two(width, ResizeMode::down);
            const int dh = nearest_power_of_two(height, ResizeMode::down);
            std::string text = "the image is " + size_text(width, height) +
                               ", but textures need power-of-two sides up to " + std::to_string(kMaxTextureSide) +
                               "; add --resize to scale it to " + size_text(nw, nh);
            // The second suggestion appears only if it differs: 1000x300 proposes 1024x256 and
            // also 512x256, while 700x300 gives 512x256 both ways.
            if (dw != nw || dh != nh)
                text += " (--resize down: to " + size_text(dw, dh) + ")";
            return text + ", or crop it in an image editor";
        }
        out_width = width;
        out_height = height;
    } else {
        // A width or height of 0 in the options means the side is derived from the image.
        out_width = opt.width ? opt.width : nearest_power_of_two(width, opt.mode);
        out_height = opt.height ? opt.height : nearest_power_of_two(height, opt.mode);
        // The clamp is itself rounded down first, so a clamp of 1000 limits the side to 512. An
        // unset clamp of 0 would round to 1 and shrink the side to one pixel.
        out_width = std::min(out_width, floor_power_of_two(opt.clamp_width));
        out_height = std::min(out_height, floor_power_of_two(opt.clamp_height));
    }
    // Both sides are halved together to keep the proportions, each stopping at 1: 2048x512 with a
    // maximum of 512x512 passes 1024x256 and ends at 512x128. A max_width of 0 means no limit.
    if (opt.max_width > 0)
        while ((out_width > opt.max_width || out_height > opt.max_height) && (out_width > 1 || out_height > 1)) {
            out_width = std::max(1, out_width / 2);
            out_height = std::max(1, out_height / 2);
        }
    return "";
}

std::string resample(const FitOptions& opt, RgbaImage& image, int width, int height)
{
    if (width == image.width && height == image.height)
        return "";
    if (opt.mode == ResizeMode::none) {
        // Source and destination are the same buffer, so no second image is allocated.
        tavu_downscale(image.pixels.get(), image.width, image.height, width, height, image.pixels.get());
    } else {
        // The casts matter: 32768 x 32768 x 4 is 2^32, too large for an int. The old pixels are
        // replaced only after the resize succeeded.
        image_read::rgba8 out(static_cast<uint8_t*>(std::malloc((size_t)width * (size_t)height * 4)));
        if (!out || !resize_in_bands(opt, image, out.get(), width, height))
            return "not enough memory to resize the " + size_text(image.width, image.height) + " image to " +
                   size_text(width, height);
        image.pixels = std::move(out);
    }
    image.width = width;
    image.height = height;
    return "";
}

// Stops at the first pixel that is not fully opaque; an image without pixels reports false.
bool has_alpha(const RgbaImage& image)
{
    const size_t count = (size_t)image.width * (size_t)image.height;
    for (size_t i = 0; i < count; ++i)
        if (image.pixels.get()[i * 4 + 3] != 255)
            return true;
    return false;
}

// Estimates the memory from the header alone, without decoding. A result of 0 means the header is
// unreadable or the file is shorter than the least size expected for it.
uint64_t conversion_bytes(const char* path, const FitOptions& opt)
{
    image_read::header file;
    if (!image_read::read_header(path, file) || file.file_bytes < file.least_bytes)
        return 0;
    int w = 0, h = 0;
    if (!fit_size(opt, file.width, file.height, w, h).empty())
        w = h = 0;
    const uint64_t source = (uint64_t)file.width * file.height, target = (uint64_t)w * h;
    // Per source pixel the decoded samples plus 4 bytes of RGBA, per target pixel three 4-byte
    // buffers. An 8-bit RGB image of 1024x1024 kept at that size counts 1048576 * (3 + 4 + 12) =
    // 19922944 bytes.
    return source * (file.channels * (file.sixteen_bit ? 2 : 1) + 4) + target * 4 * 3;
}
