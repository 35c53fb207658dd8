/*
 * Checks the files tavu_write produces against a copy assembled here and against a few layouts
 * worked out by hand. reference_vtf builds the expected file: reference_chain supplies the smaller
 * images, encoded turns each image into file bytes, and the put functions fill the header. The
 * expected DXT data comes from the library's own tavu_compress_dxt, so these tests pin down the
 * layout and the choice of images, not the compressor. The last tests cover refused arguments,
 * paths that cannot be opened and writes cut short by a file size limit.
 */
#include <sys/stat.h>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// px holds w * h tightly packed RGBA8 pixels.
struct level_image {
    int32_t w, h;
    bytes px;
};

// The levels of the chain, each computed directly from the full image.
std::vector<level_image> reference_chain(const bytes& px, int32_t w, int32_t h)
{
    std::vector<level_image> chain;
    int32_t lw = w, lh = h;
    // The full image is not part of the chain: 8x2 yields 4x1, 2x1 and 1x1, and 1x1 yields
    // nothing. Sides must be powers of two, so that w / lw and h / lh divide exactly.
    while (lw > 1 || lh > 1) {
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
        level_image l{lw, lh, bytes(size_t(lw) * lh * 4)};
        // Averaging the previous level instead would truncate repeatedly: 1, 0, 1, 2 would become
        // 0, 1 and then 0, while the direct average is 4 / 4 = 1.
        for (int32_t y = 0; y < lh; ++y)
            for (int32_t x = 0; x < lw; ++x)
                box_average(px, w, w / lw, h / lh, x, y, &l.px[(size_t(y) * lw + x) * 4]);
        chain.push_back(std::move(l));
    }
    return chain;
}

// Format 1 is stored as A, B, G, R bytes and format 3 as B, G, R; other formats go to the DXT
// compressor, the only user of level.
bytes encoded(const level_image& l, int32_t format, int32_t level)
{
    bytes out;
    if (format == 1 || format == 3) {
        for (size_t i = 0; i < l.px.size(); i += 4) {
            if (format == 1)
                out.push_back(l.px[i + 3]);
            out.insert(out.end(), {l.px[i + 2], l.px[i + 1], l.px[i]});
        }
    } else {
        out.resize(tavu_dxt_sizeimg(uint32_t(l.w), uint32_t(l.h), format == 15));
        tavu_compress_dxt(l.px.data(), l.w, l.h, format == 15, level, out.data());
    }
    return out;
}

// Stores v little-endian whatever the host's byte order, so 0x2000 becomes 00 20 00 00. The buffer
// must already reach at + 4.
void put32(bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

void put_float(bytes& b, size_t at, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(b, at, bits);
}

// The whole file, built field by field from the layout.
bytes reference_vtf(const bytes& pixels, int32_t w, int32_t h, bool mips, int32_t format, int32_t level, uint32_t flags)
{
    bytes px = pixels;
    // Green is inverted before anything is averaged, since truncation makes the order visible: 0
    // and 1 average to 0, which inverts to 255, but inverted first they are 255 and 254 and
    // average to 254.
    if (flags & 0x80)
        for (size_t i = 1; i < px.size(); i += 4)
            px[i] = uint8_t(255 - px[i]);
    const level_image full{w, h, px};
    const std::vector<level_image> chain = reference_chain(px, w, h);
    const int32_t n = int32_t(chain.size());
    // The last level is 1x1 and so holds the average of the whole image; a 1x1 image is its own
    // average.
    const level_image& average = n ? chain.back() : full;
    // chain[0] is level 1, hence the - 1: for 64x64 the 16x16 image is level 2, at chain[1].
    const level_image& low = (w <= 16 && h <= 16) ? full : chain[size_t(tavu_lowres_index(w, h) - 1)];

    // Header bytes not set below stay zero, so the comparison also requires them to be zero in the
    // written file.
    bytes f(80, 0);
    f[0] = 'V', f[1] = 'T', f[2] = 'F';
    put32(f, 4, 7);
    put32(f, 8, 2);
    put32(f, 12, 80);
    f[16] = uint8_t(w), f[17] = uint8_t(w >> 8);
    f[18] = uint8_t(h), f[19] = uint8_t(h >> 8);
    // The caller's flags are kept and the derived bits are added to them: 0x300 without mips,
    // 0x2000 for formats 1 and 15.
    put32(f, 20, flags | (mips ? 0 : 0x300) | (format == 1 || format == 15 ? 0x2000 : 0));
    f[24] = 1;
    for (int c = 0; c < 3; ++c)
        put_float(f, 32 + 4 * c, float(average.px[c] / 255.0));
    put_float(f, 48, 1.0f);
    put32(f, 52, uint32_t(format));
    // The count includes the full image and at most nine smaller ones: 64x64 has six and gives 7,
    // 4096x4096 has twelve and gives 10.
    f[56] = uint8_t(mips ? std::min(n, 9) + 1 : 1);
    // The low-resolution image has format 13 whatever the main format is. The field starts at an
    // odd offset, which put32 handles by writing single bytes.
    put32(f, 57, 13);
    f[61] = uint8_t(low.w);
    f[62] = uint8_t(low.h);
    f[63] = 1;

    const bytes low_data = encoded(low, 13, level);
    f.insert(f.end(), low_data.begin(), low_data.end());
    if (mips) {
        // The file stores the smallest image first while the chain starts with the largest, so
        // this walks backwards. Beyond nine levels the smallest are dropped: 4096x4096 starts at
        // chain[8], which is 8x8.
        for (int32_t k = std::min(n, 9) - 1; k >= 0; --k) {
            const bytes d = encoded(chain[size_t(k)], format, level);
            f.insert(f.end(), d.begin(), d.end());
        }
    }
    const bytes d = encoded(full, format, level);
    f.insert(f.end(), d.begin(), d.end());
    return f;
}

class VtfWriter : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }

    bytes write(const bytes& px, int32_t w, int32_t h, int32_t mips, int32_t format, uint32_t flags, int32_t level = 2)
    {
        const std::string p = path("out.vtf");
        EXPECT_EQ(tavu_write(px.data(), w, h, mips, format, level, flags, p.c_str()), 1);
        return read_file(p);
    }
};

