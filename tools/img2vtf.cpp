// tavu-img2vtf: converts image files, or every image in a folder, to VTF
// textures (or DXT1 DDS files) with libtavu.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>

#include "tavu.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailedFiles = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxSize = 32768;
constexpr int kMaxQuality = 19;

// Formats and flag names come from the library's tables: a format is one it
// writes data for, named as in vtf_format_strings without the encoder note
// ("DXT1 (rgbcx.h)" is DXT1).
struct Format {
    std::string name;
    int32_t number;
};

std::vector<Format> written_formats()
{
    std::vector<Format> formats;
    for (int32_t n = 0; n < int32_t(std::size(vtf_format_strings)); ++n) {
        if (!tavu_sizeimg(1, 1, n))
            continue;
        const std::string name = vtf_format_strings[n];
        formats.push_back({name.substr(0, name.find(' ')), n});
    }
    return formats;
}

constexpr int32_t kFlagBits = 32;

const char* const kImageExtensions[] = {".png", ".tga", ".jpg", ".jpeg", ".bmp", ".psd", ".gif", ".hdr", ".pic",
                                        ".ppm", ".pgm"};

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    Format format{"DXT1", 13};
    bool format_given = false;
    int quality = 10;
    bool mips = true;
    int max_width = 0;
    int max_height = 0;
    uint32_t flags = 0;
    bool dds = false;
};

const char* const kUsage =
    "usage: tavu-img2vtf [options] INPUT...\n"
    "\n"
    "Converts each INPUT image (PNG, TGA, JPEG, BMP, PSD, GIF, HDR, PNM), or every\n"
    "image directly inside an INPUT folder, to a VTF 7.2 texture. Sizes must be\n"
    "powers of two (1, 2, 4, ... 32768).\n"
    "\n"
    "  -o, --output PATH       folder for the results (default: beside each input);\n"
    "                          a file name when there is one input file\n"
    "  -f, --format NAME       DXT1 (default), DXT5, BGR888 or ABGR8888\n"
    "  -q, --quality N         block compression effort 0 (fastest) to 19 (best), default 10\n"
    "      --no-mips           write no mipmaps (sets the no_mip and no_lod flags)\n"
    "      --max-size N|WxH    shrink (halving both sides) until the image fits\n"
    "      --normal            the image is a normal map (sets the normal flag;\n"
    "                          the stored green channel is inverted)\n"
    "      --flag NAME[,NAME]  set VTF flags by name; may be repeated; a number\n"
    "                          (such as 0x000c) gives the flag bits directly\n"
    "      --list-flags        print the flag names and bits\n"
    "      --dds               write a DXT1 DDS file instead (one image, no mips,\n"
    "                          no VTF flags)\n"
    "  -h, --help              show this help\n";

std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

bool parse_int(const std::string& text, long min, long max, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < min || v > max)
        return false;
    out = (int)v;
    return true;
}

bool parse_flags(const std::string& text, uint32_t& word, std::string& unknown)
{
    std::stringstream ss(text);
    std::string name;
    while (std::getline(ss, name, ',')) {
        if (!name.empty() && std::isdigit((unsigned char)name[0])) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(name.c_str(), &end, 0);
            if (*end != '\0' || v > 0xffffffffUL) {
                unknown = name;
                return false;
            }
            word |= (uint32_t)v;
            continue;
        }
        const std::string key = lower(name);
        int32_t bit = 0;
        while (bit < kFlagBits && !(tavu_flag_name(bit) && key == tavu_flag_name(bit)))
            ++bit;
        if (bit == kFlagBits) {
            unknown = name;
            return false;
        }
        word |= 1u << bit;
    }
    return true;
}

