// Every export that writes or returns data runs with the n-th operator new
// request failing, n stepping over each request the call makes: it must give
// exactly what it gives without failures, or 0 (null) and no file, never an
// exception.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <stb/stb_image_write.h>

#include "failing_new.h"
#include "tavu_test_util.h"

namespace {

using failing_new::fail_each_request;
using tavu_test::bytes;

void write_ppm(const std::string& path, int32_t width, int32_t height, const bytes& rgba)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (size_t i = 0; i < rgba.size(); i += 4)
        std::fwrite(&rgba[i], 1, 3, f);
    std::fclose(f);
}

class AllocFailure : public tavu_test::temp_dir_test {
protected:
    // A file writer either writes the file it writes without failures or
    // returns 0 and leaves none.
    void check_writer(const char* what, const std::function<int32_t(const char*)>& write)
    {
        SCOPED_TRACE(what);
        const std::string reference = path("reference");
        const std::string out = path("out");
        ASSERT_EQ(write(reference.c_str()), 1);
        const bytes expected = tavu_test::read_file(reference);
        int failures = 0;
        const long total = fail_each_request([&] {
            const int32_t ok = write(out.c_str());
            failing_new::pause checks;
            if (ok) {
                EXPECT_EQ(tavu_test::read_file(out), expected);
            } else {
                failures++;
                EXPECT_FALSE(exists("out"));
            }
            std::remove(out.c_str());
        });
        EXPECT_GT(total, 0);
        EXPECT_EQ(failures, total);
    }
};

TEST_F(AllocFailure, writers_write_the_same_file_or_fail_without_one)
{
    tavu_init();
    const bytes pixels = tavu_test::random_pixels(64, 32, 7);
    for (const int32_t format : {13, 15, 3, 1})
        check_writer(("tavu_write, normal map, format " + std::to_string(format)).c_str(),
                     [&](const char* p) { return tavu_write(pixels.data(), 64, 32, 1, format, 10, 0x0080, p); });
    const std::string ppm = path("in.ppm");
    write_ppm(ppm, 64, 32, pixels);
    check_writer("tavu_convert", [&](const char* p) { return tavu_convert(ppm.c_str(), 32, 16, 1, 15, 10, 0, p); });
    // PNG files are read with the other decoder.
    const std::string png = path("in.png");
    ASSERT_NE(stbi_write_png(png.c_str(), 64, 32, 4, pixels.data(), 64 * 4), 0);
    check_writer("tavu_convert of a PNG",
                 [&](const char* p) { return tavu_convert(png.c_str(), 0, 0, 1, 1, 0, 0, p); });
    check_writer("tavu_write_dds_dxt1",
                 [&](const char* p) { return tavu_write_dds_dxt1(pixels.data(), 64, 32, 10, p); });
}

TEST_F(AllocFailure, mip_chain_is_complete_or_null)
{
    const bytes pixels = tavu_test::random_pixels(64, 32, 9);
    tavu_mip_level levels[16];
    int32_t count = 0;
    uint8_t* chain = tavu_create_mipmaps(pixels.data(), 64, 32, levels, &count);
    ASSERT_NE(chain, nullptr);
    const bytes expected(chain, chain + levels[count - 1].offset + 4);
    std::free(chain);
    int failures = 0;
    const long total = fail_each_request([&] {
        int32_t n = 0;
        uint8_t* got = tavu_create_mipmaps(pixels.data(), 64, 32, levels, &n);
        failing_new::pause checks;
        if (got) {
            ASSERT_EQ(n, count);
            EXPECT_EQ(bytes(got, got + expected.size()), expected);
        } else {
            failures++;
        }
        std::free(got);
    });
    EXPECT_GT(total, 0);
    EXPECT_EQ(failures, total);
}

// The encoders and resamplers take nothing from operator new today; should
// one start to, it must not let the exception out either.
TEST_F(AllocFailure, encoders_and_resamplers_do_not_throw)
{
    const bytes pixels = tavu_test::random_pixels(16, 16, 3);
    bytes out(16 * 16 * 4);
    fail_each_request([&] { tavu_init(); });
    fail_each_request([&] { tavu_compress_dxt(pixels.data(), 16, 16, 1, 10, out.data()); });
    fail_each_request([&] { tavu_dxt_block(out.data(), pixels.data(), 0, 10); });
    fail_each_request([&] { tavu_downscale(pixels.data(), 16, 16, 4, 4, out.data()); });
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    fail_each_request([&] { tavu_write_img_data(pixels.data(), 16, 16, 15, 10, out.data(), stream); });
    std::fclose(stream);
}

} // namespace