TEST_F(VtfWriter, MatchesTheLayoutFieldByField)
{
    // The sizes lie on both sides of the 16-pixel limit up to which the full image doubles as the
    // low-resolution one.
    const struct {
        int32_t w, h, mips, format;
        uint32_t flags;
    } cases[] = {
        {8, 4, 1, 1, 0},  {8, 4, 1, 3, 0x4},    {8, 4, 0, 1, 0},     {4, 8, 0, 3, 0x2000}, {1, 1, 1, 3, 0},
        {2, 1, 1, 1, 0},  {32, 32, 1, 13, 0},   {32, 8, 1, 15, 0x8}, {16, 16, 1, 13, 0},   {256, 4, 1, 3, 0},
        {1, 64, 1, 1, 0}, {1024, 64, 0, 15, 0}, {64, 2, 1, 15, 0},
    };
    for (const auto& c : cases) {
        const bytes px = random_pixels(c.w, c.h, uint32_t(c.w * 7 + c.h + c.format));
        EXPECT_EQ(write(px, c.w, c.h, c.mips, c.format, c.flags),
                  reference_vtf(px, c.w, c.h, c.mips, c.format, 2, c.flags))
            << c.w << "x" << c.h << " mips " << c.mips << " format " << c.format;
    }
}

TEST_F(VtfWriter, WorkedExampleSixtyFour)
{
    const bytes px = random_pixels(64, 64, 64);
    const bytes f = write(px, 64, 64, 1, 13, 0);
    // 80 header bytes, 128 for the 16x16 image, 8 + 8 + 8 + 32 + 128 + 512 = 696 for the mips and
    // 2048 for the full image.
    ASSERT_EQ(f.size(), 2952u);
    EXPECT_EQ(f[56], 7);
    EXPECT_EQ(f[61], 16);
    EXPECT_EQ(f[62], 16);
    EXPECT_EQ(le32(f, 20), 0u);

    // Low-resolution 16x16 level, then 1x1 up to 32x32, then the full image.
    const std::vector<level_image> chain = reference_chain(px, 64, 64);
    size_t at = 80;
    // Each call moves at past the piece it checked, so the order of the calls is the order
    // required in the file.
    const auto expect_piece = [&](const level_image& l) {
        const bytes d = encoded(l, 13, 2);
        EXPECT_TRUE(std::equal(d.begin(), d.end(), f.begin() + long(at))) << l.w << "x" << l.h << " at " << at;
        at += d.size();
    };
    expect_piece(chain[1]);
    for (int k = 5; k >= 0; --k)
        expect_piece(chain[size_t(k)]);
    EXPECT_EQ(at, 2952u - 2048u);
    expect_piece({64, 64, px});
}

