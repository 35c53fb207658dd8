// Helpers shared by the fuzz entry points: reading typed values off the front
// of the fuzz bytes, and a per-process scratch file for calls that take paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fuzz {

// Reads fixed-size values from the front; past the end every value is 0, so
// any input decodes to something.
struct reader {
    const uint8_t* data;
    size_t size;

    template <class T> T take()
    {
        T value{};
        const size_t n = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
    uint8_t byte() { return take<uint8_t>(); }
    bool empty() const { return size == 0; }
};

// A file name of this process under $TMPDIR (or /tmp), one per tag; every
// one handed out is removed at exit.
inline const std::string& scratch_path(const char* tag)
{
    static std::map<std::string, std::string> paths;
    auto [it, added] = paths.emplace(tag, std::string());
    if (added) {
        const char* dir = std::getenv("TMPDIR");
        it->second = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_" + tag + "_" + std::to_string(getpid());
        static const int registered = std::atexit([] {
            for (const auto& entry : paths)
                std::remove(entry.second.c_str());
        });
        (void)registered;
    }
    return it->second;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = (size == 0 || std::fwrite(data, size, 1, f) == 1);
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// A finding that is not a memory error: print why and abort, so that
// libFuzzer keeps the input and the replay test fails.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// The folder of path holds no temporary file of a write to it.
inline void check_no_partial_files(const std::string& path)
{
    const std::string prefix = path.substr(path.rfind('/') + 1) + ".tavu-partial-";
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        check(entry.path().filename().string().rfind(prefix, 0) != 0, "a write left its temporary file");
}

} // namespace fuzz
