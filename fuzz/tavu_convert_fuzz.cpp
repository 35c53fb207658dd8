// tavu_convert on arbitrary image files: a few leading bytes choose the
// requested size and the writer's arguments, the rest is the source file.
// The result is checked against a decode of the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stb_image.h>

#include "fuzz_input.h"
#include "vtf_layout.h"

namespace {

// Decoding and filtering larger images only repeats the same loops.
constexpr int64_t k_max_decoded = 1 << 16;

// Half of the requested sizes are 0 or a power of two.
int32_t pick_request(fuzz::reader& in)
{
    const uint8_t mode = in.byte();
    if (mode & 1)
        return (mode & 2) ? 0 : int32_t(1) << (mode >> 2) % 16;
    return in.take<int32_t>();
}

// The pixel count a PNG file's header declares; 0 for other files.
uint64_t png_pixels(const uint8_t* data, size_t size)
{
    if (size < 24 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return 0;
    const auto be32 = [&](size_t at) {
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    return uint64_t(be32(16)) * be32(20);
}

struct stbi_free {
    void operator()(void* p) const { stbi_image_free(p); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tavu_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::reader in{data, size};
    const int32_t rw = pick_request(in);
    const int32_t rh = pick_request(in);
    const int32_t mips = in.byte() & 1;
    const uint8_t fmode = in.byte();
    static const int32_t common[] = {1, 3, 13, 15};
    const int32_t format = fmode < 240 ? common[fmode % 4] : int32_t(fmode);
    const int32_t level = (int32_t)(int8_t)in.byte();
    const uint32_t flags = in.take<uint32_t>();
    const uint8_t target = in.byte();
    const bool old_target = target & 1;
    const bool missing_source = (target & 6) == 6;
    if (in.size > INT32_MAX)
        return 0;

    // The reference decode reads the same file the library reads: the decoder
    // does not always agree with itself between memory and file input (a BMP
    // whose pixel offset it checks against the bytes read so far).
    const std::string& source = fuzz::scratch_path("image");
    if (!fuzz::write_file(source, in.data, in.size))
        return 0;
    // The library reads PNG files with another decoder: the reference is
    // their header. 16-bit PNM files are decoded in their own channels, as the
    // library does: the decoder's conversion overruns its buffer on them.
    const uint64_t png = png_pixels(in.data, in.size);
    const bool pnm16 =
        in.size >= 2 && in.data[0] == 'P' && (in.data[1] == '5' || in.data[1] == '6') && stbi_is_16_bit(source.c_str());
    int w = 0, h = 0, channels = 0;
    bool decoded = false;
    if (png) {
        if (png > uint64_t(k_max_decoded))
            return 0;
        const auto be32 = [&](size_t at) {
            return int(uint32_t(in.data[at]) << 24 | uint32_t(in.data[at + 1]) << 16 | uint32_t(in.data[at + 2]) << 8 |
                       in.data[at + 3]);
        };
        w = be32(16);
        h = be32(20);
        decoded = true;
    } else {
        // Larger images only repeat the same loops.
        if (stbi_info(source.c_str(), &w, &h, &channels) && std::abs(int64_t(w) * h) > k_max_decoded)
            return 0;
        const std::unique_ptr<void, stbi_free> pixels(
            pnm16 ? static_cast<void*>(stbi_load_16(source.c_str(), &w, &h, &channels, 0))
                  : static_cast<void*>(stbi_load(source.c_str(), &w, &h, &channels, 4)));
        decoded = pixels != nullptr;
    }
    const bool shrink = rw != 0 && rh != 0;
    const int64_t out_w = shrink && rw > 0 ? std::min(rw, w) : w;
    const int64_t out_h = shrink && rh > 0 ? std::min(rh, h) : h;
    if (decoded && (int64_t(w) * h > k_max_decoded || uint64_t(out_w * out_h) > fuzz::pixel_budget(level)))
        return 0;

    // The output is a new file, or one there already that a failed call must
    // leave as it was.
    const std::string output = source + ".vtf";
    static const uint8_t old_content[] = "the texture before";
    std::remove(output.c_str());
    if (old_target)
        fuzz::check(fuzz::write_file(output, old_content, sizeof old_content), "cannot write the old target");
    const std::string missing = source + ".missing";
    const int32_t result = tavu_convert(missing_source ? missing.c_str() : source.c_str(), rw, rh, mips, format, level,
                                        flags, output.c_str());

    // Files the reference decodes may still be refused as truncated, lying
    // about their size or damaged, never the other way round.
    const bool by_the_rules = !missing_source && decoded && tavu_power2x(w, h) && fuzz::accepted_format(format) &&
                              (!shrink || tavu_power2x(rw, rh));
    fuzz::check(result == 0 || by_the_rules, "tavu_convert wrote what the rules refuse");
    if (by_the_rules && !result)
        fuzz::check(std::strncmp(tavu_last_error(), "cannot decode '", 15) == 0,
                    "tavu_convert refused a decodable image for another reason than its file");
    const std::vector<uint8_t> file = fuzz::read_file(output);
    if (result)
        fuzz::check_vtf(file, int32_t(out_w), int32_t(out_h), mips != 0, format, flags);
    else if (old_target)
        fuzz::check(file == std::vector<uint8_t>(old_content, std::end(old_content)),
                    "failed tavu_convert changed the old target");
    else
        fuzz::check(file.empty(), "failed tavu_convert left a file");
    fuzz::check_no_partial_files(output);
    std::remove(output.c_str());
    return 0;
}
