// tavu-vtf2img: decodes one image of a VTF texture to PNG, so that a result
// can be looked at without a VTF viewer. Reads the formats libtavu writes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "atomic_file.h"
#include "partial_cleanup.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: tavu-vtf2img [options] FILE.vtf\n"
                           "\n"
                           "Decodes the full-size image (or one mip level) of a VTF texture in DXT1, DXT5,\n"
                           "BGR888 or ABGR8888 to a PNG file, with alpha when the image has any.\n"
                           "\n"
                           "  -o, --output FILE.png   where to write (default: FILE.vtf.png beside the input,\n"
                           "                          FILE.vtf.mipN.png for --mip N)\n"
                           "      --mip N             the mip level: 0 is the full image (default), 1 half size...\n"
                           "  -h, --help              show this help\n";

struct VtfFormat {
    int32_t number;
    const char* name;
    int block_bytes; // bytes per 4x4 block, 0 for a plain pixel format
    int pixel_bytes;
};

constexpr VtfFormat kFormats[] = {{13, "DXT1", 8, 0}, {15, "DXT5", 16, 0}, {3, "BGR888", 0, 3}, {1, "ABGR8888", 0, 4}};

const VtfFormat* find_format(int32_t number)
{
    for (const VtfFormat& f : kFormats)
        if (f.number == number)
            return &f;
    return nullptr;
}

uint64_t image_bytes(const VtfFormat& f, uint64_t width, uint64_t height)
{
    if (f.block_bytes)
        return ((width + 3) / 4) * ((height + 3) / 4) * f.block_bytes;
    return width * height * f.pixel_bytes;
}

// A side of mip level m, 1 at the least. Files may claim up to 255 levels,
// more than a shift can take.
int level_side(int side, int m) { return m >= 16 ? 1 : std::max(1, side >> m); }

struct Header {
    uint32_t version_minor = 0;
    uint32_t header_size = 0;
    int width = 0;
    int height = 0;
    uint32_t flags = 0;
    int frames = 0;
    int32_t format = 0;
    int mips = 0;
    int32_t lowres_format = 0;
    int lowres_width = 0;
    int lowres_height = 0;
};

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

std::string read_header(FILE* file, Header& h)
{
    uint8_t b[80] = {};
    if (std::fread(b, 1, 64, file) != 64 || std::memcmp(b, "VTF", 4) != 0)
        return "not a VTF file (no VTF signature)";
    if (le32(b + 4) != 7 || le32(b + 8) > 2)
        return "VTF version " + std::to_string(le32(b + 4)) + "." + std::to_string(le32(b + 8)) +
               " is not one this tool reads (7.0 to 7.2)";
    h.version_minor = le32(b + 8);
    h.header_size = le32(b + 12);
    h.width = le16(b + 16);
    h.height = le16(b + 18);
    h.flags = le32(b + 20);
    h.frames = le16(b + 24);
    h.format = (int32_t)le32(b + 52);
    h.mips = b[56];
    h.lowres_format = (int32_t)le32(b + 57);
    h.lowres_width = b[61];
    h.lowres_height = b[62];
    if (h.header_size < 64 || h.width == 0 || h.height == 0 || h.mips == 0 || h.frames == 0)
        return "the VTF header is damaged (header size " + std::to_string(h.header_size) + ", " +
               std::to_string(h.width) + "x" + std::to_string(h.height) + ", " + std::to_string(h.mips) + " mips)";
    if (h.flags & 0x4000)
        return "it is an environment map (six faces); this tool reads single images";
    return "";
}

struct Rgb {
    uint8_t r, g, b;
};

Rgb expand565(uint16_t c)
{
    const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return {(uint8_t)(r << 3 | r >> 2), (uint8_t)(g << 2 | g >> 4), (uint8_t)(b << 3 | b >> 2)};
}

uint8_t mix(int a, int b, int wa, int wb) { return (uint8_t)((a * wa + b * wb + (wa + wb) / 2) / (wa + wb)); }

