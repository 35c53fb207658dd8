// tavu-vtf2img: decodes images of a VTF texture to PNG with the library's
// reader, so that a result can be looked at without a VTF viewer: any
// version from 7.0 to 7.5, any format, any frame, face, slice or mip.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <png.h>
#include <stb_image_write.h>

#include "atomic_file.h"
#include "partial_cleanup.h"
#include "vtf_file.h"

namespace fs = std::filesystem;

namespace {

// Exit code for a file that cannot be read, an image number the file does not have, or a
// conversion that fails.
constexpr int kExitFailed = 1;
// Exit code for a command line that cannot be taken, and also for an output name that main refuses
// before anything is written.
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: tavu-vtf2img [options] FILE.vtf\n"
    "\n"
    "Decodes one image of a VTF texture (7.0 to 7.5, any format) to a PNG file, with\n"
    "alpha when the image has any; 16-bit and float formats give 16-bit PNGs.\n"
    "\n"
    "  -o, --output FILE.png   where to write (default: FILE.vtf.png beside the input,\n"
    "                          FILE.vtf.mipN.png for --mip N, and so on); with --all\n"
    "                          the start of every name\n"
    "      --mip N             the mip level: 0 is the full image (default), 1 half size...\n"
    "      --frame N           the frame of an animated texture (default 0)\n"
    "      --face N            the face of a cubemap: 0 right, 1 left, 2 back, 3 front,\n"
    "                          4 up, 5 down, 6 the sphere map (default 0)\n"
    "      --slice N           the slice of a volume texture (default 0)\n"
    "      --all               every image of the file, as NAME.mipM[.frameF][.faceC][.sliceS].png\n"
    "  -h, --help              show this help\n";

// The four image numbers are held to 0..65535 by parse_args; whether the file has such an image is
// known only once its header is read, so out_of_range checks that later. With all set, main
// ignores the four numbers and output is the start of each name.
struct Options {
    std::string input;
    std::string output;
    int mip = 0, frame = 0, face = 0, slice = 0;
    bool all = false;
};

// Returns nothing when the program should go on, otherwise the exit code to stop with, which is 0
// for --help. An option given twice keeps its last value, while a second input file is refused.
std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--all") {
            opt.all = true;
            continue;
        }
        // Points at the field a numeric option fills and is null for anything else, so these
        // options and -o can share the check for a missing value.
        int* number = arg == "--mip"     ? &opt.mip
                      : arg == "--frame" ? &opt.frame
                      : arg == "--face"  ? &opt.face
                      : arg == "--slice" ? &opt.slice
                                         : nullptr;
        if (number || arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-vtf2img: %s needs a value; see --help\n", arg.c_str());
                return kExitUsage;
            }
            // The next argument is taken as the value even when it starts with a dash, so "--mip
            // -1" is told about the range instead of an unknown option.
            const std::string v = argv[++i];
            if (!number) {
                opt.output = v;
                continue;
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // An empty value needs its own test, as strtol reads it as 0 with end at the
            // terminator. "3x" leaves end on the x, and a number too long for a long comes back as
            // its largest or smallest value, which the range refuses. The upper limit also makes
            // the conversion to int lossless.
            if (v.empty() || *end != '\0' || n < 0 || n > 65535) {
                // The + 2 skips the two dashes: "--mip 3x" is reported as "mip '3x'". Only the
                // long numeric options get here, so the two characters are there to skip.
                std::fprintf(stderr, "tavu-vtf2img: %s '%s' is not a whole number from 0 to 65535\n", arg.c_str() + 2,
                             v.c_str());
                return kExitUsage;
            }
            *number = int(n);
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tavu-vtf2img: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        } else if (!opt.input.empty()) {
            std::fprintf(stderr, "tavu-vtf2img: one VTF file at a time; got %s and %s\n", opt.input.c_str(),
                         arg.c_str());
            return kExitUsage;
        } else {
            opt.input = arg;
        }
    }
    // Help that was asked for goes to stdout and counts as success; here it answers a missing
    // input, so it goes to stderr with a failing code.
    if (opt.input.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return std::nullopt;
}

