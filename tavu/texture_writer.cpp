// The VTF writer of every version from 7.2 to 7.5 and every format the
// engine loads: frames, cubemap faces and volume slices, each image with its
// mip chain, written level by level, smallest first, as the format lays them
// out. tavu_write is the case of one 8-bit image in a version 7.2 file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "mip_chain.h"
#include "pixel_codec.h"
#include "sphere_map.h"
#include "tavu_internal.h"

namespace {

using tavu::format_desc;
using tavu::mip_chain;
using tavu::volume_size;

constexpr uint32_t flag_clamp_s = 0x0004;
constexpr uint32_t flag_clamp_t = 0x0008;
constexpr uint32_t flag_normal_map = 0x0080;
constexpr uint32_t flags_no_mips = 0x0100 | 0x0200; // no mipmaps, no level of detail
constexpr uint32_t flag_one_bit_alpha = 0x1000;
constexpr uint32_t flag_eight_bit_alpha = 0x2000;
constexpr uint32_t flag_env_map = 0x4000;
constexpr uint32_t flag_clamp_u = 0x02000000;
constexpr int32_t stored_mips_max = 9;
constexpr int32_t max_frames = 65535;
constexpr int32_t max_lod_clamp = 15;
constexpr size_t header_bytes = 80;
constexpr size_t sum_piece = 1 << 16; // pixels per partial sum of the reflectivity
// Uncompressed levels are encoded a chunk at a time, the threads taking
// pieces of it, into one of two buffers while the other is written.
constexpr size_t chunk_pixels = 1 << 20;
constexpr size_t piece_pixels = 1 << 14;
constexpr size_t crc_piece = 1 << 18; // bytes summed by one thread

void store_float(uint8_t* at, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    tavu::store_u32(at, bits);
}

struct header_fields {
    int32_t version;
    uint32_t header_size;
    int32_t width, height, frames, start_frame, depth;
    uint32_t flags;
    float reflectivity[3];
    int32_t format;
    uint8_t mip_count;
    int32_t low_width, low_height;
    uint32_t resources;
};

void fill_header(uint8_t* h, const header_fields& f)
{
    std::memset(h, 0, header_bytes);
    std::memcpy(h, "VTF", 4);
    tavu::store_u32(h + 4, 7);
    tavu::store_u32(h + 8, uint32_t(f.version));
    tavu::store_u32(h + 12, f.header_size);
    tavu::store_u16(h + 16, uint32_t(f.width));
    tavu::store_u16(h + 18, uint32_t(f.height));
    tavu::store_u32(h + 20, f.flags);
    tavu::store_u16(h + 24, uint32_t(f.frames));
    tavu::store_u16(h + 26, uint32_t(f.start_frame));
    for (int c = 0; c < 3; ++c)
        store_float(h + 32 + 4 * c, f.reflectivity[c]);
    store_float(h + 48, 1.0f); // bump-map scale
    tavu::store_u32(h + 52, uint32_t(f.format));
    h[56] = f.mip_count;
    tavu::store_u32(h + 57, tavu::format_dxt1);
    h[61] = uint8_t(f.low_width);
    h[62] = uint8_t(f.low_height);
    tavu::store_u16(h + 63, uint32_t(f.depth));
    if (f.version >= 3)
        tavu::store_u32(h + 68, f.resources);
}

size_t pixel_bytes(bool is_float) { return is_float ? 16 : 4; }

bool check_texture(const tavu_texture& t)
{
    if (t.pixel_type != TAVU_PIXELS_RGBA8 && t.pixel_type != TAVU_PIXELS_RGBA32F)
        return tavu::fail("pixel type %d is not written; use TAVU_PIXELS_RGBA8 (0) or TAVU_PIXELS_RGBA32F (2)",
                          t.pixel_type);
    if (!tavu::check_size(t.width, t.height, "the image"))
        return false;
    if (t.frames < 1 || t.frames > max_frames)
        return tavu::fail("a texture has 1 to %d frames, not %d", max_frames, t.frames);
    if (t.faces != 1 && t.faces != 6)
        return tavu::fail("a texture has 1 face, or 6 for a cubemap, not %d", t.faces);
    if (t.faces == 6 && t.width != t.height)
        return tavu::fail("the cubemap faces are %dx%d: cubemap faces are square", t.width, t.height);
    if (!tavu_power2(t.slices) || t.slices > tavu::max_dimension)
        return tavu::fail("a volume texture has a power of two from 1 to %d slices, not %d", tavu::max_dimension,
                          t.slices);
    if (t.faces == 6 && t.slices > 1)
        return tavu::fail("a cubemap has no slices; it has %d", t.slices);
    if (t.start_frame < 0 || t.start_frame >= t.frames)
        return tavu::fail("the start frame %d is not one of the %d frame(s)", t.start_frame, t.frames);
    const format_desc* f = tavu::format_of(t.format);
    if (!f)
        return tavu::fail("format %d is none of the %d VTF formats", t.format, tavu::format_count);
    if (f->kind == tavu::pixel_kind::none)
        return tavu::fail("format %d (%s) is not written: the engine loads no paletted textures", t.format, f->name);
    if (t.slices > 1 && tavu::is_block(*f))
        return tavu::fail("a volume texture cannot be block-compressed (%s); choose an uncompressed format", f->name);
    if (t.version < 2 || t.version > 5)
        return tavu::fail("VTF version 7.%d is not written; use 7.2 to 7.5", t.version);
    if (t.mip_filter < TAVU_MIP_BOX || t.mip_filter > TAVU_MIP_MITCHELL)
        return tavu::fail("mip filter %d is none of TAVU_MIP_BOX, TAVU_MIP_TRIANGLE, TAVU_MIP_KAISER and "
                          "TAVU_MIP_MITCHELL (0 to 3)",
                          t.mip_filter);
    if (t.lod_clamp_u < 0 || t.lod_clamp_u > max_lod_clamp || t.lod_clamp_v < 0 || t.lod_clamp_v > max_lod_clamp)
        return tavu::fail("the LOD clamps %d,%d are not each from 0 to %d (the log2 of the largest side loaded)",
                          t.lod_clamp_u, t.lod_clamp_v, max_lod_clamp);
    if ((t.lod_clamp_u || t.lod_clamp_v) && t.version < 3)
        return tavu::fail("the LOD-control resource needs VTF 7.3 or later; this is 7.%d", t.version);
    const uint64_t images = uint64_t(t.frames) * uint64_t(t.faces) * uint64_t(t.slices);
    const uint64_t image_bytes = uint64_t(t.width) * uint64_t(t.height) * pixel_bytes(t.pixel_type != 0);
    if (images > (SIZE_MAX >> 2) / image_bytes)
        return tavu::fail("%llu images of %dx%d are more than this machine can address",
                          static_cast<unsigned long long>(images), t.width, t.height);
    return tavu::check_pointers({{t.pixels, "pixel buffer"}});
}

// Flags the content needs, added to the caller's.
uint32_t written_flags(const tavu_texture& t, const format_desc& f)
{
    uint32_t flags = t.flags;
    if (!t.mips)
        flags |= flags_no_mips;
    if (t.faces == 6)
        flags |= flag_env_map;
    if (f.alpha_bits > 1)
        flags |= flag_eight_bit_alpha;
    else if (f.alpha_bits == 1)
        flags |= flag_one_bit_alpha;
    return flags;
}

// Normal maps are stored with green pointing the other way.
std::unique_ptr<uint8_t[]> invert_green(const void* pixels, size_t count, bool is_float)
{
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(count * pixel_bytes(is_float));
    tavu::parallel_for(count, sum_piece, [&](size_t begin, size_t end) {
        if (is_float) {
            const float* in = static_cast<const float*>(pixels);
            float* out = reinterpret_cast<float*>(copy.get());
            for (size_t i = 4 * begin; i < 4 * end; ++i)
                out[i] = i % 4 == 1 ? 1.0f - in[i] : in[i];
        } else {
            const uint8_t* in = static_cast<const uint8_t*>(pixels);
            for (size_t i = 4 * begin; i < 4 * end; ++i)
                copy[i] = i % 4 == 1 ? uint8_t(255 - in[i]) : in[i];
        }
    });
    return copy;
}

// The plain average of the stored red, green and blue over every pixel
// given: for 8-bit pixels the truncated average of the bytes over 255, which
// for one image is its 1x1 box level.
void reflectivity(const void* pixels, size_t count, bool is_float, float rgb[3])
{
    const size_t pieces = (count + sum_piece - 1) / sum_piece;
    std::vector<double> fsum(is_float ? pieces * 3 : 0);
    std::vector<uint64_t> isum(is_float ? 0 : pieces * 3);
    tavu::parallel_for(pieces, 1, [&](size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
            const size_t first = p * sum_piece, last = std::min(count, first + sum_piece);
            if (is_float) {
                const float* f = static_cast<const float*>(pixels);
                double s[3] = {};
                for (size_t i = first; i < last; ++i)
                    for (int c = 0; c < 3; ++c)
                        s[c] += double(f[4 * i + c]);
                std::copy(s, s + 3, &fsum[3 * p]);
            } else {
                const uint8_t* b = static_cast<const uint8_t*>(pixels);
                uint64_t s[3] = {};
                for (size_t i = first; i < last; ++i)
                    for (int c = 0; c < 3; ++c)
                        s[c] += b[4 * i + c];
                std::copy(s, s + 3, &isum[3 * p]);
            }
        }
    });
    for (int c = 0; c < 3; ++c) {
        double f = 0.0;
        uint64_t n = 0;
        for (size_t p = 0; p < pieces; ++p) {
            if (is_float)
                f += fsum[3 * p + c];
            else
                n += isum[3 * p + c];
        }
        rgb[c] = is_float ? float(f / double(count)) : tavu::unit_channel(uint32_t(n / count));
    }
}

