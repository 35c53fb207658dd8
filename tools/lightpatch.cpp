// zeb-lightpatch: removes the world lights marked for removal (a negative
// radius) from compiled BSP maps, with libzeb.
#include <cstdio>
#include <string>
#include <vector>

#include "hidden_stdout.h"
#include "partial_cleanup.h"
#include "zeb.h"

namespace {

constexpr int kExitFailedFiles = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: zeb-lightpatch [options] MAP.bsp...\n"
                           "\n"
                           "Removes the world lights whose radius is negative from each compiled\n"
                           "MAP.bsp: from the HDR (lump 54) and the LDR (lump 15) world-light lumps.\n"
                           "The patched map replaces the old one only once it is written whole, so a\n"
                           "map is either patched or unchanged. It keeps its size, its permissions and\n"
                           "every other byte; a map with nothing to remove is not written, and one that\n"
                           "cannot be patched is left unchanged.\n"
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

// What to do about a refused map, after the library's reason, which names
// the file's fault or the system's error: a map the library read and found
// wrong is worth compiling again.
const char* failure_advice(const std::string& reason)
{
    return reason.rfind("BSP ", 0) == 0 ? "; compile the map again with the engine's tools if it is damaged" : "";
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
    partial_cleanup::remove_on_signals({zeb_remove_partial_files});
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
            const std::string reason = zeb_last_error();
            std::fflush(stdout);
            std::fprintf(stderr, "%s: failed: %s%s\n", path.c_str(), reason.c_str(), failure_advice(reason));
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
