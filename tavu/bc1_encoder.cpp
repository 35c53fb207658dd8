// BC1 colour block encoder: four-colour blocks only, error measured against
// bit-replicated end points and truncated 1/3, 2/3 interpolants.
//
// Inside the encoder a selector is the position on the line from the first
// end point to the second: 0 and 3 are the end points, 1 and 2 the
// interpolants nearer to the first and to the second. It becomes a BC1 code
// only when the block is written.
#include "bc_encoder.h"
#include "block_lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr int k_max_level = 19;
constexpr int k_qmax[3] = {31, 63, 31};

// Work per level from level 1 on; level 0 is the single pass of
// encode_fast. Every field but the two floors is non-decreasing in the
// level, the start bits only ever gain members, and each floor is
// non-increasing from the first level that runs its stage, so a higher level
// runs the search of a lower one and more.
struct Effort {
    uint8_t refine;         // selector / end-point alternation rounds
    uint8_t radius;         // half-width of the quantised end-point window per channel (0: a cross)
    uint8_t starts;         // extra start points (k_start_*)
    uint8_t nudge;          // passes of the single-step end-point search
    uint8_t orders;         // cluster-fit orderings (0: no cluster fit)
    uint8_t keep;           // cluster-fit partitions refined per ordering
    uint16_t cluster_floor; // cluster fit only for blocks whose error so far is above this
    uint8_t remaps;         // selector maps tried on the best block (k_remap)
    uint16_t remap_floor;   // remaps only for blocks whose error so far is above this
};

constexpr uint8_t k_start_mean = 1;    // single-colour fit of the block mean
constexpr uint8_t k_start_extreme = 2; // the pixels at both ends of the axis
constexpr uint8_t k_start_inset = 4;   // axis ends pulled in by 1/16 of the range

// The cluster fit costs several times the rest of a search; most of what it
// gains is in the blocks the starts fit worst, so the middle levels give it
// only those. The remaps gain most on low-contrast blocks and nothing on
// those already near exact, which their floor leaves out. Per unit of work
// the remaps gain more than extra refinement rounds, cluster-fit partitions
// or starts, so the levels up to 10 take them first.
constexpr Effort k_effort[k_max_level] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0},     // 1
    {1, 0, 1, 0, 0, 0, 0, 0, 0},     // 2
    {1, 0, 1, 0, 0, 0, 0, 1, 100},   // 3
    {1, 0, 1, 0, 0, 0, 0, 3, 100},   // 4
    {1, 0, 5, 1, 0, 0, 0, 3, 100},   // 5
    {1, 0, 5, 1, 0, 0, 0, 4, 80},    // 6
    {1, 0, 5, 1, 1, 1, 2000, 4, 60}, // 7
    {1, 0, 5, 1, 1, 2, 1200, 4, 50}, // 8
    {1, 0, 5, 1, 1, 2, 1000, 4, 40}, // 9
    {1, 0, 5, 1, 1, 2, 800, 5, 40},  // 10
    {2, 0, 7, 1, 1, 2, 600, 5, 40},  // 11
    {2, 0, 7, 2, 1, 4, 400, 6, 30},  // 12
    {2, 1, 7, 2, 1, 4, 300, 6, 20},  // 13
    {2, 1, 7, 3, 1, 4, 300, 8, 10},  // 14
    {3, 1, 7, 4, 1, 4, 200, 8, 0},   // 15
    {3, 1, 7, 6, 1, 4, 100, 10, 0},  // 16
    {4, 1, 7, 8, 1, 4, 100, 12, 0},  // 17
    {4, 1, 7, 8, 1, 4, 0, 12, 0},    // 18
    {8, 2, 7, 16, 3, 8, 0, 12, 0},   // 19
};

int expand(int ch, int q) { return ch == 1 ? (q << 2) | (q >> 4) : (q << 3) | (q >> 2); }

// Splits of 16 ordered pixels into four runs of positions 0 to 3.
constexpr int k_splits = 969;

// Score weights of the splits, from the least-squares normal matrix of their
// run sizes (zero for a singular matrix, which never wins), in the loop order
// of cluster_fit. Three zero entries past the end let the scan read four at
// a time.
struct Splits {
    float xx[k_splits + 3], xt[k_splits + 3], tt[k_splits + 3];
};

struct Tables {
    // For each 8-bit value: the 5- or 6-bit end-point pair whose position-1
    // interpolant decodes closest to it.
    uint8_t solid[2][256][2]; // [0]: 5 bits, [1]: 6 bits
    Splits split;
};

void build_solid(int ch, uint8_t (*out)[2])
{
    const int n = k_qmax[ch] + 1;
    for (int v = 0; v < 256; ++v) {
        int best = 1 << 30;
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                const int wa = expand(ch, a), wb = expand(ch, b);
                // Among equal errors the closest end points win: decoders that
                // round the interpolants differently then land nearer too.
                const int score = std::abs((2 * wa + wb) / 3 - v) * 1024 + std::abs(wa - wb);
                if (score < best) {
                    best = score;
                    out[v][0] = uint8_t(a);
                    out[v][1] = uint8_t(b);
                }
            }
        }
    }
}

