/*
 * Makes the smaller levels of an image or volume and hands out pixels of any level as bytes or
 * floats. build takes one of two routes: 8-bit pixels with the box filter and no gamma are
 * averaged in integers, and everything else is filtered in floats, one axis at a time, each level
 * from the one above. rgba8 and rgbaf then read from whichever store build filled and convert only
 * where the wanted form differs. build appends to the level lists, so it must run once per object
 * and finish before any reads.
 */
#include "mip_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "pixel_codec.h"
#include "tavu_internal.h"

namespace {

using tavu::volume_size;

// Truncates, so 5 gives 2, and stops at 1 so that an axis that is used up stays valid while the
// others go on shrinking.
uint32_t halve(uint32_t v) { return v > 1 ? v / 2 : 1; }

// Kernels over a distance t in pixels of the smaller level; each vanishes
// from its radius on.
float radius_of(int32_t filter)
{
    switch (filter) {
    case TAVU_MIP_TRIANGLE:
        return 1.0f;
    case TAVU_MIP_KAISER:
        return 3.0f;
    case TAVU_MIP_MITCHELL:
        return 2.0f;
    default:
        return 0.5f;
    }
}

double bessel_i0(double x)
{
    // The power series of the function: term k is the one before times (x / 2k) squared. The
    // largest argument used here is 4, where the terms shrink from k = 3 on, so 29 of them are
    // plenty.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

double kernel(int32_t filter, double t)
{
    t = std::fabs(t);
    switch (filter) {
    case TAVU_MIP_TRIANGLE:
        return t < 1.0 ? 1.0 - t : 0.0;
    case TAVU_MIP_KAISER: {
        // A sinc windowed by a Kaiser window of alpha 4 over the radius.
        constexpr double radius = 3.0, alpha = 4.0;
        // Leaving here also keeps the square root below from getting a negative argument.
        if (t >= radius)
            return 0.0;
        // At 0 the quotient would be 0 / 0; its limit is 1.
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = t / radius;
        return sinc * bessel_i0(alpha * std::sqrt(1.0 - r * r)) / bessel_i0(alpha);
    }
    case TAVU_MIP_MITCHELL: {
        // B = C = 1/3.
        constexpr double b = 1.0 / 3.0, c = 1.0 / 3.0;
        // The two cubic pieces meet at t = 1, where both give 1/18; the peak at t = 0 is 8/9.
        if (t < 1.0)
            return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6.0;
        if (t < 2.0)
            return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) /
                   6.0;
        return 0.0;
    }
    default:
        // make_taps asks for distances of 0.25, 0.75 and so on, so the box takes exactly the two
        // source pixels at 0.25, with equal weight.
        return t <= 0.5 ? 1.0 : 0.0;
    }
}

// The source pixels each pixel of a halved axis reads, with normalised weights.
struct taps {
    std::vector<uint32_t> start; // of output i: [start[i], start[i + 1])
    std::vector<uint32_t> index;
    std::vector<float> weight;
};

// For example, the triangle filter taking 4 pixels to 2 gives output 0 the source positions -1, 0,
// 1, 2 with weights 0.25, 0.75, 0.75, 0.25, which become 0.125, 0.375, 0.375, 0.125 after division
// by their total of 2. Position -1 then reads pixel 3 when wrapping, or pixel 0 when clamping, in
// which case pixel 0 is simply listed twice.
taps make_taps(uint32_t in, uint32_t out, int32_t filter, bool wrap)
{
    taps t;
    const double r = radius_of(filter);
    for (uint32_t i = 0; i < out; ++i) {
        t.start.push_back(uint32_t(t.index.size()));
        const double centre = 2.0 * i + 1.0; // in source pixel units
        // The radius counts pixels of the smaller level, so it is doubled here; the 0.5 turns a
        // pixel centre into its index. Rounding outwards may add positions past the kernel, which
        // the zero test drops.
        const int64_t first = int64_t(std::floor(centre - 2.0 * r - 0.5));
        const int64_t last = int64_t(std::ceil(centre + 2.0 * r - 0.5));
        double total = 0.0;
        const size_t begin = t.weight.size();
        for (int64_t j = first; j <= last; ++j) {
            const double w = kernel(filter, (double(j) + 0.5 - centre) / 2.0);
            if (w == 0.0)
                continue;
            const int64_t n = int64_t(in);
            // The remainder of a negative number is negative or zero in C++, so n is added before
            // the second one: -1 with n = 4 gives 3.
            const int64_t at = wrap ? ((j % n) + n) % n : std::clamp<int64_t>(j, 0, n - 1);
            t.index.push_back(uint32_t(at));
            t.weight.push_back(float(w));
            total += w;
        }
        // Weights that add up to 1 keep a flat area at its value, also for kernels with negative
        // lobes.
        for (size_t k = begin; k < t.weight.size(); ++k)
            t.weight[k] = float(t.weight[k] / total);
    }
    // The closing entry gives the last output pixel its end, so start holds out + 1 entries.
    t.start.push_back(uint32_t(t.index.size()));
    return t;
}

// Halves one axis of a w x h x d float volume into out.
void filter_axis(const float* in, volume_size size, int axis, int32_t filter, bool wrap, float* out)
{
    const uint32_t extent[3] = {size.width, size.height, size.depth};
    const uint32_t n = extent[axis], m = halve(n);
    const taps t = make_taps(n, m, filter, wrap);
    // Strides, in pixels, of the axis in the input and the output.
    const size_t in_stride = axis == 0 ? 1 : axis == 1 ? size.width : size_t(size.width) * size.height;
    const size_t lines = size.pixels() / n;
    // A piece covers about 65536 source pixels, and at least one line when a line is longer than
    // that.
    tavu::parallel_for(lines, std::max<size_t>(1, (1 << 16) / n), [&](size_t begin, size_t end) {
        for (size_t line = begin; line < end; ++line) {
            // The line's first pixel: lines run over the other two axes.
            const size_t low = line % in_stride, high = line / in_stride;
            const float* src = in + (high * n * in_stride + low) * 4;
            float* dst = out + (high * m * in_stride + low) * 4;
            for (uint32_t i = 0; i < m; ++i) {
                float acc[4] = {};
                for (uint32_t k = t.start[i]; k < t.start[i + 1]; ++k) {
                    const float* p = src + size_t(t.index[k]) * in_stride * 4;
                    const float w = t.weight[k];
                    for (int c = 0; c < 4; ++c)
                        acc[c] += w * p[c];
                }
                std::copy(acc, acc + 4, dst + size_t(i) * in_stride * 4);
            }
        }
    });
}

const float* srgb_table()
{
    static const auto table = [] {
        std::array<float, 256> t;
        for (int v = 0; v < 256; ++v)
            t[size_t(v)] = tavu::srgb_to_linear(float(v) / 255.0f);
        return t;
    }();
    return table.data();
}

// The linear values halfway between the sRGB bytes: a byte is the count of
// thresholds below its value, which rounds in sRGB.
const float* srgb_thresholds()
{
    // A local static is built by the first caller while other threads wait, so pieces read in
    // parallel can share it.
    static const auto table = [] {
        std::array<float, 255> t;
        for (int v = 0; v < 255; ++v)
            t[size_t(v)] = tavu::srgb_to_linear((float(v) + 0.5f) / 255.0f);
        return t;
    }();
    return table.data();
}

uint8_t linear_to_srgb_byte(float v)
{
    const float* t = srgb_thresholds();
    // Values below the first threshold, negative ones included, give 0, and those past the last
    // give 255, so no separate clamp is needed.
    return uint8_t(std::upper_bound(t, t + 255, v) - t);
}

// An RGBA8 volume's box chain with exact truncated averages: each level's
// channel sums are the sums of 2x2x2 (or fewer) sums of the level above.
void box_volume(const uint8_t* source, volume_size top, std::vector<std::unique_ptr<uint8_t[]>>& levels)
{
    std::vector<uint64_t> sums(source, source + top.pixels() * 4);
    volume_size size = top;
    int shift = 0;
    while (size.width > 1 || size.height > 1 || size.depth > 1) {
        const volume_size next{halve(size.width), halve(size.height), halve(size.depth)};
        const uint32_t fx = size.width / next.width, fy = size.height / next.height, fz = size.depth / next.depth;
        // The sums are carried down undivided, so shift counts all halvings since the top. A 4x4x4
        // volume has shift 3 at its first level and 6 at the next, where a sum of 64 source values
        // is divided by 64 and so truncated once, not once per level.
        shift += std::countr_zero(fx * fy * fz);
        std::vector<uint64_t> out(next.pixels() * 4);
        auto level = std::make_unique_for_overwrite<uint8_t[]>(next.pixels() * 4);
        for (uint32_t z = 0; z < next.depth; ++z)
            for (uint32_t y = 0; y < next.height; ++y)
                for (uint32_t x = 0; x < next.width; ++x) {
                    const size_t o = ((size_t(z) * next.height + y) * next.width + x) * 4;
                    for (uint32_t dz = 0; dz < fz; ++dz)
                        for (uint32_t dy = 0; dy < fy; ++dy)
                            for (uint32_t dx = 0; dx < fx; ++dx) {
                                const size_t i =
                                    ((size_t(z * fz + dz) * size.height + y * fy + dy) * size.width + x * fx + dx) * 4;
                                for (int c = 0; c < 4; ++c)
                                    out[o + c] += sums[i + c];
                            }
                    for (int c = 0; c < 4; ++c)
                        level[o + c] = uint8_t(out[o + c] >> shift);
                }
        levels.push_back(std::move(level));
        sums = std::move(out);
        size = next;
    }
}

} // namespace

