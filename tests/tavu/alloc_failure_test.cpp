// This program's global operator new fails the n-th request once armed. Every
// export that writes or returns data runs with n stepping over each request
// the call makes: it must give exactly what it gives without failures, or 0
// (null) and no file, never an exception.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "tavu_test_util.h"

namespace {

bool g_armed = false;
long g_requests = 0;
long g_fail_at = 0;

} // namespace

// The standard operator delete releases with free.
void* operator new(std::size_t size)
{
    if (g_armed && ++g_requests == g_fail_at)
        throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

namespace {

using tavu_test::bytes;

long count_requests(const std::function<void()>& call)
{
    g_requests = 0;
    g_fail_at = 0;
    g_armed = true;
    call();
    g_armed = false;
    return g_requests;
}

// Runs call once per request it makes, failing that request; returns how
// many requests there were.
long fail_each_request(const std::function<void()>& call)
{
    const long total = count_requests(call);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        g_requests = 0;
        g_fail_at = n;
        g_armed = true;
        EXPECT_NO_THROW(call());
        g_armed = false;
    }
    return total;
}

void write_ppm(const std::string& path, int32_t width, int32_t height, const bytes& rgba)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (size_t i = 0; i < rgba.size(); i += 4)
        std::fwrite(&rgba[i], 1, 3, f);
    std::fclose(f);
}

class alloc_failure : public tavu_test::temp_dir_test {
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
            g_armed = false;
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

TEST_F(alloc_failure, writers_write_the_same_file_or_fail_without_one)
{
    tavu_init();
    const bytes pixels = tavu_test::random_pixels(64, 32, 7);
    for (const int32_t format : {13, 15, 3, 1})
        check_writer(("tavu_write, normal map, format " + std::to_string(format)).c_str(), [&](const char* p) {
            return tavu_write(pixels.data(), 64, 32, 1, format, 10, 0x0080, p);
        });
    const std::string ppm = path("in.ppm");
    write_ppm(ppm, 64, 32, pixels);
    check_writer("tavu_convert", [&](const char* p) { return tavu_convert(ppm.c_str(), 32, 16, 1, 15, 10, 0, p); });
    check_writer("tavu_write_dds_dxt1",
                 [&](const char* p) { return tavu_write_dds_dxt1(pixels.data(), 64, 32, 10, p); });
}

TEST_F(alloc_failure, mip_chain_is_complete_or_null)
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
        g_armed = false;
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
TEST_F(alloc_failure, encoders_and_resamplers_do_not_throw)
{
    const bytes pixels = tavu_test::random_pixels(16, 16, 3);
    bytes out(16 * 16 * 4);
    fail_each_request([&] { tavu_init(); });
    fail_each_request([&] { tavu_compress_dxt(pixels.data(), 16, 16, 1, 10, out.data()); });
    fail_each_request([&] { tavu_dxt_block(out.data(), pixels.data(), 0, 10); });
    fail_each_request([&] { tavu_downscale(pixels.data(), 16, 16, 4, 4, out.data()); });
}

} // namespace
