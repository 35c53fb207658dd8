// Time of the mip chain and of whole VTF writes of a 4096x4096 image, as
// multiples of one plain read pass over the same pixels, with the chain also
// built the direct way (every level filtered from the full image) for scale;
// then the speed-up of a DXT1 write at the default level on every core
// against one thread, also as a share of the cores.
//
// Then every uncompressed format through tavu_write_texture against the
// same read pass (the target: at most twice it), beside the same number of
// bytes written alone through the library's file writer, which is what the
// disk costs before any pixel is encoded; and on all cores the block formats
// level for level: DXT3 against DXT5 and DXT1_ONEBITALPHA against DXT1 (the
// target: at most 1.5 times as long), with the PSNR of each round trip
// through the library's decoder.
//
// Usage: bench_vtf [output folder]   (default: the system's temp folder)
#include "block_decode.h"
#include "tavu.h"
#include "tavu_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

constexpr int32_t k_size = 4096;
constexpr int k_runs = 5;
constexpr int32_t k_default_level = 10; // the tool's and the Python module's default

// Smooth colour with some noise, so the DXT encoder sees texture-like blocks.
std::vector<uint8_t> make_image()
{
    std::vector<uint8_t> px(size_t(k_size) * k_size * 4);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < k_size; ++y) {
        for (int32_t x = 0; x < k_size; ++x) {
            uint8_t* p = &px[(size_t(y) * k_size + x) * 4];
            const uint32_t n = rng() & 15;
            p[0] = uint8_t((x >> 4) + n);
            p[1] = uint8_t((y >> 4) + n);
            p[2] = uint8_t(((x + y) >> 5) + n);
            p[3] = uint8_t(255 - (x >> 4));
        }
    }
    return px;
}

// Best of k_runs, in milliseconds.
template <class F> double best_ms(F&& f, int runs = k_runs)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

volatile uint64_t g_sink;

void read_pass(const std::vector<uint8_t>& px)
{
    uint64_t sum = 0;
    for (const uint8_t v : px)
        sum += v;
    g_sink = sum;
}

void direct_chain(const std::vector<uint8_t>& px, std::vector<uint8_t>& chain)
{
    int32_t w = k_size, h = k_size;
    size_t offset = 0;
    while (tavu_lower(&w, &h)) {
        tavu_downscale(px.data(), k_size, k_size, w, h, chain.data() + offset);
        offset += size_t(w) * h * 4;
    }
}

// The colours of the image with alpha cut out in cells of 3x3 pixels, so
// that most blocks mix opaque and transparent pixels.
std::vector<uint8_t> cut_out(const std::vector<uint8_t>& px, int32_t side)
{
    std::vector<uint8_t> out(size_t(side) * side * 4);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const uint8_t* p = &px[(size_t(y) * k_size + x) * 4];
            uint8_t* q = &out[(size_t(y) * side + x) * 4];
            std::copy(p, p + 3, q);
            const uint32_t cell = uint32_t(x / 3) * 2654435761u ^ uint32_t(y / 3) * 40503u;
            q[3] = (cell >> 13) & 1 ? 255 : 0;
        }
    return out;
}

// PSNR of the colours (and of alpha with alpha) over the pixels that stay
// opaque, or every pixel.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool alpha, bool opaque_only)
{
    double sse = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (opaque_only && a[i + 3] < 128)
            continue;
        for (int c = alpha ? 3 : 0; c < (alpha ? 4 : 3); ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sse += d * d;
            ++n;
        }
    }
    return sse > 0 ? 10.0 * std::log10(255.0 * 255.0 * double(n) / sse) : 99.0;
}

