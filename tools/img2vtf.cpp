// tavu-img2vtf: converts image files, or every image in a folder tree, to VTF
// textures (or DXT1 DDS files) with libtavu, several files at a time.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "atomic_file.h"
#include "image_fit.h"
#include "partial_cleanup.h"
#include "tavu.h"

namespace fs = std::filesystem;

namespace {

// Turns a command line into a list of conversion jobs and runs them on a pool of threads.
// Arguments fill one Options object, which is checked as a whole and then only read. Planning
// settles every target path before the first conversion, so a refused target ends the run with
// nothing converted. Each job then decodes its images, resamples them, picks a format from the
// resulting pixels and hands them to the library. The workers share a job counter, a memory budget
// and a lock around the progress lines; a job's failure travels in its Outcome and leaves the
// other jobs running.
constexpr int kExitFailedFiles = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxQuality = 19;

// Formats and flag names come from the library's tables: a format is one
// tavu_write_texture writes, named as tavu_describe_format names it.
struct Format {
    std::string name;
    int32_t number;
    int alpha_bits = 0;
    bool wide = false;
    bool block = false;
};

// The table is built once, on the first call, by asking the library about format 0, 1, 2 and so on
// until it describes no more. It does not change afterwards, so the pointers find_format hands out
// into it stay valid for the rest of the run.
const std::vector<Format>& written_formats()
{
    static const std::vector<Format> formats = [] {
        std::vector<Format> out;
        tavu_format_info info;
        for (int32_t n = 0; tavu_describe_format(n, &info); ++n)
            if (info.written)
                out.push_back({info.name, n, info.alpha_bits, info.wide != 0, info.block == 4});
        return out;
    }();
    return formats;
}

// Formats of the engine's that a PC build does not load from a VTF file.
std::string unloadable_format(const std::string& name)
{
    // The name has to be in upper case already, since the comparisons here are exact. An empty
    // result says only that the name is not one of these; whether the tool can write it is for
    // find_format to tell.
    static const char* const hardware[] = {"ATI1N",   "ATI2N",        "NV_DST16",    "NV_DST24",
                                           "NV_INTZ", "NV_RAWZ",      "ATI_DST16",   "ATI_DST24",
                                           "NV_NULL", "DXT1_RUNTIME", "DXT5_RUNTIME"};
    if (name == "P8")
        return "P8 is a paletted format the engine does not load";
    if (name.rfind("LINEAR_", 0) == 0 || name.rfind("LE_", 0) == 0)
        return name + " is a console format the PC engine does not load";
    for (const char* h : hardware)
        if (name == h)
            return name + " is a render-target or runtime format, never loaded from a VTF file";
    return "";
}

std::string upper(std::string s)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char holds for bytes past 127.
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// Looks a name up in any letter case by raising it to upper case, so "dxt5" finds DXT5. The result
// points into the shared table, or is null for a name the library does not write. Several callers
// dereference the result for fixed names such as DXT1 and DXT5 without a test, so they rely on the
// library writing those formats.
const Format* find_format(const std::string& name)
{
    const std::vector<Format>& formats = written_formats();
    const auto it =
        std::find_if(formats.begin(), formats.end(), [&](const Format& f) { return upper(name) == f.name; });
    return it == formats.end() ? nullptr : &*it;
}

constexpr int32_t kFlagBits = 32;

const char* const kImageExtensions[] = {".png", ".tga", ".jpg", ".jpeg", ".bmp", ".psd",
                                        ".gif", ".hdr", ".pic", ".ppm",  ".pgm"};

struct Named {
    const char* name;
    int value;
};

// The mode none has no name here: it is what remains when neither --resize nor an option that
// implies it is given.
constexpr Named kResizeModes[] = {
    {"nearest", (int)ResizeMode::nearest}, {"up", (int)ResizeMode::up}, {"down", (int)ResizeMode::down}};
// stb_image_resize's filter numbers.
constexpr Named kFilters[] = {{"box", 1}, {"triangle", 2}, {"cubic", 3}, {"catmullrom", 4}, {"mitchell", 5}};

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    // Empty until --format is given; choose_format then decides from the pixels, so an empty value
    // must not be replaced by a default while parsing.
    std::optional<Format> format;
    // Used for images with alpha when no format was asked for. It is looked up in the library's
    // table, so constructing an Options already queries the library.
    Format alpha_format = *find_format("DXT5");
    int quality = 10;
    bool mips = true;
    FitOptions fit;
    uint32_t flags = 0;
    bool dds = false;
    bool recurse = false;
    // 0 stands for one job per core, which main works out; --jobs itself takes no value below 1.
    int jobs = 0;
    std::string vmt_shader;
    // The digit after "7.", so 2 is VTF 7.2 and 5 is VTF 7.5.
    int version = 2;
    // Both 0 means no clamp was asked for. That is why --clamp-lod refuses 0,0 while it accepts a
    // 0 on one side.
    int lod_u = 0, lod_v = 0;
    int mip_filter = 0;
    bool mip_gamma = false;
    int start_frame = 0;
    // One texture made of several images: its frames, its faces (six, or
    // one cross) or its slices.
    enum class Set { none, frames, cubemap, volume } set = Set::none;
    std::vector<std::string> set_inputs;
};

constexpr Named kMipFilters[] = {{"box", 0}, {"triangle", 1}, {"kaiser", 2}, {"mitchell", 3}};
constexpr int kMaxLodClamp = 15;

const char* const kUsage = "usage: tavu-img2vtf [options] INPUT...\n"
                           "\n"
                           "Converts each INPUT image (PNG, TGA, JPEG, BMP, PSD, GIF, HDR, PNM), or every\n"
                           "image inside an INPUT folder, to a VTF 7.2 texture. Texture sides are powers\n"
                           "of two (1, 2, 4, ... 32768); other sizes need --resize.\n"
                           "\n"
                           "  -o, --output PATH       folder for the results, created when missing (default:\n"
                           "                          beside each input); a file name when there is one input file\n"
                           "  -f, --format NAME       any VTF format the engine loads: DXT1, DXT1_ONEBITALPHA,\n"
                           "                          DXT3, DXT5, RGBA8888, BGR888, BGR565, I8, IA88, A8,\n"
                           "                          UV88, RGBA16161616F, ... (default: DXT1 for opaque\n"
                           "                          images, the alpha format for images with alpha,\n"
                           "                          RGBA16161616F for HDR images)\n"
                           "      --alpha-format NAME format of images with any alpha below 255: DXT5 (default)\n"
                           "                          or ABGR8888\n"
                           "  -q, --quality N         block compression effort 0 (fastest) to 19 (best), default 10\n"
                           "      --no-mips           write no mipmaps (sets the no_mip and no_lod flags)\n"
                           "      --resize [MODE]     scale each side to a power of two: nearest (default), up\n"
                           "                          (next larger) or down (next smaller)\n"
                           "      --resize-filter F   box, triangle, cubic, catmullrom or mitchell (default);\n"
                           "                          colour is filtered in linear light, alpha as it is\n"
                           "      --width N, --height N\n"
                           "                          exact power-of-two side of the result (implies --resize)\n"
                           "      --clamp N|WxH       upper bound of the resized sides (implies --resize)\n"
                           "      --max-size N|WxH    shrink (halving both sides) until the image fits\n"
                           "      --normal            the image is a normal map (sets the normal flag;\n"
                           "                          the stored green channel is inverted)\n"
                           "      --flag NAME[,NAME]  set VTF flags by name; may be repeated; a number\n"
                           "                          (such as 0x000c) gives the flag bits directly\n"
                           "      --list-flags        print the flag names and bits\n"
                           "      --dds               write a DXT1 DDS file instead (one image, no mips,\n"
                           "                          no VTF flags)\n"
                           "  -r, --recurse           also convert the images in subfolders of INPUT folders,\n"
                           "                          mirroring the folders under the output folder\n"
                           "  -j, --jobs N            convert N files at a time (default: one per core)\n"
                           "      --vmt SHADER        write a material (.vmt) with this shader beside each\n"
                           "                          texture, such as LightmappedGeneric; an existing one is kept\n"
                           "      --version 7.2|7.3|7.4|7.5\n"
                           "                          VTF version (default 7.2); 7.3 and up carry a resource\n"
                           "                          dictionary, 7.5 cubemaps no sphere map\n"
                           "      --clamp-lod U,V     LOD-control resource (7.3 and up): log2 of the largest\n"
                           "                          width and height the engine loads, 0 to 15 (8,8: 256x256)\n"
                           "      --mip-filter F      box (default), triangle, kaiser or mitchell\n"
                           "      --mip-gamma         filter the mips' colour in linear light\n"
                           "      --frames A B ...    one animated texture of these images, in order; one name\n"
                           "                          with # or %d (water_##.png) takes the numbered files\n"
                           "      --start-frame N     the frame the animation starts on (default 0)\n"
                           "      --cubemap R L B F U D\n"
                           "                          an environment map of the six faces right, left, back,\n"
                           "                          front, up, down, or of one image holding them in a\n"
                           "                          horizontal (4x3) or vertical (3x4) cross\n"
                           "      --volume A B ...    a volume texture of these slices (uncompressed formats)\n"
                           "  -h, --help              show this help\n";

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