// Runs [0,i), [i,j), [j,k), [k,16) of the ordered pixels take positions 0 to
// 3; position p weighs the end points (3 - p) / 3 and p / 3. With prefix sums
// P and the total T, the least-squares fit has X = P[i] + P[j] + P[k] and
// Y = 3T - X, and removes (B X.X - 2C X.Y + A Y.Y) / det from the constant
// sum of squares; expanded in X.X, X.T and T.T that gives these weights.
void build_splits(Tables& t)
{
    Splits& s = t.split;
    s = {};
    int n = 0;
    for (int i = 0; i <= 16; ++i) {
        for (int j = i; j <= 16; ++j) {
            for (int k = j; k <= 16; ++k, ++n) {
                const int n0 = i, n1 = j - i, n2 = k - j, n3 = 16 - k;
                const int a = 9 * n0 + 4 * n1 + n2;
                const int b = n1 + 4 * n2 + 9 * n3;
                const int c = 2 * (n1 + n2);
                const int det = a * b - c * c;
                if (det <= 0)
                    continue;
                const float inv = 1.0f / float(det);
                s.xx[n] = float(a + b + 2 * c) * inv;
                s.xt[n] = -6.0f * float(a + c) * inv;
                s.tt[n] = 9.0f * float(a) * inv;
            }
        }
    }
}

Tables build_tables()
{
    Tables t;
    build_solid(0, t.solid[0]);
    build_solid(1, t.solid[1]);
    build_splits(t);
    return t;
}

const Tables& tables()
{
    static const Tables t = build_tables();
    return t;
}

using namespace block_lanes;

f4 trunc4(f4 v) { return __builtin_convertvector(__builtin_convertvector(v, i4), f4); }

template <int k> f4 lane(f4 v) { return __builtin_shufflevector(v, v, k, k, k, k); }

// Lane j of the result is the sum of the lanes of the j-th argument.
f4 sums4(f4 a, f4 b, f4 c, f4 d)
{
    const f4 ab = __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const f4 cd = __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
    return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
}

struct Pixels {
    f4 c[3][4]; // channel-major R, G, B; pixel i is c[ch][i / 4][i % 4]
    f4 sq4[4];  // four times the squared length of each colour, set from level 1 on
    f4 total;   // lanes: the R, G and B sums, and the pixel count
};

float pixel(const Pixels& px, int ch, int i) { return px.c[ch][i >> 2][i & 3]; }

// Selectors of the 16 pixels, laid out like the pixels.
typedef i4 Selectors[4];

// Quantised end points: q[end][channel].
struct Ends {
    int q[2][3];
};

