// tavu_write_texture through the reader: every version and format, with
// frames, faces and slices, comes back as it went in after the format's own
// quantisation (DXT within a PSNR floor); and every record the writer
// refuses leaves no file.
#include <array>
#include <cmath>
#include <functional>

#include "dxt_decode.h"
#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// A channel of `bits` bits: the stored value whose bit replication lies
// nearest to v, widened back to 8 bits.
int widen(int q, int bits)
{
    int v = 0;
    // The loop runs until at least 8 + bits bits are packed, so the top eight are filled whatever
    // the depth: 5 bits take three rounds and give 15 bits, 1 bit takes nine.
    for (int filled = 0; filled < 8 + bits; filled += bits)
        v = (v << bits) | q;
    // The quotient is the number of rounds the loop made, so the shift leaves the top eight bits.
    // For q = 16 at 5 bits, 10000 10000 10000 shifted right by 15 - 8 = 7 is 10000100, or 132.
    return (v >> (((8 + bits + bits - 1) / bits) * bits - 8)) & 255;
}

// Tries each stored value and keeps the one that widens nearest to v, so the expectation rests on
// a plain search and not on a rounding formula. The strict comparison leaves a tie with the lower
// value: at 5 bits, 4 lies midway between 0 and 8 and gives 0. At 1 bit, 127 gives 0 and 128 gives
// 255.
uint8_t quantised(uint8_t v, int bits)
{
    // Eight bits lose nothing. A depth of 0 has to leave here as well, because the loop in widen
    // would not advance with it.
    if (bits == 0 || bits >= 8)
        return v;
    int best = 0;
    for (int q = 1; q < (1 << bits); ++q)
        if (std::abs(widen(q, bits) - v) < std::abs(widen(best, bits) - v))
            best = q;
    return uint8_t(widen(best, bits));
}

// One row of expectations: quantise turns the depths into the pixels that should come back, and
// pixels_for uses grey to choose the pixels that go in.
struct format_case {
    int32_t format;
    int bits[4]; // R, G, B, A; 0 for a channel that is not stored
    bool grey;   // stores one intensity: fed grey pixels
};

// The uncompressed 8-bit formats by the depth of their channels.
const format_case k_uncompressed[] = {
    {0, {8, 8, 8, 8}, false},  {1, {8, 8, 8, 8}, false},  {2, {8, 8, 8, 0}, false},  {3, {8, 8, 8, 0}, false},
    {4, {5, 6, 5, 0}, false},  {5, {8, 8, 8, 0}, true},   {6, {8, 8, 8, 8}, true},   {8, {0, 0, 0, 8}, false},
    {11, {8, 8, 8, 8}, false}, {12, {8, 8, 8, 8}, false}, {16, {8, 8, 8, 0}, false}, {17, {5, 6, 5, 0}, false},
    {18, {5, 5, 5, 0}, false}, {19, {4, 4, 4, 4}, false}, {21, {5, 5, 5, 1}, false}, {22, {8, 8, 0, 0}, false},
    {23, {8, 8, 8, 8}, false}, {26, {8, 8, 8, 8}, false},
};

// What a pixel reads back as: absent colour 0, absent alpha 255.
bytes quantise(const format_case& c, const bytes& px)
{
    // The table does the search once for each channel and value. Searching per pixel would repeat
    // up to 64 trials for each of the eight million bytes of the largest level tested here.
    uint8_t table[4][256];
    for (int ch = 0; ch < 4; ++ch)
        for (int v = 0; v < 256; ++v)
            table[ch][v] = c.bits[ch] ? quantised(uint8_t(v), c.bits[ch]) : uint8_t(ch == 3 ? 255 : 0);
    bytes out(px.size());
    for (size_t i = 0; i < px.size(); ++i)
        out[i] = table[i % 4][px[i]];
    return out;
}

// A format with one intensity could not return unequal colours, so green and blue take the value
// of red. Alpha stays random, as format 6 stores it beside the intensity.
bytes pixels_for(const format_case& c, int32_t w, int32_t h, uint32_t seed)
{
    bytes px = random_pixels(w, h, seed);
    if (c.grey)
        for (size_t i = 0; i < px.size(); i += 4)
            px[i + 1] = px[i + 2] = px[i];
    return px;
}