// Colour half of a BC1/BC3 block into 16 RGBA pixels; BC3 colour blocks always
// have four colours.
void decode_colour(const uint8_t* block, bool four_colours, uint8_t* out)
{
    const uint16_t c0 = le16(block), c1 = le16(block + 2);
    const Rgb a = expand565(c0), b = expand565(c1);
    uint8_t palette[4][4] = {{a.r, a.g, a.b, 255}, {b.r, b.g, b.b, 255}};
    if (four_colours || c0 > c1) {
        for (int k = 0; k < 2; ++k) {
            const int wa = 2 - k, wb = 1 + k;
            palette[2 + k][0] = mix(a.r, b.r, wa, wb);
            palette[2 + k][1] = mix(a.g, b.g, wa, wb);
            palette[2 + k][2] = mix(a.b, b.b, wa, wb);
            palette[2 + k][3] = 255;
        }
    } else {
        palette[2][0] = mix(a.r, b.r, 1, 1);
        palette[2][1] = mix(a.g, b.g, 1, 1);
        palette[2][2] = mix(a.b, b.b, 1, 1);
        palette[2][3] = 255;
        std::memset(palette[3], 0, 4);
    }
    const uint32_t selectors = le32(block + 4);
    for (int i = 0; i < 16; ++i)
        std::memcpy(out + i * 4, palette[(selectors >> (2 * i)) & 3], 4);
}

void decode_alpha(const uint8_t* block, uint8_t* out)
{
    const int a0 = block[0], a1 = block[1];
    uint8_t values[8] = {(uint8_t)a0, (uint8_t)a1};
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i)
            values[i + 1] = mix(a0, a1, 7 - i, i);
    } else {
        for (int i = 1; i < 5; ++i)
            values[i + 1] = mix(a0, a1, 5 - i, i);
        values[6] = 0;
        values[7] = 255;
    }
    uint64_t selectors = 0;
    for (int i = 0; i < 6; ++i)
        selectors |= (uint64_t)block[2 + i] << (8 * i);
    for (int i = 0; i < 16; ++i)
        out[i * 4 + 3] = values[(selectors >> (3 * i)) & 7];
}

void decode(const VtfFormat& f, const uint8_t* data, int width, int height, uint8_t* rgba)
{
    if (!f.block_bytes) {
        for (size_t i = 0, n = (size_t)width * height; i < n; ++i, data += f.pixel_bytes, rgba += 4) {
            const bool abgr = f.pixel_bytes == 4;
            rgba[0] = data[abgr ? 3 : 2];
            rgba[1] = data[abgr ? 2 : 1];
            rgba[2] = data[abgr ? 1 : 0];
            rgba[3] = abgr ? data[0] : 255;
        }
        return;
    }
    const bool bc3 = f.block_bytes == 16;
    for (int by = 0; by < (height + 3) / 4; ++by)
        for (int bx = 0; bx < (width + 3) / 4; ++bx, data += f.block_bytes) {
            uint8_t block[64];
            decode_colour(data + (bc3 ? 8 : 0), bc3, block);
            if (bc3)
                decode_alpha(data, block);
            for (int r = 0; r < 4 && by * 4 + r < height; ++r)
                for (int c = 0; c < 4 && bx * 4 + c < width; ++c)
                    std::memcpy(rgba + ((size_t)(by * 4 + r) * width + bx * 4 + c) * 4, block + (r * 4 + c) * 4, 4);
        }
}

struct Options {
    std::string input;
    std::string output;
    int mip = 0;
};

