// The reader of any VTF file, 7.0 to 7.5: the header and, from 7.3 on, the
// resource dictionary, checked against the file's bytes before anything is
// read from them, and any one image decoded to RGBA.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "block_decode.h"
#include "pixel_codec.h"
#include "tavu_internal.h"

namespace {

using tavu::format_desc;

// With this flag set the file holds a cubemap, and parse counts six or seven faces instead of one.
constexpr uint32_t flag_env_map = 0x4000;
// An entry with this flag keeps its data in its own value field, so that value must not be taken
// for a file offset.
constexpr uint32_t no_data_chunk = 0x02;
constexpr uint32_t low_format_none = 0xffffffffu;
// read_resources checks the count against this before its loop writes to info.resources.
constexpr size_t max_resources = 32;

// Assembled byte by byte, so it works at unaligned offsets, such as the low-resolution format at
// byte 57, and on a host of either byte order. The caller must have checked that four bytes are
// there.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

float lef(const uint8_t* p)
{
    const uint32_t bits = le32(p);
    // The bits are copied rather than read through a cast pointer, which would break the aliasing
    // rules.
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Saturating at the largest value: a claim that large fits no file.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Testing b first keeps the division away from zero; a product with 0 is then 0.
uint64_t mul(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// A resource tag as text: its letters, or the byte values of one that has none.
const char* tag_text(const uint8_t tag[3], char text[16])
{
    // The first byte alone decides: the tag C, R, C prints as "CRC", while 0x30, 0, 0 prints as
    // "0x300000". Either form fits the 16 bytes with its terminator.
    const bool letters = tag[0] >= 'A' && tag[0] <= 'Z';
    if (letters)
        std::snprintf(text, 16, "%c%c%c", tag[0], tag[1] >= 32 && tag[1] < 127 ? tag[1] : '?',
                      tag[2] >= 32 && tag[2] < 127 ? tag[2] : '?');
    else
        std::snprintf(text, 16, "0x%02x%02x%02x", tag[0], tag[1], tag[2]);
    return text;
}

bool is_tag(const uint8_t tag[3], uint8_t a, uint8_t b, uint8_t c) { return tag[0] == a && tag[1] == b && tag[2] == c; }

// The sides of one mip level and the bytes of a single depth slice of it, for one frame and one
// face.
struct level_layout {
    uint32_t width, height, depth;
    uint64_t slice_bytes;
};

// The format passed must be the one of the main image. Sides stop at 1: a 256x64 image at mip 7 is
// 2x1, since 64 >> 7 is 0. In DXT1 that slice still takes a whole block, 8 bytes.
level_layout layout_of(const tavu_vtf_info& info, const format_desc& f, int32_t mip)
{
    level_layout l;
    l.width = tavu::level_side(uint32_t(info.width), uint32_t(mip));
    l.height = tavu::level_side(uint32_t(info.height), uint32_t(mip));
    l.depth = tavu::level_side(uint32_t(info.depth), uint32_t(mip));
    l.slice_bytes = tavu::format_image_bytes(f, l.width, l.height);
    return l;
}

// Bytes of every image of level mip: frames x faces x its slices.
uint64_t level_total(const tavu_vtf_info& info, const format_desc& f, int32_t mip)
{
    // Frames times faces is at most 65535 x 7 and cannot overflow; the products with the slice
    // size can, so they saturate.
    const level_layout l = layout_of(info, f, mip);
    return mul(mul(l.slice_bytes, l.depth), uint64_t(info.frames) * uint64_t(info.faces));
}

// Fills info.resources and the offsets of both images for 7.3 and later. parse must have checked
// that the file has 72 bytes, which covers the count at byte 68, and must have set image_bytes and
// low_bytes, since the image entries take their sizes from them.
bool read_resources(const uint8_t* file, uint64_t size, tavu_vtf_info& info)
{
    const uint32_t count = le32(file + 68);
    if (count > max_resources)
        return tavu::fail("its resource dictionary claims %" PRIu32 " entries; a VTF file has at most %zu", count,
                          max_resources);
    // The entries start at byte 80 and take 8 bytes each, so three of them end at byte 104.
    const uint64_t end = 80 + 8 * uint64_t(count);
    if (end > size)
        return tavu::fail("the file ends inside its resource dictionary (%" PRIu32 " entries end at byte %" PRIu64
                          ", the file has %" PRIu64 ")",
                          count, end, size);
    // These catch a second entry for the same image, and after the loop an image that had none.
    bool image = false, low = false;
    info.resource_count = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = file + 80 + 8 * i;
        tavu_vtf_resource& r = info.resources[i];
        // An entry is three tag bytes, one flag byte and a 32-bit value.
        std::memcpy(r.tag, e, 3);
        r.flags = e[3];
        r.value = le32(e + 4);
        char text[16];
        const bool is_image = is_tag(r.tag, 0x30, 0, 0), is_low = is_tag(r.tag, 0x01, 0, 0);
        if ((is_image && image) || (is_low && low))
            return tavu::fail("its resource dictionary names the %s twice",
                              is_image ? "image data" : "low-resolution image");
        // This comes before the offset checks because the value is no offset here. An image data
        // entry with this flag never sets image, so such a file is refused after the loop unless
        // another entry gives the offset.
        if (r.flags & no_data_chunk) {
            r.size = 4;
            if (is_tag(r.tag, 'C', 'R', 'C')) {
                // 0 means that a checksum is stored but not confirmed. parse compares it later,
                // once the image data is known to lie inside the file.
                info.crc_state = 0;
                info.crc = r.value;
            }
            continue;
        }
        // Data may not overlap the header or the dictionary: with two entries the lowest valid
        // offset is 96.
        if (r.value < end)
            return tavu::fail("resource %s starts at byte %" PRIu32 ", inside the header", tag_text(r.tag, text),
                              r.value);
        // The two images have no length in front of them; their size follows from format and
        // dimensions. Their ends are checked by parse after this function returns.
        if (is_image || is_low) {
            image |= is_image;
            low |= is_low;
            (is_image ? info.image_offset : info.low_offset) = r.value;
            // The record's size is 32 bits wide, so a larger image is shown as UINT32_MAX;
            // image_bytes keeps the full count.
            r.size = uint32_t(std::min<uint64_t>(is_image ? info.image_bytes : info.low_bytes, UINT32_MAX));
            continue;
        }
        // Any other resource starts with its length in four bytes. The first test must stay first:
        // it proves those four bytes are in the file before le32 reads them.
        if (add(r.value, 4) > size || add(add(r.value, 4), le32(file + r.value)) > size)
            return tavu::fail("resource %s lies past the end of the file (%" PRIu64 " bytes)", tag_text(r.tag, text),
                              size);
        r.size = le32(file + r.value);
    }
    if (!image)
        return tavu::fail("its resource dictionary has no image data entry");
    // Without an entry there is no offset to read from. A byte count of 0 makes parse skip the
    // range check and decode refuse mip -1.
    if (!low)
        info.low_bytes = 0;
    return true;
}

// Checks run in the order in which later steps rely on them: signature, version, header length,
// fields, formats, sizes, offsets, ends, checksum. On failure info is filled only as far as
// parsing got and the format pointers may be unset, so callers use them only after true.
// low_format is null when the file names none.
bool parse(const uint8_t* file, uint64_t size, tavu_vtf_info& info, const format_desc*& format,
           const format_desc*& low_format)
{
    info = tavu_vtf_info{};
    info.crc_state = -1;
    // Four bytes are compared, the string's terminating zero included. The 16 bytes required also
    // cover the version and the header size read next.
    if (size < 16 || std::memcmp(file, "VTF", 4) != 0)
        return tavu::fail("not a VTF file (no VTF signature)");
    info.version_major = le32(file + 4);
    info.version_minor = le32(file + 8);
    if (info.version_major != 7 || info.version_minor > 5)
        return tavu::fail("VTF version %" PRIu32 ".%" PRIu32 " is not one this reader knows (7.0 to 7.5)",
                          info.version_major, info.version_minor);
    const uint32_t minor = info.version_minor;
    // Where the fields of the version end: the depth came with 7.2, the
    // resource count with 7.3.
    const uint64_t fields_end = minor < 2 ? 63 : minor == 2 ? 65 : 72;
    // Each limit is one past the last field read: the low-resolution height at byte 62, the depth
    // at 63 and 64, the resource count at 68 to 71.
    if (size < fields_end)
        return tavu::fail("the file ends inside its header (%" PRIu64 " bytes; a 7.%" PRIu32 " header has %" PRIu64 ")",
                          size, minor, fields_end);
    info.header_size = le32(file + 12);
    info.width = le16(file + 16);
    info.height = le16(file + 18);
    info.flags = le32(file + 20);
    info.frames = le16(file + 24);
    info.first_frame = le16(file + 26);
    for (int c = 0; c < 3; ++c)
        info.reflectivity[c] = lef(file + 32 + 4 * c);
    info.bump_scale = lef(file + 48);
    info.format = int32_t(le32(file + 52));
    info.mip_count = file[56];
    const uint32_t low = le32(file + 57);
    info.low_format = low == low_format_none ? -1 : int32_t(low);
    info.low_width = file[61];
    info.low_height = file[62];
    // Writers of 7.2 files without volumes have left the depth 0.
    info.depth = minor >= 2 ? std::max<int32_t>(le16(file + 63), 1) : 1;
    // Before 7.3 the header size locates the image data, so it has to be plausible. Later versions
    // take the offsets from the dictionary instead.
    if (minor < 3 && (info.header_size < fields_end || info.header_size > size))
        return tavu::fail("the header size %" PRIu32 " does not fit a 7.%" PRIu32 " header in a file of %" PRIu64
                          " bytes",
                          info.header_size, minor, size);
    // level_side would turn a zero side into 1, so zeros have to be refused before any size is
    // computed. The depth was already raised to at least 1.
    if (info.width == 0 || info.height == 0 || info.frames == 0 || info.mip_count == 0)
        return tavu::fail("the VTF header is damaged (%dx%d, %d frames, %d mips)", info.width, info.height, info.frames,
                          info.mip_count);
    format = tavu::format_of(info.format);
    if (!format)
        return tavu::fail("its image format %d is none of the %d VTF formats", info.format, tavu::format_count);
    if (format->kind == tavu::pixel_kind::none)
        return tavu::fail("its image format is %s, which holds no palette and the engine does not load", format->name);
    low_format = nullptr;
    if (info.low_format != -1) {
        low_format = tavu::format_of(info.low_format);
        if (!low_format || low_format->kind == tavu::pixel_kind::none)
            return tavu::fail("its low-resolution image format %d is not one a VTF file holds", info.low_format);
        // If either side is 0 this gives 0 bytes, and the file then counts as having no
        // low-resolution image.
        info.low_bytes = tavu::format_image_bytes(*low_format, uint32_t(info.low_width), uint32_t(info.low_height));
    }
    // Cubemaps before 7.5 carry a sphere map as a seventh face, unless an
    // old writer marked its absence with a first frame of 0xffff.
    info.faces = !(info.flags & flag_env_map) ? 1 : minor < 5 && info.first_frame != 0xffff ? 7 : 6;
    // Needs faces, frames and depth, so it follows them. A 4x4 BGRA8888 image with three mips and
    // one frame, face and slice takes 64 + 16 + 4 = 84 bytes.
    for (int32_t m = 0; m < info.mip_count; ++m)
        info.image_bytes = add(info.image_bytes, level_total(info, *format, m));

    // Older files have a fixed order: header, low-resolution image, image data. With a header of
    // 80 bytes and a 16x16 DXT1 low-resolution image of 128, the image data starts at 208.
    if (minor < 3) {
        info.low_offset = info.header_size;
        info.image_offset = info.header_size + info.low_bytes;
    } else if (!read_resources(file, size, info)) {
        return false;
    }
    if (info.low_bytes && add(info.low_offset, info.low_bytes) > size)
        return tavu::fail("the file is truncated: it has %" PRIu64
                          " bytes, its low-resolution image ends at byte %" PRIu64,
                          size, add(info.low_offset, info.low_bytes));
    // A saturated total fails here as well. Once this holds, the offsets decode computes for valid
    // indices stay inside the file.
    if (add(info.image_offset, info.image_bytes) > size)
        return tavu::fail("the file is truncated: it has %" PRIu64 " bytes, the image data ends at byte %" PRIu64, size,
                          add(info.image_offset, info.image_bytes));
    if (info.crc_state == 0) {
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t at = 0; at < info.image_bytes;) {
            // zlib takes the length as a uInt, so data that may exceed it goes in pieces of at
            // most 2^30 bytes.
            const uInt n = uInt(std::min<uint64_t>(info.image_bytes - at, 1u << 30));
            crc = crc32(crc, file + info.image_offset + at, n);
            at += n;
        }
        // Becomes 1 on a match and stays 0 on a mismatch, which is reported in info but does not
        // make parse fail.
        info.crc_state = uint32_t(crc) == info.crc;
    }
    return true;
}

// Bytes per channel value of a pixel type; 0 for none.
size_t value_bytes(int32_t pixel_type)
{
    switch (pixel_type) {
    case TAVU_PIXELS_RGBA8:
        return 1;
    case TAVU_PIXELS_RGBA16:
        return 2;
    case TAVU_PIXELS_RGBA32F:
        return 4;
    default:
        return 0;
    }
}

// Parses the file anew on each call, so no earlier tavu_vtf_read_info is needed, then finds the
// image's offset and size, checks the caller's buffer and converts. Mip -1 stands for the
// low-resolution image.
int32_t decode(const uint8_t* file, uint64_t size, int32_t mip, int32_t frame, int32_t face, int32_t slice,
               int32_t pixel_type, void* pixels, uint64_t pixels_size)
{
    if (!tavu::check_pointers({{file, "file"}, {pixels, "pixel buffer"}}))
        return 0;
    const size_t value = value_bytes(pixel_type);
    if (!value)
        return tavu::fail("pixel type %d is none of TAVU_PIXELS_RGBA8, TAVU_PIXELS_RGBA16 and TAVU_PIXELS_RGBA32F",
                          pixel_type);
    tavu_vtf_info info;
    const format_desc* format;
    const format_desc* low;
    if (!parse(file, size, info, format, low))
        return 0;
    const format_desc* f = format;
    uint32_t width, height;
    uint64_t offset;
    if (mip == -1) {
        if (!info.low_bytes || !low)
            return tavu::fail("it has no low-resolution image");
        if (frame || face || slice)
            return tavu::fail("the low-resolution image has one frame, face and slice; choose 0 for each");
        f = low;
        width = uint32_t(info.low_width);
        height = uint32_t(info.low_height);
        offset = info.low_offset;
    } else {
        if (mip < 0 || mip >= info.mip_count)
            return tavu::fail("it has %d mip level(s); choose a mip from 0 to %d", info.mip_count, info.mip_count - 1);
        const level_layout l = layout_of(info, *format, mip);
        // The slice is compared as unsigned only after negative values are ruled out.
        if (frame < 0 || frame >= info.frames || face < 0 || face >= info.faces || slice < 0 ||
            uint32_t(slice) >= l.depth)
            return tavu::fail("mip %d has %d frame(s), %d face(s) and %" PRIu32
                              " slice(s); frame %d, face %d, slice %d is none of them",
                              mip, info.frames, info.faces, l.depth, frame, face, slice);
        // Levels go smallest first, each with every frame, face and slice.
        offset = info.image_offset;
        for (int32_t m = info.mip_count - 1; m > mip; --m)
            offset += level_total(info, *format, m);
        // Slices vary fastest, then faces, then frames. With six faces and a depth of 1, frame 1,
        // face 2 lies (1 * 6 + 2) * 1 + 0 = 8 slices into the level.
        offset +=
            ((uint64_t(frame) * uint64_t(info.faces) + uint64_t(face)) * l.depth + uint64_t(slice)) * l.slice_bytes;
        width = l.width;
        height = l.height;
    }
    const size_t count = size_t(width) * height;
    // Four channels per pixel: a 4x4 image needs 64 bytes as RGBA8, 128 as RGBA16 and 256 as
    // RGBA32F.
    if (pixels_size < count * 4 * value)
        return tavu::fail("the pixel buffer holds %" PRIu64 " bytes; the %" PRIu32 "x%" PRIu32 " image needs %zu",
                          pixels_size, width, height, count * 4 * value);
    const uint8_t* data = file + offset;
    if (tavu::is_wide(*f)) {
        std::unique_ptr<float[]> wide;
        float* values = static_cast<float*>(pixels);
        // Wide formats decode to floats, straight into the caller's buffer if it takes floats,
        // otherwise through a scratch array that the loop below converts.
        if (pixel_type != TAVU_PIXELS_RGBA32F) {
            wide = std::make_unique_for_overwrite<float[]>(count * 4);
            values = wide.get();
        }
        tavu::decode_wide(*f, data, count, values);
        for (size_t i = 0; pixel_type != TAVU_PIXELS_RGBA32F && i < count * 4; ++i) {
            if (pixel_type == TAVU_PIXELS_RGBA8)
                static_cast<uint8_t*>(pixels)[i] = tavu::unit_to_byte(values[i]);
            else
                static_cast<uint16_t*>(pixels)[i] = tavu::unit_to_u16(values[i]);
        }
        return 1;
    }
    // The other formats decode to bytes, so here it is the RGBA8 caller who needs no scratch
    // array.
    std::unique_ptr<uint8_t[]> narrow;
    uint8_t* rgba = static_cast<uint8_t*>(pixels);
    if (pixel_type != TAVU_PIXELS_RGBA8) {
        narrow = std::make_unique_for_overwrite<uint8_t[]>(count * 4);
        rgba = narrow.get();
    }
    if (tavu::is_block(*f))
        tavu::decode_blocks(f->kind, data, width, height, rgba);
    else
        tavu::decode_pixels(*f, data, count, rgba);
    // Multiplying by 257 repeats the byte in both halves, which maps 0 to 0, 128 to 32896 and 255
    // to 65535 exactly.
    for (size_t i = 0; pixel_type != TAVU_PIXELS_RGBA8 && i < count * 4; ++i) {
        if (pixel_type == TAVU_PIXELS_RGBA16)
            static_cast<uint16_t*>(pixels)[i] = uint16_t(rgba[i] * 257);
        else
            static_cast<float*>(pixels)[i] = float(rgba[i]) / 255.0f;
    }
    return 1;
}

} // namespace

extern "C" {

int32_t tavu_vtf_read_info(const uint8_t* file, uint64_t size, tavu_vtf_info* info)
{
    tavu::clear_error();
    if (!tavu::check_pointers({{file, "file"}, {info, "info record"}}))
        return 0;
    const format_desc* format;
    const format_desc* low;
    return parse(file, size, *info, format, low) ? 1 : 0;
}

int32_t tavu_vtf_decode(const uint8_t* file, uint64_t size, int32_t mip, int32_t frame, int32_t face, int32_t slice,
                        int32_t pixel_type, void* pixels, uint64_t pixels_size)
{
    tavu::clear_error();
    // The scratch arrays can be large; running out of memory becomes an error return, so that
    // bad_alloc does not cross the C interface.
    try {
        return decode(file, size, mip, frame, face, slice, pixel_type, pixels, pixels_size);
    } catch (const std::bad_alloc&) {
        return tavu::fail("not enough memory to decode the image");
    }
}

} // extern "C"
