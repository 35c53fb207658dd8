// The reader on files laid out here by hand from the format's definition:
// the header of each version, the resource dictionary of 7.3 and up, images
// ordered by mip (smallest first), frame, face and slice, and the refusal of
// every malformed file.
#include <functional>

#include <zlib.h>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// Stores the low byte first, one byte at a time, so it also works at the odd offsets of the
// format, such as 57 and 63. Bits above the sixteenth are dropped, which put32 relies on when it
// passes its whole value. The vector must already reach at + 1, as nothing here grows it.
void put16(bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// The low half goes first: 0x11223344 is laid out as 44 33 22 11.
void put32(bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

void put_float(bytes& b, size_t at, float f)
{
    // Copying the bytes gives the bit pattern without breaking the aliasing rules: 0.5f is
    // 0x3f000000 and is laid out as 00 00 00 3f.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(b, at, bits);
}

// The tests fill this by position, so the order of the members matters: {0, 64, 4, 4, 0, 1, 0, 0,
// 3} is version 7.0 with a 64-byte header, 4x4 pixels, no flags, one frame, first frame 0, format
// 0 and three mips. A member inserted in the middle would shift the values after it.
struct header_spec {
    uint32_t minor;
    uint32_t header_size;
    uint16_t width, height;
    uint32_t flags = 0;
    uint16_t frames = 1, first_frame = 0;
    int32_t format;
    uint8_t mips = 1;
    int32_t low_format = -1;
    uint8_t low_width = 0, low_height = 0;
    uint16_t depth = 1;
    uint32_t resources = 0;
};

// The header of each version: 7.0 and 7.1 end after the low-resolution
// size, 7.2 adds the depth, 7.3 the resource count at byte 68.
bytes header(const header_spec& s)
{
    // From 7.3 on the length follows from the resource count, and header_size only goes into its
    // field, so a caller may pass 0 and patch byte 12 later, as seven_three does. Before that,
    // header_size is the real length and must cover the bytes written below: 63 of them, or 65
    // with the depth.
    bytes h(s.minor >= 3 ? 80 + 8 * s.resources : s.header_size, 0);
    // Four bytes, the last being the zero that ends the literal, which belongs to the signature.
    std::memcpy(h.data(), "VTF", 4);
    put32(h, 4, 7);
    put32(h, 8, s.minor);
    put32(h, 12, s.header_size);
    put16(h, 16, s.width);
    put16(h, 18, s.height);
    put32(h, 20, s.flags);
    put16(h, 24, s.frames);
    put16(h, 26, s.first_frame);
    put_float(h, 32, 0.25f);
    put_float(h, 36, 0.5f);
    put_float(h, 40, 0.75f);
    put_float(h, 48, 1.0f);
    put32(h, 52, uint32_t(s.format));
    h[56] = s.mips;
    // The single byte of the mip count leaves this field at an odd offset. A format of -1 becomes
    // four 0xff bytes.
    put32(h, 57, uint32_t(s.low_format));
    h[61] = s.low_width;
    h[62] = s.low_height;
    if (s.minor >= 2)
        put16(h, 63, s.depth);
    if (s.minor >= 3)
        put32(h, 68, s.resources);
    return h;
}

// Overwrites one 8-byte entry of the dictionary at byte 80: three bytes of tag, one of flags and a
// 32-bit value. The header must have been made with more than index resources, or the bytes after
// it would be hit. Tags may contain zeros, so they are copied by length and not as strings.
void resource(bytes& f, uint32_t index, const char tag[3], uint8_t flags, uint32_t value)
{
    std::memcpy(&f[80 + 8 * index], tag, 3);
    f[80 + 8 * index + 3] = flags;
    put32(f, 80 + 8 * index + 4, value);
}

void append(bytes& f, const bytes& more) { f.insert(f.end(), more.begin(), more.end()); }

tavu_vtf_info info_of(const bytes& f)
{
    tavu_vtf_info info{};
    EXPECT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1) << tavu_last_error();
    return info;
}

bytes decode(const bytes& f, int32_t mip, int32_t frame, int32_t face, int32_t slice, uint32_t pixels)
{
    // Filled with 0xcd and not zero, so that a byte the decoder leaves alone cannot pass for black
    // or transparent.
    bytes out(size_t(pixels) * 4, 0xcd);
    EXPECT_EQ(tavu_vtf_decode(f.data(), f.size(), mip, frame, face, slice, TAVU_PIXELS_RGBA8, out.data(), out.size()),
              1)
        << tavu_last_error();
    return out;
}

// RGBA8888 pixel bytes whose values name the mip, the frame and the pixel.
bytes rgba_level(uint32_t pixels, uint8_t mark)
{
    // With mark 2, pixel 3 is 2, 3, 252, 102.
    bytes b;
    for (uint32_t i = 0; i < pixels; ++i)
        b.insert(b.end(), {mark, uint8_t(i), uint8_t(255 - i), uint8_t(100 + mark)});
    return b;
}

// 7.0: a 64-byte header, no low-resolution image (format -1), mips 1x1,
// 2x2, 4x4 of RGBA8888 after it.
TEST(VtfReader, VersionSevenZeroWithMips)
{
    bytes f = header({0, 64, 4, 4, 0, 1, 0, 0, 3});
    // The mark is the mip number, and the smallest level goes first: mip 2 lies at byte 64, mip 1
    // at 68 and mip 0 at 84.
    append(f, rgba_level(1, 2));
    append(f, rgba_level(4, 1));
    append(f, rgba_level(16, 0));
    const tavu_vtf_info info = info_of(f);
    EXPECT_EQ(info.version_minor, 0u);
    EXPECT_EQ(info.depth, 1);
    EXPECT_EQ(info.mip_count, 3);
    EXPECT_EQ(info.low_format, -1);
    EXPECT_EQ(info.image_offset, 64u);
    EXPECT_FLOAT_EQ(info.reflectivity[1], 0.5f);
    for (int32_t mip = 0; mip < 3; ++mip) {
        const uint32_t n = uint32_t(16 >> (2 * mip));
        EXPECT_EQ(decode(f, mip, 0, 0, 0, n), rgba_level(n, uint8_t(mip))) << "mip " << mip;
    }
}

// 7.1 with a DXT1 low-resolution image and two frames of BGR565 and
// BGRA5551 pixels; each pixel's bits laid out lowest channel first.
TEST(VtfReader, VersionSevenOneFramesAndPackedPixels)
{
    // Channels widen by repeating their bits: 16 in five bits gives 132 and 1 gives 8, while in
    // four bits 8 gives 136 and 1 gives 17. Formats 17 and 4 get the same word and must come back
    // with red and blue exchanged. Format 18 has no alpha, so it reads as 255 though the top bit
    // is clear.
    const struct {
        int32_t format;
        uint16_t word;
        bytes rgba;
    } cases[] = {
        {17, uint16_t(31 << 11 | 0 << 5 | 16), {255, 0, 132, 255}},               // BGR565: red high
        {4, uint16_t(31 << 11 | 0 << 5 | 16), {132, 0, 255, 255}},                // RGB565: red low
        {21, uint16_t(1 << 15 | 31 << 10 | 1 << 5 | 0), {255, 8, 0, 255}},        // BGRA5551
        {18, uint16_t(31 << 10 | 1 << 5 | 0), {255, 8, 0, 255}},                  // BGRX5551
        {19, uint16_t(0x8 << 12 | 0xf << 8 | 0x1 << 4 | 0x0), {255, 17, 0, 136}}, // BGRA4444
    };
    for (const auto& c : cases) {
        bytes f = header({1, 64, 2, 1, 0, 2, 0, c.format, 1, 13, 2, 1});
        // Low-resolution DXT1: color0 white, color1 black, pixel 0 white, 1 black.
        append(f, {0xff, 0xff, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00});
        // Frame 0 repeats the word and frame 1 is all zeros. Every expected red is above 0, so a
        // red of 0 below proves that the second frame was read.
        for (int frame = 0; frame < 2; ++frame)
            for (int px = 0; px < 2; ++px)
                append(f, {uint8_t(frame ? 0 : c.word), uint8_t(frame ? 0 : c.word >> 8)});
        const tavu_vtf_info info = info_of(f);
        EXPECT_EQ(info.frames, 2);
        // 64 bytes of header and one DXT1 block: a 2x1 image still takes a whole block of 8 bytes.
        EXPECT_EQ(info.image_offset, 72u);
        // Mip -1 asks for the low-resolution image. color0 is greater than color1, so the block
        // has four colours and index 1 is plain color1.
        EXPECT_EQ(decode(f, -1, 0, 0, 0, 2), (bytes{255, 255, 255, 255, 0, 0, 0, 255}));
        const bytes first = decode(f, 0, 0, 0, 0, 2);
        EXPECT_EQ(bytes(first.begin(), first.begin() + 4), c.rgba) << "format " << c.format;
        const bytes second = decode(f, 0, 1, 0, 0, 2);
        EXPECT_EQ(second[0], 0) << "format " << c.format;
    }
}

// 7.2 volume: depth 2 of RGB888, 2x2x2 then its 1x1x1 level, smallest first.
TEST(VtfReader, VersionSevenTwoVolume)
{
    header_spec s{2, 80, 2, 2, 0, 1, 0, 2, 2};
    s.depth = 2;
    bytes f = header(s);
    append(f, {9, 8, 7});
    // Red is 10 * z + i, so the second slice holds 10 to 13 and shares no red value with the
    // first.
    for (uint8_t z = 0; z < 2; ++z)
        for (uint8_t i = 0; i < 4; ++i)
            append(f, {uint8_t(10 * z + i), 0, 50});
    EXPECT_EQ(info_of(f).depth, 2);
    // A depth of 0, as writers of plain 7.2 files have left it, is one slice.
    bytes flat = header({2, 80, 1, 1, 0, 1, 0, 2, 1});
    put16(flat, 63, 0);
    append(flat, {4, 5, 6});
    EXPECT_EQ(info_of(flat).depth, 1);
    EXPECT_EQ(decode(f, 1, 0, 0, 0, 1), (bytes{9, 8, 7, 255}));
    const bytes second = decode(f, 0, 0, 0, 1, 4);
    EXPECT_EQ((bytes{second[0], second[4], second[8], second[12]}), (bytes{10, 11, 12, 13}));
    bytes out(4);
    // The depth halves with the mips, so slice 1 exists at mip 0 but not at mip 1.
    EXPECT_EQ(tavu_vtf_decode(f.data(), f.size(), 1, 0, 0, 1, TAVU_PIXELS_RGBA8, out.data(), out.size()), 0);
    EXPECT_STREQ(tavu_last_error(), "mip 1 has 1 frame(s), 1 face(s) and 1 slice(s); frame 0, face 0, slice 1 is "
                                    "none of them");
}

// 7.3 with a dictionary of four entries, a key-values chunk between the
// header and the images, and the image data placed by its offset alone.
bytes seven_three(uint32_t crc_delta)
{
    header_spec s{3, 0, 2, 2, 0, 1, 0, 16, 1, 13, 2, 2};
    s.resources = 4;
    bytes f = header(s);
    // The length is known once the header is built: 80 + 4 * 8 = 112.
    put32(f, 12, uint32_t(f.size()));
    const std::string kv = "\"Information\" { \"Author\" \"hand\" }";
    const uint32_t kv_at = uint32_t(f.size());
    // The chunk begins with the length of its text, 33, and so takes 37 bytes; the low-resolution
    // image starts at 149.
    bytes chunk(4 + kv.size());
    put32(chunk, 0, uint32_t(kv.size()));
    std::memcpy(chunk.data() + 4, kv.data(), kv.size());
    append(f, chunk);
    const uint32_t low_at = uint32_t(f.size());
    append(f, {0x00, 0xf8, 0x00, 0x00, 0, 0, 0, 0}); // pure red
    append(f, bytes(5, 0xee));                       // unused gap
    // This comes to 162, and the file ends at 178. A reader that put the image straight after the
    // low-resolution block would read the 0xee bytes. The messages expected for malformed files
    // depend on these sizes.
    const uint32_t image_at = uint32_t(f.size());
    const bytes image = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}; // BGRX8888
    append(f, image);
    // The CRC covers the image data alone, not the chunk or the low-resolution image. A crc_delta
    // other than 0 stores a value that does not match.
    const uint32_t crc = uint32_t(crc32(0, image.data(), uInt(image.size())));
    resource(f, 0, "\x01\0\0", 0, low_at);
    resource(f, 1, "\x30\0\0", 0, image_at);
    resource(f, 2, "KVD", 0, kv_at);
    // With 0x02 the value is the data itself; the three entries above hold offsets into the file.
    resource(f, 3, "CRC", 0x02, crc + crc_delta);
    return f;
}