// The truncated box average of each pixel of level k, over the volume.
bytes box_level(const bytes& px, int32_t w, int32_t h, int32_t d, int k)
{
    // Each side halves on its own and stops at 1, so 8x4 gives 4x2, 2x1 and then 1x1.
    const int32_t lw = std::max(1, w >> k), lh = std::max(1, h >> k), ld = std::max(1, d >> k);
    // The number of source pixels behind one output pixel along each axis: at level 3 of 8x4 it is
    // 8 by 4. The division is exact for the power-of-two sides the tests pass.
    const int32_t fx = w / lw, fy = h / lh, fz = d / ld;
    bytes out(size_t(lw) * lh * ld * 4);
    for (int32_t z = 0; z < ld; ++z)
        for (int32_t y = 0; y < lh; ++y)
            for (int32_t x = 0; x < lw; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The sum is taken from level 0 and not from the level above, so truncation
                    // happens once. For 0, 1, 1, 2 this gives 4 / 4 = 1, while averaging pairs
                    // first would give 0 and 1, and then 0.
                    uint64_t sum = 0;
                    for (int32_t dz = 0; dz < fz; ++dz)
                        for (int32_t dy = 0; dy < fy; ++dy)
                            for (int32_t dx = 0; dx < fx; ++dx)
                                sum += px[((size_t(z * fz + dz) * h + y * fy + dy) * w + x * fx + dx) * 4 + c];
                    out[((size_t(z) * lh + y) * lw + x) * 4 + c] = uint8_t(sum / uint64_t(fx * fy * fz));
                }
    return out;
}

// record makes a valid texture, a test changes the fields it is about, write stores it and returns
// the bytes of the file, and image decodes one level out of them. The pixels pass through a real
// file, so the encoder, the file layout and the reader are checked together.
class TextureWriter : public temp_dir_test {
protected:
    void SetUp() override
    {
        // This override replaces the base set-up, so it has to be called by hand.
        temp_dir_test::SetUp();
        tavu_init();
    }

    // Starts from a zeroed structure, so RGBA8 pixels, the box filter, no gamma and no LOD clamps
    // hold until a test sets them. The record keeps just the pointer to the pixels, so their
    // buffer must outlive the call to write.
    tavu_texture record(const void* px, int32_t w, int32_t h, int32_t format, int32_t version)
    {
        tavu_texture t{};
        t.pixels = px;
        t.width = w;
        t.height = h;
        t.frames = t.faces = t.slices = 1;
        t.format = format;
        t.version = version;
        t.mips = 1;
        t.level = 2;
        return t;
    }

    // Uses EXPECT because the ASSERT macros cannot stand in a function that returns a value; a
    // failed write is reported and the test goes on. Each call writes to the same name, so a test
    // that compares two files must keep the returned bytes and not the path.
    bytes write(const tavu_texture& t)
    {
        const std::string p = path("t.vtf");
        EXPECT_EQ(tavu_write_texture(&t, p.c_str()), 1) << tavu_last_error();
        return read_file(p);
    }

    // The caller works out pixels for the level it asks for, not for level 0: mip 1 of an 8x8
    // image takes 16.
    static bytes image(const bytes& f, int32_t mip, int32_t frame, int32_t face, int32_t slice, size_t pixels)
    {
        bytes out(pixels * 4);
        EXPECT_EQ(
            tavu_vtf_decode(f.data(), f.size(), mip, frame, face, slice, TAVU_PIXELS_RGBA8, out.data(), out.size()), 1)
            << tavu_last_error();
        return out;
    }
};