bool same_ends(const Ends& a, const Ends& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Per-channel constants in lanes R, G, B; the fourth lane is unused.
constexpr f4 k_qmax4 = {31.0f, 63.0f, 31.0f, 0.0f};
constexpr f4 k_to_q4 = {31.0f / 255.0f, 63.0f / 255.0f, 31.0f / 255.0f, 0.0f};
constexpr float k_third = 1.0f / 3.0f; // a hair above 1/3: v * k_third truncates to v / 3 for v < 2^16

// Bit replication of the quantised values in each lane: q * 33 >> 2 for five
// bits, q * 65 >> 4 for six.
f4 expand4(f4 q) { return trunc4(q * f4{132.0f, 65.0f, 132.0f, 0.0f} * (1.0f / 16.0f)); }

f4 load_end(const Ends& e, int end) { return f4{float(e.q[end][0]), float(e.q[end][1]), float(e.q[end][2]), 0.0f}; }

// Takes the end points (a0, a1) at cost c, lane by lane, where they lie in
// the quantised range and cost less than best.
void keep_cheaper(f4 a0, f4 a1, f4 c, f4& best, f4& q0, f4& q1)
{
    const i4 inside = (a0 >= 0.0f) & (a0 <= k_qmax4) & (a1 >= 0.0f) & (a1 <= k_qmax4);
    const i4 better = inside & (c < best);
    best = better ? c : best;
    q0 = better ? a0 : q0;
    q1 = better ? a1 : q1;
}

void store_end(f4 q, int end, Ends& e)
{
    for (int ch = 0; ch < 3; ++ch)
        e.q[end][ch] = int(q[ch]);
}

// The decoded colours of positions 0 to 3 in the lanes, one vector per channel.
void decode_line(const Ends& e, f4 pal[3])
{
    for (int ch = 0; ch < 3; ++ch) {
        const float p0 = float(expand(ch, e.q[0][ch]));
        const float p1 = float(expand(ch, e.q[1][ch]));
        pal[ch] = trunc4(f4{3.0f * p0, 2.0f * p0 + p1, p0 + 2.0f * p1, 3.0f * p1} * k_third);
    }
}

// Picks the nearest of the four decoded colours for every pixel; returns the
// summed squared error. The key 4 |x - p_k|^2 + k = 4 |x|^2 + (4 |p_k|^2 + k)
// - 8 x.p_k is exact in floats; the smallest key holds the nearest colour, the
// earliest of equal ones, in its low two bits.
uint32_t choose_selectors(const Pixels& px, const Ends& e, Selectors sel)
{
    f4 pal[3];
    decode_line(e, pal);
    const f4 off = 4.0f * (pal[0] * pal[0] + pal[1] * pal[1] + pal[2] * pal[2]) + f4{0.0f, 1.0f, 2.0f, 3.0f};
    const f4 wr = -8.0f * pal[0], wg = -8.0f * pal[1], wb = -8.0f * pal[2];
    const f4 o0 = lane<0>(off), o1 = lane<1>(off), o2 = lane<2>(off), o3 = lane<3>(off);
    const f4 r0 = lane<0>(wr), r1 = lane<1>(wr), r2 = lane<2>(wr), r3 = lane<3>(wr);
    const f4 g0 = lane<0>(wg), g1 = lane<1>(wg), g2 = lane<2>(wg), g3 = lane<3>(wg);
    const f4 b0 = lane<0>(wb), b1 = lane<1>(wb), b2 = lane<2>(wb), b3 = lane<3>(wb);
    i4 err = {};
    for (int g = 0; g < 4; ++g) {
        const f4 r = px.c[0][g], gr = px.c[1][g], b = px.c[2][g];
        const f4 k0 = o0 + r * r0 + gr * g0 + b * b0;
        const f4 k1 = o1 + r * r1 + gr * g1 + b * b1;
        const f4 k2 = o2 + r * r2 + gr * g2 + b * b2;
        const f4 k3 = o3 + r * r3 + gr * g3 + b * b3;
        const i4 key = __builtin_convertvector(vmin(vmin(k0, k1), vmin(k2, k3)) + px.sq4[g], i4);
        sel[g] = key & 3;
        err += key >> 2;
    }
    return uint32_t(hsum(err));
}

int quantise(int ch, float v) { return int(std::clamp(v, 0.0f, 255.0f) * (float(k_qmax[ch]) / 255.0f) + 0.5f); }

f4 quantise4(f4 v) { return trunc4(vmin(vmax(v, f4{}), f4{} + 255.0f) * k_to_q4 + 0.5f); }

// Sums of the pixels at each position: lanes R, G, B, then the count.
void position_sums(const Pixels& px, const Selectors sel, f4 s[4])
{
    const i4 one = (i4)(f4{} + 1.0f);
    for (int k = 0; k < 3; ++k) {
        f4 r = {}, gr = {}, b = {}, n = {};
        for (int g = 0; g < 4; ++g) {
            const i4 at = sel[g] == k;
            r += (f4)(at & (i4)px.c[0][g]);
            gr += (f4)(at & (i4)px.c[1][g]);
            b += (f4)(at & (i4)px.c[2][g]);
            n += (f4)(at & one);
        }
        s[k] = sums4(r, gr, b, n);
    }
    s[3] = px.total - s[0] - s[1] - s[2];
}

// Re-fits the end points to selectors given by their position sums s. The
// error separates by channel, so the three channels are searched side by
// side in the lanes. Per channel the least-squares pair and its quantised
// neighbours are scored exactly, and the current pair stays unless one of
// them is better.
void fit_sums(const f4 s[4], int radius, Ends& e)
{
    const float n[4] = {s[0][3], s[1][3], s[2][3], s[3][3]};
    const f4 m0 = -2.0f * s[0], m1 = -2.0f * s[1], m2 = -2.0f * s[2], m3 = -2.0f * s[3];
    // Squared error of each channel less its constant sum of squares.
    auto cost = [&](f4 q0, f4 q1) {
        const f4 p0 = expand4(q0), p3 = expand4(q1);
        const f4 p1 = trunc4((p0 + p0 + p3) * k_third), p2 = trunc4((p0 + p3 + p3) * k_third);
        return p0 * (n[0] * p0 + m0) + p1 * (n[1] * p1 + m1) + p2 * (n[2] * p2 + m2) + p3 * (n[3] * p3 + m3);
    };
    f4 best_q0 = load_end(e, 0);
    f4 best_q1 = load_end(e, 1);
    f4 best = cost(best_q0, best_q1);
    auto consider_pair = [&](f4 q0, f4 q1) { keep_cheaper(q0, q1, cost(q0, q1), best, best_q0, best_q1); };
    // Position k weighs the end points (3 - k) / 3 and k / 3.
    const float A = 9.0f * n[0] + 4.0f * n[1] + n[2];
    const float B = n[1] + 4.0f * n[2] + 9.0f * n[3];
    const float C = 2.0f * (n[1] + n[2]);
    const float det = A * B - C * C;
    f4 c0 = best_q0;
    f4 c1 = best_q1;
    if (det != 0.0f) {
        const float inv = 3.0f / det;
        const f4 X = 3.0f * s[0] + 2.0f * s[1] + s[2];
        const f4 Y = s[1] + 2.0f * s[2] + 3.0f * s[3];
        c0 = quantise4((B * X - C * Y) * inv);
        c1 = quantise4((A * Y - C * X) * inv);
    }
    if (radius == 0) {
        // Single steps of either end only: most of the window's gain at half
        // its cost. The end terms of the cost are shared between the steps.
        const f4 step = {1.0f, 1.0f, 1.0f, 0.0f};
        const f4 q0[3] = {c0, c0 - step, c0 + step};
        const f4 q1[3] = {c1, c1 - step, c1 + step};
        f4 p0[3], p3[3], t0[3], t3[3];
        for (int j = 0; j < 3; ++j) {
            p0[j] = expand4(q0[j]);
            p3[j] = expand4(q1[j]);
            t0[j] = p0[j] * (n[0] * p0[j] + m0);
            t3[j] = p3[j] * (n[3] * p3[j] + m3);
        }
        auto consider_step = [&](int i, int j, i4 inside) {
            const f4 p1 = trunc4((p0[i] + p0[i] + p3[j]) * k_third), p2 = trunc4((p0[i] + p3[j] + p3[j]) * k_third);
            const f4 c = t0[i] + t3[j] + p1 * (n[1] * p1 + m1) + p2 * (n[2] * p2 + m2);
            const i4 better = inside & (c < best);
            best = better ? c : best;
            best_q0 = better ? q0[i] : best_q0;
            best_q1 = better ? q1[j] : best_q1;
        };
        // The fitted pair is always in range; a step may leave it.
        const i4 all = ~i4{};
        consider_step(0, 0, all);
        consider_step(1, 0, q0[1] >= 0.0f);
        consider_step(2, 0, q0[2] <= k_qmax4);
        consider_step(0, 1, q1[1] >= 0.0f);
        consider_step(0, 2, q1[2] <= k_qmax4);
    } else {
        for (int d0 = -radius; d0 <= radius; ++d0)
            for (int d1 = -radius; d1 <= radius; ++d1)
                consider_pair(c0 + float(d0), c1 + float(d1));
    }
    store_end(best_q0, 0, e);
    store_end(best_q1, 1, e);
}

void fit_ends(const Pixels& px, const Selectors sel, int radius, Ends& e)
{
    f4 s[4];
    position_sums(px, sel, s);
    fit_sums(s, radius, e);
}

struct Candidate {
    Ends e;
    Selectors sel;
    uint32_t err;
};

// Alternates selector choice and end-point fitting; each step can only lower
// the error, and the rounds stop early once nothing changes.
void refine(const Pixels& px, int rounds, int radius, Candidate& c)
{
    for (int r = 0; r < rounds && c.err > 0; ++r) {
        Ends e = c.e;
        fit_ends(px, c.sel, radius, e);
        if (same_ends(e, c.e))
            break;
        Selectors sel;
        const uint32_t err = choose_selectors(px, e, sel);
        if (err >= c.err)
            break;
        c.e = e;
        std::memcpy(c.sel, sel, sizeof sel);
        c.err = err;
    }
}

// Evaluates and refines one start point.
Candidate start(const Pixels& px, const Ends& e, const Effort& eff)
{
    Candidate c;
    c.e = e;
    c.err = choose_selectors(px, c.e, c.sel);
    refine(px, eff.refine, eff.radius, c);
    return c;
}

void consider(const Pixels& px, const Ends& e, const Effort& eff, Candidate& best)
{
    const Candidate c = start(px, e, eff);
    if (c.err < best.err)
        best = c;
}

// Single steps of one end-point channel, with the selectors chosen afresh for
// each; the best step is taken and refined, until no step helps.
void nudge(const Pixels& px, const Effort& eff, Candidate& best)
{
    for (int p = 0; p < eff.nudge && best.err > 0; ++p) {
        Candidate top = best;
        for (int end = 0; end < 2; ++end) {
            for (int ch = 0; ch < 3; ++ch) {
                for (int step = -1; step <= 1; step += 2) {
                    Candidate c;
                    c.e = best.e;
                    const int q = c.e.q[end][ch] + step;
                    if (q < 0 || q > k_qmax[ch])
                        continue;
                    c.e.q[end][ch] = q;
                    c.err = choose_selectors(px, c.e, c.sel);
                    if (c.err < top.err)
                        top = c;
                }
            }
        }
        if (top.err >= best.err)
            break;
        refine(px, eff.refine, eff.radius, top);
        best = top;
    }
}

// Maps of the positions 0 to 3 of the best selectors to new positions, most
// useful first (a greedy choice on photographs and game textures). Moving
// pixels onto fewer or inner positions lets the end points fit a longer
// line, whose interpolants resolve a low-contrast block or a flat block with
// one odd pixel finer than quantised end points near its own colours do.
// Refitting the pixels' own positions never leaves that short line.
constexpr uint8_t k_remap[][4] = {
    {1, 2, 2, 3}, {1, 1, 1, 2}, {0, 0, 2, 2}, {0, 2, 3, 3}, {1, 1, 2, 2}, {0, 0, 1, 2},
    {1, 1, 3, 3}, {2, 3, 3, 3}, {0, 1, 1, 1}, {1, 1, 1, 3}, {1, 2, 3, 3}, {0, 1, 2, 2},
};
constexpr int k_remaps = int(std::size(k_remap));

// The position sums of the mapped selectors are those of the best ones,
// added up by map, so a map costs a fit and what refining its end points
// takes; one that leads back to the best end points is not refined again.
void remap(const Pixels& px, const Effort& eff, Candidate& best)
{
    if (best.err <= eff.remap_floor)
        return;
    const Candidate from = best;
    f4 s[4];
    position_sums(px, from.sel, s);
    for (int m = 0; m < std::min<int>(eff.remaps, k_remaps); ++m) {
        const uint8_t* to = k_remap[m];
        f4 t[4] = {};
        for (int k = 0; k < 4; ++k)
            t[to[k]] += s[k];
        Candidate c;
        c.e = from.e;
        fit_sums(t, eff.radius, c.e);
        if (same_ends(c.e, from.e))
            continue;
        c.err = choose_selectors(px, c.e, c.sel);
        refine(px, eff.refine, eff.radius, c);
        if (c.err < best.err)
            best = c;
    }
}

struct Axis {
    float mean[3];
    float dir[3]; // unit length, or zero for a flat block
};

Axis principal_axis(const Pixels& px)
{
    f4 acc[6] = {};
    for (int g = 0; g < 4; ++g) {
        const f4 r = px.c[0][g], gr = px.c[1][g], b = px.c[2][g];
        acc[0] += r * r;
        acc[1] += r * gr;
        acc[2] += r * b;
        acc[3] += gr * gr;
        acc[4] += gr * b;
        acc[5] += b * b;
    }
    float ss[6];
    for (int k = 0; k < 6; ++k)
        ss[k] = hsum(acc[k]);
    Axis ax;
    for (int ch = 0; ch < 3; ++ch)
        ax.mean[ch] = px.total[ch] * (1.0f / 16.0f);
    const float* m = ax.mean;
    const float crr = ss[0] - 16.0f * m[0] * m[0];
    const float crg = ss[1] - 16.0f * m[0] * m[1];
    const float crb = ss[2] - 16.0f * m[0] * m[2];
    const float cgg = ss[3] - 16.0f * m[1] * m[1];
    const float cgb = ss[4] - 16.0f * m[1] * m[2];
    const float cbb = ss[5] - 16.0f * m[2] * m[2];
    // Power iteration from the row of the largest variance, which is never
    // orthogonal to the principal axis unless the block is flat. Scaling by
    // that variance keeps the unnormalised steps in range.
    float v[3];
    if (crr >= cgg && crr >= cbb) {
        v[0] = crr;
        v[1] = crg;
        v[2] = crb;
    } else if (cgg >= cbb) {
        v[0] = crg;
        v[1] = cgg;
        v[2] = cgb;
    } else {
        v[0] = crb;
        v[1] = cgb;
        v[2] = cbb;
    }
    const float scale = 1.0f / std::max({crr, cgg, cbb, 1.0f});
    for (int it = 0; it < 2; ++it) {
        const float x = v[0] * scale, y = v[1] * scale, z = v[2] * scale;
        v[0] = crr * x + crg * y + crb * z;
        v[1] = crg * x + cgg * y + cgb * z;
        v[2] = crb * x + cgb * y + cbb * z;
    }
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
    for (int ch = 0; ch < 3; ++ch)
        ax.dir[ch] = v[ch] * inv;
    return ax;
}

Ends ends_on_axis(const Axis& ax, float t0, float t1)
{
    const f4 mean = {ax.mean[0], ax.mean[1], ax.mean[2], 0.0f};
    const f4 dir = {ax.dir[0], ax.dir[1], ax.dir[2], 0.0f};
    Ends e;
    store_end(quantise4(mean + dir * t0), 0, e);
    store_end(quantise4(mean + dir * t1), 1, e);
    return e;
}

// The solid-colour table pair of the rounded mean: exact for a flat block.
Ends mean_ends(const float mean[3])
{
    const Tables& t = tables();
    Ends e;
    for (int ch = 0; ch < 3; ++ch) {
        const int v = std::clamp(int(mean[ch] + 0.5f), 0, 255);
        const uint8_t* pair = t.solid[ch == 1][v];
        e.q[0][ch] = pair[0];
        e.q[1][ch] = pair[1];
    }
    return e;
}

// Cluster fit: pixels ordered along dir are split into four runs, one per
// line position. Every split is scored by its least-squares error in
// continuous colour; the best few become selector sets that are fitted and
// refined exactly.
void cluster_fit(const Pixels& px, const float dir[3], const Effort& eff, Candidate& best)
{
    // The pixels ordered by their key along dir, equal keys by pixel index:
    // each pixel's rank is the count of pixels before it.
    f4 key[4];
    for (int g = 0; g < 4; ++g)
        key[g] = px.c[0][g] * dir[0] + px.c[1][g] * dir[1] + px.c[2][g] * dir[2];
    int order[16];
    for (int i = 0; i < 16; ++i) {
        const float ki = key[i >> 2][i & 3];
        i4 before = {};
        for (int g = 0; g < 4; ++g) {
            const i4 index = i4{0, 1, 2, 3} + 4 * g;
            before -= (key[g] < ki) | ((key[g] == ki) & (index < i));
        }
        order[hsum(before)] = i;
    }

    // Prefix sums of the ordered colours per channel, zero past the end so
    // that the scan can read four at a time.
    float pre[3][20] = {};
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch)
            pre[ch][i + 1] = pre[ch][i] + pixel(px, ch, order[i]);
    const float T[3] = {pre[0][16], pre[1][16], pre[2][16]};
    const float tt = T[0] * T[0] + T[1] * T[1] + T[2] * T[2];

    constexpr int k_keep_max = 8;
    const int keep = std::min<int>(eff.keep, k_keep_max);
    float top_score[k_keep_max] = {};
    int top_split[k_keep_max][3] = {};
    int kept = 0;
    auto insert = [&](float score, int i, int j, int k) {
        if (kept == keep && score <= top_score[kept - 1])
            return;
        int at = kept < keep ? kept++ : kept - 1;
        while (at > 0 && top_score[at - 1] < score) {
            top_score[at] = top_score[at - 1];
            std::memcpy(top_split[at], top_split[at - 1], sizeof top_split[at]);
            --at;
        }
        top_score[at] = score;
        top_split[at][0] = i;
        top_split[at][1] = j;
        top_split[at][2] = k;
    };
    auto load = [](const float* p) {
        f4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };

    // The largest score leaves the smallest error (see build_splits). Four
    // last-run starts k at a time; the few lanes that beat the current
    // threshold go through the ordered insertion one by one.
    const Splits& sp = tables().split;
    const f4 lanes = {0.0f, 1.0f, 2.0f, 3.0f};
    int n = 0;
    for (int i = 0; i <= 16; ++i) {
        for (int j = i; j <= 16; n += 17 - j, ++j) {
            const float xr = pre[0][i] + pre[0][j], xg = pre[1][i] + pre[1][j], xb = pre[2][i] + pre[2][j];
            for (int k = j; k <= 16; k += 4) {
                const int m = n + k - j;
                const f4 X0 = xr + load(&pre[0][k]), X1 = xg + load(&pre[1][k]), X2 = xb + load(&pre[2][k]);
                const f4 xx = X0 * X0 + X1 * X1 + X2 * X2;
                const f4 xt = X0 * T[0] + X1 * T[1] + X2 * T[2];
                const f4 score = load(&sp.xx[m]) * xx + load(&sp.xt[m]) * xt + load(&sp.tt[m]) * tt;
                const float threshold = kept == keep ? top_score[kept - 1] : -INFINITY;
                const i4 hit = (score > threshold) & (lanes + float(k) <= 16.0f);
                if ((hit[0] | hit[1] | hit[2] | hit[3]) == 0)
                    continue;
                for (int l = 0; l < 4; ++l)
                    if (hit[l])
                        insert(score[l], i, j, k + l);
            }
        }
    }

    for (int t = 0; t < kept; ++t) {
        Selectors sel;
        for (int r = 0; r < 16; ++r)
            sel[order[r] >> 2][order[r] & 3] = (r >= top_split[t][0]) + (r >= top_split[t][1]) + (r >= top_split[t][2]);
        Candidate c;
        c.e = best.e;
        fit_ends(px, sel, eff.radius, c.e);
        c.err = choose_selectors(px, c.e, c.sel);
        refine(px, eff.refine, eff.radius, c);
        if (c.err < best.err)
            best = c;
    }
}