std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    bool vtf_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        auto value = [&]() {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-img2vtf: %s needs a value; see --help\n", arg.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--list-flags") {
            for (int32_t bit = 0; bit < kFlagBits; ++bit)
                if (const char* name = tavu_flag_name(bit))
                    std::printf("%-20s 0x%08x\n", name, 1u << bit);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (!value())
                return kExitUsage;
            opt.output = v;
        } else if (arg == "-f" || arg == "--format") {
            if (!value())
                return kExitUsage;
            const std::vector<Format> formats = written_formats();
            const auto it = std::find_if(formats.begin(), formats.end(),
                                         [&](const Format& f) { return upper(v) == f.name; });
            if (it == formats.end()) {
                std::string names;
                for (size_t k = 0; k < formats.size(); ++k)
                    names += (k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + formats[k].name;
                std::fprintf(stderr, "tavu-img2vtf: unknown format '%s'; choose %s\n", v.c_str(), names.c_str());
                return kExitUsage;
            }
            opt.format = *it;
            opt.format_given = true;
        } else if (arg == "-q" || arg == "--quality") {
            if (!value())
                return kExitUsage;
            if (!parse_int(v, 0, kMaxQuality, opt.quality)) {
                std::fprintf(stderr, "tavu-img2vtf: quality '%s' is not a whole number from 0 to %d\n", v.c_str(),
                             kMaxQuality);
                return kExitUsage;
            }
        } else if (arg == "--no-mips") {
            opt.mips = false;
        } else if (arg == "--max-size") {
            if (!value())
                return kExitUsage;
            const size_t x = v.find_first_of("xX");
            const bool ok = x == std::string::npos
                                ? parse_int(v, 1, kMaxSize, opt.max_width)
                                : parse_int(v.substr(0, x), 1, kMaxSize, opt.max_width) &&
                                      parse_int(v.substr(x + 1), 1, kMaxSize, opt.max_height);
            if (!ok) {
                std::fprintf(stderr, "tavu-img2vtf: max size '%s' is not N or WxH with sides from 1 to %d\n",
                             v.c_str(), kMaxSize);
                return kExitUsage;
            }
            if (x == std::string::npos)
                opt.max_height = opt.max_width;
        } else if (arg == "--normal") {
            opt.flags |= 0x0080;
            vtf_only = true;
        } else if (arg == "--flag" || arg == "--flags") {
            if (!value())
                return kExitUsage;
            std::string unknown;
            if (!parse_flags(v, opt.flags, unknown)) {
                std::fprintf(stderr, "tavu-img2vtf: unknown VTF flag '%s'; see --list-flags\n", unknown.c_str());
                return kExitUsage;
            }
            vtf_only = true;
        } else if (arg == "--dds") {
            opt.dds = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tavu-img2vtf: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        } else {
            opt.inputs.push_back(arg);
        }
    }
    if (opt.inputs.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (opt.dds && (vtf_only || (opt.format_given && opt.format.number != 13))) {
        std::fprintf(stderr, "tavu-img2vtf: --dds writes plain DXT1; drop --format, --flag and --normal, or drop "
                             "--dds for a VTF\n");
        return kExitUsage;
    }
    return std::nullopt;
}

bool is_image(const fs::path& p)
{
    const std::string ext = lower(p.extension().string());
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) != std::end(kImageExtensions);
}

struct Job {
    fs::path source;
    fs::path target;
};

// Expands folders (their images, not their subfolders) and names the outputs.
bool plan_jobs(const Options& opt, std::vector<Job>& jobs)
{
    const char* ext = opt.dds ? ".dds" : ".vtf";
    const bool one_file = opt.inputs.size() == 1 && !fs::is_directory(opt.inputs[0]);
    const bool output_is_file = one_file && !opt.output.empty() && !fs::is_directory(opt.output) &&
                                lower(fs::path(opt.output).extension().string()) == ext;
    if (!opt.output.empty() && !output_is_file && !fs::is_directory(opt.output)) {
        std::fprintf(stderr, "tavu-img2vtf: output folder %s does not exist; create it first%s\n", opt.output.c_str(),
                     one_file ? (std::string(", or name a ") + ext + " file").c_str() : "");
        return false;
    }
    for (const std::string& input : opt.inputs) {
        std::vector<fs::path> sources;
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            for (const auto& entry : fs::directory_iterator(input, ec))
                if (entry.is_regular_file() && is_image(entry.path()))
                    sources.push_back(entry.path());
            std::sort(sources.begin(), sources.end());
            if (sources.empty())
                std::fprintf(stderr, "tavu-img2vtf: folder %s holds no images\n", input.c_str());
        } else {
            sources.push_back(input);
        }
        for (const fs::path& s : sources) {
            fs::path target;
            if (output_is_file)
                target = opt.output;
            else
                target = (opt.output.empty() ? s.parent_path() : fs::path(opt.output)) / s.stem();
            if (!output_is_file)
                target += ext;
            jobs.push_back({s, target});
        }
    }
    return true;
}

int lower_power_of_two(int v)
{
    int p = 1;
    while (p * 2 <= v && p < kMaxSize)
        p *= 2;
    return p;
}