// Every version x uncompressed format, two frames with mips: each level of
// each frame reads back as the box average of its frame, quantised.
TEST_F(TextureWriter, UncompressedFormatsComeBackExactlyInEveryVersion)
{
    for (int32_t version = 2; version <= 5; ++version) {
        for (const format_case& c : k_uncompressed) {
            // Unequal sides make the last step halve the width alone, from 2x1 to 1x1, which a
            // square image would not test. They also give the four levels expected below.
            const int32_t w = 8, h = 4;
            bytes px = pixels_for(c, w, h, uint32_t(c.format * 7 + version));
            // The second frame has its own seed, so that frames read in the wrong order cannot
            // match.
            const bytes second = pixels_for(c, w, h, uint32_t(c.format * 7 + version + 1000));
            px.insert(px.end(), second.begin(), second.end());
            tavu_texture t = record(px.data(), w, h, c.format, version);
            t.frames = 2;
            t.start_frame = 1;
            const bytes f = write(t);
            tavu_vtf_info info{};
            ASSERT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1) << tavu_last_error();
            EXPECT_EQ(info.version_minor, uint32_t(version));
            EXPECT_EQ((std::array<int32_t, 4>{info.frames, info.first_frame, info.mip_count, info.format}),
                      (std::array<int32_t, 4>{2, 1, 4, c.format}));
            // 1 stands for a CRC that matches the data and -1 for a file without one: the CRC is
            // an entry of the resource dictionary, which begins with 7.3.
            EXPECT_EQ(info.crc_state, version >= 3 ? 1 : -1);
            for (int32_t frame = 0; frame < 2; ++frame) {
                const bytes one(px.begin() + frame * w * h * 4, px.begin() + (frame + 1) * w * h * 4);
                for (int k = 0; k < 4; ++k) {
                    // The average is taken over the full 8-bit pixels and cut to the depth of the
                    // format afterwards. At 5 bits, 4 and 7 average to 5, which reads back as 8;
                    // cut first they would be 0 and 8, average to 4 and read back as 0.
                    const bytes want = quantise(c, box_level(one, w, h, 1, k));
                    EXPECT_EQ(image(f, k, frame, 0, 0, want.size() / 4), want)
                        << "7." << version << " " << vtf_format_strings[c.format] << " frame " << frame << " mip " << k;
                }
            }
        }
    }
}

// Pure blue marks transparent pixels; opaque pure blue moves off it.
TEST_F(TextureWriter, BluescreenFormatsMarkTransparency)
{
    // An ordinary opaque pixel, opaque pure blue, and alpha 127 and 128 on either side of the cut.
    // The blue comes back as 254, alpha 127 turns the pixel into transparent black, and alpha 128
    // becomes fully opaque.
    const bytes px = {10, 20, 30, 255, 0, 0, 255, 255, 50, 60, 70, 127, 1, 2, 3, 128};
    for (const int32_t format : {9, 10}) {
        tavu_texture t = record(px.data(), 4, 1, format, 2);
        t.mips = 0;
        const bytes f = write(t);
        EXPECT_EQ(image(f, 0, 0, 0, 0, 4), (bytes{10, 20, 30, 255, 0, 0, 254, 255, 0, 0, 0, 0, 1, 2, 3, 255}));
        // Byte 20 holds the flags of the header: of the two bits masked here, 0x1000 must be set
        // and 0x2000 clear.
        EXPECT_EQ(le32(f, 20) & 0x3000u, 0x1000u);
    }
}

// 16-bit and float formats: 8-bit pixels widen exactly, float pixels keep
// every value a half float or a 16-bit channel holds, HDR values included.
TEST_F(TextureWriter, WideFormatsKeepTheirValues)
{
    std::vector<float> px;
    // Every fifth value is a multiple of 7.5, up to 90, and the others are 64ths below 1. A half
    // float holds them all exactly, so format 24 can be compared with the input itself.
    for (int i = 0; i < 16 * 4; ++i)
        px.push_back(i % 5 == 0 ? float(i) * 1.5f : float(i) / 64.0f);
    for (const int32_t format : {24, 25}) {
        tavu_texture t = record(px.data(), 4, 4, format, 5);
        t.pixel_type = TAVU_PIXELS_RGBA32F;
        t.mips = 0;
        const bytes f = write(t);
        std::vector<float> back(px.size());
        ASSERT_EQ(tavu_vtf_decode(f.data(), f.size(), 0, 0, 0, 0, TAVU_PIXELS_RGBA32F, back.data(), back.size() * 4),
                  1);
        for (size_t i = 0; i < px.size(); ++i) {
            // Format 25 covers 0 to 1 in 65535 steps: 7.5 comes back as 1, and 1/64 is 1023.98
            // steps, stored as 1024.
            const float want = format == 24 ? px[i] : std::round(std::clamp(px[i], 0.0f, 1.0f) * 65535.0f) / 65535.0f;
            EXPECT_FLOAT_EQ(back[i], want) << vtf_format_strings[format] << " value " << i;
        }
    }
    const bytes bytes8 = random_pixels(4, 4, 3);
    tavu_texture t = record(bytes8.data(), 4, 4, 25, 2);
    const bytes f = write(t);
    std::vector<uint16_t> back(64);
    ASSERT_EQ(tavu_vtf_decode(f.data(), f.size(), 0, 0, 0, 0, TAVU_PIXELS_RGBA16, back.data(), 128), 1);
    // Multiplying by 257 puts the byte into both halves of the 16-bit value: 0x12 becomes 0x1212,
    // and 255 becomes 65535, so white stays at full scale.
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], bytes8[i] * 257) << i;
}