// Writes the block with color0 > color1; equal end points get code 0
// everywhere, the only entry both block modes decode alike.
void emit(const Ends& e, const Selectors sel, uint8_t* out)
{
    uint32_t c0 = uint32_t(e.q[0][0] << 11 | e.q[0][1] << 5 | e.q[0][2]);
    uint32_t c1 = uint32_t(e.q[1][0] << 11 | e.q[1][1] << 5 | e.q[1][2]);
    // Two bits per pixel, pixel i at bit 2i; seen from the other end a
    // position p is 3 - p, all bits inverted.
    const i4 packed = sel[0] | sel[1] << 8 | sel[2] << 16 | sel[3] << 24;
    uint32_t pos = uint32_t(packed[0] | packed[1] << 2 | packed[2] << 4 | packed[3] << 6);
    if (c0 < c1) {
        std::swap(c0, c1);
        pos = ~pos;
    }
    // Positions 0, 1, 2, 3 have the codes 0, 2, 3, 1: the high code bit is
    // the low position bit xor the high one, the low code bit the high one.
    const uint32_t hi = (pos >> 1) & 0x55555555u, lo = pos & 0x55555555u;
    const uint32_t bits = c0 != c1 ? (lo ^ hi) << 1 | hi : 0;
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    out[4] = uint8_t(bits);
    out[5] = uint8_t(bits >> 8);
    out[6] = uint8_t(bits >> 16);
    out[7] = uint8_t(bits >> 24);
}

