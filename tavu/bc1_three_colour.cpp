// BC1 blocks for DXT1 with one-bit alpha. Blocks with transparent pixels
// are three-colour blocks: two end points, their midpoint, and the fourth
// code for transparent black. The end points are fitted to the opaque pixels
// alone; opaque blocks go to the four-colour encoder as they are.
//
// Inside this file a selector is the position on the line: 0 the first end
// point, 1 the midpoint, 2 the second; the codes are assigned when the block
// is written.
#include "bc_encoder.h"
#include "block_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

using namespace block_lanes;

constexpr int k_max_level = 19;
constexpr int k_qmax[3] = {31, 63, 31};

int expand(int ch, int q) { return ch == 1 ? (q << 2) | (q >> 4) : (q << 3) | (q >> 2); }

// Work per level: split candidates of the cluster fit refined (0: none, the
// axis ends only), alternation rounds, and the half-width of the per-channel
// end-point window. Each field is non-decreasing in the level.
struct Effort {
    uint8_t keep, rounds, radius;
};

constexpr Effort k_effort[k_max_level + 1] = {
    {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 2, 0},
    {3, 2, 1}, {3, 2, 1}, {3, 2, 1}, {3, 3, 1}, {3, 3, 1}, {4, 3, 1}, {4, 3, 1}, {4, 4, 1}, {4, 4, 1}, {6, 4, 2},
};

// The widest end-point window of any level.
constexpr int k_max_radius = 2;
static_assert(std::all_of(std::begin(k_effort), std::end(k_effort),
                          [](const Effort& e) { return e.radius <= k_max_radius; }));

// The opaque pixels in block order, also as lanes: pixel i is lane i % 4 of
// group i / 4, and lanes from n on are not live.
struct Opaque {
    int n = 0;
    int c[16][3];
    int at[16]; // the pixel's place in the block
    f4 v[3][4]; // channel-major R, G, B
    i4 live[4]; // all ones for the lanes of pixels
};

struct Ends {
    int q[2][3];
};

// Selectors laid out like the lanes of the pixels.
struct Fit {
    Ends e;
    i4 sel[4];
    uint32_t err;
};

int selector(const i4 sel[4], int i) { return sel[i >> 2][i & 3]; }

// For every 8-bit value the end-point pair whose midpoint decodes nearest to
// it, among equal errors the closest pair (equal ends included).
struct Solid {
    uint8_t pair[2][256][2];
};

const Solid& solid()
{
    static const Solid s = [] {
        Solid t{};
        for (int ch = 0; ch < 2; ++ch) {
            const int n = ch ? 64 : 32;
            const int channel = ch ? 1 : 0;
            for (int v = 0; v < 256; ++v) {
                int best = 1 << 30;
                for (int a = 0; a < n; ++a)
                    for (int b = a; b < n; ++b) {
                        const int ea = expand(channel, a), eb = expand(channel, b);
                        const int score = std::abs((ea + eb) / 2 - v) * 1024 + (eb - ea);
                        if (score < best) {
                            best = score;
                            t.pair[ch][v][0] = uint8_t(a);
                            t.pair[ch][v][1] = uint8_t(b);
                        }
                    }
            }
        }
        return t;
    }();
    return s;
}

void palette(const Ends& e, int pal[3][3])
{
    for (int ch = 0; ch < 3; ++ch) {
        const int p0 = expand(ch, e.q[0][ch]), p2 = expand(ch, e.q[1][ch]);
        pal[0][ch] = p0;
        pal[1][ch] = (p0 + p2) / 2;
        pal[2][ch] = p2;
    }
}