TEST_F(VtfWriter, TwoByOneTruncatesInMipAndReflectivity)
{
    const bytes px = {0, 0, 0, 0, 255, 255, 255, 255};
    const bytes f = write(px, 2, 1, 1, 1, 0);
    // Header, one 8-byte block for the low-resolution image, one mip pixel and two full-size
    // pixels.
    ASSERT_EQ(f.size(), 80u + 8u + 4u + 8u);
    EXPECT_EQ(f[56], 2);
    EXPECT_EQ(bytes(f.begin() + 88, f.begin() + 92), (bytes{127, 127, 127, 127}));
    EXPECT_EQ(bytes(f.begin() + 92, f.end()), (bytes{0, 0, 0, 0, 255, 255, 255, 255}));
    // Reflectivity comes from the truncated byte, 127, and not from the exact mean of 127.5.
    EXPECT_EQ(lef(f, 32), float(127 / 255.0));
}

TEST_F(VtfWriter, OneByOneHasOnlyItsOwnPixel)
{
    const bytes px = {51, 102, 204, 7};
    const bytes f = write(px, 1, 1, 1, 3, 0);
    // The 1x1 low-resolution image still takes a whole 8-byte block. Format 3 has no alpha, so the
    // 7 is not stored.
    ASSERT_EQ(f.size(), 80u + 8u + 3u);
    EXPECT_EQ(f[56], 1);
    EXPECT_EQ(f[61], 1);
    EXPECT_EQ(f[62], 1);
    EXPECT_EQ(lef(f, 32), float(51 / 255.0));
    EXPECT_EQ(lef(f, 36), float(102 / 255.0));
    EXPECT_EQ(lef(f, 40), float(204 / 255.0));
    EXPECT_EQ(bytes(f.end() - 3, f.end()), (bytes{204, 102, 51}));
}

TEST_F(VtfWriter, ReflectivityEqualsAverageOfThePixelsInUse)
{
    const bytes px = random_pixels(32, 16, 9);
    for (const uint32_t flags : {0u, 0x80u}) {
        // Without mips no averaged level is stored, yet reflectivity must still cover the whole
        // image.
        const bytes f = write(px, 32, 16, 0, 3, flags);
        bytes in_use = px;
        if (flags)
            for (size_t i = 1; i < in_use.size(); i += 4)
                in_use[i] = uint8_t(255 - in_use[i]);
        float rgb[3];
        tavu_reflectivity(in_use.data(), 32, 16, rgb);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(lef(f, 32 + 4 * size_t(c)), rgb[c]) << "flags " << flags << " channel " << c;
    }
}

// Inverting green by hand and writing without the flag must give the same
// images; only the flag bit itself differs, and the caller's pixels stay.
TEST_F(VtfWriter, NormalMapInvertsGreenInEveryImage)
{
    for (const int32_t format : {1, 3, 13, 15}) {
        const bytes px = random_pixels(64, 32, uint32_t(format));
        const bytes copy = px;
        bytes flipped = px;
        for (size_t i = 1; i < flipped.size(); i += 4)
            flipped[i] = uint8_t(255 - flipped[i]);

        bytes normal = write(px, 64, 32, 1, format, 0x80);
        EXPECT_EQ(px, copy);
        EXPECT_EQ(le32(normal, 20) & 0x80, 0x80u);
        const bytes plain = write(flipped, 64, 32, 1, format, 0);
        // With the flag bit cleared, the remaining bytes, reflectivity included, must be equal.
        put32(normal, 20, le32(normal, 20) & ~0x80u);
        EXPECT_EQ(normal, plain) << "format " << format;
    }
}

TEST_F(VtfWriter, LargestImageKeepsOnlyNineMips)
{
    const int32_t size = 4096;
    bytes px = random_pixels(size, size, 4096);
    const bytes f = write(px, size, size, 1, 3, 0);
    EXPECT_EQ(f[56], 10);
    EXPECT_EQ(f[61], 16);
    EXPECT_EQ(f[62], 16);
    // The 128 bytes are the 16x16 low-resolution image, so mip data starts at 208. The loop adds
    // the nine sizes from 8 to 2048.
    size_t want = 80 + 128 + size_t(size) * size * 3;
    for (size_t s = 8; s < size_t(size); s *= 2)
        want += s * s * 3;
    ASSERT_EQ(f.size(), want);

    // The first mip is 8x8: each pixel the average of a 512x512 block.
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            uint8_t avg[4];
            box_average(px, size, 512, 512, x, y, avg);
            const size_t at = 208 + (size_t(y) * 8 + x) * 3;
            ASSERT_EQ((bytes{f[at], f[at + 1], f[at + 2]}), (bytes{avg[2], avg[1], avg[0]})) << x << "," << y;
        }
    }
    // The file ends with the image's last pixel in B, G, R order.
    EXPECT_TRUE(
        std::equal(f.end() - 3, f.end(), bytes{px[px.size() - 2], px[px.size() - 3], px[px.size() - 4]}.begin()));
}