// The extent of the pixels along the axis, as offsets from the mean.
void axis_range(const Pixels& px, const Axis& ax, float& tmin, float& tmax)
{
    f4 lo = {}, hi = {};
    for (int g = 0; g < 4; ++g) {
        const f4 t = (px.c[0][g] - ax.mean[0]) * ax.dir[0] + (px.c[1][g] - ax.mean[1]) * ax.dir[1] +
                     (px.c[2][g] - ax.mean[2]) * ax.dir[2];
        lo = vmin(t, lo);
        hi = vmax(t, hi);
    }
    tmin = hmin(lo);
    tmax = hmax(hi);
}

// Adding 1.5 * 2^23 rounds a small non-negative float to an integer and
// leaves that integer in the low mantissa bits.
constexpr float k_round = 12582912.0f;

// Selector positions 0 to 3 of the pixels by projection onto the line between
// the decoded end points, rounded and clamped, as integers and as floats.
void line_positions(const Pixels& px, f4 p0, f4 p3, f4 u[4], Selectors sel)
{
    const f4 dir = p3 - p0;
    const float dd = hsum(dir * dir);
    const f4 w = dir * (dd > 0.0f ? 3.0f / dd : 0.0f);
    const float base = -hsum(p0 * w);
    for (int g = 0; g < 4; ++g) {
        const f4 t = base + px.c[0][g] * w[0] + px.c[1][g] * w[1] + px.c[2][g] * w[2];
        const f4 r = vmin(vmax(t, f4{}), f4{} + 3.0f) + k_round;
        u[g] = r - k_round;
        sel[g] = (i4)r & 3;
    }
}

