// Quality and single-thread speed of the BC1/BC3 block encoder at several
// levels, beside the peer encoders, on 1024x1024 crops of the photographs and
// game textures that bench/dxt/setup.sh installs.
//
// Usage: bench_dxt [quick]   (quick: the first three images only)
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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int k_size = 1024;

struct Image {
    std::string name;
    std::vector<uint8_t> blocks;  // 64-byte RGBA blocks in block order
};

using Encoder = std::function<void(uint8_t* dst, const uint8_t* block)>;

struct Entry {
    std::string name;
    Encoder encode;
};

struct Result {
    double rgb_psnr;
    double alpha_psnr;
    double mpix;
};

// Cuts an RGBA image into 64-byte blocks so that timing covers the encoder only.
std::vector<uint8_t> to_blocks(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out(rgba.size());
    uint8_t* p = out.data();
    for (int by = 0; by < k_size / 4; ++by)
        for (int bx = 0; bx < k_size / 4; ++bx)
            for (int r = 0; r < 4; ++r, p += 16)
                std::memcpy(p, &rgba[(size_t(4 * by + r) * k_size + 4 * bx) * 4], 16);
    return out;
}

std::vector<uint8_t> load_crop(const std::string& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!data) return {};
    std::vector<uint8_t> out;
    if (w >= k_size && h >= k_size) {
        out.resize(size_t(k_size) * k_size * 4);
        const int x0 = (w - k_size) / 2, y0 = (h - k_size) / 2;
        for (int y = 0; y < k_size; ++y)
            std::memcpy(&out[size_t(y) * k_size * 4], data + (size_t(y0 + y) * w + x0) * 4, size_t(k_size) * 4);
    }
    stbi_image_free(data);
    return out;
}

// Sixteen 256x256 terrain textures tiled 4 by 4.
std::vector<uint8_t> terrain_mosaic(const std::string& dir, const char* const* names) {
    std::vector<uint8_t> out(size_t(k_size) * k_size * 4);
    for (int t = 0; t < 16; ++t) {
        int w = 0, h = 0, n = 0;
        uint8_t* data = stbi_load((dir + names[t]).c_str(), &w, &h, &n, 4);
        if (!data) return {};
        const bool fits = w >= 256 && h >= 256;
        if (fits) {
            const int ox = (t % 4) * 256, oy = (t / 4) * 256;
            for (int y = 0; y < 256; ++y)
                std::memcpy(&out[(size_t(oy + y) * k_size + ox) * 4], data + size_t(y) * w * 4, 256 * 4);
        }
        stbi_image_free(data);
        if (!fits) return {};
    }
    return out;
}

std::vector<Image> load_rgb_set(bool quick) {
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    const char* const photo_names[] = {"Aqua.jpg",     "Blinds.jpg",  "Dune.jpg",      "FreshFlower.jpg",
                                       "Garden.jpg",   "GreenMeadow.jpg", "LadyBird.jpg", "RainDrops.jpg",
                                       "Storm.jpg",    "TwoWings.jpg", "Wood.jpg",      "YellowFlower.jpg"};
    const std::string etr = "/usr/share/games/etr/";
    const char* const sky_names[] = {"env/etr/sunny/frontH.png", "env/etr/cloudy/leftH.png",
                                     "env/etr/evening/rightH.png", "env/etr/night/frontH.png"};
    const char* const terrain_names[] = {
        "dirt01.png",     "floor01.png",      "floor02.png",      "grass01.png",
        "grass02.png",    "grass03.png",      "ice.png",          "ice01.png",
        "ice02.png",      "ice03.png",        "icy_floor01.png",  "icy_grass03.png",
        "icy_grass04.png", "icy_pave01.png",  "icy_pave04.png",   "icy_pave05.png"};

    std::vector<Image> set;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& rgba) {
        if (rgba.empty()) {
            std::printf("  (skipped %s: missing or smaller than %dx%d)\n", name.c_str(), k_size, k_size);
            return;
        }
        set.push_back({name, to_blocks(rgba)});
    };
    add("etr terrain mosaic", terrain_mosaic(etr + "terrains/", terrain_names));
    for (const char* n : photo_names) {
        if (quick && set.size() >= 2) break;
        add(n, load_crop(photos + n));
    }
    for (const char* n : sky_names) {
        if (quick) break;
        add(n, load_crop(etr + n));
    }
    return set;
}