// crc continued over consecutive pieces of piece bytes, the last of them
// shorter when size ends it, whose own CRC-32s are parts.
uLong crc_joined(uLong crc, const uLong* parts, size_t size, size_t piece)
{
    for (size_t p = 0, at = 0; at < size; ++p, at += piece)
        crc = crc32_combine(crc, parts[p], z_off_t(std::min(piece, size - at)));
    return crc;
}

class image_writer {
public:
    image_writer(atomic_io::atomic_file& out, bool checksum) : out_(out), checksum_(checksum) {}
    bool checksum() const { return checksum_; }

    // Data whose CRC is still to be taken; its pieces are summed on every thread.
    void write(const uint8_t* data, size_t size)
    {
        if (checksum_) {
            std::vector<uLong> parts((size + crc_piece - 1) / crc_piece);
            tavu::parallel_for(parts.size(), 1, [&](size_t begin, size_t end) {
                for (size_t p = begin; p < end; ++p)
                    parts[p] = crc32(0, data + p * crc_piece, uInt(std::min(crc_piece, size - p * crc_piece)));
            });
            crc_ = crc_joined(crc_, parts.data(), size, crc_piece);
        }
        out_.write(data, size);
    }

    // Data whose pieces of piece bytes have the CRC-32s parts, when checksummed.
    void write(const uint8_t* data, size_t size, const uLong* parts, size_t piece)
    {
        if (checksum_)
            crc_ = crc_joined(crc_, parts, size, piece);
        out_.write(data, size);
    }