// Accepts the text only when the whole of it is a decimal number within min and max, and leaves
// out untouched otherwise. A number too long for a long comes back from strtol as the largest or
// smallest long, which the range test then refuses for the bounds used here.
bool parse_int(const std::string& text, long min, long max, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test: strtol would stop at its terminator and return 0, which
    // looks like a good number wherever 0 is in range. For "12x" end stops at the x, so it is
    // refused.
    if (text.empty() || *end != '\0' || v < min || v > max)
        return false;
    out = (int)v;
    return true;
}

// Adds the bits of a comma-separated list to word without clearing it, which is what lets --flag
// be repeated. "0x000c,16" adds 0x0c and 0x10, giving 0x1c. When an item is refused, the bits of
// the items before it are already in word, so a caller must not go on with it after a false
// return.
bool parse_flags(const std::string& text, uint32_t& word, std::string& unknown)
{
    std::stringstream ss(text);
    std::string name;
    while (std::getline(ss, name, ',')) {
        if (!name.empty() && std::isdigit((unsigned char)name[0])) {
            char* end = nullptr;
            // Base 0 lets the prefix choose the base: 0x for hexadecimal and a leading 0 for
            // octal, so "010" is 8 and "10" is ten.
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
        // A bit may have no name, for which the library returns null, so the pointer is tested
        // before it is compared. The typed name was lowered first, so a match depends on the
        // library's names being in lower case. Reaching 32 means that no bit matched.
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

// Matches in any letter case, provided the table's names are in lower case. The result points into
// the table passed in and is null when nothing matches.
template <size_t N> const Named* find_named(const Named (&table)[N], const std::string& name)
{
    const std::string key = lower(name);
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Named& n) { return key == n.name; });
    return it == std::end(table) ? nullptr : it;
}

bool format_keeps_alpha(const Format& f) { return f.alpha_bits > 0; }

// N or WxH, each side from 1 to the largest texture side.
bool parse_sides(const std::string& text, int& width, int& height)
{
    // "512x256" splits at index 3 into 512 and 256, while "512" alone sets both sides. If the
    // first side is good and the second is not, width has already been changed; the callers end
    // the run in that case.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        if (!parse_int(text, 1, kMaxTextureSide, width))
            return false;
        height = width;
        return true;
    }
    return parse_int(text.substr(0, x), 1, kMaxTextureSide, width) &&
           parse_int(text.substr(x + 1), 1, kMaxTextureSide, height);
}

bool shader_name(const std::string& s)
{
    // Letters, digits and underscores are all that may pass. write_vmt prints the name unquoted as
    // the first line of the material, where a space, brace or quote would change how the file
    // reads.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '_'; });
}

// The files a numbered pattern names ("water_##.png", "water_%02d.png"):
// every number from the first file there to the last, with no gap.
std::string expand_pattern(const std::string& pattern, std::vector<std::string>& out)
{
    // Splits the pattern into the text before the number, the text after it and the least count of
    // digits, then tries the numbers in turn. The caller has made sure that the pattern holds a #
    // or a %, so percent is a real position whenever hash is not. A # takes precedence when both
    // are present.
    std::string before, after;
    int digits = 0;
    const size_t hash = pattern.find('#');
    const size_t percent = pattern.find('%');
    if (hash != std::string::npos) {
        // For "water_##.png" the run starts at 6 and ends at 8: two digits, "water_" before and
        // ".png" after. A run that reaches the end of the pattern leaves nothing after it.
        const size_t end = pattern.find_first_not_of('#', hash);
        digits = int((end == std::string::npos ? pattern.size() : end) - hash);
        before = pattern.substr(0, hash);
        after = end == std::string::npos ? "" : pattern.substr(end);
    } else {
        // For "water_%02d.png" the scan passes the 0 and the 2 and must then stand on a d. The
        // width is read from "02" as 2.
        size_t end = percent + 1;
        while (end < pattern.size() && std::isdigit((unsigned char)pattern[end]))
            ++end;
        if (end >= pattern.size() || pattern[end] != 'd')
            return "the pattern " + pattern + " has no # run or %d for the frame number";
        // A bare %d gives width 0, so its numbers get no leading zeros.
        digits = end > percent + 1 ? std::atoi(pattern.substr(percent + 1, end - percent - 1).c_str()) : 0;
        before = pattern.substr(0, percent);
        after = pattern.substr(end + 1);
    }
    std::vector<int> found;
    constexpr int kLastNumber = 9999;
    auto name = [&](int n) {
        std::string number = std::to_string(n);
        // The width is a minimum: with two digits 7 becomes "07", but 100 stays "100", so a
        // sequence may grow past its padding.
        if (int(number.size()) < digits)
            number.insert(0, size_t(digits) - number.size(), '0');
        return before + number + after;
    };
    // Every number up to the limit is tried, not just those up to the first absent file. That is
    // how a sequence may start at any number, and how a hole in it can be told from its end.
    for (int n = 0; n <= kLastNumber; ++n)
        if (fs::exists(name(n)))
            found.push_back(n);
    if (found.empty())
        return "no file matches the pattern " + pattern;
    // The numbers were found in rising order, so a neighbour that is not one higher marks a gap.
    // With 3, 4 and 6 present, the message names 5 as missing between 4 and 6. Nothing is added to
    // out in that case.
    for (size_t k = 1; k < found.size(); ++k)
        if (found[k] != found[k - 1] + 1)
            return name(found[k - 1] + 1) + " is missing between " + name(found[k - 1]) + " and " + name(found[k]);
    for (const int n : found)
        out.push_back(name(n));
    return "";
}