// The place of one image in the file. Convert also takes mip -1, which stands for the
// low-resolution image.
struct Image {
    int mip, frame, face, slice;
};

// The default name keeps the .vtf, so that it never replaces the image the
// texture was made from; parts the file has but the choice leaves at 0 are
// left out, except the mip of --all.
std::string output_name(const Options& opt, const tavu_vtf_info& info, const Image& im)
{
    // A name given for a single image is used exactly as written, with no .png added.
    if (!opt.output.empty() && !opt.all)
        return opt.output;
    std::string name = opt.output.empty() ? opt.input : opt.output;
    // With --all, each dimension that has more than one entry puts its number in the name, so no
    // two images share one. For a.vtf with two frames, one face and one slice, the second frame of
    // the full image becomes a.vtf.mip0.frame1.png.
    if (opt.all || im.mip)
        name += ".mip" + std::to_string(im.mip);
    if (im.frame || (opt.all && info.frames > 1))
        name += ".frame" + std::to_string(im.frame);
    if (im.face || (opt.all && info.faces > 1))
        name += ".face" + std::to_string(im.face);
    if (im.slice || (opt.all && info.depth > 1))
        name += ".slice" + std::to_string(im.slice);
    return name + ".png";
}

// Each mip halves the side, rounding down but never below 1: 5 gives 2 at mip 1 and 1 at mip 2.
// The cut at 16 keeps the shift within the width of an int, since out_of_range passes in a mip as
// large as 65535 before checking it.
int level_side(int side, int m) { return m >= 16 ? 1 : std::max(1, side >> m); }

// Why the image is none of the file's, naming the option to change; "".
std::string out_of_range(const tavu_vtf_info& info, const Image& im)
{
    // Slices shrink with the mip like the sides do: a depth of 8 leaves 2 slices at mip 2. The
    // other counts are the same for every mip.
    const int depth = level_side(info.depth, im.mip);
    auto choose = [](int count, const char* what, const char* option) {
        return "it has " + std::to_string(count) + " " + what + "(s); choose --" + option + " from 0 to " +
               std::to_string(count - 1);
    };
    if (im.mip >= info.mip_count)
        return choose(info.mip_count, "mip level", "mip");
    if (im.frame >= info.frames)
        return choose(info.frames, "frame", "frame");
    if (im.face >= info.faces)
        return choose(info.faces, "face", "face");
    if (im.slice >= depth)
        return "mip " + std::to_string(im.mip) + " has " + std::to_string(depth) +
               " slice(s); choose --slice from 0 to " + std::to_string(depth - 1);
    return "";
}

// Returns the reason to refuse the output, or "" to go on. Comparing the files themselves, not the
// spelling of their paths, also catches a link or "./a.vtf" for "a.vtf". An output that does not
// exist yet only sets ec, and the comparison is then false.
std::string output_clash(const std::string& input, const std::string& output)
{
    std::error_code ec;
    if (fs::equivalent(input, output, ec))
        return "the output " + output + " is the input file; choose another -o";
    return atomic_io::target_refusal(output.c_str());
}

// Callback for stbi_write_png_to_func, whose context is the atomic_file being written. It cannot
// return a failure to the encoder, so convert asks commit() at the end.
void append(void* context, void* data, int size)
{
    static_cast<atomic_io::atomic_file*>(context)->write(data, size_t(size));
}

// The same for libpng, which hands back the atomic_file given to png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<atomic_io::atomic_file*>(png_get_io_ptr(png))->write(data, size);
}

// Does nothing, but must be passed: given a null flush function, libpng may use its own, which
// treats the io pointer as a FILE*.
void png_flush(png_structp) {}