    uint32_t crc() const { return uint32_t(crc_); }

private:
    atomic_io::atomic_file& out_;
    bool checksum_;
    uLong crc_ = crc32(0, nullptr, 0);
};

// Encodes levels of one format and writes them. A level held as the bytes
// the format stores is written as it is; other uncompressed levels go a
// chunk at a time through two buffers, and block levels whole, their rows
// of blocks spread over the threads.
class level_writer {
public:
    level_writer(const tavu_texture& t, const format_desc& f, image_writer& images)
        : f_(f), level_(t.level), bytes_(tavu::byte_encoder_of(t.format)), floats_(tavu::float_encoder_of(f)),
          images_(images)
    {
        if (tavu::is_block(f)) {
            encoded_[0] = std::make_unique_for_overwrite<uint8_t[]>(
                size_t(tavu::format_image_bytes(f, uint32_t(t.width), uint32_t(t.height))));
            return;
        }
        for (int b = 0; b < 2; ++b) {
            encoded_[b] = std::make_unique_for_overwrite<uint8_t[]>(chunk_pixels * f.bytes);
            crcs_[b].resize(chunk_pixels / piece_pixels);
        }
    }

    void write(const mip_chain& chain, uint32_t k, volume_size s)
    {
        if (tavu::is_block(f_))
            write_blocks(chain, k, s.width, s.height);
        else
            write_pixels(chain, k, s.pixels());
    }

private:
    // Step c encodes chunk c into one buffer while the thread that takes its
    // first piece writes chunk c - 1 from the other, so the file is written
    // while the threads encode.
    void write_pixels(const mip_chain& chain, uint32_t k, size_t count)
    {
        if (chain.holds_bytes(k) && tavu::stores_rgba8(f_)) {
            images_.write(chain.rgba8(k, 0, count, nullptr), count * 4);
            return;
        }
        const bool from_bytes = chain.holds_bytes(k) || !floats_;
        uint8_t* converted = chain.holds_bytes(k) ? nullptr : conversion(chunk_pixels * (from_bytes ? 4 : 16));
        const size_t chunks = (count + chunk_pixels - 1) / chunk_pixels;
        auto chunk_size = [&](size_t c) { return std::min(chunk_pixels, count - c * chunk_pixels); };
        for (size_t c = 0; c <= chunks; ++c) {
            const size_t first = c * chunk_pixels, n = c < chunks ? chunk_size(c) : 0;
            uint8_t* out = encoded_[c % 2].get();
            uLong* crcs = crcs_[c % 2].data();
            tavu::parallel_for(1 + (n + piece_pixels - 1) / piece_pixels, 1, [&](size_t begin, size_t end) {
                for (size_t p = begin; p < end; ++p) {
                    if (p == 0) {
                        if (c > 0)
                            images_.write(encoded_[(c - 1) % 2].get(), f_.bytes * chunk_size(c - 1),
                                          crcs_[(c - 1) % 2].data(), f_.bytes * piece_pixels);
                        continue;
                    }
                    const size_t at = (p - 1) * piece_pixels, m = std::min(piece_pixels, n - at);
                    uint8_t* dst = out + f_.bytes * at;
                    if (from_bytes)
                        bytes_(chain.rgba8(k, first + at, m, converted + 4 * at), m, dst);
                    else
                        floats_(chain.rgbaf(k, first + at, m, reinterpret_cast<float*>(converted) + 4 * at), m, dst);
                    if (images_.checksum())
                        crcs[p - 1] = crc32(0, dst, uInt(f_.bytes * m));
                }
            });
        }
    }