// Peak signal-to-noise ratio in decibels, with 255 as the peak. Without alpha, each fourth byte is
// left out of both the sum and the count. A mean squared error of 1 gives about 48.1 dB.
double psnr(const bytes& a, const bytes& b, bool alpha)
{
    double sse = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3 && !alpha)
            continue;
        const double d = double(a[i]) - double(b[i]);
        sse += d * d;
        ++n;
    }
    // Equal images would divide by zero, so they score 99, which is above each floor used here.
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

// A smooth image with a soft alpha ramp and a cut-out hole.
bytes smooth_image(int32_t w, int32_t h)
{
    bytes px(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Both ramps reach 255 at the last column and row; dividing by the side less one needs
            // sides of at least 2.
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t(128 + 60 * std::sin(x * 0.3));
            // A disc about the centre whose squared radius is w * h / 16: radius 16 in a 64x64
            // image, 4 in a 16x16 one.
            const bool hole = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 16;
            // With 64 rows the ramp ends at 255 - 126 = 129, just above the cut at 128, so the
            // hole alone is transparent to a one-bit format. More than 128 rows would wrap the
            // byte.
            p[3] = hole ? 0 : uint8_t(255 - y * 2);
        }
    return px;
}

TEST_F(TextureWriter, BlockFormatsStayAboveTheirPsnrFloor)
{
    const int32_t w = 64, h = 64;
    const bytes px = smooth_image(w, h);
    // The floors are in decibels; 36 allows a root mean square error of about 4 in 255. An alpha
    // floor of 0 skips the alpha PSNR; for format 20 alpha is compared exactly instead.
    const struct {
        int32_t format;
        double colour_floor, alpha_floor;
    } cases[] = {{13, 36, 0}, {14, 36, 34}, {15, 36, 44}, {20, 35, 0}};
    for (int32_t version = 2; version <= 5; ++version) {
        for (const auto& c : cases) {
            for (const int32_t level : {0, 10}) {
                tavu_texture t = record(px.data(), w, h, c.format, version);
                t.level = level;
                const bytes f = write(t);
                const bytes back = image(f, 0, 0, 0, 0, size_t(w) * h);
                bytes want = px;
                bytes got = back;
                if (c.format == 20) {
                    // Transparent pixels read back as transparent black, the others opaque.
                    for (size_t i = 0; i < want.size(); i += 4) {
                        EXPECT_EQ(got[i + 3], want[i + 3] < 128 ? 0 : 255) << i / 4;
                        // A transparent pixel keeps no colour in this format, so the colour it had
                        // in the source must not count as error.
                        if (want[i + 3] < 128)
                            std::fill(want.begin() + long(i), want.begin() + long(i) + 3, 0);
                    }
                }
                EXPECT_GE(psnr(want, got, false), c.colour_floor) << vtf_format_strings[c.format] << " level " << level;
                if (c.alpha_floor > 0) {
                    double sse = 0;
                    for (size_t i = 3; i < want.size(); i += 4)
                        sse += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
                    // The 1e-9 keeps a perfect alpha channel from dividing by zero.
                    EXPECT_GE(10.0 * std::log10(255.0 * 255.0 * double(want.size() / 4) / std::max(sse, 1e-9)),
                              c.alpha_floor)
                        << vtf_format_strings[c.format] << " alpha level " << level;
                }
                // Four bits of alpha widen to steps of 17, so the nearest step is at most 8 away.
                // This is checked pixel by pixel because an average could hide a single bad one.
                for (size_t i = 0; i < back.size() && c.format == 14; i += 4)
                    EXPECT_LE(std::abs(int(back[i + 3]) - int(px[i + 3])), 8) << "DXT3 alpha of pixel " << i / 4;
            }
        }
    }
}

