#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "tavu_internal.h"

namespace {

// Bands of rows the chain is built in at once: enough for the cores of one
// machine, few enough that their row sums stay small.
constexpr int32_t max_bands = 64;
constexpr size_t downscale_piece = 1 << 18; // source pixels read by one piece

int32_t halve(int32_t v) { return v > 1 ? v / 2 : 1; }

// Row sums of one level while the chain is built in a single pass. Blocks of
// a power-of-two image nest, so each level's sums are the sums of 2x1, 1x2 or
// 2x2 sums of the level above, and integer sums stay exact all the way down.
struct level_rows {
    tavu_mip_level level;
    uint64_t* sum;   // width x 4 channel sums of the row being gathered
    int32_t fx, fy;  // 1 or 2: pixels of the level above per pixel here
    int shift;       // log2 of the full-image pixels behind one pixel here
    int32_t rows_in; // rows of the level above gathered so far
    int32_t row_out; // next row of this level to emit
};

// Feeds one row of the level above level k (or of the image). The rows sums
// of the last level in levels go on to tail, when given, for levels built by
// a later pass.
template <class T> void feed(std::span<level_rows> levels, size_t k, const T* in, uint8_t* chain, uint64_t* tail)
{
    level_rows& l = levels[k];
    const size_t n = size_t(l.level.width) * 4;
    uint64_t* s = l.sum;
    if (l.fx == 2) {
        for (size_t i = 0; i < n; i += 4) {
            const T* p = in + 2 * i;
            s[i] += uint64_t(p[0]) + p[4];
            s[i + 1] += uint64_t(p[1]) + p[5];
            s[i + 2] += uint64_t(p[2]) + p[6];
            s[i + 3] += uint64_t(p[3]) + p[7];
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            s[i] += in[i];
    }
    if (++l.rows_in < l.fy)
        return;

    uint8_t* out = chain + l.level.offset + size_t(l.row_out) * n;
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(s[i] >> l.shift);
    if (k + 1 < levels.size())
        feed<uint64_t>(levels, k + 1, s, chain, tail);
    else if (tail)
        std::copy(s, s + n, tail + size_t(l.row_out) * n);
    l.rows_in = 0;
    ++l.row_out;
    std::fill(s, s + n, uint64_t(0));
}

size_t sum_count(std::span<const tavu_mip_level> table)
{
    size_t count = 0;
    for (const tavu_mip_level& m : table)
        count += size_t(m.width) * 4;
    return count;
}

// Records for the levels of table, fed rows of an above_w x above_h level (or
// the image) from image row first_row on; sums holds sum_count(table) values.
void init_levels(std::span<const tavu_mip_level> table, int32_t width, int32_t height, int32_t above_w, int32_t above_h,
                 int32_t first_row, uint64_t* sums, level_rows* out)
{
    for (const tavu_mip_level& m : table) {
        const uint32_t block = uint32_t(width / m.width) * uint32_t(height / m.height);
        *out++ = {m,
                  sums,
                  above_w / m.width,
                  above_h / m.height,
                  std::countr_zero(block),
                  0,
                  first_row / (height / m.height)};
        sums += size_t(m.width) * 4;
        above_w = m.width;
        above_h = m.height;
    }
}

// Every level, width and height powers of two. The image is cut into bands
// of rows built at the same time; each band makes whole rows of the levels
// whose pixels lie within one band, and the smaller levels are then built
// from the exact sums of the last of those, so every pixel is the same
// truncated box average whatever the bands.
void build_nested_chain(const uint8_t* pixels, int32_t width, int32_t height, std::span<const tavu_mip_level> table,
                        uint8_t* chain)
{
    if (table.empty())
        return;
    int32_t band_height = std::max(height / max_bands, 2);
    int32_t bands = height / band_height;
    size_t in_band = 0;
    while (in_band < table.size() && height / table[in_band].height <= band_height)
        ++in_band;
    if (bands < 2) {
        band_height = height;
        bands = 1;
        in_band = table.size();
    }
    const std::span<const tavu_mip_level> band_table = table.first(in_band);
    const std::span<const tavu_mip_level> tail_table = table.subspan(in_band);

    const size_t band_sums = sum_count(band_table);
    std::vector<uint64_t> sums(band_sums * size_t(bands) + sum_count(tail_table));
    std::vector<level_rows> levels(in_band * size_t(bands) + tail_table.size());
    for (int32_t b = 0; b < bands; ++b)
        init_levels(band_table, width, height, width, height, b * band_height, sums.data() + size_t(b) * band_sums,
                    levels.data() + size_t(b) * in_band);

    std::vector<uint64_t> tail;
    const tavu_mip_level& last = band_table.back();
    if (!tail_table.empty())
        tail.resize(size_t(last.width) * size_t(last.height) * 4);

    const size_t stride = size_t(width) * 4;
    tavu::parallel_for(size_t(bands), 1, [&](size_t begin, size_t end) {
        for (size_t b = begin; b < end; ++b) {
            const std::span<level_rows> band(levels.data() + b * in_band, in_band);
            for (int32_t y = int32_t(b) * band_height, stop = y + band_height; y < stop; ++y)
                feed<uint8_t>(band, 0, pixels + size_t(y) * stride, chain, tail.empty() ? nullptr : tail.data());
        }
    });
    if (tail_table.empty())
        return;

    const std::span<level_rows> rest(levels.data() + in_band * size_t(bands), tail_table.size());
    init_levels(tail_table, width, height, last.width, last.height, 0, sums.data() + band_sums * size_t(bands),
                rest.data());
    const size_t n = size_t(last.width) * 4;
    for (int32_t y = 0; y < last.height; ++y)
        feed<uint64_t>(rest, 0, tail.data() + size_t(y) * n, chain, nullptr);
}

// Target rows [y0, y1) of the box filter, each pixel the truncated average of
// its block; a remainder of rows or columns past the last block is ignored.
// Each target pixel is written after its block is read, and every block lies
// at or after its target pixel, so dst may be src when rows go in order.
void downscale_rows(const uint8_t* src, int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                    int32_t y0, int32_t y1, uint8_t* dst)
{
    const int32_t sx = src_width / dst_width;
    const int32_t sy = src_height / dst_height;
    const uint64_t samples = uint64_t(sx) * uint64_t(sy);
    const size_t stride = size_t(src_width) * 4;
    const size_t run = size_t(sx) * 4;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = 0; x < dst_width; ++x) {
            const uint8_t* block = src + size_t(y) * sy * stride + size_t(x) * run;
            uint64_t sum[4] = {};
            for (int32_t r = 0; r < sy; ++r) {
                const uint8_t* p = block + size_t(r) * stride;
                for (size_t i = 0; i < run; i += 4) {
                    sum[0] += p[i];
                    sum[1] += p[i + 1];
                    sum[2] += p[i + 2];
                    sum[3] += p[i + 3];
                }
            }
            uint8_t* out = dst + (size_t(y) * dst_width + x) * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = uint8_t(sum[c] / samples);
        }
    }
}

} // namespace

