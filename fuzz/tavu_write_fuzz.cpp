// tavu_write with arbitrary sizes, mip switch, formats, quality levels and
// flags. A size the writer must refuse comes with an empty pixel buffer, so
// any read of it is caught; a written file is checked against the layout.
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "fuzz_input.h"
#include "vtf_layout.h"
#include "tavu.h"

namespace {

constexpr int32_t k_max_dimension = 32768;

bool accepted_size(int32_t w, int32_t h) { return tavu_power2x(w, h) && w <= k_max_dimension && h <= k_max_dimension; }

// Half of the raw values are a power of two, so that accepted sizes are common.
int32_t pick_dimension(fuzz::reader& in)
{
    const uint8_t mode = in.byte();
    if (mode & 1)
        return int32_t(1) << (mode >> 1) % 16;
    return in.take<int32_t>();
}

int32_t pick_format(fuzz::reader& in)
{
    static const int32_t common[] = {1, 3, 13, 15};
    const uint8_t mode = in.byte();
    if (mode < 192)
        return common[mode % 4];
    return in.take<int32_t>();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_char_device(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tavu_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::reader in{data, size};
    const int32_t w = pick_dimension(in);
    const int32_t h = pick_dimension(in);
    const int32_t mips = in.byte() & 1;
    const int32_t format = pick_format(in);
    const int32_t level = (int32_t)(int8_t)in.byte();
    const uint32_t flags = in.take<uint32_t>();
    const uint8_t target = in.byte() % 5;

    const bool valid = accepted_size(w, h);
    if (valid && uint64_t(w) * uint64_t(h) > fuzz::pixel_budget(level))
        return 0;
    const size_t bytes = valid ? size_t(w) * size_t(h) * 4 : 0;
    const std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
    for (size_t i = 0; i < bytes; i++)
        pixels[i] = in.empty() ? uint8_t(i * 131) : in.data[i % in.size];
    const std::vector<uint8_t> original(pixels.get(), pixels.get() + bytes);

    const std::string& scratch = fuzz::scratch_path("vtf");
    std::remove(scratch.c_str());
    // Output: a new file, a path that cannot be opened, a device (no file
    // may replace it), or a file that is there already and must stay as it
    // was unless the call succeeds.
    static const char* const elsewhere[] = {"/nonexistent-dir/out.vtf", "/dev/full"};
    const char* path = target == 1 || target == 2 ? elsewhere[target - 1] : scratch.c_str();
    if (target == 2 && !is_char_device(path))
        return 0;
    static const uint8_t old_content[] = "the texture before";
    if (target == 4)
        fuzz::check(fuzz::write_file(scratch, old_content, sizeof old_content), "cannot write the old target");
    const int32_t result = tavu_write(pixels.get(), w, h, mips, format, level, flags, path);

    fuzz::check(bytes == 0 || std::memcmp(original.data(), pixels.get(), bytes) == 0,
                "tavu_write changed the caller's pixels");
    const bool should_write = valid && fuzz::accepted_format(format) && path == scratch;
    fuzz::check(result == (should_write ? 1 : 0), "tavu_write result differs from the rules");
    if (path == scratch) {
        if (result)
            fuzz::check_vtf(fuzz::read_file(scratch), w, h, mips != 0, format, flags);
        else if (target == 4)
            fuzz::check(fuzz::read_file(scratch) == std::vector<uint8_t>(old_content, std::end(old_content)),
                        "failed tavu_write changed the old target");
        else
            fuzz::check(!exists(scratch), "failed tavu_write left a file");
        fuzz::check_no_partial_files(scratch);
    }
    return 0;
}