// The three-colour blocks of DXT1_ONEBITALPHA decode the same with the
// tests' own decoder, and opaque blocks stay four-colour blocks.
TEST_F(TextureWriter, OneBitAlphaBlocksAreThreeColourWhereTransparent)
{
    // The disc of radius 4 about (8, 8) touches the four middle blocks, 5, 6, 9 and 10, and no
    // others, so both kinds of block occur.
    const bytes px = smooth_image(16, 16);
    tavu_texture t = record(px.data(), 16, 16, 20, 2);
    // Without mips the image follows the low-resolution one directly, which the block offset below
    // relies on.
    t.mips = 0;
    const bytes f = write(t);
    // After the header the 16x16 image twice: as the low-resolution image, then itself.
    for (int b = 0; b < 16; ++b) {
        // 80 bytes of header, then 16 blocks of 8 bytes for the low-resolution image.
        const uint8_t* block = &f[80 + 128 + size_t(b) * 8];
        uint8_t rgba[64];
        dxt_decode_bc1(block, rgba);
        bool transparent = false;
        // Blocks run row by row, four to a row: block 6 covers rows 4 to 7 and columns 8 to 11.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transparent |= px[((size_t((b / 4) * 4 + r) * 16) + (b % 4) * 4 + c) * 4 + 3] < 128;
        // One pixel with alpha below 128 is enough to need the three-colour mode, in which the
        // fourth index means transparent.
        EXPECT_EQ(!dxt_is_four_colour(block), transparent) << "block " << b;
    }
}

// A cubemap of one colour per face: 7.2 to 7.4 add a sphere map face, 7.5
// not; a uniform cube makes a uniform sphere map.
TEST_F(TextureWriter, CubemapsCarryTheSphereMapBefore75)
{
    bytes faces;
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 8 * 8; ++i)
            faces.insert(faces.end(), {uint8_t(40 * face), 100, 200, 255});
    // With one colour all round, the expected sphere map is known without repeating the projection
    // here.
    bytes uniform(8 * 8 * 4 * 6);
    for (size_t i = 0; i < uniform.size(); i += 4)
        uniform[i] = 90, uniform[i + 1] = 80, uniform[i + 2] = 70, uniform[i + 3] = 255;
    for (int32_t version = 2; version <= 5; ++version) {
        tavu_texture t = record(faces.data(), 8, 8, 0, version);
        t.faces = 6;
        const bytes f = write(t);
        tavu_vtf_info info{};
        ASSERT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1);
        EXPECT_EQ(info.faces, version < 5 ? 7 : 6);
        EXPECT_EQ(info.flags & 0x4000u, 0x4000u);
        // The red value names the face, from 0 to 200. Reading mip 1 also tests the offsets: the
        // smaller levels lie before it, and each of them has a seventh face in the versions before
        // 7.5.
        for (int face = 0; face < 6; ++face)
            EXPECT_EQ(image(f, 1, 0, face, 0, 16)[0], uint8_t(40 * face)) << "7." << version << " face " << face;
        tavu_texture u = record(uniform.data(), 8, 8, 0, version);
        u.faces = 6;
        const bytes g = write(u);
        if (version < 5) {
            // Face 6 is the sphere map, stored after the six sides; its 64 pixels take 256 bytes.
            EXPECT_EQ(image(g, 0, 0, 6, 0, 64), bytes(uniform.begin(), uniform.begin() + 256));
        }
    }
}

TEST_F(TextureWriter, VolumeSlicesHalveWithTheirMips)
{
    const bytes px = random_pixels(4, 4 * 4, 11); // four 4x4 slices
    for (int32_t version = 2; version <= 5; ++version) {
        tavu_texture t = record(px.data(), 4, 4, 0, version);
        t.slices = 4;
        const bytes f = write(t);
        tavu_vtf_info info{};
        ASSERT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1);
        EXPECT_EQ((std::array<int32_t, 2>{info.depth, info.mip_count}), (std::array<int32_t, 2>{4, 3}));
        for (int k = 0; k < 3; ++k) {
            // The depth halves as well: level 1 has two 2x2 slices whose pixels each average 2x2x2
            // source pixels, and level 2 is one pixel averaging all 64.
            const bytes level = box_level(px, 4, 4, 4, k);
            // All three dimensions are equal here, so side is the number of slices too.
            const int32_t side = 4 >> k;
            for (int32_t z = 0; z < side; ++z)
                EXPECT_EQ(image(f, k, 0, 0, z, size_t(side) * side),
                          bytes(level.begin() + z * side * side * 4, level.begin() + (z + 1) * side * side * 4))
                    << "mip " << k << " slice " << z;
        }
    }
}