    void write_blocks(const mip_chain& chain, uint32_t k, uint32_t width, uint32_t height)
    {
        const size_t count = size_t(width) * height;
        const uint8_t* pixels;
        if (chain.holds_bytes(k)) {
            pixels = chain.rgba8(k, 0, count, nullptr);
        } else {
            uint8_t* converted = conversion(count * 4);
            tavu::parallel_for(count, piece_pixels, [&](size_t begin, size_t end) {
                chain.rgba8(k, begin, end - begin, converted + 4 * begin);
            });
            pixels = converted;
        }
        tavu::compress_blocks(pixels, int32_t(width), int32_t(height), f_.kind, level_, encoded_[0].get());
        images_.write(encoded_[0].get(), size_t(tavu::format_image_bytes(f_, width, height)));
    }

    // A buffer of at least size bytes for converted pixels, kept for later levels.
    uint8_t* conversion(size_t size)
    {
        if (size > converted_size_) {
            converted_ = std::make_unique_for_overwrite<uint8_t[]>(size);
            converted_size_ = size;
        }
        return converted_.get();
    }

    const format_desc& f_;
    int32_t level_;
    tavu::byte_encoder bytes_;
    tavu::float_encoder floats_;
    image_writer& images_;
    std::unique_ptr<uint8_t[]> encoded_[2];
    std::vector<uLong> crcs_[2];
    std::unique_ptr<uint8_t[]> converted_;
    size_t converted_size_ = 0;
};

