// zeb_lightpatch_bsp on arbitrary files. The fuzz bytes are the whole file;
// after the call the file is compared with a model of the patch: which files
// it must accept and what an accepted file must become. A refused file and
// one with nothing marked must be the file as it was, not rewritten, and no
// call may leave its temporary file behind.
#include <cstring>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "fuzz_input.h"
#include "zeb.h"

namespace {

constexpr size_t k_header = 1036;

int32_t get_i32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct light_lump {
    size_t entry;
    int32_t ofs, len, version;
};

light_lump read_lump(const uint8_t* file, int index)
{
    const size_t entry = 8 + (size_t)index * 16;
    return {entry, get_i32(file + entry), get_i32(file + entry + 4), get_i32(file + entry + 8)};
}

size_t record_size(const light_lump& l) { return l.version == 0 ? 88 : 100; }

// Inside the file, after the header, of a known version and whole records;
// an empty lump is absent.
bool usable(const light_lump& l, size_t size)
{
    if (l.len == 0)
        return true;
    if (l.ofs < (int32_t)k_header || l.len < 0 || (uint64_t)l.ofs + (uint64_t)l.len > size)
        return false;
    return (l.version == 0 || l.version == 1) && (size_t)l.len % record_size(l) == 0;
}

bool overlap(const light_lump& a, const light_lump& b)
{
    return a.len > 0 && b.len > 0 && (int64_t)a.ofs < (int64_t)b.ofs + b.len && (int64_t)b.ofs < (int64_t)a.ofs + a.len;
}

// Each lump keeps its unmarked records in order from its start and its
// length becomes their total; no other byte changes.
void compact(const uint8_t* before, const light_lump& l, std::vector<uint8_t>& expect)
{
    const size_t size = record_size(l);
    const size_t radius_at = l.version == 0 ? 60 : 72;
    size_t kept = 0;
    for (size_t i = 0; i < (size_t)l.len / size; i++) {
        const uint8_t* light = before + l.ofs + i * size;
        float radius;
        std::memcpy(&radius, light + radius_at, 4);
        if (radius >= 0.0f)
            std::memcpy(&expect[l.ofs + kept++ * size], light, size);
    }
    if (kept * size == (size_t)l.len)
        return;
    const int32_t new_len = (int32_t)(kept * size);
    std::memcpy(&expect[l.entry + 4], &new_len, 4);
}

std::optional<std::vector<uint8_t>> expected_patch(const uint8_t* before, size_t size)
{
    if (size < k_header || std::memcmp(before, "VBSP", 4) != 0)
        return std::nullopt;
    const light_lump hdr = read_lump(before, 54);
    const light_lump ldr = read_lump(before, 15);
    if (!usable(hdr, size) || !usable(ldr, size) || overlap(hdr, ldr))
        return std::nullopt;
    std::vector<uint8_t> expect(before, before + size);
    for (const light_lump& l : {hdr, ldr})
        if (l.len > 0)
            compact(before, l, expect);
    return expect;
}

void quiet_log(const char*) {}

ino_t inode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether a temporary file of path is left in its folder.
bool partial_left(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash), prefix = path.substr(slash + 1) + ".zeb-partial-";
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = readdir(d))
        found |= std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
    closedir(d);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zeb_set_log_function(quiet_log);
    const std::string& path = fuzz::scratch_path("bsp");
    if (!fuzz::write_file(path, data, size))
        return 0;
    const ino_t before = inode_of(path);
    const int patched = zeb_lightpatch_bsp(path.c_str());
    const std::vector<uint8_t> after = fuzz::read_file(path);
    const std::optional<std::vector<uint8_t>> expect = expected_patch(data, size);
    const bool same = after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
    fuzz::check(!partial_left(path), "a temporary file was left behind");
    if (expect) {
        fuzz::check(patched == 1, "a well-formed file was refused");
        fuzz::check(zeb_last_error()[0] == '\0', "a patched file left a reason");
        fuzz::check(after == *expect, "patched file differs from the expected bytes");
        if (*expect == std::vector<uint8_t>(data, data + size))
            fuzz::check(inode_of(path) == before, "a file with nothing marked was rewritten");
    } else {
        fuzz::check(patched == 0, "a malformed file was accepted");
        fuzz::check(zeb_last_error()[0] != '\0', "a refused file has no reason");
        fuzz::check(same && inode_of(path) == before, "a refused file was changed");
    }
    return 0;
}