// The nearest palette entry of each pixel, the first of equals, and the
// total squared error.
uint32_t choose(const Opaque& o, const Ends& e, i4 sel[4])
{
    int pal[3][3];
    palette(e, pal);
    f4 p[3][3];
    for (int k = 0; k < 3; ++k)
        for (int ch = 0; ch < 3; ++ch)
            p[k][ch] = f4{} + float(pal[k][ch]);
    f4 total = {};
    for (int g = 0; g < 4; ++g) {
        f4 d[3];
        for (int k = 0; k < 3; ++k) {
            const f4 r = o.v[0][g] - p[k][0], gr = o.v[1][g] - p[k][1], b = o.v[2][g] - p[k][2];
            d[k] = r * r + gr * gr + b * b;
        }
        f4 best = d[0];
        i4 pick = {};
        for (int k = 1; k < 3; ++k) {
            const i4 nearer = d[k] < best;
            best = nearer ? d[k] : best;
            pick = nearer ? i4{} + k : pick;
        }
        sel[g] = pick;
        total += (f4)((i4)best & o.live[g]);
    }
    return uint32_t(hsum(total));
}

int quantise(int ch, float v) { return int(std::clamp(v, 0.0f, 255.0f) * (float(k_qmax[ch]) / 255.0f) + 0.5f); }

// End points fitted to fixed selectors: per channel the least-squares pair,
// then the pairs within radius of it scored exactly with the truncated
// midpoint. The error separates by channel, so each is searched alone.
Ends fit_ends(const Opaque& o, const i4 sel[4], int radius, const Ends& current)
{
    int n[3] = {};
    int sum[3][3] = {}; // [selector][channel]
    for (int i = 0; i < o.n; ++i) {
        const int s = selector(sel, i);
        ++n[s];
        for (int ch = 0; ch < 3; ++ch)
            sum[s][ch] += o.c[i][ch];
    }
    const float A = float(n[0]) + 0.25f * float(n[1]), B = float(n[2]) + 0.25f * float(n[1]);
    const float C = 0.25f * float(n[1]), det = A * B - C * C;
    Ends e = current;
    for (int ch = 0; ch < 3; ++ch) {
        // The channel's error less its constant part is a term of each
        // selector's value; 16 pixels keep every sum within an int.
        auto term = [&](int s, int p) { return n[s] * p * p - 2 * p * sum[s][ch]; };
        int ca = e.q[0][ch], cb = e.q[1][ch];
        if (det > 0.0f) {
            const float X = float(sum[0][ch]) + 0.5f * float(sum[1][ch]);
            const float Y = float(sum[2][ch]) + 0.5f * float(sum[1][ch]);
            ca = quantise(ch, (B * X - C * Y) / det);
            cb = quantise(ch, (A * Y - C * X) / det);
        }
        const int e0 = expand(ch, e.q[0][ch]), e2 = expand(ch, e.q[1][ch]);
        int best = term(0, e0) + term(1, (e0 + e2) / 2) + term(2, e2);
        const int b0 = std::max(0, cb - radius), b1 = std::min(k_qmax[ch], cb + radius);
        int p2[2 * k_max_radius + 1], last[2 * k_max_radius + 1];
        for (int qb = b0; qb <= b1; ++qb) {
            p2[qb - b0] = expand(ch, qb);
            last[qb - b0] = term(2, p2[qb - b0]);
        }
        for (int qa = std::max(0, ca - radius); qa <= std::min(k_qmax[ch], ca + radius); ++qa) {
            const int p0 = expand(ch, qa), first = term(0, p0);
            for (int qb = b0; qb <= b1; ++qb)
                if (const int cost = first + term(1, (p0 + p2[qb - b0]) / 2) + last[qb - b0]; cost < best) {
                    best = cost;
                    e.q[0][ch] = qa;
                    e.q[1][ch] = qb;
                }
        }
    }
    return e;
}

// Alternates selectors and end points while the error falls.
void refine(const Opaque& o, const Effort& eff, Fit& f)
{
    for (int r = 0; r < eff.rounds && f.err > 0; ++r) {
        Fit next;
        next.e = fit_ends(o, f.sel, eff.radius, f.e);
        // The same end points choose the same selectors again.
        if (std::memcmp(&next.e, &f.e, sizeof next.e) == 0)
            break;
        next.err = choose(o, next.e, next.sel);
        if (next.err >= f.err)
            break;
        f = next;
    }
}

void start(const Opaque& o, const Ends& e, const Effort& eff, Fit& best)
{
    Fit f;
    f.e = e;
    f.err = choose(o, e, f.sel);
    refine(o, eff, f);
    if (f.err < best.err)
        best = f;
}