namespace tavu {

void downscale_apart(const uint8_t* src, int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                     uint8_t* dst)
{
    // Rows in any order: dst lies apart from src.
    const size_t grain = std::max<size_t>(1, downscale_piece / (size_t(src_width) * size_t(src_height / dst_height)));
    parallel_for(size_t(dst_height), grain, [&](size_t begin, size_t end) {
        downscale_rows(src, src_width, src_height, dst_width, dst_height, int32_t(begin), int32_t(end), dst);
    });
}

} // namespace tavu

extern "C" {

int32_t tavu_power2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

int32_t tavu_power2x(int32_t a, int32_t b) { return tavu_power2(a) && tavu_power2(b); }

int32_t tavu_lower(int32_t* width, int32_t* height)
{
    if (!width || !height || (*width == 1 && *height == 1))
        return 0;
    *width = halve(*width);
    *height = halve(*height);
    return 1;
}

int32_t tavu_lowres_index(int32_t width, int32_t height)
{
    int32_t t = 0;
    while (width > 16 || height > 16) {
        ++t;
        width = halve(width);
        height = halve(height);
    }
    return t;
}

void tavu_downscale(const uint8_t* src, int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                    uint8_t* dst)
{
    // A target larger than the source would make a factor of 0.
    tavu::clear_error();
    if (!tavu::check_pointers({{src, "source pixel buffer"}, {dst, "target pixel buffer"}}))
        return;
    if (dst_width <= 0 || dst_height <= 0 || dst_width > src_width || dst_height > src_height) {
        tavu::fail("cannot shrink %dx%d to %dx%d: the target must be from 1x1 to the source size", src_width,
                   src_height, dst_width, dst_height);
        return;
    }
    downscale_rows(src, src_width, src_height, dst_width, dst_height, 0, dst_height, dst);
}

uint8_t* tavu_create_mipmaps(const uint8_t* pixels, int32_t width, int32_t height, tavu_mip_level* levels,
                             int32_t* count)
{
    tavu::clear_error();
    if (width <= 0 || height <= 0) {
        tavu::fail("cannot build the mip chain of a %dx%d image", width, height);
        return nullptr;
    }
    if (!tavu::check_pointers({{pixels, "pixel buffer"}, {levels, "level table"}, {count, "level count"}}))
        return nullptr;

    std::array<tavu_mip_level, 32> table;
    size_t n = 0;
    uint64_t total = 0;
    for (int32_t w = width, h = height; tavu_lower(&w, &h); ++n) {
        table[n] = {w, h, uint32_t(total)};
        total += uint64_t(w) * uint64_t(h) * 4;
    }
    // Offsets are 32-bit.
    if (total > UINT32_MAX) {
        tavu::fail("the mip chain of a %dx%d image is too large for 32-bit offsets", width, height);
        return nullptr;
    }

    // One byte even for an empty chain: a 1x1 image is not a failure.
    auto* chain = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size_t(total), 1)));
    if (!chain) {
        tavu::fail("not enough memory for the mip chain of a %dx%d image", width, height);
        return nullptr;
    }

    const std::span<const tavu_mip_level> used(table.data(), n);
    if (tavu_power2x(width, height)) {
        try {
            build_nested_chain(pixels, width, height, used, chain);
        } catch (...) {
            std::free(chain);
            tavu::fail("not enough memory for the mip chain of a %dx%d image", width, height);
            return nullptr;
        }
    } else {
        // Blocks of levels do not nest for other sizes: filter each from the source.
        for (const tavu_mip_level& m : used)
            tavu_downscale(pixels, width, height, m.width, m.height, chain + m.offset);
    }

    std::copy(used.begin(), used.end(), levels);
    *count = int32_t(n);
    return chain;
}

} // extern "C"