// One least-squares fit of the end points to the line positions u of the
// pixels, then the single end-point steps that lower its error. The steps
// are scored from the position moments alone, which leave out the
// truncation of the interpolants but need no per-position sums. Returns false,
// leaving q0 and q1 alone, when the fit has no single solution or gives one
// colour twice.
bool fit_to_positions(const Pixels& px, const f4 u[4], bool steps, f4& q0, f4& q1)
{
    // Position s weighs the end points (3 - s) / 3 and s / 3.
    f4 yr = {}, yg = {}, yb = {}, s1 = {}, s2 = {};
    for (int g = 0; g < 4; ++g) {
        yr += u[g] * px.c[0][g];
        yg += u[g] * px.c[1][g];
        yb += u[g] * px.c[2][g];
        s1 += u[g];
        s2 += u[g] * u[g];
    }
    const f4 Y = sums4(yr, yg, yb, s1);
    const float S1 = Y[3], S2 = hsum(s2);
    const float A = 144.0f - 6.0f * S1 + S2, B = S2, C = 3.0f * S1 - S2;
    const float det = A * B - C * C;
    if (det <= 0.0f)
        return false;
    const float inv = 3.0f / det;
    const f4 X = 3.0f * px.total - Y;
    const f4 c0 = quantise4((B * X - C * Y) * inv), c1 = quantise4((A * Y - C * X) * inv);
    f4 f0 = c0, f1 = c1;
    if (steps) {
        // Nine times the squared error of each channel less its constant part.
        auto cost = [&](f4 a0, f4 a1) {
            const f4 e0 = expand4(a0), e1 = expand4(a1);
            return e0 * (A * e0 + 2.0f * C * e1 - 6.0f * X) + e1 * (B * e1 - 6.0f * Y);
        };
        f4 best = cost(c0, c1);
        auto consider = [&](f4 a0, f4 a1) { keep_cheaper(a0, a1, cost(a0, a1), best, f0, f1); };
        const f4 step = {1.0f, 1.0f, 1.0f, 0.0f};
        consider(c0 - step, c1);
        consider(c0 + step, c1);
        consider(c0, c1 - step);
        consider(c0, c1 + step);
    }
    const i4 same = f0 == f1;
    if ((same[0] & same[1] & same[2]) != 0)
        return false;
    q0 = f0;
    q1 = f1;
    return true;
}