// The pixels of one texture as the writer reads them: green inverted for a
// normal map, frame by frame, face by face.
struct texture_pixels {
    const uint8_t* data;
    std::unique_ptr<uint8_t[]> inverted;
    size_t image_pixels;
    size_t images; // frames x faces given
    bool is_float;

    texture_pixels(const tavu_texture& t, size_t image_pixels_)
        : data(static_cast<const uint8_t*>(t.pixels)), image_pixels(image_pixels_),
          images(size_t(t.frames) * size_t(t.faces)), is_float(t.pixel_type == TAVU_PIXELS_RGBA32F)
    {
        if (t.flags & flag_normal_map) {
            inverted = invert_green(t.pixels, image_pixels * images, is_float);
            data = inverted.get();
        }
    }
    const uint8_t* image(const tavu_texture& t, size_t frame, size_t face) const
    {
        return data + (frame * size_t(t.faces) + face) * image_pixels * pixel_bytes(is_float);
    }
};

// The mip chain of every frame and face, in file order; cubemaps before 7.5
// carry a sphere map as a seventh face. A chain reads its top level from its
// source, so the sphere maps live beside the chains.
struct texture_chains {
    std::vector<std::unique_ptr<uint8_t[]>> spheres;
    std::vector<mip_chain> chains;
};

// False when a chain cannot be built (the reason is recorded).
bool build_chains(const tavu_texture& t, const texture_pixels& px, volume_size top, size_t faces, texture_chains& out)
{
    std::vector<std::unique_ptr<uint8_t[]>>& spheres = out.spheres;
    for (size_t frame = 0; faces > size_t(t.faces) && frame < size_t(t.frames); ++frame) {
        spheres.push_back(std::make_unique_for_overwrite<uint8_t[]>(px.image_pixels * pixel_bytes(px.is_float)));
        const void* six[6];
        for (size_t c = 0; c < 6; ++c)
            six[c] = px.image(t, frame, c);
        tavu::draw_sphere_map(six, px.is_float, top.width, spheres.back().get());
    }
    const tavu::mip_settings settings{t.mip_filter,
                                      t.mip_gamma != 0,
                                      {t.faces == 1 && !(t.flags & flag_clamp_s),
                                       t.faces == 1 && !(t.flags & flag_clamp_t), !(t.flags & flag_clamp_u)}};
    out.chains.resize(size_t(t.frames) * faces);
    for (size_t frame = 0; frame < size_t(t.frames); ++frame)
        for (size_t face = 0; face < faces; ++face) {
            const uint8_t* source = face < size_t(t.faces) ? px.image(t, frame, face) : spheres[frame].get();
            if (!out.chains[frame * faces + face].build(source, px.is_float, top, settings))
                return false;
        }
    return true;
}

// The header's fields; the low-resolution image is the first face's first
// level no larger than 16x16, or the image itself.
header_fields header_for(const tavu_texture& t, const format_desc& f, const texture_pixels& px,
                         const std::vector<mip_chain>& chains, volume_size top, volume_size low)
{
    const uint32_t n = tavu::chain_length(top);
    header_fields h{};
    h.version = t.version;
    h.width = t.width;
    h.height = t.height;
    h.frames = t.frames;
    h.start_frame = t.start_frame;
    h.depth = t.slices;
    h.flags = written_flags(t, f);
    h.format = t.format;
    h.mip_count = uint8_t(t.mips ? std::min<uint32_t>(n, stored_mips_max) + 1 : 1);
    if (px.images == 1 && chains[0].exact_box()) {
        // The box chain of one image ends in the truncated average of its pixels.
        const uint8_t* average = chains[0].rgba8(n, 0, 1, nullptr);
        for (int c = 0; c < 3; ++c)
            h.reflectivity[c] = tavu::unit_channel(average[c]);
    } else {
        reflectivity(px.data, px.image_pixels * px.images, px.is_float, h.reflectivity);
    }
    h.low_width = int32_t(low.width);
    h.low_height = int32_t(low.height);
    const bool lod = t.lod_clamp_u || t.lod_clamp_v;
    h.resources = t.version >= 3 ? 3 + (lod ? 1 : 0) : 0;
    h.header_size = uint32_t(header_bytes + 8 * h.resources);
    return h;
}