// The images of --frames, --cubemap or --volume, checked; "" or why not.
std::string check_set(Options& opt)
{
    // The checks run in an order that matters: a pattern is expanded before the images are
    // counted, so the tests below see real files. On success the function adds the set's first
    // image to the inputs, which is why inputs has to be empty here.
    if (!opt.inputs.empty())
        return "--frames, --cubemap and --volume make one texture of their own images; give no other input (" +
               opt.inputs[0] + ")";
    if (opt.dds)
        return "--dds writes one plain image; drop --frames, --cubemap and --volume";
    // Only a single name is read as a pattern. With two or more names, a # or % in them is an
    // ordinary character of the file name.
    if (opt.set == Options::Set::frames && opt.set_inputs.size() == 1 &&
        opt.set_inputs[0].find_first_of("#%") != std::string::npos) {
        const std::string pattern = opt.set_inputs[0];
        opt.set_inputs.clear();
        if (std::string error = expand_pattern(pattern, opt.set_inputs); !error.empty())
            return error;
    }
    if (opt.set_inputs.empty())
        return "--frames, --cubemap and --volume need their images after them";
    if (opt.set == Options::Set::cubemap && opt.set_inputs.size() != 1 && opt.set_inputs.size() != 6)
        return "a cubemap takes six faces (RIGHT LEFT BACK FRONT UP DOWN) or one cross image; got " +
               std::to_string(opt.set_inputs.size());
    // Refuses only a block format that was asked for by name. Without --format the choice falls
    // later, and choose_format then swaps a block format for an uncompressed one.
    if (opt.set == Options::Set::volume && opt.format && opt.format->block)
        return "a volume texture cannot be block-compressed (" + opt.format->name +
               "); choose an uncompressed --format such as BGRA8888";
    if (opt.set != Options::Set::frames && opt.start_frame)
        return "--start-frame needs the --frames of an animation";
    // Frames count from 0, so with three frames 2 is the last start that is accepted. The count is
    // known only after a pattern has been expanded.
    if (opt.start_frame >= int(opt.set_inputs.size()))
        return "--start-frame " + std::to_string(opt.start_frame) + " is past the last of the " +
               std::to_string(opt.set_inputs.size()) + " frame(s)";
    // One input stands for the whole set: plan_jobs makes a single job from it and names the
    // texture after it, while load_pictures reads the complete list from set_inputs.
    opt.inputs.push_back(opt.set_inputs[0]);
    return "";
}

// What the command line implies beyond the options themselves.
struct Parsing {
    bool vtf_only = false;       // an option that only a VTF file holds
    // Acted on after all arguments are read, so a mode given with --resize wins whether it comes
    // before or after --width, --height or --clamp.
    bool resize_implied = false; // a size that needs resizing
};