namespace tavu {

float srgb_to_linear(float v)
{
    const float a = std::fabs(v);
    // Works on the magnitude and puts the sign back, because pow of a negative base with this
    // exponent is not a number, and kernels with negative lobes can produce values below 0.
    const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return v < 0.0f ? -l : l;
}

float linear_to_srgb(float v)
{
    const float a = std::fabs(v);
    const float s = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return v < 0.0f ? -s : s;
}

volume_size level_size(volume_size top, uint32_t k)
{
    for (uint32_t i = 0; i < k; ++i)
        top = {halve(top.width), halve(top.height), halve(top.depth)};
    return top;
}

uint32_t chain_length(volume_size top)
{
    // Counts until every side is 1: 8x2x1 passes through 4x1x1 and 2x1x1 to 1x1x1, which makes 3.
    uint32_t n = 0;
    for (; top.width > 1 || top.height > 1 || top.depth > 1; ++n)
        top = {halve(top.width), halve(top.height), halve(top.depth)};
    return n;
}

bool mip_chain::build(const void* source, bool is_float, volume_size top, const mip_settings& settings)
{
    source_ = source;
    source_float_ = is_float;
    top_ = top;
    gamma_ = settings.gamma;
    const uint32_t n = chain_length(top);
    if (!is_float && settings.filter == TAVU_MIP_BOX && !settings.gamma) {
        exact_box_ = true;
        const auto* pixels = static_cast<const uint8_t*>(source);
        if (top.depth == 1) {
            tavu_mip_level levels[32];
            int32_t count = 0;
            box_.reset(tavu_create_mipmaps(pixels, int32_t(top.width), int32_t(top.height), levels, &count));
            if (!box_)
                return false; // tavu_create_mipmaps said why
            // These pointers lead into the one allocation that box_ owns, so box_ has to live as
            // long as they do.
            for (int32_t k = 0; k < count; ++k)
                bytes_.push_back(box_.get() + levels[k].offset);
        } else {
            box_volume(pixels, top, owned_);
            for (const auto& level : owned_)
                bytes_.push_back(level.get());
        }
        return true;
    }
    // Kernel filters: each level from the one above, in floats.
    std::unique_ptr<float[]> copy;
    const float* above = static_cast<const float*>(source);
    // Float pixels without gamma are already in filter space and are read straight from the
    // source.
    if (!is_float || gamma_) {
        copy = std::make_unique_for_overwrite<float[]>(top.pixels() * 4);
        const auto* bytes = static_cast<const uint8_t*>(source);
        const auto* floats = static_cast<const float*>(source);
        const float* to_linear = srgb_table();
        for (size_t i = 0; i < top.pixels() * 4; ++i) {
            // Every fourth value is alpha, which is not gamma encoded and stays as it is.
            const bool colour = gamma_ && i % 4 != 3;
            copy[i] = is_float ? colour ? srgb_to_linear(floats[i]) : floats[i]
                      : colour ? to_linear[bytes[i]]
                               : float(bytes[i]) / 255.0f;
        }
        above = copy.get();
    }
    volume_size size = top;
    for (uint32_t k = 0; k < n; ++k) {
        const volume_size next{halve(size.width), halve(size.height), halve(size.depth)};
        // Axis by axis, each pass shrinking one.
        std::unique_ptr<float[]> pass;
        const float* in = above;
        volume_size at = size;
        const uint32_t before[3] = {size.width, size.height, size.depth};
        const uint32_t after[3] = {next.width, next.height, next.depth};
        for (int axis = 0; axis < 3; ++axis) {
            // An axis already at 1 is skipped. While k < n at least one axis still shrinks, so
            // pass is never null when it is stored.
            if (before[axis] == after[axis])
                continue;
            volume_size shrunk = at;
            (axis == 0 ? shrunk.width : axis == 1 ? shrunk.height : shrunk.depth) = after[axis];
            auto out = std::make_unique_for_overwrite<float[]>(shrunk.pixels() * 4);
            filter_axis(in, at, axis, settings.filter, settings.wrap[axis], out.get());
            // The move frees the previous pass, which in still pointed to, so it has to come after
            // filter_axis has read it.
            pass = std::move(out);
            in = pass.get();
            at = shrunk;
        }
        floats_.push_back(std::move(pass));
        above = floats_.back().get();
        size = next;
        // Only the first level reads the converted copy, so its memory can go now. above points to
        // an array owned by floats_, which stays put when that vector grows.
        copy.reset();
    }
    return true;
}

const uint8_t* mip_chain::rgba8(uint32_t k, size_t first, size_t count, uint8_t* buffer) const
{
    // The result may point into the source or a stored level and leave buffer untouched, so
    // callers have to use the returned pointer. k must not exceed the chain length, since nothing
    // here checks it.
    if (holds_bytes(k))
        return (k == 0 ? static_cast<const uint8_t*>(source_) : bytes_[k - 1]) + 4 * first;
    const float* f = (k == 0 ? static_cast<const float*>(source_) : floats_[k - 1].get()) + 4 * first;
    // Level 0 is the source as it was given, never made linear, so only the levels below it are
    // converted back.
    if (k > 0 && gamma_) {
        for (size_t i = 0; i < 4 * count; ++i)
            buffer[i] = i % 4 != 3 ? linear_to_srgb_byte(f[i]) : unit_to_byte(f[i]);
    } else {
        for (size_t i = 0; i < 4 * count; ++i)
            buffer[i] = unit_to_byte(f[i]);
    }
    return buffer;
}

const float* mip_chain::rgbaf(uint32_t k, size_t first, size_t count, float* buffer) const
{
    if (k == 0 && source_float_)
        return static_cast<const float*>(source_) + 4 * first;
    if (holds_bytes(k)) {
        const uint8_t* b = (k == 0 ? static_cast<const uint8_t*>(source_) : bytes_[k - 1]) + 4 * first;
        for (size_t i = 0; i < 4 * count; ++i)
            buffer[i] = float(b[i]) / 255.0f;
        return buffer;
    }
    // Level 0 never gets here: a float source returned at the top and a byte source in the branch
    // above, so k - 1 is a valid index.
    const float* f = floats_[k - 1].get() + 4 * first;
    if (!gamma_)
        return f;
    // Gamma levels are stored linear; colour is encoded again on the way out, unclamped, and alpha
    // is copied.
    for (size_t i = 0; i < 4 * count; ++i)
        buffer[i] = i % 4 != 3 ? linear_to_srgb(f[i]) : f[i];
    return buffer;
}

} // namespace tavu