bool power_of_two(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

std::string describe_stb_failure(const fs::path& source)
{
    std::error_code ec;
    if (!fs::exists(source, ec))
        return "no such file; check the path";
    const char* reason = stbi_failure_reason();
    if (reason && std::strcmp(reason, "can't fopen") == 0)
        return "cannot open it; check its read permission";
    return std::string("not an image this tool can read (") + (reason ? reason : "unknown reason") +
           "); save it as PNG or TGA";
}

struct stbi_deleter {
    void operator()(uint8_t* p) const { stbi_image_free(p); }
};

// Converts one file; returns an empty string or what went wrong.
std::string convert(const Options& opt, const Job& job, std::string& done)
{
    std::error_code same_ec;
    if (fs::equivalent(job.source, job.target, same_ec))
        return "the output would overwrite the input; choose another -o";
    int width = 0, height = 0, channels = 0;
    if (!stbi_info(job.source.c_str(), &width, &height, &channels))
        return describe_stb_failure(job.source);
    if (!power_of_two(width) || !power_of_two(height) || width > kMaxSize || height > kMaxSize) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "the image is %dx%d, but textures need power-of-two sides up to %d; resize or crop it "
                      "to %dx%d (or pad it to the next power of two) in an image editor",
                      width, height, kMaxSize, lower_power_of_two(width), lower_power_of_two(height));
        return buf;
    }
    int w = width, h = height;
    if (opt.max_width > 0)
        while ((w > opt.max_width || h > opt.max_height) && (w > 1 || h > 1)) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    const bool shrink = w != width || h != height;
    int32_t ok = 0;
    if (opt.dds) {
        std::unique_ptr<uint8_t, stbi_deleter> pixels(stbi_load(job.source.c_str(), &width, &height, &channels, 4));
        if (!pixels)
            return describe_stb_failure(job.source);
        if (shrink)
            tavu_downscale(pixels.get(), width, height, w, h, pixels.get());
        ok = tavu_write_dds_dxt1(pixels.get(), w, h, opt.quality, job.target.c_str());
    } else {
        ok = tavu_convert(job.source.c_str(), shrink ? w : 0, shrink ? h : 0, opt.mips ? 1 : 0, opt.format.number,
                          opt.quality, opt.flags, job.target.c_str());
    }
    if (!ok) {
        std::error_code ec;
        const fs::path folder = job.target.parent_path().empty() ? fs::path(".") : job.target.parent_path();
        if (!fs::is_directory(folder, ec))
            return "cannot write " + job.target.string() + ": its folder does not exist; create it first";
        return "cannot write " + job.target.string() + "; check that its folder is writable and the image is not "
               "damaged";
    }
    char buf[128];
    if (opt.dds)
        std::snprintf(buf, sizeof buf, "%dx%d DXT1 DDS", w, h);
    else
        std::snprintf(buf, sizeof buf, "%dx%d %s%s, flags 0x%08x", w, h, opt.format.name.c_str(),
                      opt.mips ? "" : " no mips",
                      opt.flags | (opt.mips ? 0 : 0x0300u));
    done = buf;
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    std::vector<Job> jobs;
    if (!plan_jobs(opt, jobs))
        return kExitUsage;
    tavu_init();

    std::set<fs::path> written;
    int failed = 0;
    const size_t total = jobs.size();
    for (size_t i = 0; i < total; ++i) {
        const Job& job = jobs[i];
        std::string done, error;
        const auto start = std::chrono::steady_clock::now();
        if (!written.insert(fs::absolute(job.target).lexically_normal()).second)
            error = "another input was already written to " + job.target.string() + "; rename one of them";
        else
            error = convert(opt, job, done);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (error.empty()) {
            std::printf("[%zu/%zu] %s -> %s (%s, %.0f ms)\n", i + 1, total, job.source.c_str(), job.target.c_str(),
                        done.c_str(), ms);
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "[%zu/%zu] %s: failed: %s\n", i + 1, total, job.source.c_str(), error.c_str());
            ++failed;
        }
        std::fflush(stdout);
    }
    if (failed) {
        std::fprintf(stderr, "tavu-img2vtf: %d of %zu file(s) failed, the others were converted\n", failed, total);
        return kExitFailedFiles;
    }
    if (total == 0) {
        std::fprintf(stderr, "tavu-img2vtf: nothing to convert\n");
        return kExitFailedFiles;
    }
    return 0;
}