std::string format_names()
{
    // Joins the names as a sentence would, with " or " before the last and commas between the
    // others: "A, B or C".
    const std::vector<Format>& formats = written_formats();
    std::string names;
    for (size_t k = 0; k < formats.size(); ++k)
        names += (k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + formats[k].name;
    return names;
}

std::string in_quotes(const std::string& v) { return "'" + v + "'"; }

// Options without a value.
struct Switch {
    // An entry with fewer spellings leaves the rest of the array null, and find_option skips
    // those.
    const char* names[2];
    void (*set)(Options& opt, Parsing& p);
};

const Switch kSwitches[] = {
    {{"--no-mips"}, [](Options& o, Parsing&) { o.mips = false; }},
    {{"--normal"},
     [](Options& o, Parsing& p) {
         // The normal flag is added to bits that --flag may have set, and later ones are added to
         // it in turn. Marking the data as linear also stops the resize from decoding the channels
         // as sRGB, which would bend the stored directions.
         o.flags |= 0x0080;
         o.fit.linear_data = true;
         p.vtf_only = true;
     }},
    {{"--dds"}, [](Options& o, Parsing&) { o.dds = true; }},
    {{"-r", "--recurse"}, [](Options& o, Parsing&) { o.recurse = true; }},
    {{"--mip-gamma"}, [](Options& o, Parsing&) { o.mip_gamma = true; }},
};

// Options with a value: set stores it, or returns why it is refused.
struct ValueOption {
    const char* names[3];
    // arg is the spelling the user typed, which lets one entry serve options that differ only in
    // where the value goes, such as --width and --height.
    std::string (*set)(Options& opt, Parsing& p, const std::string& arg, const std::string& v);
};

const ValueOption kValueOptions[] = {
    {{"-o", "--output"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         o.output = v;
         return std::string();
     }},
    {{"-f", "--format", "--alpha-format"},
     [](Options& o, Parsing&, const std::string& arg, const std::string& v) {
         const Format* f = find_format(v);
         // The reason is looked up for any name but shown only when the format was not found, so a
         // format that the library does write is accepted whatever that list says.
         if (const std::string reason = unloadable_format(upper(v)); !f && !reason.empty())
             return reason + "; choose another --format";
         if (!f)
             return "unknown format " + in_quotes(v) + "; choose " + format_names();
         // -f and --format fix the format for all images. --alpha-format only replaces the default
         // for images with alpha, so a format without alpha bits is refused there.
         if (arg != "--alpha-format")
             o.format = *f;
         else if (format_keeps_alpha(*f))
             o.alpha_format = *f;
         else
             return f->name + " stores no alpha; choose a format with alpha, such as DXT5 or ABGR8888, for "
                              "--alpha-format";
         return std::string();
     }},
    {{"-q", "--quality"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         return parse_int(v, 0, kMaxQuality, o.quality)
                    ? std::string()
                    : "quality " + in_quotes(v) + " is not a whole number from 0 to " + std::to_string(kMaxQuality);
     }},
    {{"--resize-filter"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         const Named* filter = find_named(kFilters, v);
         if (!filter)
             return "unknown resize filter " + in_quotes(v) + "; choose box, triangle, cubic, catmullrom or mitchell";
         o.fit.filter = filter->value;
         return std::string();
     }},
    {{"--width", "--height"},
     [](Options& o, Parsing& p, const std::string& arg, const std::string& v) {
         int side = 0;
         if (!parse_int(v, 1, kMaxTextureSide, side) || !power_of_two(side))
             return arg.substr(2) + " " + in_quotes(v) + " is not a power of two from 1 to " +
                    std::to_string(kMaxTextureSide);
         (arg == "--width" ? o.fit.width : o.fit.height) = side;
         p.resize_implied = true;
         return std::string();
     }},
    {{"--clamp", "--max-size"},
     [](Options& o, Parsing& p, const std::string& arg, const std::string& v) {
         // The same parser fills either the clamp or the maximum, picked by reference from the
         // spelling.
         const bool clamp = arg == "--clamp";
         if (!parse_sides(v, clamp ? o.fit.clamp_width : o.fit.max_width,
                          clamp ? o.fit.clamp_height : o.fit.max_height))
             return std::string(clamp ? "clamp" : "max size") + " " + in_quotes(v) +
                    " is not N or WxH with sides from 1 to " + std::to_string(kMaxTextureSide);
         // Only --clamp implies a resize. --max-size must not, because it can work by halving
         // alone and would otherwise turn on scaling to powers of two.
         p.resize_implied |= clamp;
         return std::string();
     }},
    {{"--flag", "--flags"},
     [](Options& o, Parsing& p, const std::string&, const std::string& v) {
         std::string unknown;
         if (!parse_flags(v, o.flags, unknown))
             return "unknown VTF flag " + in_quotes(unknown) + "; see --list-flags";
         p.vtf_only = true;
         return std::string();
     }},
    {{"-j", "--jobs"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         return parse_int(v, 1, 1024, o.jobs) ? std::string()
                                              : "jobs " + in_quotes(v) + " is not a whole number from 1 to 1024";
     }},
    {{"--vmt"},
     [](Options& o, Parsing& p, const std::string&, const std::string& v) {
         if (!shader_name(v))
             return "shader " + in_quotes(v) + " is not a shader name such as LightmappedGeneric";
         o.vmt_shader = v;
         p.vtf_only = true;
         return std::string();
     }},
    {{"--version"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         // Exactly three characters are taken, "7." and a digit from 2 to 5, so the digit can be
         // turned into the number directly: "7.4" gives 4.
         if (v.size() != 3 || v[0] != '7' || v[1] != '.' || v[2] < '2' || v[2] > '5')
             return "VTF version " + in_quotes(v) + " is not written; choose 7.2, 7.3, 7.4 or 7.5";
         o.version = v[2] - '0';
         return std::string();
     }},
    {{"--clamp-lod"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         // Each side is a power of two written as its exponent, so 8,8 stands for 2^8, or 256, on
         // both sides. 0,0 is refused since the options use that pair for no clamp at all.
         const size_t comma = v.find(',');
         if (comma == std::string::npos || !parse_int(v.substr(0, comma), 0, kMaxLodClamp, o.lod_u) ||
             !parse_int(v.substr(comma + 1), 0, kMaxLodClamp, o.lod_v) || (o.lod_u == 0 && o.lod_v == 0))
             return "clamp-lod " + in_quotes(v) + " is not U,V with each from 0 to " + std::to_string(kMaxLodClamp) +
                    ", not both 0 (8,8 loads at most 256x256)";
         return std::string();
     }},
    {{"--mip-filter"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         const Named* filter = find_named(kMipFilters, v);
         if (!filter)
             return "unknown mip filter " + in_quotes(v) + "; choose box, triangle, kaiser or mitchell";
         o.mip_filter = filter->value;
         return std::string();
     }},
    {{"--start-frame"},
     [](Options& o, Parsing&, const std::string&, const std::string& v) {
         return parse_int(v, 0, 65534, o.start_frame)
                    ? std::string()
                    : "start frame " + in_quotes(v) + " is not a whole number from 0 to 65534";
     }},
};

// Compares the whole argument with each spelling in the table, case included. The result points
// into the table; null means that the argument is no option of that kind.
template <class T, size_t N> const T* find_option(const T (&table)[N], const std::string& arg)
{
    for (const T& option : table)
        for (const char* name : option.names)
            if (name && arg == name)
                return &option;
    return nullptr;
}

void list_flags()
{
    // Bits for which the library has no name are left out; they can still be set by number through
    // --flag.
    for (int32_t bit = 0; bit < kFlagBits; ++bit)
        if (const char* name = tavu_flag_name(bit))
            std::printf("%-20s 0x%08x\n", name, 1u << bit);
}

// The images of --frames, --cubemap or --volume: every argument up to the
// next option.
std::string take_set(const std::string& arg, int& i, int argc, char** argv, Options& opt, Parsing& p)
{
    // A second set option is refused rather than merged, because set and set_inputs describe a
    // single texture.
    if (opt.set != Options::Set::none)
        return "--frames, --cubemap and --volume each make one texture; give one of them";
    opt.set = arg == "--frames"    ? Options::Set::frames
              : arg == "--cubemap" ? Options::Set::cubemap
                                   : Options::Set::volume;
    // Takes words until one starts with a dash and leaves i on the last word taken, as the
    // caller's loop then steps past it. In "--frames a.png b.png -q 5" it takes two images and
    // parsing goes on at -q. A plain input written straight after the images would be counted
    // among them.
    while (i + 1 < argc && argv[i + 1][0] != '-')
        opt.set_inputs.push_back(argv[++i]);
    p.vtf_only = true;
    return "";
}

// What the set and version options say together; "" or why they cannot go
// together.
std::string check_together(Options& opt)
{
    // Run once all arguments are read, since the options may come in any order. For a set it also
    // fills opt.inputs through check_set, so it has to come before the test for missing inputs in
    // parse_args.
    if (opt.set != Options::Set::none) {
        if (std::string error = check_set(opt); !error.empty())
            return error;
    } else if (opt.start_frame) {
        return "--start-frame needs the --frames of an animation";
    }
    if ((opt.lod_u || opt.lod_v) && opt.version < 3)
        return "--clamp-lod needs --version 7.3 or later";
    return "";
}

// Reads one option or input at argv[i], moving i past what it takes; "" or
// why the command line is refused.
std::string take_argument(int& i, int argc, char** argv, Options& opt, Parsing& p)
{
    const std::string arg = argv[i];
    // -jN: the job count written onto the option.
    const bool attached_jobs = arg.size() > 2 && arg.compare(0, 2, "-j") == 0;
    // Switches are tried first, then options with a value, then the forms that take a variable
    // number of words. What is left is an unknown option if it starts with a dash and an input if
    // it does not.
    if (const Switch* sw = find_option(kSwitches, arg)) {
        sw->set(opt, p);
    } else if (const ValueOption* option =
                   attached_jobs ? find_option(kValueOptions, "-j") : find_option(kValueOptions, arg)) {
        // A value is taken from the next argument whatever it looks like, so only the end of the
        // command line counts as a missing one. "-j8" carries its value itself: it is looked up as
        // "-j" and hands on "8".
        if (!attached_jobs && i + 1 >= argc)
            return arg + " needs a value; see --help";
        return option->set(opt, p, arg, attached_jobs ? arg.substr(2) : std::string(argv[++i]));
    } else if (arg == "--resize") {
        opt.fit.mode = ResizeMode::nearest;
        // The mode is optional, so the next word is consumed only when it names one. In "--resize
        // photo.png" the picture stays an input, while an input folder called "up" would be read
        // as the mode unless it is written as "./up".
        if (i + 1 < argc)
            if (const Named* mode = find_named(kResizeModes, argv[i + 1])) {
                opt.fit.mode = (ResizeMode)mode->value;
                ++i;
            }
    } else if (arg == "--frames" || arg == "--cubemap" || arg == "--volume") {
        return take_set(arg, i, argc, argv, opt, p);
    } else if (!arg.empty() && arg[0] == '-') {
        return "unknown option " + arg + "; see --help";
    } else {
        opt.inputs.push_back(arg);
    }
    return "";
}

// Returns the exit code when the run should end here and nothing when the conversion should go on.
// Messages are printed here, so the caller only has to pass the code on.
std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    Parsing p;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // These act as soon as they are reached: whatever follows on the command line is not
        // checked, but an error in an earlier argument is reported instead.
        if (arg == "-h" || arg == "--help" || arg == "--list-flags") {
            if (arg == "--list-flags")
                list_flags();
            else
                std::fputs(kUsage, stdout);
            return 0;
        }
        if (const std::string error = take_argument(i, argc, argv, opt, p); !error.empty()) {
            std::fprintf(stderr, "tavu-img2vtf: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    // The combined checks come first because they add a set's first image to the inputs. An error
    // from them also takes precedence over the usage text shown when there are no inputs.
    std::string error = check_together(opt);
    if (error.empty() && opt.inputs.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Tested after the loop, since --dds may stand before or after the options it excludes. A
    // --format that names the one format number allowed here is accepted.
    if (error.empty() && opt.dds && (p.vtf_only || (opt.format && opt.format->number != 13)))
        error = "--dds writes plain DXT1; drop --format, --flag, --normal and --vmt, or drop --dds for a VTF";
    if (!error.empty()) {
        std::fprintf(stderr, "tavu-img2vtf: %s\n", error.c_str());
        return kExitUsage;
    }
    // Only a mode still at none is replaced, so "--resize up --width 256" keeps rounding the other
    // side up.
    if (p.resize_implied && opt.fit.mode == ResizeMode::none)
        opt.fit.mode = ResizeMode::nearest;
    return std::nullopt;
}

// Judges by the extension alone, in any letter case. Only files found inside folders are filtered
// this way; a file named on the command line is tried whatever its extension.
bool is_image(const fs::path& p)
{
    const std::string ext = lower(p.extension().string());
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) != std::end(kImageExtensions);
}

struct Job {
    fs::path source;
    fs::path target;
    std::string name;  // the target's path under the batch's root, without extension
    // Lets one bad job stay in the list: convert returns this text instead of starting, and the
    // other jobs run as usual.
    std::string error; // known before converting
};

std::vector<fs::path> folder_images(const fs::path& folder, bool recurse)
{
    std::vector<fs::path> found;
    // The error code keeps a folder that cannot be opened from throwing. The result is then empty,
    // and plan_jobs reports it as holding no images.
    std::error_code ec;
    const auto add = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file(ec) && is_image(entry.path()))
            found.push_back(entry.path());
    };
    if (recurse)
        for (const auto& entry :
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec))
            add(entry);
    else
        for (const auto& entry : fs::directory_iterator(folder, ec))
            add(entry);
    // Directories are listed in no particular order. Sorting makes runs repeatable, and with it
    // which of two images that share a target name is the one converted.
    std::sort(found.begin(), found.end());
    return found;
}