// The header with its resource dictionary from 7.3 on, sorted by type: the
// low-resolution image, the image data, then the entries that hold their
// data in the dictionary (the CRC, filled in once the data is written).
void fill_header_and_resources(uint8_t* header, const header_fields& h, const tavu_texture& t, size_t low_size)
{
    fill_header(header, h);
    uint8_t* d = header + header_bytes;
    const uint32_t low_at = h.header_size, image_at = h.header_size + uint32_t(low_size);
    const uint8_t entries[4][4] = {{0x01, 0, 0, 0}, {0x30, 0, 0, 0}, {'C', 'R', 'C', 0x02}, {'L', 'O', 'D', 0x02}};
    const uint32_t values[4] = {low_at, image_at, 0, uint32_t(t.lod_clamp_u) | uint32_t(t.lod_clamp_v) << 8};
    for (uint32_t i = 0; i < h.resources; ++i) {
        std::memcpy(d + 8 * i, entries[i], 4);
        tavu::store_u32(d + 8 * i + 4, values[i]);
    }
}

void write_low_resolution(atomic_io::atomic_file& out, const mip_chain& chain, uint32_t low_level, volume_size low,
                          int32_t level)
{
    const size_t count = size_t(low.width) * low.height;
    const size_t size = tavu::dxt_bytes(low.width, low.height, false);
    std::unique_ptr<uint8_t[]> converted;
    if (!chain.holds_bytes(low_level))
        converted = std::make_unique_for_overwrite<uint8_t[]>(count * 4);
    const auto blocks = std::make_unique_for_overwrite<uint8_t[]>(size);
    tavu_compress_dxt(chain.rgba8(low_level, 0, count, converted.get()), int32_t(low.width), int32_t(low.height), 0,
                      level, blocks.get());
    out.write(blocks.get(), size);
}

int32_t write(const tavu_texture& t, const char* path)
{
    if (!check_texture(t) || !tavu::check_pointers({{path, "output path"}}))
        return 0;
    const format_desc& f = *tavu::format_of(t.format);
    const volume_size top{uint32_t(t.width), uint32_t(t.height), uint32_t(t.slices)};
    const texture_pixels px(t, top.pixels());
    const size_t faces = size_t(t.faces) + (t.faces == 6 && t.version < 5 ? 1 : 0);
    texture_chains built;
    if (!build_chains(t, px, top, faces, built))
        return 0;
    const std::vector<mip_chain>& chains = built.chains;

    const uint32_t low_level = uint32_t(tavu_lowres_index(t.width, t.height));
    const volume_size low = tavu::level_size(top, low_level);
    const size_t low_size = tavu::dxt_bytes(low.width, low.height, false);
    const header_fields h = header_for(t, f, px, chains, top, low);
    uint8_t header[header_bytes + 8 * 4];
    fill_header_and_resources(header, h, t, low_size);

    atomic_io::atomic_file out;
    if (!tavu::open_output(out, path))
        return 0;
    out.write(header, h.header_size);
    write_low_resolution(out, chains[0], low_level, low, t.level);
    // Levels go smallest first, each with every frame, face and slice.
    const bool resources = h.resources != 0;
    image_writer images(out, resources);
    level_writer levels(t, f, images);
    for (uint32_t k = h.mip_count; k-- > 0;)
        for (const mip_chain& chain : chains)
            levels.write(chain, k, tavu::level_size(top, k));
    if (resources) {
        uint8_t crc[4];
        tavu::store_u32(crc, images.crc());
        out.overwrite(header_bytes + 8 * 2 + 4, crc, 4);
    }
    return tavu::commit_output(out);
}

} // namespace

namespace tavu {

int32_t write_texture(const tavu_texture& texture, const char* path) { return write(texture, path); }

} // namespace tavu

extern "C" {

int32_t tavu_write_texture(const tavu_texture* texture, const char* path)
{
    tavu::clear_error();
    if (!tavu::check_pointers({{texture, "texture record"}}))
        return 0;
    try {
        return write(*texture, path);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to write a %dx%d texture", texture->width, texture->height);
    } catch (...) {
        return tavu::fail("the %dx%d texture could not be written", texture->width, texture->height);
    }
}

} // extern "C"
