// Image files that end before their image does, that claim more pixels than
// their bytes can hold, or that fail a checksum are refused by tavu_convert
// with the reason, before memory for the claimed pixels is taken; valid files
// at each format's largest compression ratio still convert.
#include <stb/stb_image_write.h>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

void put_le(std::string& s, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s += char(v >> (8 * i));
}

std::string tga_header(int w, int h, int type, int bits)
{
    std::string s = {0, 0, char(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le(s, uint32_t(w), 2);
    put_le(s, uint32_t(h), 2);
    s += {char(bits), 0x28};
    return s;
}

// An 8-bit RGBA PNG of w x h whose filtered rows are raw.
std::string png(uint32_t w, uint32_t h, const std::string& raw, int level = 9)
{
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              level);
    z.resize(size);
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) + png_chunk("IEND", "");
}

// A GIF whose first frame claims w x h pixels and holds data as its LZW bytes.
std::string gif(int w, int h, const std::string& data)
{
    std::string s = "GIF89a";
    put_le(s, uint32_t(w), 2);
    put_le(s, uint32_t(h), 2);
    s += {char(0x80), 0, 0, 0, 0, 0, char(255), char(255), char(255), 0x2c, 0, 0, 0, 0};
    put_le(s, uint32_t(w), 2);
    put_le(s, uint32_t(h), 2);
    s += {0, 2};
    for (size_t i = 0; i < data.size(); i += 255) {
        const std::string block = data.substr(i, 255);
        s += char(block.size()) + block;
    }
    return s + std::string("\0\x3b", 2);
}

void to_string_writer(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

class ImageRead : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }

    std::string jpeg(int w, int h, const bytes& px)
    {
        std::string out;
        EXPECT_NE(stbi_write_jpg_to_func(to_string_writer, &out, w, h, 4, px.data(), 90), 0);
        return out;
    }
};

TEST_F(ImageRead, TruncatedLyingAndDamagedFilesAreRefused)
{
    const bytes px = random_pixels(64, 64, 4);
    std::string good_png;
    stbi_write_png_to_func(to_string_writer, &good_png, 64, 64, 4, px.data(), 64 * 4);
    std::string bad_crc = good_png;
    bad_crc[bad_crc.size() - 1] ^= 0x5a; // the end chunk's checksum
    std::string rle_tga;
    stbi_write_tga_with_rle = 1;
    stbi_write_tga_to_func(to_string_writer, &rle_tga, 64, 64, 4, px.data());
    std::string bmp;
    stbi_write_bmp_to_func(to_string_writer, &bmp, 64, 64, 3, px.data());
    const std::string ppm = "P6\n64 64\n255\n" + std::string(64 * 64 * 3, 'x');
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n" + std::string(60, '\x80');
    const std::string jpg = jpeg(64, 64, px);

    const struct {
        const char* name;
        std::string content;
        std::string reason; // after "cannot decode 'PATH': "
    } cases[] = {
        {"30_bytes.tga", tga_header(64, 64, 2, 32) + std::string(12, '\0'),
         "its header claims a 64x64 image, which takes at least 16402 bytes as uncompressed TGA; the file has 30"},
        {"16k_claims_16384.tga", tga_header(16384, 16384, 10, 32) + std::string(16384 - 18, '\xff'),
         "its header claims a 16384x16384 image, which takes at least 10485778 bytes as run-length TGA; the file has "
         "16384"},
        {"cut_rle.tga", rle_tga.substr(0, rle_tga.size() / 2), "the file is truncated: it ends before its image does"},
        {"cut.jpg", jpg.substr(0, jpg.size() / 2), "the file is truncated: it ends before its image does"},
        {"cut.png", good_png.substr(0, good_png.size() - 40), "the file is truncated: it ends before its image does"},
        {"bad_crc.png", bad_crc, "the PNG is damaged (IEND: CRC error)"},
        {"claims_16384.png", png(16384, 16384, std::string(1000, '\0')),
         "its header claims a 16384x16384 image, which takes at least 1040416 bytes as PNG; the file has 74"},
        {"cut.bmp", bmp.substr(0, bmp.size() - 100),
         "its header claims a 64x64 image, which takes at least 12342 bytes as BMP; the file has 12242"},
        {"cut.ppm", ppm.substr(0, ppm.size() - 1), "the file is truncated: it ends before its image does"},
        {"claims_64.ppm", ppm.substr(0, 113),
         "its header claims a 64x64 image, which takes at least 12288 bytes as PNM; the file has 113"},
        {"claims_4096.gif", gif(4096, 4096, std::string(100, '\0')),
         "its header claims a 4096x4096 image, which takes at least 6144 bytes as GIF; the file has 133"},
        {"cut.hdr", hdr, "the file is truncated: it ends before its image does"},
    };
    const std::string out = path("out.vtf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = file(c.name, c.content);
        EXPECT_EQ(tavu_convert(src.c_str(), 0, 0, 1, 13, 0, 0, out.c_str()), 0);
        EXPECT_EQ(tavu_last_error(), "cannot decode '" + src + "': " + c.reason);
        EXPECT_FALSE(exists("out.vtf"));
    }
}

// Each at its format's largest ratio of pixels to bytes, or near it.
TEST_F(ImageRead, ValidFilesAtTheEdgesConvert)
{
    // One colour compressed about as far as deflate goes (at most 1032 to 1).
    std::string rows;
    for (int y = 0; y < 4096; ++y)
        rows += '\0' + std::string(4096 * 4, '\x7f');
    const std::string one_colour = png(4096, 4096, rows);
    ASSERT_GT(uint64_t(4096) * 4096 * 4 / one_colour.size(), 850u);
    // Grey run-length packets of 128 pixels in 2 bytes: exactly the bound.
    std::string runs = tga_header(1024, 1024, 11, 8);
    for (int i = 0; i < 1024 * 1024 / 128; ++i)
        runs += {char(0xff), char(i % 251)};
    std::string flat(size_t(1024) * 1024 * 4, '\x40');
    const std::string jpg = jpeg(1024, 1024, bytes(flat.begin(), flat.end()));
    const struct {
        const char* name;
        std::string content;
    } cases[] = {{"one_colour.png", one_colour}, {"runs.tga", runs}, {"flat.jpg", jpg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = file(c.name, c.content);
        EXPECT_EQ(tavu_convert(src.c_str(), 16, 16, 0, 13, 0, 0, path("out.vtf").c_str()), 1) << tavu_last_error();
    }
}

} // namespace