// A target that would replace its input (by any path to it) or that no file
// may replace stops the batch before anything is converted; returns why.
std::string target_clash(const Job& job)
{
    std::error_code ec;
    // A target that does not exist yet makes this comparison fail, and with an error code given it
    // then returns false. That is the usual case, and it goes on to the second check.
    if (fs::equivalent(job.source, job.target, ec))
        return "the output " + job.target.string() + " is the input file; choose another -o";
    return atomic_io::target_refusal(job.target.c_str());
}

// Expands folders (with --recurse their subfolders too) and names the outputs;
// creates the output folder. False after a message when a target is refused.
bool plan_jobs(const Options& opt, std::vector<Job>& jobs)
{
    const char* ext = opt.dds ? ".dds" : ".vtf";
    const bool one_file = opt.inputs.size() == 1 && !fs::is_directory(opt.inputs[0]);
    // -o names a file only for a single input file, when it is not an existing folder and ends in
    // the extension being written. With --dds, "-o wall.vtf" therefore creates a folder of that
    // name.
    const bool output_is_file = one_file && !opt.output.empty() && !fs::is_directory(opt.output) &&
                                lower(fs::path(opt.output).extension().string()) == ext;
    if (!opt.output.empty() && !output_is_file) {
        std::error_code ec;
        fs::create_directories(opt.output, ec);
        // The folder test backs up the error code: success is taken only when the path really is a
        // folder at the end, and the message falls back to "not a directory" when no error was
        // given.
        if (ec || !fs::is_directory(opt.output)) {
            std::fprintf(stderr, "tavu-img2vtf: cannot create the output folder %s: %s\n", opt.output.c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
            return false;
        }
    }
    std::set<fs::path> targets;
    for (const std::string& input : opt.inputs) {
        std::vector<fs::path> sources;
        const bool folder = fs::is_directory(input);
        if (folder) {
            sources = folder_images(input, opt.recurse);
            if (sources.empty())
                std::fprintf(stderr, "tavu-img2vtf: folder %s holds no images\n", input.c_str());
        } else {
            sources.push_back(input);
        }
        for (const fs::path& s : sources) {
            // For an input folder "tex", the file "tex/wall/brick.png" becomes "wall/brick.png",
            // so its name is "wall/brick". With -o out the target is then "out/wall/brick.vtf",
            // which mirrors the tree. A single file keeps its file name only.
            const fs::path relative = folder ? s.lexically_relative(input) : s.filename();
            Job job{s, {}, (relative.parent_path() / relative.stem()).generic_string(), {}};
            if (output_is_file) {
                job.target = opt.output;
            } else {
                job.target =
                    (opt.output.empty() ? s.parent_path() : fs::path(opt.output) / relative.parent_path()) / s.stem();
                // The extension is appended rather than replaced, because the stem may hold dots
                // of its own: "brick.v2.png" has the stem "brick.v2" and must become
                // "brick.v2.vtf", not "brick.vtf".
                job.target += ext;
            }
            // Paths are made absolute and normalised so that different spellings of one target
            // collide. "a.png" and "a.tga" in one folder both lead to "a.vtf"; the second job gets
            // an error and is never written, which also keeps two threads from writing the same
            // file.
            if (!targets.insert(fs::absolute(job.target).lexically_normal()).second)
                job.error = "another input was already written to " + job.target.string() + "; rename one of them";
            // Unlike a duplicate, this stops the whole run, and it does so before any job has
            // started.
            if (std::string clash = target_clash(job); !clash.empty()) {
                std::fprintf(stderr, "tavu-img2vtf: %s: %s\n", s.c_str(), clash.c_str());
                return false;
            }
            jobs.push_back(std::move(job));
        }
    }
    return true;
}

// The texture's path under the nearest materials folder above it, which is
// how the engine names it; else its path under the batch's root.
std::string base_texture(const Job& job)
{
    // For "/game/materials/brick/wall.vtf" the folder parts end in "materials" and "brick", which
    // gives "brick/wall". The path is made absolute first so that a materials folder above the
    // current directory is found too.
    const fs::path folder = fs::absolute(job.target).lexically_normal().parent_path();
    std::vector<std::string> parts;
    for (const fs::path& p : folder)
        parts.push_back(p.string());
    // Walks from the innermost folder outwards, so the nearest materials folder decides when the
    // path holds several. Testing before the decrement lets the unsigned index stop at 0 without
    // wrapping.
    for (size_t i = parts.size(); i-- > 0;) {
        if (lower(parts[i]) != "materials")
            continue;
        std::string name;
        for (size_t k = i + 1; k < parts.size(); ++k)
            name += parts[k] + "/";
        return name + job.target.stem().string();
    }
    // Named as the texture is, which -o may have renamed.
    return (fs::path(job.name).parent_path() / job.target.stem()).generic_string();
}

// Writes the material beside the texture unless one is there already: it may
// hold the artist's own settings.
std::string write_vmt(const std::string& shader, const Job& job, std::string& done,
                      const std::vector<std::pair<std::string, std::string>>& keys, bool cubemap)
{
    fs::path path = job.target;
    path.replace_extension(".vmt");
    std::error_code ec;
    // Checked by the path the material would get, which differs from the texture's only in its
    // extension. Keeping the old file counts as success and is noted in the job's line.
    if (fs::exists(path, ec)) {
        done += ", kept the existing " + path.filename().string();
        return "";
    }
    // The lines are written to an atomic file and the material counts as written only once commit
    // succeeds. A failed open is not reported at once: the function falls through to commit, whose
    // result decides for both.
    atomic_io::atomic_file file;
    // A cubemap is its material's environment map, not a base texture.
    if (file.open(path.c_str(), "tavu")) {
        file.print("%s\n{\n\t\"%s\" \"%s\"\n", shader.c_str(), cubemap ? "$envmap" : "$basetexture",
                   base_texture(job).c_str());
        for (const auto& [key, value] : keys)
            file.print("\t\"%s\" \"%s\"\n", key.c_str(), value.c_str());
        file.put("}\n");
    }
    // The texture is on disk by now, so the message says so, although the returned reason still
    // makes the job count as failed.
    if (!file.commit())
        return std::string("wrote the texture, but ") + file.reason();
    done += ", wrote " + path.filename().string();
    return "";
}

// The flag word as the file holds it, with the bits the writer adds.
uint32_t written_flags(const fs::path& target)
{
    // The flag word sits at byte 20 of the header, lowest byte first. The header starts as zeros
    // and is cleared again after a short read, so a file that cannot be read gives 0 rather than
    // part of a word.
    uint8_t header[24] = {};
    if (FILE* file = std::fopen(target.c_str(), "rb")) {
        if (std::fread(header, 1, sizeof header, file) != sizeof header)
            std::memset(header, 0, sizeof header);
        std::fclose(file);
    }
    // Put together byte by byte, so the result does not depend on the machine's byte order: the
    // bytes 80 20 00 00 give 0x2080. The casts come before the shifts so that the top byte is not
    // shifted into a sign bit.
    return (uint32_t)header[20] | (uint32_t)header[21] << 8 | (uint32_t)header[22] << 16 | (uint32_t)header[23] << 24;
}

const char* filter_name(const FitOptions& fit)
{
    // Without a resize mode the size can only have changed through --max-size, which halves with
    // the box filter whatever --resize-filter says.
    if (fit.mode == ResizeMode::none)
        return "box";
    // Filter 0 is the default and is reported under the name of number 5, mitchell.
    for (const Named& f : kFilters)
        if (f.value == (fit.filter ? fit.filter : 5))
            return f.name;
    return "";
}

// An empty error means success. A warning may accompany either result, and done can already hold
// text when the material after a finished texture fails.
struct Outcome {
    std::string done;
    std::string error;
    std::string warning;
};

std::string alpha_warning(const Options& opt, const Format& format, const char* what)
{
    return std::string("the image has ") + what + ", which " + format.name + " does not store; " +
           (opt.dds ? "drop --dds and use --format DXT5 to keep it"
                    : "use --format DXT5 or ABGR8888, or leave --format out, to keep it");
}

bool make_folder(const fs::path& target, std::string& error)
{
    std::error_code ec;
    // An empty parent means the current directory, which needs no creating.
    if (target.parent_path().empty() || fs::is_directory(target.parent_path()))
        return true;
    fs::create_directories(target.parent_path(), ec);
    // Success is judged by the error code and not by what create_directories returns, which is
    // false when the folder already exists. Another worker may have made it between the test above
    // and this call.
    if (ec)
        error = "cannot create the folder " + target.parent_path().string() + ": " + ec.message();
    return !ec;
}

// Material keys for the texture: translucency for smooth alpha, alpha test
// for one-bit alpha.
std::vector<std::pair<std::string, std::string>> vmt_keys(const Format& format, bool alpha, bool one_bit)
{
    if (!alpha || !format_keeps_alpha(format))
        return {};
    // One bit is enough reason for the alpha test, whether the image holds only 0 and 255 or the
    // format can store no more than that.
    if (one_bit || format.alpha_bits == 1)
        return {{"$alphatest", "1"}};
    return {{"$translucent", "1"}};
}

// A PNG too large for the tool's decoder goes to the library whole, which
// can only halve it; whether it has an alpha channel picks the format.
Outcome convert_whole(const Options& opt, const Job& job, int width, int height, bool alpha)
{
    Outcome r;
    int w = 0, h = 0;
    // The size is settled before anything is written. The library can keep or halve such an image,
    // so a DDS file or a resize to any other size is refused below; a resize mode whose result
    // equals the source size is allowed through.
    r.error = fit_size(opt.fit, width, height, w, h);
    if (r.error.empty() && (opt.dds || (opt.fit.mode != ResizeMode::none && (w != width || h != height))))
        r.error = "the " + std::to_string(width) + "x" + std::to_string(height) +
                  " PNG is too large for this tool's decoder, and the library converts it only as it is or halved "
                  "(--max-size) to a VTF; scale it in an image editor";
    if (!r.error.empty() || !make_folder(job.target, r.error))
        return r;
    // The pixels are not examined on this path, so having an alpha channel or transparency counts
    // as having alpha, even if each pixel turns out to be opaque.
    const Format format = opt.format ? *opt.format : alpha ? opt.alpha_format : *find_format("DXT1");
    if (alpha && !format_keeps_alpha(format))
        r.warning = alpha_warning(opt, format, "an alpha channel");
    const bool shrink = w != width || h != height;
    // Sides of 0 are passed when the size stays as it is, and the target sides only when the image
    // is to be halved.
    if (!tavu_convert(job.source.c_str(), shrink ? w : 0, shrink ? h : 0, opt.mips ? 1 : 0, format.number, opt.quality,
                      opt.flags, job.target.c_str())) {
        r.error = tavu_last_error();
        return r;
    }
    r.done = std::to_string(w) + "x" + std::to_string(h) + " " + format.name + (opt.mips ? "" : " no mips");
    if (shrink)
        r.done += " halved from " + std::to_string(width) + "x" + std::to_string(height) + " with box";
    char buf[32];
    std::snprintf(buf, sizeof buf, ", flags 0x%08x", written_flags(job.target));
    r.done += buf;
    // one_bit is false because the alpha values were not looked at, so the material gets the alpha
    // test only when the format itself has a single alpha bit.
    if (!opt.vmt_shader.empty())
        r.error = write_vmt(opt.vmt_shader, job, r.done, vmt_keys(format, alpha, false), false);
    return r;
}

// One image of a texture: 8-bit, or float for a wide format or HDR input.
struct Picture {
    RgbaImage rgba;
    FloatImage wide;
    // Says which of the two images is filled; the other stays empty. Code that reads pixels has to
    // test it first, as width and height do.
    bool is_float = false;
    int width() const { return is_float ? wide.width : rgba.width; }
    int height() const { return is_float ? wide.height : rgba.height; }
};

std::string load_picture(const std::string& path, bool want_float, Picture& p)
{
    bool hdr = false;
    // HDR images are loaded as floats for any format, because their range has to be known. 16-bit
    // images are loaded so only when a wide format was asked for. A header that cannot be read
    // counts as neither, and load_rgba then gives the reason.
    const bool wide = wide_image(path.c_str(), hdr);
    p.is_float = hdr || (wide && want_float);
    return p.is_float ? load_float(path.c_str(), p.wide) : load_rgba(path.c_str(), p.rgba);
}

// The six faces of a cross: a horizontal one has left, up, right and down
// across its middle row with back above and front below the up face; a
// vertical one has down under front, turned half a turn.
std::string cut_cross(const Picture& cross, std::vector<Picture>& faces)
{
    const int w = cross.width(), h = cross.height();
    // Cross-multiplied to stay in whole numbers: 1024x768 is a horizontal cross because both
    // products are 3072, and 768x1024 is a vertical one. Equality also guarantees that the width
    // divides evenly, so side is exact, 256 in both examples.
    const bool across = w * 3 == h * 4, down = w * 4 == h * 3;
    if (!across && !down)
        return "a single cubemap image is a cross of 4x3 or 3x4 faces; this one is " + std::to_string(w) + "x" +
               std::to_string(h);
    const int side = across ? w / 4 : w / 3;
    // Cells of right, left, back, front, up, down.
    const int cells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {across ? 3 : 1, across ? 1 : 3}};
    for (int f = 0; f < 6; ++f) {
        Picture face;
        face.is_float = cross.is_float;
        const size_t count = size_t(side) * side;
        // Only the down face of a vertical cross is turned; reading it from its last row and
        // column backwards gives the half turn.
        const bool turned = down && f == 5;
        if (cross.is_float) {
            // The floats are left uninitialised, since the loops below write each of them.
            face.wide = {side, side, cross.wide.hdr, std::make_unique_for_overwrite<float[]>(count * 4)};
        } else {
            face.rgba.width = face.rgba.height = side;
            face.rgba.pixels.reset(static_cast<uint8_t*>(std::malloc(count * 4)));
            // malloc reports failure with null instead of throwing, so it has to be tested before
            // the copy.
            if (!face.rgba.pixels)
                return "not enough memory to cut the cross";
        }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The cell gives the column and row of the face, and the offset inside it runs
                // backwards for a turned face. With a side of 256, the first pixel of the down
                // face in a vertical cross comes from column 511 and row 1023.
                const int sx = cells[f][0] * side + (turned ? side - 1 - x : x);
                const int sy = cells[f][1] * side + (turned ? side - 1 - y : y);
                // The rows are widened to size_t before multiplying, as the index of a large image
                // times four channels would not fit an int.
                const size_t from = (size_t(sy) * w + sx) * 4, to = (size_t(y) * side + x) * 4;
                for (int c = 0; c < 4; ++c) {
                    if (cross.is_float)
                        face.wide.pixels[to + c] = cross.wide.pixels[from + c];
                    else
                        face.rgba.pixels.get()[to + c] = cross.rgba.pixels.get()[from + c];
                }
            }
        faces.push_back(std::move(face));
    }
    return "";
}