// The 7.3+ dictionary: low-resolution image, image data, CRC and, when
// asked for, the LOD clamps.
TEST_F(TextureWriter, ResourceDictionary)
{
    const bytes px = random_pixels(32, 32, 2);
    tavu_texture t = record(px.data(), 32, 32, 13, 4);
    t.lod_clamp_u = 8;
    t.lod_clamp_v = 7;
    const bytes f = write(t);
    tavu_vtf_info info{};
    ASSERT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1);
    ASSERT_EQ(info.resource_count, 4);
    // 80 fixed bytes and four entries of 8.
    EXPECT_EQ(info.header_size, 112u);
    const char* tags[] = {"\x01\0\0", "\x30\0\0", "CRC", "LOD"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(info.resources[i].tag, tags[i], 3), 0) << i;
    EXPECT_EQ(info.resources[0].value, 112u);
    EXPECT_EQ(info.resources[1].value, 112u + 128u); // after the 16x16 low-resolution image
    // The entry holds the clamps themselves, u in the low byte and v in the next: 7 * 256 + 8 =
    // 1800.
    EXPECT_EQ(info.resources[3].value, 8u | 7u << 8);
    EXPECT_EQ(info.crc_state, 1);
    // After the header and the low-resolution image come the levels from 1x1 to 32x32. The first
    // three take one 8-byte block each, since a block covers 4x4 pixels, and the rest take 4, 16
    // and 64 blocks. The CRC and the clamps add nothing, as they sit in their entries.
    EXPECT_EQ(f.size(), 112u + 128u + 8u + 8u + 8u + 32u + 128u + 512u);
}

// Kernels keep a flat image flat; box and gamma give the averages asked for;
// wrapping lends the far edge to the near one unless the texture clamps.
TEST_F(TextureWriter, MipFiltersAndGamma)
{
    // A flat image stays flat only if the weights of a kernel add up to one, at the edges as well.
    const bytes flat(16 * 16 * 4, 77);
    for (const int32_t filter : {TAVU_MIP_TRIANGLE, TAVU_MIP_KAISER, TAVU_MIP_MITCHELL}) {
        tavu_texture t = record(flat.data(), 16, 16, 0, 2);
        t.mip_filter = filter;
        EXPECT_EQ(image(write(t), 2, 0, 0, 0, 16), bytes(64, 77)) << "filter " << filter;
    }
    const bytes black_white = {0, 0, 0, 255, 255, 255, 255, 255};
    tavu_texture t = record(black_white.data(), 2, 1, 0, 2);
    // 255 / 2 truncates to 127.
    EXPECT_EQ(image(write(t), 1, 0, 0, 0, 1), (bytes{127, 127, 127, 255}));
    t.mip_gamma = 1;
    // With gamma the two pixels are averaged as light, and half of full light is 188 on the sRGB
    // curve.
    EXPECT_EQ(image(write(t), 1, 0, 0, 0, 1), (bytes{188, 188, 188, 255}));

    // Only the first of eight pixels is white. Byte 12 of mip 1 is the red of its last pixel, made
    // from source pixels 6 and 7 and, because the triangle reaches past them, from pixel 0 when
    // the image wraps.
    bytes edge(8 * 1 * 4, 0);
    for (int c = 0; c < 4; ++c)
        edge[c] = 255;
    tavu_texture w = record(edge.data(), 8, 1, 0, 2);
    w.mip_filter = TAVU_MIP_TRIANGLE;
    EXPECT_GT(image(write(w), 1, 0, 0, 0, 4)[12], 0);
    w.flags = 0x0004; // clamp_s
    EXPECT_EQ(image(write(w), 1, 0, 0, 0, 4)[12], 0);
}

