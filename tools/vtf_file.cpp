/*
 * Loads a whole file into the caller's buffer, has the library parse the header from those bytes,
 * and puts format numbers and flag bits into words. Failures travel back as text, an empty string
 * meaning success.
 */
#include "vtf_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace {

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

std::string read_vtf(const char* path, std::vector<uint8_t>& data, tavu_vtf_info& info)
{
    std::unique_ptr<FILE, file_closer> file(std::fopen(path, "rb"));
    if (!file)
        return std::string("cannot open it: ") + std::strerror(errno);
    struct stat st;
    // Checks the open handle rather than the path, so the size belongs to the file being read. A
    // directory may open too and is turned away here.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return "it is not a regular file";
    try {
        data.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        return "not enough memory to read its " + std::to_string(st.st_size) + " bytes";
    }
    if (!data.empty() && std::fread(data.data(), 1, data.size(), file.get()) != data.size())
        return std::string("cannot read it: ") + std::strerror(errno ? errno : EIO);
    // An empty vector may give a null pointer, so a zero-length file passes a real byte with size
    // 0.
    const uint8_t none = 0;
    if (!tavu_vtf_read_info(data.empty() ? &none : data.data(), data.size(), &info))
        return tavu_last_error();
    return "";
}

std::string format_name(int32_t format)
{
    tavu_format_info f;
    return tavu_describe_format(format, &f) ? f.name : "format " + std::to_string(format);
}

std::string flag_names(uint32_t flags)
{
    std::string out;
    for (int32_t bit = 0; bit < 32; ++bit) {
        if (!(flags & (1u << bit)))
            continue;
        char unnamed[16];
        std::snprintf(unnamed, sizeof unnamed, "0x%08x", 1u << bit);
        // Flags 5 with neither bit named gives "0x00000001, 0x00000004".
        out += (out.empty() ? "" : ", ") + std::string(tavu_flag_name(bit) ? tavu_flag_name(bit) : unnamed);
    }
    return out.empty() ? "none" : out;
}