// Alpha below 255 anywhere, and whether it is all 0 or 255.
void alpha_of(const std::vector<Picture>& pictures, bool& alpha, bool& one_bit)
{
    // The starting values are the answer for opaque pixels: no alpha, and nothing between the two
    // ends. one_bit therefore says something useful only when alpha is true.
    alpha = false;
    one_bit = true;
    for (const Picture& p : pictures) {
        const size_t n = size_t(p.width()) * p.height();
        for (size_t i = 0; i < n; ++i) {
            // Float alpha is scaled to the 8-bit range so that one pair of tests serves both
            // kinds. A value of 128 sets alpha and clears one_bit; a 0 sets alpha and leaves
            // one_bit as it was.
            const float a = p.is_float ? p.wide.pixels[i * 4 + 3] * 255.0f : float(p.rgba.pixels.get()[i * 4 + 3]);
            alpha |= a < 255.0f;
            one_bit &= a <= 0.0f || a >= 255.0f;
        }
    }
}

// The images of one texture, decoded: the job's one, or the set's, a cross
// cut into its six faces.
std::string load_pictures(const Options& opt, const Job& job, std::vector<std::string>& sources,
                          std::vector<Picture>& pictures)
{
    // For a set the job's own source is only its first image, so the complete list is used
    // instead.
    sources = opt.set == Options::Set::none ? std::vector<std::string>{job.source.string()} : opt.set_inputs;
    const bool several = sources.size() > 1;
    for (const std::string& source : sources) {
        Picture p;
        // Only an explicit --format can ask for floats here, because the default format is chosen
        // after the pixels are known.
        if (std::string error = load_picture(source, opt.format && opt.format->wide, p); !error.empty())
            return several ? source + ": " + error : error;
        pictures.push_back(std::move(p));
    }
    // The six faces replace the cross, while sources keeps its one name. From here on the two
    // lists may differ in length, which check_sizes allows for.
    if (opt.set == Options::Set::cubemap && pictures.size() == 1) {
        std::vector<Picture> faces;
        if (std::string error = cut_cross(pictures[0], faces); !error.empty())
            return error;
        pictures = std::move(faces);
    }
    return "";
}