// Levels of millions of pixels are encoded a chunk at a time while the chunk
// before is written. Every kind of encoder, fed bytes and fed floats, comes
// back exactly across the chunks, the CRC of 7.5 joined from the pieces is
// the data's, and one thread writes the same file as all of them.
TEST_F(TextureWriter, LargeLevelsComeBackExactlyAcrossChunks)
{
    const int32_t w = 2048, h = 1024;
    const size_t count = size_t(w) * h;
    auto bluescreen = [](const bytes& px) {
        // The output starts as zeros, so a pixel with alpha below 128 is simply left as
        // transparent black.
        bytes out(px.size());
        for (size_t i = 0; i < px.size(); i += 4) {
            const bool blue = px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 255;
            const uint8_t q[4] = {px[i], px[i + 1], uint8_t(blue ? 254 : px[i + 2]), 255};
            if (px[i + 3] >= 128)
                std::copy(q, q + 4, out.begin() + long(i));
        }
        return out;
    };
    // Multiples of 1/256 below 1, so that a half float and the 2x2 average
    // of the next level keep them exactly.
    std::vector<float> floats(count * 4);
    // The multiplication scatters the values, so that chunks written in the wrong order would not
    // match.
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = float((i * 2654435761u >> 11) % 256) / 256.0f;
    auto box_floats = [&](int k) {
        if (k == 0)
            return floats;
        std::vector<float> out(count / 4 * 4);
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](int32_t dx, int32_t dy) {
                        return floats[((size_t(2 * y + dy) * w) + 2 * x + dx) * 4 + c];
                    };
                    // Four 256ths average to a multiple of 1/1024 below 1, which needs at most ten
                    // significant bits; a half float has eleven.
                    out[(size_t(y) * (w / 2) + x) * 4 + c] = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0f;
                }
        return out;
    };
    const struct {
        int32_t format;
        bool from_floats;
    } cases[] = {{0, false}, {12, false}, {17, false}, {6, false}, {10, false}, {25, false}, {24, true}, {12, true}};
    for (const auto& c : cases) {
        // Stays null for formats 10, 24 and 25, which have no row in k_uncompressed; bluescreen or
        // the float comparison gives their expectation.
        const format_case* fc = nullptr;
        for (const format_case& u : k_uncompressed)
            if (u.format == c.format)
                fc = &u;
        bytes px;
        if (!c.from_floats)
            px = fc ? pixels_for(*fc, w, h, uint32_t(c.format)) : random_pixels(w, h, uint32_t(c.format));
        {
            tavu_texture t =
                record(c.from_floats ? static_cast<const void*>(floats.data()) : px.data(), w, h, c.format, 5);
            t.pixel_type = c.from_floats ? TAVU_PIXELS_RGBA32F : TAVU_PIXELS_RGBA8;
            const std::string what = std::string(vtf_format_strings[c.format]) + (c.from_floats ? " from floats" : "");
            const bytes f = write(t);
            tavu_vtf_info info{};
            ASSERT_EQ(tavu_vtf_read_info(f.data(), f.size(), &info), 1) << tavu_last_error();
            EXPECT_EQ(info.crc_state, 1) << what;
            // f was written under the default setting, so this compares the two ways of working.
            // The count goes back to 0 before the next case, which would otherwise compare one
            // thread with itself.
            tavu_set_thread_count(1);
            EXPECT_EQ(write(t), f) << what << " on one thread";
            tavu_set_thread_count(0);
            for (int k = 0; k < 2; ++k) {
                const size_t n = count >> (2 * k);
                if (c.format == 24 || c.format == 25) {
                    std::vector<float> back(n * 4);
                    ASSERT_EQ(tavu_vtf_decode(f.data(), f.size(), k, 0, 0, 0, TAVU_PIXELS_RGBA32F, back.data(),
                                              back.size() * 4),
                              1);
                    std::vector<float> want;
                    if (c.from_floats) {
                        want = box_floats(k);
                    } else {
                        // A byte widened to 16 bits is v * 257 / 65535, the same fraction as v /
                        // 255, so exact comparison of the floats holds.
                        for (const uint8_t v : k == 0 ? px : box_level(px, w, h, 1, k))
                            want.push_back(float(v) / 255.0f);
                    }
                    EXPECT_TRUE(back == want) << what << " mip " << k;
                    continue;
                }
                bytes want;
                if (c.from_floats) {
                    // Floats are averaged before they become bytes, so the expectation rounds the
                    // float average to the nearest byte and does not truncate as box_level does.
                    for (const float v : box_floats(k))
                        want.push_back(uint8_t(v * 255.0f + 0.5f));
                } else {
                    want = k == 0 ? px : box_level(px, w, h, 1, k);
                    want = fc ? quantise(*fc, want) : bluescreen(want);
                }
                EXPECT_TRUE(image(f, k, 0, 0, 0, n) == want) << what << " mip " << k;
            }
        }
    }
}

