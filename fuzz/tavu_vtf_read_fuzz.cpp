// The VTF reader on arbitrary files: a file it takes must place every image
// inside itself, and every image it names must decode, in each pixel type,
// without reading past the file or writing past the buffer (the sanitizers
// watch both); requests outside the file's images must be refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "tavu.h"

namespace {

constexpr uint64_t k_pixel_budget = 1 << 16; // per input, over all images decoded

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that a read past the file's end is a read past the block.
    std::vector<uint8_t> file(data, data + size);
    const uint8_t* bytes = file.empty() ? reinterpret_cast<const uint8_t*>("") : file.data();
    tavu_vtf_info info;
    if (!tavu_vtf_read_info(bytes, size, &info)) {
        fuzz::check(tavu_last_error()[0] != '\0', "a refused file has no reason");
        return 0;
    }
    fuzz::check(info.image_offset + info.image_bytes <= size && info.image_offset <= size,
                "the image data lies outside the file");
    fuzz::check(info.low_offset + info.low_bytes <= size || info.low_bytes == 0,
                "the low-resolution image lies outside the file");
    fuzz::check(info.resource_count >= 0 && info.resource_count <= 32, "resource count out of range");
    fuzz::check(info.faces == 1 || info.faces == 6 || info.faces == 7, "a face count no VTF file has");

    uint64_t budget = k_pixel_budget;
    for (int32_t mip = -1; mip < info.mip_count; ++mip) {
        const uint64_t w =
            mip < 0 ? uint64_t(info.low_width) : std::max<uint64_t>(1, uint64_t(info.width) >> (mip < 16 ? mip : 16));
        const uint64_t h =
            mip < 0 ? uint64_t(info.low_height) : std::max<uint64_t>(1, uint64_t(info.height) >> (mip < 16 ? mip : 16));
        if (w * h == 0 || w * h > budget)
            continue;
        budget -= w * h;
        const int32_t type = int32_t((mip + 1) % 3);
        const size_t value = type == TAVU_PIXELS_RGBA8 ? 1 : type == TAVU_PIXELS_RGBA16 ? 2 : 4;
        std::vector<uint8_t> out(size_t(w * h) * 4 * value);
        const int32_t frame = mip < 0 ? 0 : info.frames - 1, face = mip < 0 ? 0 : info.faces - 1;
        const int32_t ok = tavu_vtf_decode(bytes, size, mip, frame, face, 0, type, out.data(), out.size());
        fuzz::check(ok == 1 || (mip < 0 && info.low_bytes == 0), "an image the file names did not decode");
        if (!out.empty())
            fuzz::check(tavu_vtf_decode(bytes, size, mip, frame, face, 0, type, out.data(), out.size() - 1) == 0,
                        "a decode into too small a buffer succeeded");
    }
    uint8_t pixel[16];
    fuzz::check(tavu_vtf_decode(bytes, size, info.mip_count, 0, 0, 0, 0, pixel, sizeof pixel) == 0,
                "a mip past the count decoded");
    fuzz::check(tavu_vtf_decode(bytes, size, 0, info.frames, 0, 0, 0, pixel, sizeof pixel) == 0,
                "a frame past the count decoded");
    fuzz::check(tavu_vtf_decode(bytes, size, 0, 0, info.faces, 0, 0, pixel, sizeof pixel) == 0,
                "a face past the count decoded");
    return 0;
}
