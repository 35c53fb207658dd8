/*
 * Converts PNGs whose pixels take 2^31 bytes or more, or whose headers only claim so much. One
 * test writes a real image row by row through libpng, shrinks it to 4096x2048 and checks header
 * fields and two decoded blocks of the result. The others assemble files from hand-made chunks and
 * compare the refusal text. The last one lowers the address space limit of the whole process and
 * must put it back.
 */
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>

#include "dxt_decode.h"
#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// A PNG that declares an RGBA image of the given size and holds idat bytes
// of image data that do not inflate.
std::string png_header_only(uint32_t width, uint32_t height, size_t idat = 8)
{
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, colour type 6 (RGBA), then three zero bytes. The explicit length keeps them;
    // without it the string would end at the first zero.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string(idat, '\0')) +
           png_chunk("IEND", "");
}

// Reads key, number and unit in threes until MemAvailable turns up. Without the file or the key it
// returns 0, which makes the caller skip its test.
uint64_t available_memory()
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    uint64_t kib = 0;
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:")
            return kib * 1024;
    return 0;
}

class LargePng : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }
};

// Too large for stb_image (2^31 bytes of RGBA): opaque red above, transparent
// blue below, written fast as runs of filtered zeros.
TEST_F(LargePng, ThirtyTwoThousandBySixteenThousandDecodes)
{
    constexpr uint32_t w = 32768, h = 16384;
    if (available_memory() < (uint64_t(6) << 30))
        GTEST_SKIP() << "needs about 4 GiB of free memory";
    const std::string src = path("large.png");
    {
        FILE* f = std::fopen(src.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Up stores each row as its difference from the one above, so only rows 0 and 8192, where
        // the colour changes, hold anything but zeros.
        png_set_filter(png, 0, PNG_FILTER_UP);
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_RLE);
        png_write_info(png, info);
        bytes row(size_t(w) * 4);
        for (uint32_t y = 0; y < h; ++y) {
            if (y == 0 || y == h / 2)
                for (size_t i = 0; i < row.size(); i += 4) {
                    const bool top = y < h / 2;
                    row[i] = top ? 255 : 0;
                    row[i + 1] = 0;
                    row[i + 2] = top ? 0 : 255;
                    row[i + 3] = top ? 255 : 0;
                }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }

    const std::string out = path("out.vtf");
    ASSERT_EQ(tavu_convert(src.c_str(), 4096, 2048, 1, 15, 0, 0, out.c_str()), 1) << tavu_last_error();
    const bytes f = read_file(out);
    ASSERT_GT(f.size(), 80u + 8u * 1024 * 1024);
    EXPECT_EQ(le16(f, 16), 4096);
    EXPECT_EQ(le16(f, 18), 2048);
    // Red is 255 in half the pixels and 0 in the rest: a mean of 127.5, truncated to 127. Blue
    // gives the same although its pixels are transparent.
    EXPECT_EQ(lef(f, 32), 127 / 255.0f);
    EXPECT_EQ(lef(f, 36), 0.0f);
    EXPECT_EQ(lef(f, 40), 127 / 255.0f);
    uint8_t first[64], last[64];
    // The full-size level ends the file: 1024 * 512 blocks of 16 bytes are 8 MiB, so its first
    // block starts that far from the end and its last one 16 bytes from it.
    dxt_decode_bc3(f.data() + f.size() - 8 * 1024 * 1024, first);
    dxt_decode_bc3(f.data() + f.size() - 16, last);
    EXPECT_EQ(bytes(first, first + 4), (bytes{255, 0, 0, 255}));
    EXPECT_EQ(bytes(last, last + 4), (bytes{0, 0, 255, 0}));
}

TEST_F(LargePng, FailuresSayWhy)
{
    // 65536 is a power of two but over the limit, and the side rule is reported although the file
    // is also far too short.
    const std::string huge = file("huge.png", png_header_only(65536, 65536));
    const std::string cut = file("cut.png", png_header_only(32768, 16384));
    const std::string out = path("out.vtf");

    EXPECT_EQ(tavu_convert(huge.c_str(), 0, 0, 1, 13, 0, 0, out.c_str()), 0);
    EXPECT_EQ(tavu_last_error(), "'" + huge +
                                     "' is 65536x65536: texture sides must be powers of two from 1 to 32768; "
                                     "32768x32768 would do");
    // Refused before the 2 GiB of pixels it claims are allocated.
    EXPECT_EQ(tavu_convert(cut.c_str(), 0, 0, 1, 13, 0, 0, out.c_str()), 0);
    EXPECT_EQ(tavu_last_error(), "cannot decode '" + cut +
                                     "': its header claims a 32768x16384 image, which takes at least 2080864 bytes as "
                                     "PNG; the file has 65");
}

// With too little address space for the 2 GiB of pixels the call says so.
TEST_F(LargePng, NoMemoryForThePixelsSaysTooLarge)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    // Enough bytes for what the header claims; they are not reached.
    const std::string cut = file("cut.png", png_header_only(32768, 16384, size_t(3) << 20));
    const std::string out = path("out.vtf");
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    // Only the soft limit drops, so it can be raised again without privileges. Whatever is already
    // mapped counts towards the 2^31 bytes, so pixels of that size cannot fit.
    tight.rlim_cur = rlim_t(1) << 31;
    setrlimit(RLIMIT_AS, &tight);
    const int32_t r = tavu_convert(cut.c_str(), 0, 0, 1, 13, 0, 0, out.c_str());
    // Restored before the checks, so that neither gtest nor later tests run short of address
    // space.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(tavu_last_error(),
              "cannot decode '" + cut + "': a 32768x16384 image is too large for the memory available");
    EXPECT_FALSE(exists("out.vtf"));
}

} // namespace