// Each case starts from a valid 16x16 record and spoils one thing, so the message shows that the
// intended check refused it.
TEST_F(TextureWriter, RefusedRecordsWriteNothing)
{
    // Enough pixels for six 16x16 faces, so the cubemap cases stay inside the buffer.
    const bytes px = random_pixels(16, 16 * 6, 1);
    const struct {
        const char* what;
        std::function<void(tavu_texture&)> change;
        const char* reason;
    } cases[] = {
        {"pixel type", [](tavu_texture& t) { t.pixel_type = 1; },
         "pixel type 1 is not written; use TAVU_PIXELS_RGBA8 (0) or TAVU_PIXELS_RGBA32F (2)"},
        {"size", [](tavu_texture& t) { t.width = 12; },
         "the image is 12x16: texture sides must be powers of two from 1 to 32768; 8x16 or 16x16 would do"},
        {"frames", [](tavu_texture& t) { t.frames = 0; }, "a texture has 1 to 65535 frames, not 0"},
        {"five faces", [](tavu_texture& t) { t.faces = 5; }, "a texture has 1 face, or 6 for a cubemap, not 5"},
        {"square",
         [](tavu_texture& t) {
             t.faces = 6;
             t.height = 8;
         },
         "the cubemap faces are 16x8: cubemap faces are square"},
        {"slices", [](tavu_texture& t) { t.slices = 3; },
         "a volume texture has a power of two from 1 to 32768 slices, not 3"},
        {"cube slices",
         [](tavu_texture& t) {
             t.faces = 6;
             t.slices = 2;
             t.height = 16;
             // At 8x8 the faces are square, which leaves the slices as the only thing to refuse.
             t.width = 8;
             t.height = 8;
         },
         "a cubemap has no slices; it has 2"},
        {"start frame", [](tavu_texture& t) { t.start_frame = 1; }, "the start frame 1 is not one of the 1 frame(s)"},
        {"P8", [](tavu_texture& t) { t.format = 7; },
         "format 7 (P8) is not written: the engine loads no paletted textures"},
        {"format 27", [](tavu_texture& t) { t.format = 27; }, "format 27 is none of the 27 VTF formats"},
        {"volume DXT",
         [](tavu_texture& t) {
             // Two slices are a valid number, so the refusal comes from the block-compressed
             // format.
             t.slices = 2;
             t.format = 15;
         },
         "a volume texture cannot be block-compressed (DXT5); choose an uncompressed format"},
        {"version 7.6", [](tavu_texture& t) { t.version = 6; }, "VTF version 7.6 is not written; use 7.2 to 7.5"},
        {"version 7.1", [](tavu_texture& t) { t.version = 1; }, "VTF version 7.1 is not written; use 7.2 to 7.5"},
        {"mip filter", [](tavu_texture& t) { t.mip_filter = 4; },
         "mip filter 4 is none of TAVU_MIP_BOX, TAVU_MIP_TRIANGLE, TAVU_MIP_KAISER and TAVU_MIP_MITCHELL (0 to 3)"},
        {"lod range",
         [](tavu_texture& t) {
             // 7.3 accepts clamps, so only the range is wrong; 15 is the log2 of 32768, the
             // largest side.
             t.version = 3;
             t.lod_clamp_u = 16;
         },
         "the LOD clamps 16,0 are not each from 0 to 15 (the log2 of the largest side loaded)"},
        {"lod version", [](tavu_texture& t) { t.lod_clamp_v = 8; },
         "the LOD-control resource needs VTF 7.3 or later; this is 7.2"},
        {"pixels", [](tavu_texture& t) { t.pixels = nullptr; }, "the pixel buffer is null"},
    };
    for (const auto& c : cases) {
        tavu_texture t = record(px.data(), 16, 16, 0, 2);
        c.change(t);
        EXPECT_EQ(tavu_write_texture(&t, path("no.vtf").c_str()), 0) << c.what;
        EXPECT_STREQ(tavu_last_error(), c.reason) << c.what;
    }
    EXPECT_EQ(tavu_write_texture(nullptr, path("no.vtf").c_str()), 0);
    EXPECT_STREQ(tavu_last_error(), "the texture record is null");
    // The refusals share one directory, so a single check at the end covers them all.
    EXPECT_TRUE(empty_dir());
}

} // namespace
