// zeb-lightpatch: removes the world lights marked for removal (a negative
// radius) from compiled BSP maps in place, with libzeb.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hidden_stdout.h"
#include "zeb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailedFiles = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: zeb-lightpatch [options] MAP.bsp...\n"
                           "\n"
                           "Removes the world lights whose radius is negative from each compiled\n"
                           "MAP.bsp, in place: from the HDR (lump 54) and the LDR (lump 15) world-light\n"
                           "lumps. The file keeps its size and every other byte; a file that cannot be\n"
                           "patched is left unchanged.\n"
                           "\n"
                           "  -v, --verbose   show the library's messages as they come\n"
                           "  -h, --help      show this help\n";

// Messages the library logs while a file is patched.
std::vector<std::string> g_messages;

void capture_log(const char* message)
{
    std::string line(message);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    g_messages.push_back(line);
}

// The library prints its messages to standard output as well; they are
// hidden there unless --verbose is given, and reported per file instead.
int patch_quietly(const std::string& path, bool verbose)
{
    g_messages.clear();
    if (verbose)
        return zeb_lightpatch_bsp(path.c_str());
    return with_hidden_stdout([&] { return zeb_lightpatch_bsp(path.c_str()); });
}

// The library's last message says why a file was refused; this adds what to do.
std::string failure_advice(const std::string& path, const std::string& reason)
{
    std::error_code ec;
    if (reason.rfind("Could not open", 0) == 0) {
        if (!fs::exists(path, ec))
            return "no such file; check the path";
        if (fs::is_directory(path, ec))
            return "it is a folder; name the map files in it";
        return "cannot open it for writing; check its write permission";
    }
    if (reason.rfind("Could not write", 0) == 0)
        return reason + "; check the disk, then compile the map again";
    return reason + "; compile the map again with the engine's tools if it is damaged";
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    std::vector<std::string> maps;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-v" || arg == "--verbose") {
            verbose = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "zeb-lightpatch: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        } else {
            maps.push_back(arg);
        }
    }
    if (maps.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    zeb_set_log_function(capture_log);
    int failed = 0;
    for (const std::string& path : maps) {
        const int ok = patch_quietly(path, verbose);
        const std::string last = g_messages.empty() ? "" : g_messages.back();
        if (ok) {
            // One line per lump, then the library's total.
            std::printf("%s: %s\n", path.c_str(), last.c_str());
            for (size_t m = 0; m + 1 < g_messages.size(); ++m)
                std::printf("  %s\n", g_messages[m].c_str());
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: failed: %s\n", path.c_str(), failure_advice(path, last).c_str());
            ++failed;
        }
        std::fflush(stdout);
    }
    if (failed) {
        std::fprintf(stderr, "zeb-lightpatch: %d of %zu file(s) failed, the others were patched\n", failed,
                     maps.size());
        return kExitFailedFiles;
    }
    return 0;
}
