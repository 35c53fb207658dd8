// Quality and single-thread speed of the BC1/BC3 block encoder at several
// levels, beside the peer encoders, on photographs and game textures from
// three Debian packages (bench/dxt/setup.sh installs them).
//
// The image set: every PNG and JPEG of the folders below whose shorter side
// is at least 128, in path order; a package with more than 40 such images
// gives 40 of them at an even stride. An image whose shorter side is 2048 or
// more is first box-filtered down by the largest integer factor that keeps
// that side at 1024 or more, as a texture artist would scale a photograph;
// then every image gives its centre crop of at most 512x512 pixels, sides cut
// down to multiples of 4. The BC1 table takes the opaque images; the BC3 table
// those with any alpha below 255, and one photograph's colours with another's
// luminance as alpha.
//
// PSNR is pooled: the squared error summed over all pixels of all images.
// Speed is pixels over the summed encode time of all images.
//
// Usage: bench_dxt [quick] [LEVEL...]
//   quick: the first two images of each package; LEVELs: the encoder levels
//   to run instead of 0, 1, 5, 10, 15, 18 and 19.
#include "bc_encoder.h"
#include "dxt_decode.h"

#include <stb_image.h>

#ifdef BENCH_HAVE_STB_DXT
#include <stb_dxt.h>
#endif
#ifdef BENCH_HAVE_SQUISH
#include <squish.h>
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int k_tile = 512;
constexpr int k_min_side = 128;
constexpr size_t k_per_package = 40;

struct Image {
    std::string name;
    int w = 0, h = 0;
    bool has_alpha = false;
    std::vector<uint8_t> blocks; // 64-byte RGBA blocks in block order
};

struct Package {
    const char* name;
    const char* tag; // prefix of the image names in the tables
    std::vector<const char*> dirs;
    bool (*skip)(const std::string& path); // files left out
};

using Encoder = std::function<void(uint8_t* dst, const uint8_t* block)>;

struct Entry {
    std::string name;
    Encoder encode;
};

// One encoder on one image.
struct Cell {
    double sse_rgb = 0, sse_alpha = 0, seconds = 0;
};

// Cuts a w x h RGBA image (sides multiples of 4) into 64-byte blocks so that
// timing covers the encoder only.
std::vector<uint8_t> to_blocks(const uint8_t* rgba, int w, int h)
{
    std::vector<uint8_t> out(size_t(w) * h * 4);
    uint8_t* p = out.data();
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx)
            for (int r = 0; r < 4; ++r, p += 16)
                std::memcpy(p, rgba + (size_t(4 * by + r) * w + 4 * bx) * 4, 16);
    return out;
}

// Box filter by an integer factor f, rounding the means.
std::vector<uint8_t> box_down(const uint8_t* src, int w, int h, int f)
{
    const int ow = w / f, oh = h / f;
    std::vector<uint8_t> out(size_t(ow) * oh * 4);
    const int n = f * f;
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx)
                        sum += src[(size_t(y * f + dy) * w + x * f + dx) * 4 + c];
                out[(size_t(y) * ow + x) * 4 + c] = uint8_t((sum + n / 2) / n);
            }
        }
    }
    return out;
}

// Loads an image, scales large ones down and takes the centre tile.
bool load_tile(const std::string& path, Image& img)
{
    int w = 0, h = 0, n = 0;
    uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data)
        return false;
    std::vector<uint8_t> pixels(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    const int f = std::min(w, h) / 1024;
    if (f >= 2) {
        pixels = box_down(pixels.data(), w, h, f);
        w /= f;
        h /= f;
    }
    const int tw = std::min(w, k_tile) & ~3, th = std::min(h, k_tile) & ~3;
    const int x0 = (w - tw) / 2, y0 = (h - th) / 2;
    std::vector<uint8_t> tile(size_t(tw) * th * 4);
    for (int y = 0; y < th; ++y)
        std::memcpy(&tile[size_t(y) * tw * 4], &pixels[(size_t(y0 + y) * w + x0) * 4], size_t(tw) * 4);
    img.w = tw;
    img.h = th;
    img.has_alpha = false;
    for (size_t i = 3; i < tile.size(); i += 4)
        img.has_alpha |= tile[i] != 255;
    img.blocks = to_blocks(tile.data(), tw, th);
    return true;
}

