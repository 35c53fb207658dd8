// tavu-vtfinfo: what an artist checks in a VTF texture, from the library's
// reader: version, size, format, flags by name, frames, faces, slices, mips,
// reflectivity and the resources of 7.3 and later.
#include <cstdio>
#include <string>
#include <vector>

#include "vtf_file.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: tavu-vtfinfo FILE.vtf...\n"
                           "\n"
                           "Prints the header of each VTF texture (7.0 to 7.5) and its resources.\n";

// Words one resource entry by its three-byte tag. The value is a byte offset, a checksum, packed
// bytes or plain flags depending on that tag, so the branches format it differently.
std::string resource_text(const tavu_vtf_info& info, const tavu_vtf_resource& r)
{
    // Compares the three bytes by index, not as a C string, since tags such as "\x01\0\0" contain
    // zeros that would end a string comparison early.
    const auto tag = [&](const char* t) {
        return r.tag[0] == uint8_t(t[0]) && r.tag[1] == uint8_t(t[1]) && r.tag[2] == uint8_t(t[2]);
    };
    char text[160];
    // Known tags come first, so the flag bit tested near the end decides only for the rest: with
    // 0x02 set the value is shown as the data itself, otherwise as an offset. A LOD value of
    // 0x0a0b prints as 11,10, low byte first.
    if (tag("\x01\0\0"))
        std::snprintf(text, sizeof text, "low-resolution image at byte %u (%u bytes)", r.value, r.size);
    else if (tag("\x30\0\0"))
        std::snprintf(text, sizeof text, "image data at byte %u (%llu bytes)", r.value,
                      static_cast<unsigned long long>(info.image_bytes));
    else if (tag("CRC"))
        std::snprintf(text, sizeof text, "CRC 0x%08x (%s)", r.value,
                      info.crc_state == 1 ? "matches the image data" : "differs from the image data's");
    else if (tag("LOD"))
        std::snprintf(text, sizeof text, "LOD clamp %u,%u", r.value & 255, (r.value >> 8) & 255);
    else if (tag("TSO"))
        std::snprintf(text, sizeof text, "extended flags 0x%08x", r.value);
    else if (tag("KVD"))
        std::snprintf(text, sizeof text, "key values at byte %u (%u bytes)", r.value, r.size);
    else if (tag("\x10\0\0"))
        std::snprintf(text, sizeof text, "particle sheet at byte %u (%u bytes)", r.value, r.size);
    else if (r.flags & 0x02)
        std::snprintf(text, sizeof text, "0x%02x%02x%02x holding 0x%08x", r.tag[0], r.tag[1], r.tag[2], r.value);
    else
        std::snprintf(text, sizeof text, "0x%02x%02x%02x at byte %u (%u bytes)", r.tag[0], r.tag[1], r.tag[2], r.value,
                      r.size);
    return text;
}

void print(const char* path, const tavu_vtf_info& info)
{
    std::printf("%s: VTF %u.%u, %dx%d %s\n", path, info.version_major, info.version_minor, info.width, info.height,
                format_name(info.format).c_str());
    std::printf("  flags 0x%08x: %s\n", info.flags, flag_names(info.flags).c_str());
    // A seventh face, beside a cube's six, is the sphere map.
    std::printf("  %d frame(s) from frame %d, %d face(s)%s, %d slice(s), %d mip level(s)\n", info.frames,
                info.first_frame, info.faces, info.faces == 7 ? " with the sphere map" : "", info.depth,
                info.mip_count);
    std::printf("  reflectivity %.3f %.3f %.3f, bump scale %g\n", double(info.reflectivity[0]),
                double(info.reflectivity[1]), double(info.reflectivity[2]), double(info.bump_scale));
    // Format -1 marks a texture without this image, so its size and format are not printed.
    if (info.low_format == -1)
        std::printf("  no low-resolution image\n");
    else
        std::printf("  low-resolution image %dx%d %s\n", info.low_width, info.low_height,
                    format_name(info.low_format).c_str());
    for (int32_t i = 0; i < info.resource_count; ++i)
        std::printf("  resource %s\n", resource_text(info, info.resources[i]).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A lone "-" is taken as a file name. The arguments are all checked before a file is
        // opened, so a bad option leaves no partial report.
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tavu-vtfinfo: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        }
        files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    int failed = 0;
    for (const char* path : files) {
        std::vector<uint8_t> data;
        // Fresh and zeroed for each file, so nothing from the previous one can show up in the next
        // report.
        tavu_vtf_info info{};
        if (const std::string error = read_vtf(path, data, info); !error.empty()) {
            // Pushes out the reports buffered so far, so that the error lands after them when both
            // streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "tavu-vtfinfo: %s: %s\n", path, error.c_str());
            ++failed;
            continue;
        }
        print(path, info);
    }
    // With three files and one unreadable, two reports are printed and the status is 1.
    return failed ? kExitFailed : 0;
}
