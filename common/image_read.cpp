#include "image_read.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <stb_image.h>
#include <sys/stat.h>

namespace image_read {

namespace {

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

result failed(failure kind, std::string reason, int error = 0) { return {kind, error, std::move(reason)}; }

const char* const truncated = "the file is truncated: it ends before its image does";

// Opens a regular file for reading and tells its size.
result open_file(const char* path, file_ptr& file, uint64_t& size)
{
    file.reset(std::fopen(path, "rb"));
    if (!file)
        return failed(failure::cannot_open, std::strerror(errno), errno);
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0)
        return failed(failure::cannot_open, std::strerror(errno), errno);
    if (!S_ISREG(st.st_mode))
        return failed(failure::cannot_open, "it is not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    size = uint64_t(st.st_size);
    return {};
}

bool read_at(FILE* file, uint64_t at, void* data, size_t size)
{
    return at <= uint64_t(INT64_MAX) && fseeko(file, off_t(at), SEEK_SET) == 0 &&
           std::fread(data, 1, size, file) == size;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// ---------------------------------------------------------------------------
// The fewest bytes each format needs for the image its header claims. The
// ratios are the formats' own limits, so that no valid file falls short:
//
// - PNG: deflate codes at best 258 bytes in 2 bits, 1032 bytes per byte;
// - JPEG: every 8x8 block of a component costs at least one bit;
// - GIF: an LZW code of at least 12 bits yields at most 4096 pixels (2731
//   per byte), for the first frame; the logical screen around a smaller
//   frame is transparent and needs no bytes;
// - PSD: PackBits repeats at most 128 bytes in 2; HDR: its run-length rows
//   repeat at most 127 of a pixel's 4 components in 2 bytes;
// - Softimage PIC: a run of at most 65535 pixels takes at least 4 bytes;
// - TGA: run-length packets of at most 128 pixels take 1 byte more than one
//   pixel;
// - uncompressed TGA, BMP and PNM files hold every pixel's bytes.

struct claim {
    uint64_t bytes;
    const char* layout;
};

claim png_claim(const uint8_t* ihdr, uint64_t width, uint64_t height)
{
    static const int samples_by_type[] = {1, 0, 3, 1, 2, 0, 4};
    const int type = ihdr[9];
    const uint64_t bits = uint64_t(ihdr[8]) * (type < 7 ? samples_by_type[type] : 1);
    // Rounded down: a PNG always has more than the 64 bytes this can lose.
    return {width * height / (8 * 1032) * bits, "PNG"};
}

// The component with the most blocks, from the frame header.
bool jpeg_claim(FILE* file, uint64_t size, claim& out)
{
    uint64_t at = 2;
    uint8_t b[2];
    while (read_at(file, at, b, 2)) {
        if (b[0] != 0xff) {
            ++at; // bytes between segments are skipped, as the decoder does
            continue;
        }
        const uint8_t marker = b[1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        uint8_t len[2];
        if (marker == 0xd9 || !read_at(file, at + 2, len, 2) || be16(len) < 2)
            return false;
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            uint8_t frame[6 + 3 * 255];
            const size_t n = std::min<size_t>(be16(len) - 2, sizeof frame);
            if (n < 6 || !read_at(file, at + 4, frame, n))
                return false;
            const uint64_t height = be16(frame + 1), width = be16(frame + 3);
            const size_t components = std::min<size_t>(frame[5], (n - 6) / 3);
            int hmax = 1, vmax = 1;
            for (size_t c = 0; c < components; ++c) {
                hmax = std::max(hmax, frame[7 + 3 * c] >> 4);
                vmax = std::max(vmax, frame[7 + 3 * c] & 15);
            }
            uint64_t blocks = 0;
            for (size_t c = 0; c < components; ++c) {
                const int hs = std::max(1, frame[7 + 3 * c] >> 4), vs = std::max(1, frame[7 + 3 * c] & 15);
                blocks = std::max(blocks,
                                  ceil_div(ceil_div(width * hs, hmax), 8) * ceil_div(ceil_div(height * vs, vmax), 8));
            }
            out = {ceil_div(blocks, 8), "JPEG"};
            return true;
        }
        at += 2 + be16(len);
        if (at > size)
            return false;
    }
    return false;
}

// The first image descriptor, past the colour table and the extensions.
bool gif_claim(FILE* file, claim& out)
{
    uint8_t screen[13];
    if (!read_at(file, 0, screen, sizeof screen))
        return false;
    uint64_t at = 13 + ((screen[10] & 0x80) ? 3u << ((screen[10] & 7) + 1) : 0);
    uint8_t b[10];
    while (read_at(file, at, b, 1)) {
        if (b[0] == 0x2c) {
            if (!read_at(file, at, b, 10))
                return false;
            out = {ceil_div(uint64_t(le16(b + 5)) * le16(b + 7), 2731), "GIF"};
            return true;
        }
        if (b[0] != 0x21)
            return false;
        at += 2;
        for (uint8_t n = 1; n && read_at(file, at, &n, 1);)
            at += 1 + n;
    }
    return false;
}

bool psd_claim(FILE* file, uint64_t pixels, claim& out)
{
    uint8_t h[26];
    if (!read_at(file, 0, h, sizeof h))
        return false;
    const uint64_t channels = be16(h + 12), depth = be16(h + 22);
    uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        uint8_t len[4];
        if (!read_at(file, at, len, 4))
            return false;
        at += 4 + be32(len);
    }
    uint8_t compression[2];
    if (!read_at(file, at, compression, 2))
        return false;
    // The decoder reads at most four channels.
    const uint64_t samples = pixels * std::min<uint64_t>(channels, 4);
    if (be16(compression) == 0)
        out = {at + 2 + samples * (depth / 8), "uncompressed PSD"};
    else
        out = {at + 2 + uint64_t(be32(h + 14)) * channels * 2 + ceil_div(samples, 64), "PSD"};
    return true;
}

bool tga_claim(FILE* file, uint64_t pixels, claim& out)
{
    uint8_t h[18];
    if (!read_at(file, 0, h, sizeof h))
        return false;
    const uint64_t map_bytes = h[1] == 1 ? uint64_t(le16(h + 5)) * ceil_div(h[7], 8) : 0;
    const uint64_t pixel_bytes = std::max<uint64_t>(1, ceil_div(h[16], 8));
    const uint64_t start = 18 + h[0] + map_bytes;
    if (h[2] >= 9)
        out = {start + ceil_div(pixels, 128) * (1 + pixel_bytes), "run-length TGA"};
    else
        out = {start + pixels * pixel_bytes, "uncompressed TGA"};
    return true;
}

bool bmp_claim(FILE* file, uint64_t width, uint64_t height, claim& out)
{
    uint8_t h[30];
    if (!read_at(file, 0, h, sizeof h))
        return false;
    const uint32_t info_size = le32(h + 14);
    const uint64_t bits = info_size == 12 ? le16(h + 24) : le16(h + 28);
    const uint64_t stride = ceil_div(width * bits, 32) * 4;
    // The last row's padding may be missing.
    out = {14 + info_size + (height - 1) * stride + ceil_div(width * bits, 8), "BMP"};
    return true;
}

// The decoder's formats, told apart by their signatures (a valid TGA, which
// has none, never starts with one: its second byte is 0 or 1).
enum class format { jpeg, gif, bmp, psd, pic, pnm, hdr, tga };

format format_of(FILE* file, uint64_t size)
{
    static const struct {
        const char* magic;
        format kind;
    } signatures[] = {
        {"\xff\xd8", format::jpeg},        {"GIF8", format::gif}, {"BM", format::bmp}, {"8BPS", format::psd},
        {"\x53\x80\xf6\x34", format::pic}, {"P5", format::pnm},   {"P6", format::pnm}, {"#?", format::hdr}};
    uint8_t head[4] = {};
    const size_t n = std::min<uint64_t>(size, sizeof head);
    if (!read_at(file, 0, head, n))
        return format::tga;
    for (const auto& s : signatures)
        if (n >= std::strlen(s.magic) && std::memcmp(head, s.magic, std::strlen(s.magic)) == 0)
            return s.kind;
    return format::tga;
}

bool claim_of(FILE* file, uint64_t size, const header& h, claim& out)
{
    const uint64_t width = uint64_t(h.width), height = uint64_t(h.height), pixels = width * height;
    switch (format_of(file, size)) {
    case format::jpeg:
        return jpeg_claim(file, size, out);
    case format::gif:
        return gif_claim(file, out);
    case format::bmp:
        return bmp_claim(file, width, height, out);
    case format::psd:
        return psd_claim(file, pixels, out);
    case format::pic:
        out = {ceil_div(pixels, 16384), "PIC"};
        return true;
    case format::pnm: {
        uint8_t magic[2];
        if (!read_at(file, 0, magic, 2))
            return false;
        out = {pixels * (magic[1] == '6' ? 3 : 1) * (h.sixteen_bit ? 2 : 1), "PNM"};
        return true;
    }
    case format::hdr:
        out = {ceil_div(pixels, 16), "HDR"};
        return true;
    case format::tga:
        break;
    }
    return tga_claim(file, pixels, out);
}

// ---------------------------------------------------------------------------
// stb_image through callbacks. A read that comes back short or empty is
// where the file ends: harmless for the decoder's read-ahead into its own
// buffer (the one its first read fills) while it still has bytes, but a
// truncated image when it reads on past the end, or when a read of pixel
// data straight into an image buffer falls short.

struct stb_source {
    FILE* file;
    uint64_t size;
    uint64_t position = 0;
    char* own_buffer = nullptr;
    bool past_end = false;
};

int stb_read(void* user, char* data, int size)
{
    auto* s = static_cast<stb_source*>(user);
    if (!s->own_buffer)
        s->own_buffer = data;
    const size_t n = std::fread(data, 1, size_t(size), s->file);
    s->position += n;
    if (size > 0 && (n == 0 || (n < size_t(size) && data != s->own_buffer)))
        s->past_end = true;
    return int(n);
}

void stb_skip(void* user, int n)
{
    auto* s = static_cast<stb_source*>(user);
    s->position += uint64_t(n);
    fseeko(s->file, off_t(std::min<uint64_t>(s->position, INT64_MAX)), SEEK_SET);
}

int stb_eof(void* user)
{
    const auto* s = static_cast<const stb_source*>(user);
    return s->position >= s->size;
}

constexpr stbi_io_callbacks stb_callbacks = {stb_read, stb_skip, stb_eof};

stb_source rewound(FILE* file, uint64_t size)
{
    std::rewind(file);
    return {file, size};
}

result stb_failure()
{
    const char* reason = stbi_failure_reason();
    const std::string text = reason ? reason : "unknown failure";
    if (text == "unknown image type")
        return failed(failure::unknown_format, text);
    if (text == "too large")
        return failed(failure::too_large, text);
    if (text == "outofmem")
        return failed(failure::out_of_memory, text);
    return failed(failure::damaged, "the image is damaged (" + text + ")");
}

// 16-bit samples keep their high byte. The decoder hands PNM samples over as
// the file stores them, big-endian, and the others in the machine's order.
void narrow(const uint16_t* wide, size_t samples, bool big_endian, uint8_t* out)
{
    const uint16_t probe = 1;
    const bool high_first = big_endian || *reinterpret_cast<const uint8_t*>(&probe) == 0;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(wide) + (high_first ? 0 : 1);
    for (size_t i = 0; i < samples; ++i)
        out[i] = src[2 * i];
}

// Widens in place from the back, so the pixels need no second buffer.
void expand_to_rgba(uint8_t* pixels, int channels, size_t count)
{
    const bool colour = channels >= 3;
    const bool alpha = channels == 2 || channels == 4;
    for (size_t i = count; i-- > 0;) {
        const uint8_t* s = pixels + i * channels;
        const uint8_t r = s[0], g = s[colour ? 1 : 0], b = s[colour ? 2 : 0], a = alpha ? s[channels - 1] : 255;
        uint8_t* d = pixels + i * 4;
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
}

result stb_decode(FILE* file, uint64_t size, const header& h, bool pnm, rgba8& out)
{
    // Decoding to the file's own channel count keeps the decoder away from
    // its channel conversion, which reads 16-bit PNM samples past its buffer.
    stb_source source = rewound(file, size);
    int width = 0, height = 0, channels = 0;
    void* raw =
        h.sixteen_bit
            ? static_cast<void*>(stbi_load_16_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 0))
            : static_cast<void*>(stbi_load_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 0));
    const std::unique_ptr<void, void (*)(void*)> decoded(raw, stbi_image_free);
    if (source.past_end)
        return failed(failure::damaged, truncated);
    if (!decoded)
        return stb_failure();
    if (channels < 1 || channels > 4)
        return failed(failure::damaged, "the image has " + std::to_string(channels) + " channels");
    if (width != h.width || height != h.height)
        return failed(failure::damaged, "the image is not the size its header gives");
    const size_t count = size_t(width) * size_t(height);
    rgba8 pixels(static_cast<uint8_t*>(std::malloc(count * 4)));
    if (!pixels)
        return failed(failure::out_of_memory, "not enough memory for the pixels");
    if (h.sixteen_bit)
        narrow(static_cast<const uint16_t*>(raw), count * channels, pnm, pixels.get());
    else
        std::memcpy(pixels.get(), raw, count * channels);
    expand_to_rgba(pixels.get(), channels, count);
    out = std::move(pixels);
    return {};
}

// ---------------------------------------------------------------------------
// PNG through libpng, which checks every chunk's checksum and the deflate
// stream's. Between its setjmp and longjmp only plain C resources are held.

struct png_source {
    FILE* file;
    bool truncated;
    bool out_of_memory;
    char message[256];
};

void png_on_error(png_structp png, png_const_charp message)
{
    auto* s = static_cast<png_source*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_read(png_structp png, png_bytep data, png_size_t size)
{
    auto* s = static_cast<png_source*>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, s->file) != size) {
        s->truncated = true;
        png_error(png, truncated);
    }
}