// The principal axis of the opaque colours: power steps from the row of the
// largest variance. Zero when they are all one colour.
void principal_axis(const Opaque& o, float mean[3], float axis[3])
{
    int sum[3] = {};
    for (int i = 0; i < o.n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            sum[ch] += o.c[i][ch];
    for (int ch = 0; ch < 3; ++ch)
        mean[ch] = float(sum[ch]) / float(o.n);
    float rr = 0.0f, rg = 0.0f, rb = 0.0f, gg = 0.0f, gb = 0.0f, bb = 0.0f;
    for (int i = 0; i < o.n; ++i) {
        const float r = float(o.c[i][0]) - mean[0], g = float(o.c[i][1]) - mean[1], b = float(o.c[i][2]) - mean[2];
        rr += r * r;
        rg += r * g;
        rb += r * b;
        gg += g * g;
        gb += g * b;
        bb += b * b;
    }
    const float cov[3][3] = {{rr, rg, rb}, {rg, gg, gb}, {rb, gb, bb}};
    int row = 0;
    for (int ch = 1; ch < 3; ++ch)
        if (cov[ch][ch] > cov[row][row])
            row = ch;
    float v[3] = {cov[row][0], cov[row][1], cov[row][2]};
    for (int step = 0; step < 4; ++step) {
        float w[3];
        for (int a = 0; a < 3; ++a)
            w[a] = cov[a][0] * v[0] + cov[a][1] * v[1] + cov[a][2] * v[2];
        const float len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (len == 0.0f)
            break;
        for (int a = 0; a < 3; ++a)
            v[a] = w[a] / len;
    }
    std::memcpy(axis, v, sizeof v);
}

// Splits of the pixels ordered along the axis into runs for the selectors 0,
// 1 and 2, scored by how much of the error their least-squares fit removes;
// the best few are refined exactly.
void cluster_fit(const Opaque& o, const float axis[3], const Effort& eff, Fit& best)
{
    int order[16];
    float key[16];
    for (int i = 0; i < o.n; ++i) {
        order[i] = i;
        key[i] = float(o.c[i][0]) * axis[0] + float(o.c[i][1]) * axis[1] + float(o.c[i][2]) * axis[2];
    }
    std::stable_sort(order, order + o.n, [&](int a, int b) { return key[a] < key[b]; });
    float pre[17][3] = {};
    for (int i = 0; i < o.n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            pre[i + 1][ch] = pre[i][ch] + float(o.c[order[i]][ch]);
    constexpr int k_keep_max = 8;
    const int keep = std::min<int>(eff.keep, k_keep_max);
    float top[k_keep_max];
    int split[k_keep_max][2];
    int kept = 0;
    for (int i = 0; i <= o.n; ++i) {
        for (int j = i; j <= o.n; ++j) {
            const float n1 = float(j - i);
            const float A = float(i) + 0.25f * n1, B = float(o.n - j) + 0.25f * n1, C = 0.25f * n1;
            const float det = A * B - C * C;
            if (det <= 0.0f)
                continue;
            float xx = 0.0f, xy = 0.0f, yy = 0.0f;
            for (int ch = 0; ch < 3; ++ch) {
                const float s1 = pre[j][ch] - pre[i][ch];
                const float X = pre[i][ch] + 0.5f * s1, Y = pre[o.n][ch] - pre[j][ch] + 0.5f * s1;
                xx += X * X;
                xy += X * Y;
                yy += Y * Y;
            }
            const float score = (B * xx - 2.0f * C * xy + A * yy) / det;
            if (kept == keep && score <= top[kept - 1])
                continue;
            int at = kept < keep ? kept++ : kept - 1;
            while (at > 0 && top[at - 1] < score) {
                top[at] = top[at - 1];
                split[at][0] = split[at - 1][0];
                split[at][1] = split[at - 1][1];
                --at;
            }
            top[at] = score;
            split[at][0] = i;
            split[at][1] = j;
        }
    }
    for (int t = 0; t < kept; ++t) {
        Fit f{};
        for (int r = 0; r < o.n; ++r)
            f.sel[order[r] >> 2][order[r] & 3] = (r >= split[t][0]) + (r >= split[t][1]);
        f.e = fit_ends(o, f.sel, eff.radius, best.e);
        f.err = choose(o, f.e, f.sel);
        refine(o, eff, f);
        if (f.err < best.err)
            best = f;
    }
}

uint32_t packed(const Ends& e, int end) { return uint32_t(e.q[end][0] << 11 | e.q[end][1] << 5 | e.q[end][2]); }

void emit(const Opaque& o, const Fit& f, uint8_t* out)
{
    uint32_t c0 = packed(f.e, 0), c1 = packed(f.e, 1);
    // Three-colour blocks need color0 <= color1; swapped, the end codes swap.
    uint32_t code_of[3] = {0, 2, 1};
    if (c0 > c1) {
        std::swap(c0, c1);
        code_of[0] = 1;
        code_of[2] = 0;
    }
    uint32_t bits = 0xffffffffu; // every pixel transparent until placed
    for (int i = 0; i < o.n; ++i) {
        bits &= ~(3u << (2 * o.at[i]));
        bits |= code_of[selector(f.sel, i)] << (2 * o.at[i]);
    }
    const uint8_t block[8] = {uint8_t(c0),   uint8_t(c0 >> 8),   uint8_t(c1),         uint8_t(c1 >> 8),
                              uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    std::memcpy(out, block, 8);
}

} // namespace

void bc1_alpha_encode_block(uint32_t level, void* dst, const uint8_t* pixels)
{
    Opaque o;
    float lanes[3][16] = {};
    for (int i = 0; i < 16; ++i) {
        if (pixels[4 * i + 3] < 128)
            continue;
        for (int ch = 0; ch < 3; ++ch) {
            o.c[o.n][ch] = pixels[4 * i + ch];
            lanes[ch][o.n] = float(pixels[4 * i + ch]);
        }
        o.at[o.n++] = i;
    }
    if (o.n == 16) {
        bc1_encode_block(level, dst, pixels, false, false);
        return;
    }
    std::memcpy(o.v, lanes, sizeof lanes);
    for (int g = 0; g < 4; ++g)
        o.live[g] = i4{4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3} < o.n;
    uint8_t* out = static_cast<uint8_t*>(dst);
    Fit best;
    best.err = UINT32_MAX;
    std::memset(&best.e, 0, sizeof best.e);
    if (o.n == 0) {
        emit(o, best, out);
        return;
    }
    const Effort& eff = k_effort[std::min<uint32_t>(level, k_max_level)];
    float mean[3], axis[3];
    principal_axis(o, mean, axis);
    if (axis[0] == 0.0f && axis[1] == 0.0f && axis[2] == 0.0f) {
        const Solid& s = solid();
        for (int ch = 0; ch < 3; ++ch) {
            const uint8_t* pair = s.pair[ch == 1][o.c[0][ch]];
            best.e.q[0][ch] = pair[0];
            best.e.q[1][ch] = pair[1];
        }
        best.err = choose(o, best.e, best.sel);
        emit(o, best, out);
        return;
    }
    // The pixels at both ends of the axis.
    float key[16];
    for (int g = 0; g < 4; ++g) {
        const f4 k = o.v[0][g] * axis[0] + o.v[1][g] * axis[1] + o.v[2][g] * axis[2];
        std::memcpy(key + 4 * g, &k, sizeof k);
    }
    float kmin = 1e30f, kmax = -1e30f;
    int imin = 0, imax = 0;
    for (int i = 0; i < o.n; ++i) {
        const float k = key[i];
        if (k < kmin) {
            kmin = k;
            imin = i;
        }
        if (k > kmax) {
            kmax = k;
            imax = i;
        }
    }
    Ends ends;
    for (int ch = 0; ch < 3; ++ch) {
        ends.q[0][ch] = quantise(ch, float(o.c[imin][ch]));
        ends.q[1][ch] = quantise(ch, float(o.c[imax][ch]));
    }
    start(o, ends, eff, best);
    if (eff.keep)
        cluster_fit(o, axis, eff, best);
    emit(o, best, out);
}