TEST_F(VtfWriter, LargestSideIsWritten)
{
    const bytes px = random_pixels(32768, 1, 5);
    const bytes f = write(px, 32768, 1, 1, 1, 0);
    // 32768 does not fit a signed 16-bit field, so the size has to be read as unsigned.
    EXPECT_EQ(le16(f, 16), 32768);
    EXPECT_EQ(le16(f, 18), 1);
    EXPECT_EQ(f[56], 10);
    EXPECT_EQ(f[61], 16);
    EXPECT_EQ(f[62], 1);
}

TEST_F(VtfWriter, RefusedCallsTouchNoFile)
{
    // Room for twice the 65536 pixels of the largest case, so a call that went ahead would still
    // read valid memory.
    const bytes px(size_t(65536) * 4 * 2, 9);
    // Sides that are not powers of two, zero, negative or above 32768, then format numbers next to
    // the accepted 1, 3, 13 and 15.
    const struct {
        int32_t w, h, format;
    } cases[] = {
        {48, 16, 13}, {16, 48, 13}, {0, 16, 13},  {16, 0, 13},  {-16, 16, 13}, {65536, 1, 13}, {1, 65536, 3},
        {16, 16, 0},  {16, 16, 2},  {16, 16, 12}, {16, 16, 14}, {16, 16, 16},  {16, 16, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavu_write(px.data(), c.w, c.h, 1, c.format, 0, 0, path("new.vtf").c_str()), 0)
            << c.w << "x" << c.h << " format " << c.format;
    }
    EXPECT_TRUE(empty_dir());

    // A file already at the path is left as it was.
    const std::string old = path("old.vtf");
    std::FILE* f = std::fopen(old.c_str(), "wb");
    std::fputs("keep", f);
    std::fclose(f);
    EXPECT_EQ(tavu_write(px.data(), 48, 16, 1, 13, 0, 0, old.c_str()), 0);
    EXPECT_EQ(read_file(old), (bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(VtfWriter, UnopenablePathFails)
{
    const bytes px = random_pixels(8, 8, 1);
    EXPECT_EQ(tavu_write(px.data(), 8, 8, 1, 13, 0, 0, path("missing/out.vtf").c_str()), 0);
    // Here the path names an existing directory, which cannot be replaced by a file.
    EXPECT_EQ(tavu_write(px.data(), 8, 8, 1, 13, 0, 0, dir_.c_str()), 0);
    EXPECT_TRUE(empty_dir());
}

// Small files fail when the stream is flushed at close, large ones in a write.
TEST_F(VtfWriter, FailedWriteRemovesThePartFile)
{
    const struct {
        int32_t size, format;
    } cases[] = {{8, 13}, {64, 3}, {256, 1}};
    for (const auto& c : cases) {
        const bytes px = random_pixels(c.size, c.size, 7);
        const std::string p = path("out.vtf");
        // 79 stops one byte short of the header and 100 lets the header through. Only 5000 is
        // enough for a whole file, and only for the 8x8 case, which takes 80 + 32 + 24 + 32 = 168
        // bytes.
        for (const rlim_t limit : {rlim_t(0), rlim_t(79), rlim_t(100), rlim_t(5000)}) {
            int32_t result;
            {
                // The cap ends with this scope, before the checks, so it cannot cut off the test's
                // own output.
                file_size_limit cap(limit);
                result = tavu_write(px.data(), c.size, c.size, 1, c.format, 0, 0, p.c_str());
            }
            const bool fits = reference_vtf(px, c.size, c.size, true, c.format, 0, 0).size() <= limit;
            EXPECT_EQ(result, fits ? 1 : 0) << c.size << " limit " << limit;
            EXPECT_EQ(exists("out.vtf"), fits) << c.size << " limit " << limit;
            // Removed so that the next limit cannot find this round's file.
            std::filesystem::remove(p);
        }
    }
}

} // namespace
