/*
 * Compares files from tavu_write_dds_dxt1 byte for byte with a header built by hand and blocks
 * from tavu_compress_dxt. The other tests make the call fail through its size, its path or a file
 * size limit, and check that it returns 0 and leaves no output.
 */
#include "tavu_test_util.h"

using namespace tavu_test;

namespace {

class DdsWriter : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
    }
};

bytes expected_header(uint32_t width, uint32_t height)
{
    bytes h(128, 0);
    // Stores the lowest byte first by shifting, so the expected bytes do not depend on the
    // machine's byte order.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = uint8_t(v >> (8 * i));
    };
    h[0] = 'D', h[1] = 'D', h[2] = 'S', h[3] = ' ';
    put(4, 124);
    put(8, 0x81007);
    put(12, height);
    put(16, width);
    // For 16x2 this is 4 * 1 blocks of 8 bytes, 32 in all; partial blocks round up.
    put(20, (width + 3) / 4 * ((height + 3) / 4) * 8); // linear size: bytes of the top level
    put(76, 32);
    put(80, 4);
    h[84] = 'D', h[85] = 'X', h[86] = 'T', h[87] = '1';
    put(108, 0x1000);
    return h;
}

TEST_F(DdsWriter, HeaderBytesAndBlocks)
{
    // Each size is the 128-byte header plus 8 bytes per block: 2x32 has 1 * 8 blocks, so 128 + 64
    // = 192.
    const struct {
        int32_t w, h;
        size_t size;
    } cases[] = {{8, 4, 144}, {1, 1, 136}, {16, 2, 160}, {2, 32, 192}};
    for (const auto& c : cases) {
        const bytes px = random_pixels(c.w, c.h, uint32_t(c.w + c.h));
        const std::string p = path("out.dds");
        ASSERT_EQ(tavu_write_dds_dxt1(px.data(), c.w, c.h, 6, p.c_str()), 1);
        const bytes file = read_file(p);
        ASSERT_EQ(file.size(), c.size) << c.w << "x" << c.h;
        EXPECT_EQ(bytes(file.begin(), file.begin() + 128), expected_header(uint32_t(c.w), uint32_t(c.h)));
        bytes blocks(c.size - 128);
        tavu_compress_dxt(px.data(), c.w, c.h, 0, 6, blocks.data());
        EXPECT_EQ(bytes(file.begin() + 128, file.end()), blocks);
    }
}

TEST_F(DdsWriter, RefusedSizesLeaveNoFile)
{
    const bytes px = random_pixels(12, 12, 1);
    const std::string p = path("out.dds");
    // 12 is not a power of two. The 12x12 buffer has enough pixels for each of these shapes.
    for (const auto& [w, h] : {std::pair{12, 4}, {4, 12}, {0, 4}, {4, 0}, {-4, 4}})
        EXPECT_EQ(tavu_write_dds_dxt1(px.data(), w, h, 0, p.c_str()), 0) << w << "x" << h;
    EXPECT_TRUE(empty_dir());
}

TEST_F(DdsWriter, UnopenablePathFails)
{
    const bytes px = random_pixels(4, 4, 2);
    EXPECT_EQ(tavu_write_dds_dxt1(px.data(), 4, 4, 0, path("missing/out.dds").c_str()), 0);
    EXPECT_TRUE(empty_dir());
}

TEST_F(DdsWriter, FailedWriteRemovesThePartFile)
{
    const bytes px = random_pixels(64, 64, 3);
    const std::string p = path("out.dds");
    // The full file would be 128 + 16 * 16 * 8 = 2176 bytes, so the limits stop it at the start,
    // inside the header and among the blocks.
    for (const rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(1000)}) {
        int32_t result;
        {
            // The inner scope destroys cap before the expectations run.
            file_size_limit cap(limit);
            result = tavu_write_dds_dxt1(px.data(), 64, 64, 0, p.c_str());
        }
        EXPECT_EQ(result, 0) << limit;
        EXPECT_FALSE(exists("out.dds")) << limit;
    }
}

} // namespace
