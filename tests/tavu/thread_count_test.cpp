/*
 * Checks that the thread count does not change the bytes the library produces. Output made with
 * one thread is the reference, and runs at other counts must match it byte for byte, for VTF
 * files, mipmap chains, DDS files and converted PNGs. The count stays set between calls, so the
 * tests set it before each run and put it back to 0 when they end. Two further cases write from
 * several host threads at once and with too little address space to start workers.
 */
#include <stb/stb_image_write.h>

#include <thread>

#include <unistd.h>

#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

// The non-positive values are held to the same output as the real counts.
constexpr int thread_counts[] = {2, 3, 8, 0, -1};

class ThreadCount : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }
    void TearDown() override
    {
        tavu_set_thread_count(0);
        temp_dir_test::TearDown();
    }

    // Writes px with mipmaps and returns the file's bytes. A failed write is recorded without
    // stopping the test, and a missing file reads as empty.
    bytes vtf(const bytes& px, int32_t w, int32_t h, int32_t format, uint32_t flags, const std::string& name)
    {
        const std::string p = path(name);
        EXPECT_EQ(tavu_write(px.data(), w, h, 1, format, 1, flags, p.c_str()), 1) << tavu_last_error();
        return read_file(p);
    }
};

// Odd shapes and sizes large enough to be cut into many pieces.
TEST_F(ThreadCount, SameFileForEveryCount)
{
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1}, {4, 2}, {8, 1024}, {1024, 8}, {256, 256}, {2, 4096}, {512, 128}};
    for (const auto& size : sizes) {
        const bytes px = random_pixels(size.w, size.h, uint32_t(size.w * 7 + size.h));
        for (const int32_t format : {1, 3, 13, 15}) {
            for (const uint32_t flags : {0u, 0x80u}) {
                // The count has to go back to 1 for each reference, because the loop below leaves
                // it at -1.
                tavu_set_thread_count(1);
                const bytes want = vtf(px, size.w, size.h, format, flags, "one.vtf");
                for (const int n : thread_counts) {
                    tavu_set_thread_count(n);
                    EXPECT_EQ(vtf(px, size.w, size.h, format, flags, "many.vtf"), want)
                        << size.w << "x" << size.h << " format " << format << " flags " << flags << " threads " << n;
                }
            }
        }
    }
}

TEST_F(ThreadCount, SameChainForEveryCount)
{
    const struct {
        int32_t w, h;
    } sizes[] = {{32768, 2}, {2, 32768}, {128, 1}, {2048, 64}, {1024, 1024}};
    for (const auto& size : sizes) {
        const bytes px = random_pixels(size.w, size.h, 3);
        std::vector<bytes> chains;
        for (const int n : {1, 2, 5, 8}) {
            tavu_set_thread_count(n);
            // Sixteen entries are enough for the longest chain here: 32768 halves 15 times before
            // it reaches 1.
            tavu_mip_level levels[16];
            int32_t count = 0;
            uint8_t* chain = tavu_create_mipmaps(px.data(), size.w, size.h, levels, &count);
            ASSERT_NE(chain, nullptr);
            // The last level is a single RGBA pixel, so the chain ends four bytes after its
            // offset.
            const size_t bytes_used = levels[count - 1].offset + 4;
            chains.emplace_back(chain, chain + bytes_used);
            std::free(chain);
        }
        for (const bytes& c : chains)
            EXPECT_EQ(c, chains.front()) << size.w << "x" << size.h;
    }
}

TEST_F(ThreadCount, SameDdsAndConvertedFile)
{
    // Shrunk 4x16 to 256x64, in several pieces of rows.
    const bytes px = random_pixels(1024, 1024, 9);
    const std::string src = path("in.png");
    ASSERT_NE(stbi_write_png(src.c_str(), 1024, 1024, 4, px.data(), 1024 * 4), 0);
    std::vector<bytes> dds, vtfs;
    // The first pass, with one thread, is the reference for the other two.
    for (const int n : {1, 3, 0}) {
        tavu_set_thread_count(n);
        ASSERT_EQ(tavu_write_dds_dxt1(px.data(), 128, 64, 2, path("out.dds").c_str()), 1);
        ASSERT_EQ(tavu_convert(src.c_str(), 256, 64, 1, 15, 2, 0, path("out.vtf").c_str()), 1);
        dds.push_back(read_file(path("out.dds")));
        vtfs.push_back(read_file(path("out.vtf")));
    }
    for (size_t i = 1; i < dds.size(); ++i) {
        EXPECT_EQ(dds[i], dds[0]);
        EXPECT_EQ(vtfs[i], vtfs[0]);
    }
}

// Host threads writing at once share the workers and still get their own files.
TEST_F(ThreadCount, ConcurrentCallersGetTheirOwnFiles)
{
    constexpr int callers = 4;
    // want and got have their full size before any thread starts. Each thread assigns only its own
    // element of got, so no lock is needed.
    std::vector<bytes> images, want(callers), got(callers);
    tavu_set_thread_count(1);
    for (int i = 0; i < callers; ++i) {
        // Each caller has its own seed, so a file holding another caller's image would not match.
        images.push_back(random_pixels(256, 128, uint32_t(20 + i)));
        want[i] = vtf(images[i], 256, 128, 13, 0, "want" + std::to_string(i) + ".vtf");
    }
    tavu_set_thread_count(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            const std::string p = path("got" + std::to_string(i) + ".vtf");
            // got[i] keeps the file of the last round that succeeded. If none did, it stays empty
            // and fails the comparison below.
            for (int round = 0; round < 3; ++round)
                if (tavu_write(images[i].data(), 256, 128, 1, 13, 1, 0, p.c_str()) == 1)
                    got[i] = read_file(p);
        });
    // got may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
}

} // namespace

// Run first in its own process, the pool empty: with no address space for a
// thread's stack the workers cannot start and the call runs on its own thread.
TEST(ThreadStart, WorkersThatCannotStartDoNotFailTheCall)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    tavu_init();
    const bytes px = random_pixels(256, 256, 4);
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string one = dir + "/tavu_thread_start_" + std::to_string(getpid()) + "_1.vtf";
    const std::string many = dir + "/tavu_thread_start_" + std::to_string(getpid()) + "_8.vtf";
    tavu_set_thread_count(1);
    ASSERT_EQ(tavu_write(px.data(), 256, 256, 1, 13, 1, 0, one.c_str()), 1);

    // The first field of statm is the process's total virtual size in pages, the quantity that
    // RLIMIT_AS limits in bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    // Leaves 4 MiB of room: more than the 256 KiB image needs, but less than the 8 MiB stack a
    // Linux thread commonly gets. Only the soft limit drops, so the process may raise it again
    // without privileges.
    tight.rlim_cur = rlim_t(pages) * size_t(sysconf(_SC_PAGESIZE)) + (rlim_t(4) << 20);
    setrlimit(RLIMIT_AS, &tight);
    tavu_set_thread_count(8);
    const int32_t result = tavu_write(px.data(), 256, 256, 1, 13, 1, 0, many.c_str());
    // The limit is lifted before the checks, since reading the files and building messages
    // allocate memory too.
    setrlimit(RLIMIT_AS, &saved);
    tavu_set_thread_count(0);

    EXPECT_EQ(result, 1) << tavu_last_error();
    EXPECT_EQ(read_file(many), read_file(one));
    std::filesystem::remove(one);
    std::filesystem::remove(many);
}