// A libpng error handler must not return, so this jumps back to the setjmp in write_png16. The
// message is dropped; convert reports the failure in its own words.
void png_error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// 16-bit samples, big-endian in the file.
bool write_png16(atomic_io::atomic_file& out, int width, int height, int channels, const uint16_t* samples)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A later libpng error lands here a second time, with setjmp giving 1, and both structs are
    // freed. If creating either struct failed, info is null and setjmp is not reached. Neither
    // pointer changes after this line, so both are still valid after the jump. Objects with
    // destructors must stay out of the code below, as the jump would skip them.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_append, png_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The first byte of a 1 is 1 on a little-endian machine, where libpng has to swap each sample.
    // The swap is a transformation of the rows, so it is set after png_write_info and before the
    // first row.
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1)
        png_set_swap(png);
    // Rows are packed without padding, width * channels samples each; starting from size_t keeps
    // the offset of a large image from overflowing an int.
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(samples + size_t(y) * width * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Decodes one image and writes it; returns "" or why not, and the note on
// what the PNG leaves out of a float image.
std::string convert(const std::vector<uint8_t>& data, const tavu_vtf_info& info, const Image& im,
                    const std::string& output, int& width, int& height, bool& alpha, std::string& note)
{
    // The low-resolution image has its own size and format in the header, so neither follows from
    // the main image.
    const bool low = im.mip == -1;
    width = low ? info.low_width : level_side(info.width, im.mip);
    height = low ? info.low_height : level_side(info.height, im.mip);
    tavu_format_info f{};
    tavu_describe_format(low ? info.low_format : info.format, &f);
    const bool wide = f.wide;
    // Counts samples, not bytes: the decoder gives four per pixel whatever the format. Its last
    // argument is the buffer size in bytes, hence values * 4 for floats and plain values for 8-bit
    // samples.
    const size_t values = size_t(width) * height * 4;
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> bytes16;
    if (wide) {
        // Values past 0..1 of a float format are named: the PNG clips them.
        std::vector<float> floats(values);
        if (!tavu_vtf_decode(data.data(), data.size(), im.mip, im.frame, im.face, im.slice, TAVU_PIXELS_RGBA32F,
                             floats.data(), values * 4))
            return tavu_last_error();
        // The range covers all four channels, so an alpha outside 0..1 brings the note too.
        const auto [lo, hi] = std::minmax_element(floats.begin(), floats.end());
        if (*lo < 0.0f || *hi > 1.0f) {
            char text[160];
            std::snprintf(text, sizeof text, "values from %g to %g, clipped to 0..1 in the PNG", double(*lo),
                          double(*hi));
            note = text;
        }
        // Adding 0.5 before the cut to an integer rounds to the nearest step: 0.5 becomes 32767.5,
        // then 32768. The clamp must come first, so that 1.0 is the largest input and ends at
        // 65535.
        bytes16.resize(values);
        for (size_t i = 0; i < values; ++i)
            bytes16[i] = uint16_t(std::clamp(floats[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
    } else {
        bytes8.resize(values);
        if (!tavu_vtf_decode(data.data(), data.size(), im.mip, im.frame, im.face, im.slice, TAVU_PIXELS_RGBA8,
                             bytes8.data(), values))
            return tavu_last_error();
    }
    // Opaque images are written without an alpha channel.
    alpha = false;
    // Looks at every fourth sample, the alpha, and stops at the first that is below full scale.
    for (size_t i = 3; i < values && !alpha; i += 4)
        alpha = wide ? bytes16[i] != 65535 : bytes8[i] != 255;
    const int channels = alpha ? 4 : 3;
    // Packs RGBA to RGB in place, front to back: pixel i moves from sample 4i to 3i, never over a
    // pixel still to be read. Source and target can overlap, as with bytes 4 to 6 moving to 3 to 5
    // for pixel 1, so memmove is needed. The vector keeps its length; the encoders read just the
    // packed front part.
    if (!alpha)
        for (size_t i = 0; i < values / 4; ++i) {
            if (wide)
                std::memmove(&bytes16[i * 3], &bytes16[i * 4], 6);
            else
                std::memmove(&bytes8[i * 3], &bytes8[i * 4], 3);
        }
    // The PNG encoder sizes its buffers in int.
    if (((uint64_t)width * channels * (wide ? 2 : 1) + 1) * height > INT32_MAX)
        return "the " + std::to_string(width) + "x" + std::to_string(height) +
               " image is too large for one PNG; choose a smaller --mip";
    // The PNG is encoded in memory and handed over whole; the old output
    // stays until every byte of the new one is on the disk.
    atomic_io::atomic_file out;
    // A failed open is not reported here: the encoder is skipped, and the commit() below gives the
    // reason.
    if (out.open(output.c_str(), "tavu")) {
        const bool encoded =
            wide ? write_png16(out, width, height, channels, bytes16.data())
                 : stbi_write_png_to_func(append, &out, width, height, channels, bytes8.data(), width * channels) != 0;
        // Gives the file a reason of its own before commit() is asked, since the encoders return
        // no text.
        if (!encoded)
            out.refuse("cannot write '%s': the PNG encoder failed", output.c_str());
    }
    if (!out.commit())
        return out.reason();
    return "";
}

} // namespace

// Settles the list of images and all their names before the first is written. Images are then
// converted in order, and the first failure ends the run, leaving the PNGs already finished in
// place.
int main(int argc, char** argv)
{
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    std::vector<uint8_t> data;
    tavu_vtf_info info{};
    if (std::string error = read_vtf(opt.input.c_str(), data, info); !error.empty()) {
        std::fprintf(stderr, "tavu-vtf2img: %s: %s\n", opt.input.c_str(), error.c_str());
        return kExitFailed;
    }
    std::vector<Image> images;
    if (opt.all) {
        // The slice count is taken anew for each mip: a depth of 4 with three mips gives 4 + 2 + 1
        // = 7 images per frame and face.
        for (int m = 0; m < info.mip_count; ++m)
            for (int f = 0; f < info.frames; ++f)
                for (int c = 0; c < info.faces; ++c)
                    for (int s = 0; s < level_side(info.depth, m); ++s)
                        images.push_back({m, f, c, s});
    } else {
        images.push_back({opt.mip, opt.frame, opt.face, opt.slice});
        if (std::string error = out_of_range(info, images[0]); !error.empty()) {
            std::fprintf(stderr, "tavu-vtf2img: %s: %s\n", opt.input.c_str(), error.c_str());
            return kExitFailed;
        }
    }
    // Runs parallel to images, index for index. Checking each name here means a clash on the last
    // image stops the run before the first PNG exists.
    std::vector<std::string> outputs;
    for (const Image& im : images) {
        outputs.push_back(output_name(opt, info, im));
        if (const std::string clash = output_clash(opt.input, outputs.back()); !clash.empty()) {
            std::fprintf(stderr, "tavu-vtf2img: %s\n", clash.c_str());
            return kExitUsage;
        }
    }
    // Must come before convert opens its first file, so that a signal during any of the writes
    // removes the partial one.
    partial_cleanup::remove_on_signals({atomic_io::remove_partial_files});
    const std::string format = format_name(info.format);
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& im = images[i];
        int width = 0, height = 0;
        bool alpha = false;
        std::string note;
        if (std::string error = convert(data, info, im, outputs[i], width, height, alpha, note); !error.empty()) {
            std::fprintf(stderr, "tavu-vtf2img: %s\n", error.c_str());
            return kExitFailed;
        }
        // Numbers count from 0 but the totals are counts, so the last of 9 mips reads "mip 8 of
        // 9". The slice is shown without a total, which would differ between mips.
        std::string where = "mip " + std::to_string(im.mip) + " of " + std::to_string(info.mip_count);
        if (info.frames > 1)
            where += ", frame " + std::to_string(im.frame) + " of " + std::to_string(info.frames);
        if (info.faces > 1)
            where += ", face " + std::to_string(im.face) + " of " + std::to_string(info.faces);
        if (info.depth > 1)
            where += ", slice " + std::to_string(im.slice);
        // The size printed is that of the decoded mip, while format and flags are those of the
        // whole texture.
        std::printf("%s -> %s (%dx%d %s%s, %s, flags 0x%08x%s%s)\n", opt.input.c_str(), outputs[i].c_str(), width,
                    height, format.c_str(), alpha ? " with alpha" : "", where.c_str(), info.flags,
                    note.empty() ? "" : ", ", note.c_str());
    }
    return 0;
}