// Every transform to 8-bit RGBA: 16-bit channels keep their high byte, grey
// is copied to red, green and blue, transparency chunks become alpha, opaque
// images get alpha 255.
void ask_rgba(png_structp png, png_infop info, bool wide)
{
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    if (sixteen && !wide)
        png_set_strip_16(png);
    if (wide && !sixteen)
        png_set_expand_16(png);
    const uint16_t probe = 1;
    if (wide && *reinterpret_cast<const uint8_t*>(&probe) == 1)
        png_set_swap(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, wide ? 0xffff : 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// With pixels null, reads the chunks up to the image data into h; else
// decodes the whole file into *pixels (malloc), RGBA8 or, wide, RGBA of
// 16-bit samples in the machine's order. False with s.message.
bool png_run(png_source& s, header& h, uint8_t** pixels, bool wide = false)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_on_error, png_on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint8_t* volatile image = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        s.out_of_memory = true;
        std::snprintf(s.message, sizeof s.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(image);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Any size the format allows; the callers have their own limits.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png, &s, png_read);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!pixels) {
        static const int channels_by_type[] = {1, 0, 3, 3, 2, 0, 4};
        h.width = int(width);
        h.height = int(height);
        h.channels =
            channels_by_type[png_get_color_type(png, info)] + (png_get_valid(png, info, PNG_INFO_tRNS) ? 1 : 0);
        h.sixteen_bit = png_get_bit_depth(png, info) == 16;
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    ask_rgba(png, info, wide);
    const size_t stride = size_t(width) * (wide ? 8 : 4);
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row size");
    image = static_cast<uint8_t*>(std::malloc(stride * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!image || !rows) {
        s.out_of_memory = true;
        png_error(png, "not enough memory for the pixels");
    }
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = image + size_t(y) * stride;
    png_read_image(png, rows);
    // The chunks after the image data are checked too, up to the end chunk.
    png_read_end(png, nullptr);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *pixels = image;
    return true;
}

result png_failure(const png_source& s)
{
    if (s.out_of_memory)
        return failed(failure::out_of_memory, s.message);
    if (s.truncated)
        return failed(failure::damaged, truncated);
    return failed(failure::damaged, std::string("the PNG is damaged (") + s.message + ")");
}

bool is_png(FILE* file, uint64_t size)
{
    uint8_t sig[8];
    return size >= 8 && read_at(file, 0, sig, 8) && png_sig_cmp(sig, 0, 8) == 0;
}

} // namespace

result read_header(const char* path, header& h)
{
    h = header{};
    file_ptr file;
    if (result r = open_file(path, file, h.file_bytes); !r)
        return r;
    claim c{};
    if (is_png(file.get(), h.file_bytes)) {
        png_source s{file.get(), false, false, ""};
        std::rewind(file.get());
        if (!png_run(s, h, nullptr))
            return png_failure(s);
        uint8_t ihdr[13];
        if (!read_at(file.get(), 16, ihdr, sizeof ihdr))
            return failed(failure::damaged, truncated);
        c = png_claim(ihdr, uint64_t(h.width), uint64_t(h.height));
    } else {
        h.hdr = format_of(file.get(), h.file_bytes) == format::hdr;
        stb_source info = rewound(file.get(), h.file_bytes);
        if (!stbi_info_from_callbacks(&stb_callbacks, &info, &h.width, &h.height, &h.channels))
            return info.past_end && format_of(file.get(), h.file_bytes) != format::tga
                       ? failed(failure::damaged, truncated)
                       : stb_failure();
        stb_source depth = rewound(file.get(), h.file_bytes);
        h.sixteen_bit = stbi_is_16_bit_from_callbacks(&stb_callbacks, &depth);
        // The decoder reports a top-down BMP's height as the file stores it, negative.
        if (h.height < 0 && h.height != INT_MIN)
            h.height = -h.height;
        if (h.width <= 0 || h.height <= 0)
            return failed(failure::damaged,
                          "the header gives a " + std::to_string(h.width) + "x" + std::to_string(h.height) + " image");
        if (!claim_of(file.get(), h.file_bytes, h, c))
            return failed(failure::damaged, "its header cannot be read");
    }
    h.least_bytes = c.bytes;
    h.layout = c.layout;
    return {};
}

result decode(const char* path, const header& h, rgba8& pixels)
{
    if (h.file_bytes < h.least_bytes)
        return failed(failure::damaged, "its header claims a " + std::to_string(h.width) + "x" +
                                            std::to_string(h.height) + " image, which takes at least " +
                                            std::to_string(h.least_bytes) + " bytes as " + h.layout +
                                            "; the file has " + std::to_string(h.file_bytes));
    file_ptr file;
    uint64_t size = 0;
    if (result r = open_file(path, file, size); !r)
        return r;
    if (size != h.file_bytes)
        return failed(failure::damaged, "the file changed while it was read");
    if (is_png(file.get(), size)) {
        png_source s{file.get(), false, false, ""};
        header seen;
        uint8_t* image = nullptr;
        std::rewind(file.get());
        if (!png_run(s, seen, &image))
            return png_failure(s);
        pixels.reset(image);
        return {};
    }
    return stb_decode(file.get(), size, h, format_of(file.get(), size) == format::pnm, pixels);
}

result decode_float(const char* path, const header& h, rgba_float& pixels)
{
    const size_t count = size_t(h.width) * size_t(h.height);
    if (!h.hdr && !h.sixteen_bit) {
        rgba8 narrow;
        if (result r = decode(path, h, narrow); !r)
            return r;
        pixels = std::make_unique_for_overwrite<float[]>(count * 4);
        for (size_t i = 0; i < count * 4; ++i)
            pixels[i] = float(narrow.get()[i]) / 255.0f;
        return {};
    }
    if (h.file_bytes < h.least_bytes) {
        rgba8 refused; // decode says what the header claims
        return decode(path, h, refused);
    }
    file_ptr file;
    uint64_t size = 0;
    if (result r = open_file(path, file, size); !r)
        return r;
    if (size != h.file_bytes)
        return failed(failure::damaged, "the file changed while it was read");
    if (is_png(file.get(), size)) {
        png_source s{file.get(), false, false, ""};
        header seen;
        uint8_t* image = nullptr;
        std::rewind(file.get());
        if (!png_run(s, seen, &image, true))
            return png_failure(s);
        const rgba8 wide(image);
        pixels = std::make_unique_for_overwrite<float[]>(count * 4);
        const auto* samples = reinterpret_cast<const uint16_t*>(image);
        for (size_t i = 0; i < count * 4; ++i)
            pixels[i] = float(samples[i]) / 65535.0f;
        return {};
    }
    stb_source source = rewound(file.get(), size);
    int width = 0, height = 0, channels = 0;
    const bool pnm = format_of(file.get(), size) == format::pnm;
    std::rewind(file.get());
    void* raw =
        h.hdr ? static_cast<void*>(stbi_loadf_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 0))
              : static_cast<void*>(stbi_load_16_from_callbacks(&stb_callbacks, &source, &width, &height, &channels, 0));
    const std::unique_ptr<void, void (*)(void*)> decoded(raw, stbi_image_free);
    if (source.past_end)
        return failed(failure::damaged, truncated);
    if (!decoded)
        return stb_failure();
    if (channels < 1 || channels > 4 || width != h.width || height != h.height)
        return failed(failure::damaged, "the image is not the size or the channels its header gives");
    pixels = std::make_unique_for_overwrite<float[]>(count * 4);
    const bool colour = channels >= 3, alpha = channels == 2 || channels == 4;
    for (size_t i = 0; i < count; ++i) {
        float v[4] = {};
        for (int c = 0; c < channels; ++c) {
            const size_t at = i * size_t(channels) + size_t(c);
            if (h.hdr) {
                v[c] = static_cast<const float*>(raw)[at];
            } else {
                uint16_t q = static_cast<const uint16_t*>(raw)[at];
                // PNM samples come as the file stores them, big-endian.
                const uint16_t probe = 1;
                if (pnm && *reinterpret_cast<const uint8_t*>(&probe) == 1)
                    q = uint16_t(q >> 8 | q << 8);
                v[c] = float(q) / 65535.0f;
            }
        }
        float* d = &pixels[i * 4];
        d[0] = v[0];
        d[1] = v[colour ? 1 : 0];
        d[2] = v[colour ? 2 : 0];
        d[3] = alpha ? v[channels - 1] : 1.0f;
    }
    return {};
}

} // namespace image_read