// Colours of one photograph with the luminance of another as alpha: a varied,
// natural alpha channel.
std::vector<Image> load_rgba_set() {
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    std::vector<uint8_t> rgb = load_crop(photos + "Garden.jpg");
    const std::vector<uint8_t> mask = load_crop(photos + "LadyBird.jpg");
    if (rgb.empty() || mask.empty()) {
        std::printf("  (skipped the RGBA image: photographs missing)\n");
        return {};
    }
    for (size_t i = 0; i < rgb.size(); i += 4)
        rgb[i + 3] = uint8_t((mask[i] * 77 + mask[i + 1] * 150 + mask[i + 2] * 29) >> 8);
    return {{"Garden colours, LadyBird luminance alpha", to_blocks(rgb)}};
}

double psnr(double sse, double samples) {
    if (sse == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

// Encodes every image (timing the encode loop alone, best of a few runs for
// fast encoders), decodes with the reference decoder and averages the
// per-image PSNR.
Result run(const Entry& e, const std::vector<Image>& set, bool bc3) {
    const size_t bsize = bc3 ? 16 : 8;
    double rgb = 0, alpha = 0, seconds = 0;
    size_t pixels = 0;
    std::vector<uint8_t> out;
    for (const Image& img : set) {
        const size_t nblocks = img.blocks.size() / 64;
        out.resize(nblocks * bsize);
        double best = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t b = 0; b < nblocks; ++b) e.encode(&out[b * bsize], &img.blocks[b * 64]);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = std::min(best, s);
            if (s > 0.25) break;
        }
        seconds += best;
        pixels += nblocks * 16;
        double sse_rgb = 0, sse_a = 0;
        uint8_t dec[64];
        for (size_t b = 0; b < nblocks; ++b) {
            if (bc3) dxt_decode_bc3(&out[b * bsize], dec);
            else dxt_decode_bc1(&out[b * bsize], dec);
            sse_rgb += dxt_rgb_sse(&img.blocks[b * 64], dec);
            if (bc3) sse_a += dxt_alpha_sse(&img.blocks[b * 64], dec);
        }
        rgb += psnr(sse_rgb, double(nblocks) * 48);
        alpha += psnr(sse_a, double(nblocks) * 16);
    }
    return {rgb / double(set.size()), alpha / double(set.size()), double(pixels) / seconds / 1e6};
}

std::vector<Entry> entries(bool bc3) {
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
    for (uint32_t level : {0u, 1u, 5u, 10u, 15u, 18u, 19u}) {
        const std::string name = "tavu level " + std::to_string(level);
        if (bc3) list.push_back({name, [level](uint8_t* d, const uint8_t* s) { bc3_encode_block(level, d, s); }});
        else list.push_back({name, [level](uint8_t* d, const uint8_t* s) { bc1_encode_block(level, d, s, false, false); }});
    }
    return list;
}

// Prints one table; the first entry is the baseline the differences and
// ratios refer to.
void table(const char* title, const std::vector<Image>& set, bool bc3) {
    if (set.empty()) return;
    std::printf("\n%s, %zu image(s)\n", title, set.size());
    const std::vector<Entry> list = entries(bc3);
    std::printf("%-30s %9s %9s", "encoder", "RGB dB", "vs base");
    if (bc3) std::printf(" %9s %9s", "alpha dB", "vs base");
    std::printf(" %9s %9s\n", "Mpix/s", "speed");
    Result base{};
    for (size_t i = 0; i < list.size(); ++i) {
        const Result r = run(list[i], set, bc3);
        if (i == 0) base = r;
        std::printf("%-30s %9.3f %+9.3f", list[i].name.c_str(), r.rgb_psnr, r.rgb_psnr - base.rgb_psnr);
        if (bc3) std::printf(" %9.3f %+9.3f", r.alpha_psnr, r.alpha_psnr - base.alpha_psnr);
        std::printf(" %9.2f %8.3fx\n", r.mpix, r.mpix / base.mpix);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    bc_encoder_init();
    std::printf("DXT block encoders, one thread, %dx%d images.\n", k_size, k_size);
    std::printf("Decode rule for every encoder: 5-bit end points widened as (v<<3)|(v>>2), 6-bit as (v<<2)|(v>>4);\n"
                "interpolants (2*c0+c1)/3 and (c0+2*c1)/3 truncated (three-colour blocks: (c0+c1)/2 and black);\n"
                "BC3 alpha ((7-i)*a0+i*a1)/7 for a0 > a1, else ((5-i)*a0+i*a1)/5 with 0 and 255, truncated.\n"
                "PSNR: mean of the per-image PSNR. 'vs base' and 'speed' compare with the first row.\n");
    const std::vector<Image> rgb = load_rgb_set(quick);
    table("BC1 (DXT1)", rgb, false);
    const std::vector<Image> rgba = load_rgba_set();
    table("BC3 (DXT5) on the RGBA image", rgba, true);
    return 0;
}