TEST(VtfReader, VersionSevenThreeResources)
{
    const bytes f = seven_three(0);
    const tavu_vtf_info info = info_of(f);
    ASSERT_EQ(info.resource_count, 4);
    EXPECT_EQ(info.crc_state, 1);
    EXPECT_EQ(info.image_bytes, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.resources[2].tag), 3), "KVD");
    EXPECT_EQ(info.resources[2].size, 33u);
    // Blue comes first in the file, so 1, 2, 3, 0 reads back as 3, 2, 1, and the unused fourth
    // byte gives way to 255.
    EXPECT_EQ(decode(f, 0, 0, 0, 0, 4), (bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
    EXPECT_EQ(decode(f, -1, 0, 0, 0, 4), (bytes{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
    // A wrong CRC is reported as state 0 but does not refuse the file, since info_of still expects
    // success.
    EXPECT_EQ(info_of(seven_three(1)).crc_state, 0);
}

// A cubemap of 1x1 IA88 faces: seven with the sphere map up to 7.4, six in
// 7.5 and where an old writer set the first frame to 0xffff.
TEST(VtfReader, CubemapFacesByVersion)
{
    const struct {
        uint32_t minor;
        uint16_t first_frame;
        int32_t faces;
    } cases[] = {{1, 0, 7}, {2, 0, 7}, {4, 0, 7}, {5, 0, 6}, {2, 0xffff, 6}};
    for (const auto& c : cases) {
        // 96 is 80 plus two entries of 8, and the image entry below points there. The older
        // versions have their images straight after the header.
        header_spec s{c.minor, c.minor >= 3 ? 96u : c.minor == 2 ? 80u : 64u, 1, 1, 0x4000, 1, c.first_frame, 6, 1};
        s.resources = c.minor >= 3 ? 2 : 0;
        bytes f = header(s);
        if (c.minor >= 3) {
            resource(f, 0, "\x30\0\0", 0, 96);
            resource(f, 1, "LOD", 0x02, 8 | 7 << 8);
        }
        for (int face = 0; face < c.faces; ++face)
            append(f, {uint8_t(10 * face), uint8_t(face)});
        const tavu_vtf_info info = info_of(f);
        EXPECT_EQ(info.faces, c.faces) << "7." << c.minor;
        // The last face ends the file, so it is found only with the right face count and a step of
        // two bytes, intensity and then alpha.
        EXPECT_EQ(decode(f, 0, 0, c.faces - 1, 0, 1), (bytes{uint8_t(10 * (c.faces - 1)), uint8_t(10 * (c.faces - 1)),
                                                             uint8_t(10 * (c.faces - 1)), uint8_t(c.faces - 1)}))
            << "7." << c.minor;
        // With one byte less the file must be refused. A reader that expected one face too few
        // would still accept it.
        f.pop_back();
        tavu_vtf_info cut;
        EXPECT_EQ(tavu_vtf_read_info(f.data(), f.size(), &cut), 0) << "7." << c.minor;
    }
}

TEST(VtfReader, EveryMalformedFileIsRefusedWithItsReason)
{
    const bytes good = seven_three(0);
    // A bare header: its 4x4 DXT1 image would need 8 bytes more, so the file is refused as
    // truncated even unchanged. The cases that damage a field of it therefore show that the fields
    // are judged before the length of the image data.
    const bytes old = header({2, 80, 4, 4, 0, 1, 0, 13, 1});
    const struct {
        const char* what;
        std::function<bytes()> make;
        const char* reason;
    } cases[] = {
        {"three bytes",
         [] {
             // The three letters lack the zero that is the fourth byte of the signature.
             return bytes{'V', 'T', 'F'};
         },
         "not a VTF file (no VTF signature)"},
        {"signature",
         [&] {
             bytes f = good;
             f[0] = 'X';
             return f;
         },
         "not a VTF file (no VTF signature)"},
        {"version 7.6",
         [&] {
             bytes f = good;
             put32(f, 8, 6);
             return f;
         },
         "VTF version 7.6 is not one this reader knows (7.0 to 7.5)"},
        {"version 8.0",
         [&] {
             bytes f = good;
             put32(f, 4, 8);
             // The minor version was 3; clearing it makes the message read 8.0.
             put32(f, 8, 0);
             return f;
         },
         "VTF version 8.0 is not one this reader knows (7.0 to 7.5)"},
        {"header cut", [&] { return bytes(old.begin(), old.begin() + 40); },
         "the file ends inside its header (40 bytes; a 7.2 header has 65)"},
        {"header size",
         [&] {
             bytes f = old;
             put32(f, 12, 4000);
             return f;
         },
         "the header size 4000 does not fit a 7.2 header in a file of 80 bytes"},
        {"zero width",
         [&] {
             bytes f = old;
             put16(f, 16, 0);
             return f;
         },
         "the VTF header is damaged (0x4, 1 frames, 1 mips)"},
        {"P8",
         [&] {
             bytes f = old;
             put32(f, 52, 7);
             return f;
         },
         "its image format is P8, which holds no palette and the engine does not load"},
        {"format 99",
         [&] {
             bytes f = old;
             put32(f, 52, 99);
             return f;
         },
         "its image format 99 is none of the 27 VTF formats"},
        {"low format",
         [&] {
             bytes f = old;
             put32(f, 57, 7);
             return f;
         },
         "its low-resolution image format 7 is not one a VTF file holds"},
        {"truncated", [&] { return old; }, "the file is truncated: it has 80 bytes, the image data ends at byte 88"},
        {"33 resources",
         [&] {
             bytes f = good;
             put32(f, 68, 33);
             return f;
         },
         "its resource dictionary claims 33 entries; a VTF file has at most 32"},
        {"dictionary cut", [&] { return bytes(good.begin(), good.begin() + 100); },
         "the file ends inside its resource dictionary (4 entries end at byte 112, the file has 100)"},
        {"image twice",
         [&] {
             bytes f = good;
             // Takes the place of the key-values entry, so the count of four still holds and the
             // image tag occurs twice.
             resource(f, 2, "\x30\0\0", 0, 200);
             return f;
         },
         "its resource dictionary names the image data twice"},
        {"no image",
         [&] {
             bytes f = good;
             resource(f, 1, "TSO", 0x02, 0);
             return f;
         },
         "its resource dictionary has no image data entry"},
        {"inside header",
         [&] {
             bytes f = good;
             resource(f, 1, "\x30\0\0", 0, 40);
             return f;
         },
         "resource 0x300000 starts at byte 40, inside the header"},
        {"image past end",
         [&] {
             bytes f = good;
             // The image would start at 178 - 4 = 174 and, with its 16 bytes, end at 190.
             resource(f, 1, "\x30\0\0", 0, uint32_t(f.size() - 4));
             return f;
         },
         "the file is truncated: it has 178 bytes, the image data ends at byte 190"},
        {"chunk past end",
         [&] {
             bytes f = good;
             // Byte 112 is the length at the head of the key-values chunk, so the entry itself
             // stays valid and its contents run past the end.
             put32(f, 112, 5000);
             return f;
         },
         "resource KVD lies past the end of the file (178 bytes)"},
    };
    for (const auto& c : cases) {
        const bytes f = c.make();
        tavu_vtf_info info;
        EXPECT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 0) << c.what;
        EXPECT_STREQ(tavu_last_error(), c.reason) << c.what;
        bytes out(64);
        // Decoding must refuse the same files by itself, as a caller need not have read the info
        // first.
        EXPECT_EQ(tavu_vtf_decode(f.data(), f.size(), 0, 0, 0, 0, TAVU_PIXELS_RGBA8, out.data(), out.size()), 0)
            << c.what;
    }
}

TEST(VtfReader, DecodeRequestsOutsideTheFileAreRefused)
{
    const bytes f = seven_three(0);
    bytes out(64);
    // The image is 2x2, so RGBA8 needs 16 bytes and RGBA32F 64; the sizes 15 and 63 are each one
    // short. Mip -1 is the low-resolution image, which makes -2 the first value below the range.
    const struct {
        int32_t mip, frame, face, slice, type;
        size_t size;
        const char* reason;
    } cases[] = {
        {1, 0, 0, 0, 0, 64, "it has 1 mip level(s); choose a mip from 0 to 0"},
        {-2, 0, 0, 0, 0, 64, "it has 1 mip level(s); choose a mip from 0 to 0"},
        {0, 1, 0, 0, 0, 64, "mip 0 has 1 frame(s), 1 face(s) and 1 slice(s); frame 1, face 0, slice 0 is none of them"},
        {0, 0, -1, 0, 0, 64,
         "mip 0 has 1 frame(s), 1 face(s) and 1 slice(s); frame 0, face -1, slice 0 is none of them"},
        {-1, 0, 1, 0, 0, 64, "the low-resolution image has one frame, face and slice; choose 0 for each"},
        {0, 0, 0, 0, 0, 15, "the pixel buffer holds 15 bytes; the 2x2 image needs 16"},
        {0, 0, 0, 0, 2, 63, "the pixel buffer holds 63 bytes; the 2x2 image needs 64"},
        {0, 0, 0, 0, 3, 64, "pixel type 3 is none of TAVU_PIXELS_RGBA8, TAVU_PIXELS_RGBA16 and TAVU_PIXELS_RGBA32F"},
    };
    // The size passed is a claim about the buffer; out really holds 64 bytes, the largest size in
    // the table.
    for (const auto& c : cases) {
        EXPECT_EQ(tavu_vtf_decode(f.data(), f.size(), c.mip, c.frame, c.face, c.slice, c.type, out.data(), c.size), 0);
        EXPECT_STREQ(tavu_last_error(), c.reason);
    }
    EXPECT_EQ(tavu_vtf_decode(nullptr, 0, 0, 0, 0, 0, 0, out.data(), 64), 0);
    EXPECT_STREQ(tavu_last_error(), "the file is null");
    tavu_vtf_info info;
    EXPECT_EQ(tavu_vtf_read_info(f.data(), f.size(), nullptr), 0);
    EXPECT_EQ(tavu_vtf_read_info(nullptr, 0, &info), 0);
}

} // namespace