// The images of one texture share one size unless they are resized together.
std::string check_sizes(const Options& opt, const std::vector<std::string>& sources,
                        const std::vector<Picture>& pictures)
{
    const int width = pictures[0].width(), height = pictures[0].height();
    // With a resize mode the loop does not run: the target size is worked out from the first image
    // and the others are scaled to it, whatever their own shape.
    for (size_t i = 1; i < pictures.size() && opt.fit.mode == ResizeMode::none; ++i)
        if (pictures[i].width() != width || pictures[i].height() != height) {
            std::string error = sources.size() > i
                                    ? sources[i] + " is " + std::to_string(pictures[i].width()) + "x" +
                                          std::to_string(pictures[i].height()) + " but " + sources[0] + " is "
                                    : "the cross's faces differ: ";
            return error + std::to_string(width) + "x" + std::to_string(height) +
                   ": the images of one texture share one size; add --resize to scale them together";
        }
    return "";
}

// The range of values of the HDR pictures, once every picture is w x h.
struct Range {
    bool hdr = false;
    // Starting at 0 to 1 means that the range can only widen. An image within 0 to 1 leaves it as
    // it is and so earns no warning about clipping.
    float lo = 0.0f, hi = 1.0f;
};

std::string resample_all(const Options& opt, std::vector<Picture>& pictures, int w, int h, Range& range)
{
    for (Picture& p : pictures) {
        std::string error = p.is_float ? resample(opt.fit, p.wide, w, h) : resample(opt.fit, p.rgba, w, h);
        if (!error.empty())
            return error;
        if (p.is_float && p.wide.hdr) {
            range.hdr = true;
            // Measured after resampling, for two reasons: the filter can change the extremes, and
            // only now does the buffer hold w x h pixels. All four channels are included.
            const auto [a, b] = std::minmax_element(p.wide.pixels.get(), p.wide.pixels.get() + size_t(w) * h * 4);
            range.lo = std::min(range.lo, *a);
            range.hi = std::max(range.hi, *b);
        }
    }
    return "";
}

// The format written, and the warnings it earns: alpha it drops, HDR values
// it clips.
Format choose_format(const Options& opt, bool alpha, const Range& range, std::string& warning)
{
    // The first rule that applies decides: --dds, then --format, then HDR input, then alpha, and
    // DXT1 for the rest. An explicit format thus wins over HDR values and alpha, at the price of a
    // warning.
    const Format dxt1 = *find_format("DXT1");
    Format format = opt.dds      ? dxt1
                    : opt.format ? *opt.format
                    : range.hdr  ? *find_format("RGBA16161616F")
                    : alpha      ? opt.alpha_format
                                 : dxt1;
    // check_set has already refused a block format given by name, so this replaces the defaults,
    // such as DXT1 for opaque slices.
    if (opt.set == Options::Set::volume && format.block)
        format = *find_format(alpha ? "ABGR8888" : "BGR888");
    if (alpha && !format_keeps_alpha(format))
        warning = alpha_warning(opt, format, "alpha below 255");
    // The comparison needs the true range, so it covers values below 0 as well as above 1. A wide
    // format skips the warning.
    if (range.hdr && !format.wide && (range.lo < 0.0f || range.hi > 1.0f)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "the HDR image holds values from %g to %g; %s stores 0 to 1 and clips the rest (--format "
                      "RGBA16161616F keeps them)",
                      double(range.lo), double(range.hi), format.name.c_str());
        warning += (warning.empty() ? "" : "; ") + std::string(text);
    }
    return format;
}

// The texture's pixels: every picture in the writer's pixel type; HDR
// values to 8 bits through the display's gamma of 2.2.
void texture_pixels(const std::vector<Picture>& pictures, size_t count, bool wide, std::vector<uint8_t>& bytes,
                    std::vector<float>& floats)
{
    // Only one of the two buffers is sized, and write_file has to pick the same one by the same
    // flag of the format. The images lie back to back, each count * 4 values long: with 4x4 images
    // the second starts at value 64.
    if (wide)
        floats.resize(count * 4 * pictures.size());
    else
        bytes.resize(count * 4 * pictures.size());
    for (size_t k = 0; k < pictures.size(); ++k) {
        const Picture& p = pictures[k];
        for (size_t i = 0; i < count * 4; ++i) {
            const size_t at = k * count * 4 + i;
            if (wide) {
                // Bytes are scaled to 0 to 1, so 255 becomes 1.0 and mixes correctly with images
                // that were loaded as floats.
                floats[at] = p.is_float ? p.wide.pixels[i] : float(p.rgba.pixels.get()[i]) / 255.0f;
            } else if (!p.is_float) {
                bytes[at] = p.rgba.pixels.get()[i];
            } else {
                // Clamping comes before the power, which has no real result for a negative base. A
                // linear 0.5 becomes about 0.73 and is stored as 186. Alpha, the fourth value,
                // skips the curve because it is not light, and the added 0.5 rounds to the nearest
                // byte.
                float v = std::clamp(p.wide.pixels[i], 0.0f, 1.0f);
                if (p.wide.hdr && i % 4 != 3)
                    v = std::pow(v, 1.0f / 2.2f);
                bytes[at] = uint8_t(v * 255.0f + 0.5f);
            }
        }
    }
}

// Writes the DDS file or the texture of `images` w x h images; 0 with the
// library's reason when it could not.
int32_t write_file(const Options& opt, const Job& job, const Format& format, int w, int h, size_t images,
                   const std::vector<uint8_t>& bytes, const std::vector<float>& floats)
{
    // choose_format returns DXT1 for --dds, so the pixels are in bytes here. A set is refused
    // together with --dds, which leaves exactly one image to write.
    if (opt.dds)
        return tavu_write_dds_dxt1(bytes.data(), w, h, opt.quality, job.target.c_str());
    tavu_texture t{};
    t.pixels = format.wide ? static_cast<const void*>(floats.data()) : bytes.data();
    t.pixel_type = format.wide ? TAVU_PIXELS_RGBA32F : TAVU_PIXELS_RGBA8;
    t.width = w;
    t.height = h;
    // At most one of frames, faces and slices is above 1, and their product has to match the
    // number of images in the buffer. A cubemap arrives with six in any case, either given singly
    // or cut from a cross.
    t.frames = opt.set == Options::Set::frames ? int32_t(images) : 1;
    t.faces = opt.set == Options::Set::cubemap ? 6 : 1;
    t.slices = opt.set == Options::Set::volume ? int32_t(images) : 1;
    t.start_frame = opt.start_frame;
    t.format = format.number;
    t.version = opt.version;
    t.mips = opt.mips ? 1 : 0;
    t.level = opt.quality;
    t.flags = opt.flags;
    t.mip_filter = opt.mip_filter;
    t.mip_gamma = opt.mip_gamma;
    t.lod_clamp_u = opt.lod_u;
    t.lod_clamp_v = opt.lod_v;
    return tavu_write_texture(&t, job.target.c_str());
}