bool is_image(const std::filesystem::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// The usable files of a package, with their names for the tables.
std::vector<std::pair<std::string, std::string>> package_files(const Package& pkg)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* dir : pkg.dirs) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file() || !is_image(it->path()))
                continue;
            const std::string path = it->path().string();
            if (!pkg.skip(path))
                files.emplace_back(path, std::string(pkg.tag) + path.substr(std::strlen(dir)));
        }
    }
    std::sort(files.begin(), files.end());
    // Only the header is read here: the size decides whether the file counts.
    std::vector<std::pair<std::string, std::string>> usable;
    for (const auto& f : files) {
        int w = 0, h = 0, n = 0;
        if (stbi_info(f.first.c_str(), &w, &h, &n) && std::min(w, h) >= k_min_side)
            usable.push_back(f);
    }
    return usable;
}

// A name ending in _WxH before the extension: a larger copy of a picture that
// is in the set at its own size.
bool sized_copy(const std::string& path)
{
    const size_t dot = path.rfind('.'), bar = path.rfind('_', dot);
    if (dot == std::string::npos || bar == std::string::npos)
        return false;
    const std::string size = path.substr(bar + 1, dot - bar - 1);
    const size_t x = size.find('x');
    auto digits = [](const std::string& t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    return x != std::string::npos && digits(size.substr(0, x)) && digits(size.substr(x + 1));
}

// Course files are height, tree and object maps, not textures.
bool course_map(const std::string& path) { return path.find("/courses/") != std::string::npos; }

bool keep_all(const std::string&) { return false; }

std::vector<Image> load_set(bool quick)
{
    const std::vector<Package> packages = {
        {"mate-backgrounds", "mate", {"/usr/share/backgrounds/mate"}, sized_copy},
        {"extremetuxracer-data", "etr", {"/usr/share/games/etr"}, course_map},
        {"neverball-data",
         "neverball",
         {"/usr/share/games/neverball/textures", "/usr/share/games/neverball/png"},
         keep_all},
    };
    std::vector<Image> set;
    for (const Package& pkg : packages) {
        const auto files = package_files(pkg);
        if (files.empty()) {
            std::printf("  (no images of %s: run bench/dxt/setup.sh)\n", pkg.name);
            continue;
        }
        const size_t want = std::min(quick ? size_t(2) : k_per_package, files.size());
        for (size_t i = 0; i < want; ++i) {
            const auto& [path, name] = files[i * files.size() / want];
            Image img;
            if (!load_tile(path, img)) {
                std::printf("  (skipped %s: %s)\n", path.c_str(), stbi_failure_reason());
                continue;
            }
            img.name = name;
            set.push_back(std::move(img));
        }
    }
    return set;
}

// Colours of one photograph with the luminance of another as alpha: a varied,
// natural alpha channel beside the packages' cut-out alphas.
bool mixed_alpha(Image& out)
{
    Image rgb, mask;
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    if (!load_tile(photos + "Garden.jpg", rgb) || !load_tile(photos + "LadyBird.jpg", mask))
        return false;
    if (rgb.w != mask.w || rgb.h != mask.h)
        return false;
    for (size_t i = 0; i < rgb.blocks.size(); i += 4) {
        const uint8_t* m = &mask.blocks[i];
        rgb.blocks[i + 3] = uint8_t((m[0] * 77 + m[1] * 150 + m[2] * 29) >> 8);
    }
    rgb.name = "Garden colours, LadyBird luminance alpha";
    rgb.has_alpha = true;
    out = std::move(rgb);
    return true;
}

double psnr(double sse, double samples)
{
    if (sse == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

// Encodes one image (timing the encode loop alone, best of a few runs for
// fast encoders) and measures it with the reference decoder.
Cell run(const Entry& e, const Image& img, bool bc3)
{
    const size_t bsize = bc3 ? 16 : 8;
    const size_t nblocks = img.blocks.size() / 64;
    std::vector<uint8_t> out(nblocks * bsize);
    Cell cell;
    cell.seconds = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t b = 0; b < nblocks; ++b)
            e.encode(&out[b * bsize], &img.blocks[b * 64]);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cell.seconds = std::min(cell.seconds, s);
        if (s > 0.05)
            break;
    }
    uint8_t dec[64];
    for (size_t b = 0; b < nblocks; ++b) {
        if (bc3)
            dxt_decode_bc3(&out[b * bsize], dec);
        else
            dxt_decode_bc1(&out[b * bsize], dec);
        cell.sse_rgb += dxt_rgb_sse(&img.blocks[b * 64], dec);
        if (bc3)
            cell.sse_alpha += dxt_alpha_sse(&img.blocks[b * 64], dec);
    }
    return cell;
}

std::vector<Entry> entries(bool bc3, const std::vector<uint32_t>& levels)
{
    std::vector<Entry> list;
#ifdef BENCH_HAVE_STB_DXT
    list.push_back({"stb_dxt normal", [bc3](uint8_t* d, const uint8_t* s) {
                        stb_compress_dxt_block(d, s, bc3 ? 1 : 0, STB_DXT_NORMAL);
                    }});
    list.push_back({"stb_dxt high quality", [bc3](uint8_t* d, const uint8_t* s) {
                        stb_compress_dxt_block(d, s, bc3 ? 1 : 0, STB_DXT_HIGHQUAL);
                    }});
#endif
#ifdef BENCH_HAVE_SQUISH
    const int format = bc3 ? squish::kDxt5 : squish::kDxt1;
    const std::pair<const char*, int> fits[] = {{"squish range fit", squish::kColourRangeFit},
                                                {"squish cluster fit", squish::kColourClusterFit},
                                                {"squish iterative cluster fit", squish::kColourIterativeClusterFit}};
    for (const auto& [name, flag] : fits) {
        const int flags = format | flag;
        list.push_back({name, [flags](uint8_t* d, const uint8_t* s) { squish::Compress(s, d, flags); }});
    }
#endif
    for (uint32_t level : levels) {
        const std::string name = "tavu level " + std::to_string(level);
        if (bc3)
            list.push_back({name, [level](uint8_t* d, const uint8_t* s) { bc3_encode_block(level, d, s); }});
        else
            list.push_back(
                {name, [level](uint8_t* d, const uint8_t* s) { bc1_encode_block(level, d, s, false, false); }});
    }
    return list;
}

// Column heading of an encoder, at most 8 characters: "stb", "sq clust", "L10".
std::string short_name(const std::string& name)
{
    if (name == "stb_dxt normal")
        return "stb";
    if (name == "stb_dxt high quality")
        return "stb hq";
    std::string heading = name.rfind("squish ", 0) == 0 ? "sq " : "L";
    heading.append(name, heading == "L" ? name.rfind(' ') + 1 : 7);
    return heading.substr(0, 8);
}

struct Pooled {
    double rgb_db, alpha_db, mpix;
};

Pooled pool(const std::vector<Cell>& cells, const std::vector<Image>& set)
{
    double rgb = 0, alpha = 0, seconds = 0, pixels = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        rgb += cells[i].sse_rgb;
        alpha += cells[i].sse_alpha;
        seconds += cells[i].seconds;
        pixels += double(set[i].w) * set[i].h;
    }
    return {psnr(rgb, 3 * pixels), psnr(alpha, pixels), pixels / seconds / 1e6};
}