// The end points of level 0, and the first start of the searching levels:
// axis, positions on the quantised axis range, and two rounds of fitting the
// end points to the positions on the current line; the single end-point
// steps pay off only in the second round. When the axis range or the first
// fit gives one colour twice, the mean's interpolant pair serves instead: it
// resolves finer than the end points. A second fit that fails keeps the first.
Ends fast_ends(const Pixels& px)
{
    const f4 mean = px.total * (1.0f / 16.0f);
    f4 d[3][4];
    f4 rr = {}, rg = {}, rb = {}, gg = {}, gb = {}, bb = {};
    for (int g = 0; g < 4; ++g) {
        for (int ch = 0; ch < 3; ++ch)
            d[ch][g] = px.c[ch][g] - mean[ch];
        rr += d[0][g] * d[0][g];
        rg += d[0][g] * d[1][g];
        rb += d[0][g] * d[2][g];
        gg += d[1][g] * d[1][g];
        gb += d[1][g] * d[2][g];
        bb += d[2][g] * d[2][g];
    }
    const f4 cov = sums4(rr, rg, rb, gg);
    const f4 cov2 = sums4(gb, bb, gb, bb);
    const float crr = cov[0], crg = cov[1], crb = cov[2], cgg = cov[3], cgb = cov2[0], cbb = cov2[1];
    // One power step from the row of the largest variance (see
    // principal_axis); the fits below make up for the rougher axis. The
    // direction stays unnormalised: only its square length is divided out.
    const f4 cr = {crr, crg, crb, 0.0f}, cg = {crg, cgg, cgb, 0.0f}, cb = {crb, cgb, cbb, 0.0f};
    const f4 row = crr >= cgg && crr >= cbb ? cr : cgg >= cbb ? cg : cb;
    const f4 v = cr * row[0] + cg * row[1] + cb * row[2];
    const float vv = hsum(v * v);

    f4 lo = {}, hi = {};
    for (int g = 0; g < 4; ++g) {
        const f4 t = d[0][g] * v[0] + d[1][g] * v[1] + d[2][g] * v[2];
        lo = vmin(t, lo);
        hi = vmax(t, hi);
    }
    const float inv_vv = vv > 0.0f ? 1.0f / vv : 0.0f;
    f4 q0 = quantise4(mean + v * (hmin(lo) * inv_vv));
    f4 q1 = quantise4(mean + v * (hmax(hi) * inv_vv));
    const i4 same = q0 == q1;
    bool flat = (same[0] & same[1] & same[2]) != 0;
    for (int round = 0; round < 2 && !flat; ++round) {
        f4 u[4];
        Selectors sel;
        line_positions(px, expand4(q0), expand4(q1), u, sel);
        flat = !fit_to_positions(px, u, round == 1, q0, q1) && round == 0;
    }
    if (flat) {
        const float mean3[3] = {mean[0], mean[1], mean[2]};
        return mean_ends(mean3);
    }
    Ends e;
    store_end(q0, 0, e);
    store_end(q1, 1, e);
    return e;
}