// "512x512 DXT5 VTF 7.5, 6 faces resized from 1000x1000 with ..." for the
// file's line.
std::string describe(const Options& opt, const Format& format, int w, int h, size_t images, int source_width,
                     int source_height)
{
    char buf[192];
    // n is where the next piece goes, so every optional part adds its own length to it. The last
    // part does not need to.
    int n = std::snprintf(buf, sizeof buf, "%dx%d %s%s", w, h, opt.dds ? "DXT1 DDS" : format.name.c_str(),
                          opt.mips || opt.dds ? "" : " no mips");
    if (opt.version != 2)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), " VTF 7.%d", opt.version);
    if (opt.set != Options::Set::none)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), ", %zu %s", images,
                           opt.set == Options::Set::cubemap  ? "faces"
                           : opt.set == Options::Set::frames ? "frames"
                                                             : "slices");
    // For a set, the source size is that of its first image, which is the one the target size was
    // worked out from.
    if (w != source_width || h != source_height)
        std::snprintf(buf + n, sizeof buf - size_t(n), " resized from %dx%d with %s", source_width, source_height,
                      filter_name(opt.fit));
    return buf;
}

// Runs on several threads at once; it works on its own data and only reads opt and job. A step
// that fails puts its reason in the outcome and ends the job. The texture is written before its
// flags are read back and before the material is made, as both depend on it.
Outcome convert(const Options& opt, const Job& job)
{
    Outcome r;
    r.error = job.error;
    int png_width = 0, png_height = 0;
    bool png_alpha = false;
    // Asked before decoding, and only for a single image: a set needs its pixels in memory, which
    // the direct path through the library does not provide.
    if (r.error.empty() && opt.set == Options::Set::none &&
        png_beyond_decoder(job.source.c_str(), png_width, png_height, png_alpha))
        return convert_whole(opt, job, png_width, png_height, png_alpha);
    if (!r.error.empty())
        return r;
    std::vector<std::string> sources;
    std::vector<Picture> pictures;
    if (r.error = load_pictures(opt, job, sources, pictures); !r.error.empty())
        return r;
    if (r.error = check_sizes(opt, sources, pictures); !r.error.empty())
        return r;
    // Kept before resampling, which gives the pictures their new size; describe needs the old one.
    const int source_width = pictures[0].width(), source_height = pictures[0].height();
    int w = 0, h = 0;
    Range range;
    if (r.error = fit_size(opt.fit, source_width, source_height, w, h); !r.error.empty())
        return r;
    if (r.error = resample_all(opt, pictures, w, h, range); !r.error.empty())
        return r;
    bool alpha = false, one_bit = true;
    // Looks at the resampled pixels, because filtering can turn an edge between 0 and 255 into
    // values in between, and the material then needs smooth translucency instead of the alpha
    // test.
    alpha_of(pictures, alpha, one_bit);
    const Format format = choose_format(opt, alpha, range, r.warning);
    // Left until the images are decoded and resampled, so an input that fails does not leave an
    // empty folder behind.
    if (!make_folder(job.target, r.error))
        return r;
    std::vector<uint8_t> bytes;
    std::vector<float> floats;
    texture_pixels(pictures, size_t(w) * h, format.wide, bytes, floats);
    if (!write_file(opt, job, format, w, h, pictures.size(), bytes, floats)) {
        r.error = tavu_last_error();
        return r;
    }
    r.done = describe(opt, format, w, h, pictures.size(), source_width, source_height);
    if (!opt.dds) {
        char buf[32];
        std::snprintf(buf, sizeof buf, ", flags 0x%08x", written_flags(job.target));
        r.done += buf;
    }
    if (!opt.vmt_shader.empty())
        r.error =
            write_vmt(opt.vmt_shader, job, r.done, vmt_keys(format, alpha, one_bit), opt.set == Options::Set::cubemap);
    return r;
}

// Files in flight share the machine's memory: a file waits until what it is
// expected to take is free, and one that needs more than there is runs alone.
struct MemoryBudget {
    std::mutex mutex;
    std::condition_variable freed;
    // Three quarters of the physical memory: 12 GiB on a machine with 16. Dividing before
    // multiplying keeps the intermediate value small.
    uint64_t total = (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGE_SIZE) / 4 * 3;
    uint64_t used = 0;

    // Waits until the amount fits and returns what was really reserved, which is what has to be
    // given back to release. A request beyond the total is cut to it: 20 GiB with a total of 12
    // becomes 12, which fits only when nothing else is in use.
    uint64_t acquire(uint64_t bytes)
    {
        bytes = std::min(bytes, total);
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [&] { return used + bytes <= total; });
        used += bytes;
        return bytes;
    }

    void release(uint64_t bytes)
    {
        {
            // The inner block drops the lock before the waiting threads are woken, so they do not
            // wake just to wait for it again.
            const std::lock_guard<std::mutex> lock(mutex);
            used -= bytes;
        }
        // All are woken because they wait for different amounts: waking one might pick a file that
        // still does not fit while a smaller one could start.
        freed.notify_all();
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    std::vector<Job> jobs;
    if (!plan_jobs(opt, jobs))
        return kExitUsage;
    // The library's files in progress and the tool's own materials.
    partial_cleanup::remove_on_signals({tavu_remove_partial_files, atomic_io::remove_partial_files});
    // Called once, before any worker exists, so the threads do not have to coordinate it.
    tavu_init();

    const size_t total = jobs.size();
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than jobs are used. With no jobs this is 0: no thread is started, and the
    // call to work on the main thread returns at once.
    const size_t threads = std::min(total, opt.jobs ? (size_t)opt.jobs : cores);
    std::atomic<size_t> next{0};
    MemoryBudget memory;
    std::mutex report;
    size_t finished = 0;
    int failed = 0;
    const auto work = [&]() {
        // The atomic increment hands each index to one thread only. Every thread ends by drawing
        // an index past the last job.
        for (size_t i; (i = next++) < total;) {
            const Job& job = jobs[i];
            const uint64_t held = memory.acquire(conversion_bytes(job.source.c_str(), opt.fit));
            // Started after the wait for memory, so the time shown is that of the conversion
            // itself.
            const auto start = std::chrono::steady_clock::now();
            const Outcome r = convert(opt, job);
            // Given back before the report lock is taken, so a waiting file can start even while
            // this thread queues to print.
            memory.release(held);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Guards the two counters as well as the output, so the numbers rise in the order the
            // lines are printed and a file's warning stays next to its result.
            const std::lock_guard<std::mutex> lock(report);
            ++finished;
            if (!r.warning.empty())
                std::fprintf(stderr, "[%zu/%zu] %s: warning: %s\n", finished, total, job.source.c_str(),
                             r.warning.c_str());
            if (r.error.empty()) {
                std::printf("[%zu/%zu] %s -> %s (%s, %.0f ms)\n", finished, total, job.source.c_str(),
                            job.target.c_str(), r.done.c_str(), ms);
            } else {
                // Sends the earlier progress lines out before the error, which keeps the two
                // streams in order when they share a terminal.
                std::fflush(stdout);
                std::fprintf(stderr, "[%zu/%zu] %s: failed: %s\n", finished, total, job.source.c_str(),
                             r.error.c_str());
                ++failed;
            }
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the main thread is a worker too.
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();

    // Read without the lock, which is fine once every worker has been joined.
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