int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::string out = (dir / "bench_vtf.vtf").string();

    tavu_init();
    const std::vector<uint8_t> px = make_image();
    std::vector<uint8_t> direct(px.size() / 3 + 4);

    const double read = best_ms([&] { read_pass(px); });
    const double chain = best_ms([&] {
        tavu_mip_level levels[16];
        int32_t count = 0;
        std::free(tavu_create_mipmaps(px.data(), k_size, k_size, levels, &count));
    });
    const double per_level = best_ms([&] { direct_chain(px, direct); });

    std::printf("%dx%d RGBA8, best of %d runs\n", k_size, k_size, k_runs);
    std::printf("%-36s %9.2f ms   1.00 x read\n", "read pass", read);
    std::printf("%-36s %9.2f ms %6.2f x read\n", "tavu_create_mipmaps", chain, chain / read);
    std::printf("%-36s %9.2f ms %6.2f x read\n", "direct chain (tavu_downscale/level)", per_level, per_level / read);

    const struct {
        int32_t format;
        int32_t level;
        const char* name;
        int runs;
    } writes[] = {
        {3, 0, "tavu_write BGR888", k_runs},
        {1, 0, "tavu_write ABGR8888", k_runs},
        {13, 0, "tavu_write DXT1 level 0", 1},
        {15, 0, "tavu_write DXT5 level 0", 1},
    };
    for (const auto& w : writes) {
        int32_t ok = 1;
        const double ms =
            best_ms([&] { ok &= tavu_write(px.data(), k_size, k_size, 1, w.format, w.level, 0, out.c_str()); }, w.runs);
        std::printf("%-36s %9.2f ms %6.2f x read%s\n", w.name, ms, ms / read, ok ? "" : "   (write failed)");
    }

    const int cores = usable_cores();
    // Rounds go through every count in turn, so that load from other
    // programs on a shared machine falls on all counts alike; best of each.
    const int counts[] = {1, 2, 4, 8, 0};
    constexpr int k_rounds = 3;
    double chain_ms[5], write_ms[5];
    std::fill(chain_ms, chain_ms + 5, 1e300);
    std::fill(write_ms, write_ms + 5, 1e300);
    int32_t ok = 1;
    for (int round = 0; round < k_rounds; ++round) {
        for (int i = 0; i < 5; ++i) {
            tavu_set_thread_count(counts[i]);
            chain_ms[i] =
                std::min(chain_ms[i], best_ms(
                                          [&] {
                                              tavu_mip_level levels[16];
                                              int32_t count = 0;
                                              std::free(tavu_create_mipmaps(px.data(), k_size, k_size, levels, &count));
                                          },
                                          1));
            write_ms[i] = std::min(
                write_ms[i],
                best_ms([&] { ok &= tavu_write(px.data(), k_size, k_size, 1, 13, k_default_level, 0, out.c_str()); },
                        1));
        }
    }
    std::printf("\nthreads against one thread, %d cores, best of %d interleaved rounds\n", cores, k_rounds);
    for (int i = 0; i < 5; ++i) {
        const int used = counts[i] > 0 ? counts[i] : cores;
        const double speed_up = write_ms[0] / write_ms[i];
        std::printf("%2d thread(s)  tavu_create_mipmaps %8.2f ms %6.2f x   DXT1 level %d %9.2f ms %6.2f x"
                    " = %.2f x cores%s\n",
                    used, chain_ms[i], chain_ms[0] / chain_ms[i], k_default_level, write_ms[i], speed_up,
                    speed_up / used, ok ? "" : "   (write failed)");
    }

    // Every uncompressed format, 7.2 with mips, against the read pass and
    // against its file's bytes written alone; rounds go through the formats
    // in turn, best of each.
    tavu_set_thread_count(0);
    struct format_row {
        int32_t format, version;
        std::string name;
        uintmax_t bytes;
        double write_ms, file_ms;
    };
    std::vector<format_row> rows;
    for (int32_t format = 0; format < 27; ++format) {
        tavu_format_info info;
        if (tavu_describe_format(format, &info) && info.written && info.block != 4)
            rows.push_back({format, 2, info.name, 0, 1e300, 1e300});
    }
    rows.push_back({12, 5, "BGRA8888, VTF 7.5 with its CRC", 0, 1e300, 1e300});
    auto write_texture = [&](const format_row& r) {
        tavu_texture t{};
        t.pixels = px.data();
        t.width = t.height = k_size;
        t.frames = t.faces = t.slices = 1;
        t.format = r.format;
        t.version = r.version;
        t.mips = 1;
        return tavu_write_texture(&t, out.c_str());
    };
    for (format_row& r : rows) {
        ok &= write_texture(r);
        r.bytes = std::filesystem::file_size(out);
    }
    std::vector<uint8_t> file_bytes(
        std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; })->bytes);
    for (size_t i = 0; i < file_bytes.size(); ++i)
        file_bytes[i] = px[i % px.size()];
    // The file alone is written before and after the texture: the first
    // file larger than those before it is often slow to take its pages.
    constexpr int k_format_rounds = 5;
    auto file_alone = [&](const format_row& r) {
        return best_ms(
            [&] {
                atomic_io::atomic_file f;
                ok &= f.open(out.c_str(), "bench") && f.write(file_bytes.data(), size_t(r.bytes)) && f.commit();
            },
            1);
    };
    // The read pass is timed again in every round, against the same load.
    double format_read = read;
    for (int round = 0; round < k_format_rounds; ++round) {
        format_read = std::min(format_read, best_ms([&] { read_pass(px); }, 1));
        for (format_row& r : rows) {
            r.file_ms = std::min(r.file_ms, file_alone(r));
            r.write_ms = std::min(r.write_ms, best_ms([&] { ok &= write_texture(r); }, 1));
            r.file_ms = std::min(r.file_ms, file_alone(r));
        }
    }
    std::printf(
        "\nuncompressed formats through tavu_write_texture, %dx%d with mips, all threads, best of %d "
        "interleaved rounds, read pass %.2f ms\n(target: at most 2.00 x read; file: the same bytes alone through the "
        "library's file writer, synced and renamed;\n beyond file: what the write takes more than its file alone, x "
        "read)\n",
        k_size, k_size, k_format_rounds, format_read);
    std::printf("%-32s %8s %9s %8s %9s %8s %11s\n", "format", "MB", "write ms", "x read", "file ms", "x read",
                "beyond file");
    double worst = 0, worst_rest = 0;
    for (const format_row& r : rows) {
        worst = std::max(worst, r.write_ms / format_read);
        worst_rest = std::max(worst_rest, (r.write_ms - r.file_ms) / format_read);
        std::printf("%-32s %8.1f %9.2f %8.2f %9.2f %8.2f %11.2f\n", r.name.c_str(), double(r.bytes) / 1e6, r.write_ms,
                    r.write_ms / format_read, r.file_ms, r.file_ms / format_read,
                    (r.write_ms - r.file_ms) / format_read);
    }
    std::printf("slowest uncompressed write: %.2f x read; most beyond its file alone: %.2f x read%s\n", worst,
                worst_rest, ok ? "" : "   (a write failed)");

    // Block formats level for level on all cores, on a 1024x1024 crop; rounds
    // go through the levels and formats in turn, best of each.
    constexpr int32_t side = 1024;
    const std::vector<uint8_t> cut = cut_out(px, side);
    std::vector<uint8_t> blocks(size_t(side) * side), decoded(cut.size());
    const struct {
        tavu::pixel_kind kind;
        const char* name;
    } kinds[] = {{tavu::pixel_kind::bc1, "DXT1"},
                 {tavu::pixel_kind::bc1_alpha, "DXT1_ONEBITALPHA"},
                 {tavu::pixel_kind::bc3, "DXT5"},
                 {tavu::pixel_kind::bc2, "DXT3"}};
    constexpr int32_t levels[] = {0, 5, 10, 15, 19};
    constexpr int k_block_rounds = 7;
    auto encode = [&](int k, int32_t level) {
        tavu::compress_blocks(cut.data(), side, side, kinds[k].kind, level, blocks.data());
    };
    // A sample of a fast level is several encodes, about 20 ms, so that
    // waking the threads weighs little in it.
    int reps[5];
    for (int l = 0; l < 5; ++l)
        reps[l] = std::clamp(int(20.0 / best_ms([&] { encode(0, levels[l]); }, 1)) + 1, 1, 32);
    double block_ms[5][4];
    std::fill(&block_ms[0][0], &block_ms[0][0] + 20, 1e300);
    for (int round = 0; round < k_block_rounds; ++round)
        for (int l = 0; l < 5; ++l)
            for (int k = 0; k < 4; ++k)
                block_ms[l][k] = std::min(block_ms[l][k], best_ms(
                                                              [&] {
                                                                  for (int r = 0; r < reps[l]; ++r)
                                                                      encode(k, levels[l]);
                                                              },
                                                              1) /
                                                              reps[l]);
    std::printf("\nblock formats, %dx%d with cut-out alpha, %d threads, ms per encode, best of %d interleaved "
                "rounds of samples of 20 ms or one encode\n(target: DXT1_ONEBITALPHA and DXT3 at most 1.50 x DXT1 and "
                "DXT5)\n",
                side, side, cores, k_block_rounds);
    std::printf("level %14s %22s %14s %14s %10s %10s\n", "DXT1 ms", "DXT1_ONEBITALPHA ms", "DXT5 ms", "DXT3 ms",
                "1BA/DXT1", "DXT3/DXT5");
    for (int l = 0; l < 5; ++l) {
        const double* ms = block_ms[l];
        double colour[4], alpha[4];
        for (int k = 0; k < 4; ++k) {
            encode(k, levels[l]);
            tavu::decode_blocks(kinds[k].kind, blocks.data(), side, side, decoded.data());
            colour[k] = psnr(cut, decoded, false, kinds[k].kind == tavu::pixel_kind::bc1_alpha);
            alpha[k] = psnr(cut, decoded, true, false);
        }
        std::printf("%5d %14.2f %22.2f %14.2f %14.2f %9.2fx %9.2fx\n", levels[l], ms[0], ms[1], ms[2], ms[3],
                    ms[1] / ms[0], ms[3] / ms[2]);
        std::printf("      PSNR RGB %.2f dB, RGB of opaque pixels %.2f dB (alpha %.2f dB), RGB %.2f dB alpha %.2f dB, "
                    "RGB %.2f dB alpha %.2f dB\n",
                    colour[0], colour[1], alpha[1], colour[2], alpha[2], colour[3], alpha[3]);
    }
    std::filesystem::remove(out);
    return 0;
}