std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o" || arg == "--output" || arg == "--mip") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-vtf2img: %s needs a value; see --help\n", arg.c_str());
                return kExitUsage;
            }
            const std::string v = argv[++i];
            if (arg != "--mip") {
                opt.output = v;
                continue;
            }
            char* end = nullptr;
            const long mip = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || mip < 0 || mip > 255) {
                std::fprintf(stderr, "tavu-vtf2img: mip '%s' is not a whole number from 0 to 255\n", v.c_str());
                return kExitUsage;
            }
            opt.mip = (int)mip;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tavu-vtf2img: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        } else if (!opt.input.empty()) {
            std::fprintf(stderr, "tavu-vtf2img: one VTF file at a time; got %s and %s\n", opt.input.c_str(),
                         arg.c_str());
            return kExitUsage;
        } else {
            opt.input = arg;
        }
    }
    if (opt.input.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The default name keeps the .vtf, so that it never replaces the image
    // the texture was made from.
    if (opt.output.empty())
        opt.output = opt.input + (opt.mip ? ".mip" + std::to_string(opt.mip) : "") + ".png";
    return std::nullopt;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Reads the chosen level into RGBA pixels; returns an empty string or why not.
std::string read_level(const Options& opt, Header& h, int& width, int& height, std::vector<uint8_t>& rgba)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(opt.input.c_str(), "rb"));
    if (!file)
        return std::string("cannot open it: ") + std::strerror(errno);
    if (std::string error = read_header(file.get(), h); !error.empty())
        return error;
    const VtfFormat* format = find_format(h.format);
    if (!format)
        return "its image format " + std::to_string(h.format) +
               " is not one this tool reads (DXT1, DXT5, BGR888 or ABGR8888)";
    if (opt.mip >= h.mips)
        return "it has " + std::to_string(h.mips) + " mip level(s); choose --mip from 0 to " +
               std::to_string(h.mips - 1);
    // No low-resolution image is written as format -1.
    uint64_t offset = h.header_size;
    if (h.lowres_format != -1) {
        const VtfFormat* lowres = find_format(h.lowres_format);
        if (!lowres)
            return "its low-resolution image format " + std::to_string(h.lowres_format) + " is not one this tool reads";
        offset += image_bytes(*lowres, h.lowres_width, h.lowres_height);
    }
    // Levels are stored smallest first, each with every frame.
    for (int m = h.mips - 1; m > opt.mip; --m)
        offset += image_bytes(*format, level_side(h.width, m), level_side(h.height, m)) * h.frames;
    width = level_side(h.width, opt.mip);
    height = level_side(h.height, opt.mip);
    const uint64_t size = image_bytes(*format, width, height);
    std::error_code ec;
    const uint64_t file_size = fs::file_size(opt.input, ec);
    if (ec || offset + size > file_size)
        return "the file is truncated: it has " + std::to_string(file_size) + " bytes, the image ends at byte " +
               std::to_string(offset + size);
    std::vector<uint8_t> data(size);
    if (fseeko(file.get(), (off_t)offset, SEEK_SET) != 0 || std::fread(data.data(), 1, size, file.get()) != size)
        return std::string("cannot read it: ") + std::strerror(errno);
    rgba.resize((size_t)width * height * 4);
    decode(*format, data.data(), width, height, rgba.data());
    return "";
}

// Refuses an output that would replace the input (by any path to it) or
// that no file may replace; returns why, or "".
std::string output_clash(const Options& opt)
{
    std::error_code ec;
    if (fs::equivalent(opt.input, opt.output, ec))
        return "the output " + opt.output + " is the input file; choose another -o";
    return atomic_io::target_refusal(opt.output.c_str());
}

void append(void* context, void* data, int size)
{
    static_cast<atomic_io::atomic_file*>(context)->write(data, size_t(size));
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    if (const std::string clash = output_clash(opt); !clash.empty()) {
        std::fprintf(stderr, "tavu-vtf2img: %s\n", clash.c_str());
        return kExitUsage;
    }
    partial_cleanup::remove_on_signals({atomic_io::remove_partial_files});
    Header h;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (std::string error = read_level(opt, h, width, height, rgba); !error.empty()) {
        std::fprintf(stderr, "tavu-vtf2img: %s: %s\n", opt.input.c_str(), error.c_str());
        return kExitFailed;
    }
    // Opaque images are written without an alpha channel.
    bool alpha = false;
    for (size_t i = 3; i < rgba.size() && !alpha; i += 4)
        alpha = rgba[i] != 255;
    if (!alpha)
        for (size_t i = 0, n = rgba.size() / 4; i < n; ++i)
            std::memmove(&rgba[i * 3], &rgba[i * 4], 3);
    const int channels = alpha ? 4 : 3;
    // The PNG encoder sizes its buffers in int.
    if (((uint64_t)width * channels + 1) * height > INT32_MAX) {
        std::fprintf(stderr, "tavu-vtf2img: %s: the %dx%d image is too large for one PNG; choose a smaller --mip\n",
                     opt.input.c_str(), width, height);
        return kExitFailed;
    }
    // The PNG is encoded in memory and handed over whole; the old output
    // stays until every byte of the new one is on the disk.
    atomic_io::atomic_file out;
    if (out.open(opt.output.c_str(), "tavu") &&
        !stbi_write_png_to_func(append, &out, width, height, channels, rgba.data(), width * channels))
        out.refuse("cannot write '%s': the PNG encoder failed", opt.output.c_str());
    if (!out.commit()) {
        std::fprintf(stderr, "tavu-vtf2img: %s\n", out.reason());
        return kExitFailed;
    }
    std::printf("%s -> %s (%dx%d %s%s, mip %d of %d, flags 0x%08x)\n", opt.input.c_str(), opt.output.c_str(), width,
                height, find_format(h.format)->name, alpha ? " with alpha" : "", opt.mip, h.mips, h.flags);
    return 0;
}