// Level 0: the fast end points, selectors by projection onto their line.
void encode_fast(const Pixels& px, uint8_t* out)
{
    const Ends e = fast_ends(px);
    f4 u[4];
    Selectors sel;
    line_positions(px, expand4(load_end(e, 0)), expand4(load_end(e, 1)), u, sel);
    emit(e, sel, out);
}

Candidate search(const Pixels& px, const Effort& eff)
{
    const Axis ax = principal_axis(px);
    float tmin, tmax;
    axis_range(px, ax, tmin, tmax);
    Candidate best = start(px, fast_ends(px), eff);

    if (eff.starts & k_start_mean)
        consider(px, mean_ends(ax.mean), eff, best);
    if (eff.starts & k_start_extreme) {
        int imin = 0, imax = 0;
        float kmin = 1e30f, kmax = -1e30f;
        for (int i = 0; i < 16; ++i) {
            const float t = pixel(px, 0, i) * ax.dir[0] + pixel(px, 1, i) * ax.dir[1] + pixel(px, 2, i) * ax.dir[2];
            if (t < kmin) {
                kmin = t;
                imin = i;
            }
            if (t > kmax) {
                kmax = t;
                imax = i;
            }
        }
        Ends e;
        for (int ch = 0; ch < 3; ++ch) {
            e.q[0][ch] = quantise(ch, pixel(px, ch, imin));
            e.q[1][ch] = quantise(ch, pixel(px, ch, imax));
        }
        consider(px, e, eff, best);
    }
    if (eff.starts & k_start_inset) {
        const float in = (tmax - tmin) / 16.0f;
        consider(px, ends_on_axis(ax, tmin + in, tmax - in), eff, best);
    }

    for (int o = 0; o < eff.orders && best.err > eff.cluster_floor; ++o) {
        float dir[3];
        if (o == 0) {
            std::memcpy(dir, ax.dir, sizeof dir);
        } else {
            // Later orderings follow the line through the best end points so far.
            for (int ch = 0; ch < 3; ++ch)
                dir[ch] = float(expand(ch, best.e.q[1][ch]) - expand(ch, best.e.q[0][ch]));
            if (dir[0] == 0.0f && dir[1] == 0.0f && dir[2] == 0.0f)
                break;
        }
        cluster_fit(px, dir, eff, best);
    }

    remap(px, eff, best);
    nudge(px, eff, best);
    return best;
}

// Loads the colours and reports whether all 16 are the same.
bool load_pixels(const uint8_t* pixels, Pixels& px)
{
    i4 w[4];
    std::memcpy(w, pixels, sizeof w);
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr int32_t rgb = little ? 0x00ffffff : int32_t(0xffffff00u);
    const i4 first = i4{} + w[0][0];
    i4 diff = {};
    f4 total[3] = {};
    for (int g = 0; g < 4; ++g) {
        diff |= (w[g] ^ first) & rgb;
        for (int ch = 0; ch < 3; ++ch) {
            const int shift = little ? 8 * ch : 24 - 8 * ch;
            px.c[ch][g] = __builtin_convertvector((w[g] >> shift) & 255, f4);
            total[ch] += px.c[ch][g];
        }
    }
    px.total = sums4(total[0], total[1], total[2], f4{4.0f, 4.0f, 4.0f, 4.0f});
    return (diff[0] | diff[1] | diff[2] | diff[3]) == 0;
}

} // namespace

void bc_encoder_init() { (void)tables(); }

void bc1_encode_block(uint32_t level, void* dst, const uint8_t* pixels, bool, bool)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    Pixels px;
    if (load_pixels(pixels, px)) {
        const float mean[3] = {pixel(px, 0, 0), pixel(px, 1, 0), pixel(px, 2, 0)};
        const i4 one = {1, 1, 1, 1};
        const Selectors sel = {one, one, one, one};
        emit(mean_ends(mean), sel, out);
        return;
    }
    if (level == 0) {
        encode_fast(px, out);
        return;
    }
    // Only the exact selector choice of the searching levels needs these.
    for (int g = 0; g < 4; ++g) {
        const f4 r = px.c[0][g], gr = px.c[1][g], b = px.c[2][g];
        px.sq4[g] = 4.0f * (r * r + gr * gr + b * b);
    }
    const Candidate best = search(px, k_effort[std::min<uint32_t>(level, k_max_level) - 1]);
    emit(best.e, best.sel, out);
}
