// zeb_lightpatch_bsp on arbitrary files. The fuzz bytes are the whole file;
// after the call the file is compared with what the patch may do to it.
#include <cstring>

#include "fuzz_input.h"
#include "zeb.h"

namespace {

constexpr size_t k_header = 1036;
constexpr size_t k_entry54 = 8 + 54 * 16;
constexpr size_t k_light = 100;

int32_t get_i32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool marked(const uint8_t* light)
{
    float radius;
    std::memcpy(&radius, light + 72, 4);
    return !(radius >= 0.0f);
}

void quiet_log(const char*) {}

// On success the file keeps its size, lump 54 holds the unmarked records in
// order, its length is their total, and no other byte has changed.
void check_patched(const uint8_t* before, size_t size, const std::vector<uint8_t>& after)
{
    fuzz::check(after.size() == size, "patched file changed size");
    fuzz::check(size >= k_header, "a file shorter than the header was accepted");
    const int32_t ofs = get_i32(before + k_entry54);
    const int32_t len = get_i32(before + k_entry54 + 4);
    fuzz::check(ofs >= 0 && len >= 0 && (uint64_t)ofs + (uint64_t)len <= size, "a lump outside the file was accepted");
    fuzz::check(len == 0 || (size_t)ofs >= k_header, "a lump over the header was accepted");

    std::vector<uint8_t> expect(before, before + size);
    size_t kept = 0;
    for (size_t i = 0; i < (size_t)len / k_light; i++) {
        const uint8_t* light = before + ofs + i * k_light;
        if (!marked(light))
            std::memcpy(&expect[ofs + kept++ * k_light], light, k_light);
    }
    const int32_t new_len = (int32_t)(kept * k_light);
    std::memcpy(&expect[k_entry54 + 4], &new_len, 4);
    fuzz::check(after == expect, "patched file differs from the expected bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zeb_set_log_function(quiet_log);
    const std::string& path = fuzz::scratch_path("bsp");
    if (!fuzz::write_file(path, data, size))
        return 0;
    const int patched = zeb_lightpatch_bsp(path.c_str());
    const std::vector<uint8_t> after = fuzz::read_file(path);
    if (patched)
        check_patched(data, size, after);
    else
        fuzz::check(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0),
                    "a refused file was changed");
    return 0;
}