// The targets, checked on the pooled figures of the BC1 table.
struct Target {
    const char* encoder;
    double gain_db;
    double speed;
};

constexpr Target k_targets[] = {
    {"tavu level 0", 0.20, 1.5}, {"tavu level 10", 0.75, 0.15}, {"tavu level 18", 0.90, 0.03}};

// Runs every encoder on every image; prints the per-image table (the
// baseline's PSNR, the others' difference from it) and the pooled figures.
// The first entry is the baseline the differences and ratios refer to.
void table(const char* title, const std::vector<Image>& set, bool bc3, const std::vector<uint32_t>& levels)
{
    if (set.empty())
        return;
    const std::vector<Entry> list = entries(bc3, levels);
    std::vector<std::vector<Cell>> cells(list.size(), std::vector<Cell>(set.size()));
    // Image by image, so that the encoders of one image meet the same load
    // of a shared machine.
    for (size_t i = 0; i < set.size(); ++i)
        for (size_t e = 0; e < list.size(); ++e)
            cells[e][i] = run(list[e], set[i], bc3);

    size_t pixels = 0;
    for (const Image& img : set)
        pixels += size_t(img.w) * img.h;
    std::printf("\n%s, %zu image(s), %.2f Mpix\n", title, set.size(), double(pixels) / 1e6);
    const char* what = bc3 ? "alpha" : "RGB";
    std::printf("Per image: %s PSNR of the first encoder, then each encoder's difference from it (dB).\n", what);
    std::printf("%-44s %9s", "image", "size");
    for (const Entry& e : list)
        std::printf(" %8s", short_name(e.name).c_str());
    std::printf("\n");
    for (size_t i = 0; i < set.size(); ++i) {
        const double samples = double(set[i].w) * set[i].h * (bc3 ? 1 : 3);
        auto db = [&](size_t e) { return psnr(bc3 ? cells[e][i].sse_alpha : cells[e][i].sse_rgb, samples); };
        const std::string size = std::to_string(set[i].w) + "x" + std::to_string(set[i].h);
        std::printf("%-44.44s %9s %8.3f", set[i].name.c_str(), size.c_str(), db(0));
        for (size_t e = 1; e < list.size(); ++e)
            std::printf(" %+8.3f", db(e) - db(0));
        std::printf("\n");
    }

    std::printf("\nPooled over all pixels:\n%-30s %9s %9s", "encoder", "RGB dB", "vs base");
    if (bc3)
        std::printf(" %9s %9s", "alpha dB", "vs base");
    std::printf(" %9s %9s\n", "Mpix/s", "speed");
    std::vector<Pooled> pooled;
    for (size_t e = 0; e < list.size(); ++e) {
        const Pooled r = pool(cells[e], set);
        pooled.push_back(r);
        const Pooled& base = pooled[0];
        std::printf("%-30s %9.3f %+9.3f", list[e].name.c_str(), r.rgb_db, r.rgb_db - base.rgb_db);
        if (bc3)
            std::printf(" %9.3f %+9.3f", r.alpha_db, r.alpha_db - base.alpha_db);
        std::printf(" %9.2f %8.3fx\n", r.mpix, r.mpix / base.mpix);
    }

    auto find = [&](const char* name) {
        for (size_t e = 0; e < list.size(); ++e)
            if (list[e].name == name)
                return int(e);
        return -1;
    };
    if (find("stb_dxt normal") != 0)
        return;
    std::printf("\nTargets:\n");
    if (!bc3) {
        for (const Target& t : k_targets) {
            if (find(t.encoder) < 0)
                continue;
            const Pooled& r = pooled[size_t(find(t.encoder))];
            const double gain = r.rgb_db - pooled[0].rgb_db, speed = r.mpix / pooled[0].mpix;
            std::printf("  %-14s %+.3f dB at %.3fx stb_dxt (wanted %+.2f dB at %.2fx or faster): %s\n", t.encoder, gain,
                        speed, t.gain_db, t.speed, gain >= t.gain_db && speed >= t.speed ? "met" : "MISSED");
        }
        return;
    }
    const int cluster = find("squish cluster fit");
    if (cluster < 0)
        return;
    const double floor_db = pooled[size_t(cluster)].alpha_db;
    bool met = true;
    double worst = 1e30;
    for (size_t e = 0; e < list.size(); ++e) {
        if (list[e].name.rfind("tavu", 0) != 0)
            continue;
        met &= pooled[e].alpha_db >= floor_db;
        worst = std::min(worst, pooled[e].alpha_db - floor_db);
    }
    std::printf("  alpha at every level vs squish cluster fit: worst %+.3f dB: %s\n", worst, met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::vector<uint32_t> levels;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "quick") == 0)
            quick = true;
        else
            levels.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
    }
    if (levels.empty())
        levels = {0, 1, 5, 10, 15, 18, 19};
    bc_encoder_init();
    std::printf("DXT block encoders, one thread.\n");
    std::printf("Decode rule for every encoder: 5-bit end points widened as (v<<3)|(v>>2), 6-bit as (v<<2)|(v>>4);\n"
                "interpolants (2*c0+c1)/3 and (c0+2*c1)/3 truncated (three-colour blocks: (c0+c1)/2 and black);\n"
                "BC3 alpha ((7-i)*a0+i*a1)/7 for a0 > a1, else ((5-i)*a0+i*a1)/5 with 0 and 255, truncated.\n"
                "Images: centre crops of at most %dx%d (photographs with a shorter side of 2048 or more box-filtered\n"
                "down first) of at most %zu images per package with a shorter side of %d or more.\n",
                k_tile, k_tile, k_per_package, k_min_side);
    const std::vector<Image> set = load_set(quick);
    // An image with alpha is written as DXT5, and the colour under its
    // transparent texels is never seen: BC1 is measured on the opaque images.
    std::vector<Image> opaque, alpha_set;
    for (const Image& img : set)
        (img.has_alpha ? alpha_set : opaque).push_back(img);
    table("BC1 (DXT1) on the opaque images", opaque, false, levels);
    Image mixed;
    if (mixed_alpha(mixed))
        alpha_set.push_back(std::move(mixed));
    table("BC3 (DXT5) on the images with alpha", alpha_set, true, levels);
    return 0;
}
