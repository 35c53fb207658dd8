// BC1 colour block encoder: four-colour blocks only, error measured against
// bit-replicated end points and truncated 1/3, 2/3 interpolants.
//
// Inside the encoder a selector is the position on the line from the first
// end point to the second: 0 and 3 are the end points, 1 and 2 the
// interpolants nearer to the first and to the second. It becomes a BC1 code
// only when the block is written.
#include "bc_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr int k_max_level = 19;
constexpr int k_qmax[3] = {31, 63, 31};

// Work per level. Every field is non-decreasing in the level, so a higher
// level runs the search of a lower one and more.
struct Effort {
    uint8_t refine;  // selector / end-point alternation rounds (0: one cheap pass)
    uint8_t radius;  // half-width of the quantised end-point window per channel (0: a cross)
    uint8_t starts;  // extra start points (k_start_*)
    uint8_t nudge;   // passes of the single-step end-point search
    uint8_t orders;  // cluster-fit orderings (0: no cluster fit)
    uint8_t keep;    // cluster-fit partitions refined per ordering
};

constexpr uint8_t k_start_mean = 1;     // single-colour fit of the block mean
constexpr uint8_t k_start_extreme = 2;  // the pixels at both ends of the axis
constexpr uint8_t k_start_inset = 4;    // axis ends pulled in by 1/16 of the range

constexpr Effort k_effort[k_max_level + 1] = {
    {0, 0, 0, 0, 0, 0},   // 0
    {1, 0, 0, 0, 0, 0},   // 1
    {1, 0, 1, 0, 0, 0},   // 2
    {2, 0, 1, 0, 0, 0},   // 3
    {2, 0, 3, 0, 0, 0},   // 4
    {2, 0, 3, 1, 0, 0},   // 5
    {2, 0, 7, 1, 0, 0},   // 6
    {2, 0, 7, 1, 0, 0},   // 7
    {2, 0, 7, 2, 0, 0},   // 8
    {2, 0, 7, 2, 0, 0},   // 9
    {2, 0, 7, 2, 0, 0},   // 10
    {3, 0, 7, 2, 0, 0},   // 11
    {3, 1, 7, 2, 0, 0},   // 12
    {3, 1, 7, 3, 0, 0},   // 13
    {3, 1, 7, 4, 0, 0},   // 14
    {4, 1, 7, 4, 0, 0},   // 15
    {4, 1, 7, 6, 0, 0},   // 16
    {4, 2, 7, 8, 0, 0},   // 17
    {4, 2, 7, 8, 1, 1},   // 18
    {8, 2, 7, 16, 3, 8},  // 19
};

int expand(int ch, int q) { return ch == 1 ? (q << 2) | (q >> 4) : (q << 3) | (q >> 2); }

// Splits of 16 ordered pixels into four runs of positions 0 to 3.
constexpr int k_splits = 969;

// Score weights of one split, from the least-squares normal matrix of its
// run sizes (zero for a singular matrix, which never wins).
struct Split {
    float xx, xt, tt;
};

struct Tables {
    // For each 8-bit value: the 5- or 6-bit end-point pair whose position-1
    // interpolant decodes closest to it.
    uint8_t solid[2][256][2];  // [0]: 5 bits, [1]: 6 bits
    Split split[k_splits];     // in the loop order of cluster_fit
};

void build_solid(int ch, uint8_t (*out)[2]) {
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
void build_splits(Tables& t) {
    int n = 0;
    for (int i = 0; i <= 16; ++i) {
        for (int j = i; j <= 16; ++j) {
            for (int k = j; k <= 16; ++k, ++n) {
                const int n0 = i, n1 = j - i, n2 = k - j, n3 = 16 - k;
                const int a = 9 * n0 + 4 * n1 + n2;
                const int b = n1 + 4 * n2 + 9 * n3;
                const int c = 2 * (n1 + n2);
                const int det = a * b - c * c;
                Split& s = t.split[n];
                s = {};
                if (det <= 0) continue;
                const float inv = 1.0f / float(det);
                s.xx = float(a + b + 2 * c) * inv;
                s.xt = -6.0f * float(a + c) * inv;
                s.tt = 9.0f * float(a) * inv;
            }
        }
    }
}

Tables build_tables() {
    Tables t;
    build_solid(0, t.solid[0]);
    build_solid(1, t.solid[1]);
    build_splits(t);
    return t;
}

const Tables& tables() {
    static const Tables t = build_tables();
    return t;
}

struct Pixels {
    int c[3][16];    // channel-major R, G, B
    float f[3][16];  // the same as floats
    int total[3];
};

// Quantised end points: q[end][channel].
struct Ends {
    int q[2][3];
};

bool same_ends(const Ends& a, const Ends& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void decode_line(const Ends& e, int pal[3][4]) {
    for (int ch = 0; ch < 3; ++ch) {
        const int p0 = expand(ch, e.q[0][ch]);
        const int p1 = expand(ch, e.q[1][ch]);
        pal[ch][0] = p0;
        pal[ch][1] = (2 * p0 + p1) / 3;
        pal[ch][2] = (p0 + 2 * p1) / 3;
        pal[ch][3] = p1;
    }
}

// A dot product over the 16 pixels in four lanes: float addition does not
// reassociate, so this is what lets the compiler keep it in vector registers.
float dot16(const float* a, const float* b) {
    float lane[4] = {};
    for (int i = 0; i < 16; i += 4)
        for (int j = 0; j < 4; ++j) lane[j] += a[i + j] * b[i + j];
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// Picks the nearest of the four decoded colours for every pixel; returns the
// summed squared error.
uint32_t choose_selectors(const Pixels& px, const Ends& e, int sel[16]) {
    int ipal[3][4];
    decode_line(e, ipal);
    float pal[3][4];
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 4; ++k) pal[ch][k] = float(ipal[ch][k]);
    // Distances in float are exact (below 2^24) and vectorise better than
    // 32-bit integer products.
    float d[4][16];
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            const float dr = px.f[0][i] - pal[0][k];
            const float dg = px.f[1][i] - pal[1][k];
            const float db = px.f[2][i] - pal[2][k];
            d[k][i] = dr * dr + dg * dg + db * db;
        }
    }
    float total = 0.0f;
    for (int i = 0; i < 16; ++i) {
        float best = d[0][i];
        int s = 0;
        for (int k = 1; k < 4; ++k) {
            if (d[k][i] < best) {
                best = d[k][i];
                s = k;
            }
        }
        sel[i] = s;
        total += best;
    }
    return uint32_t(total);
}

// Selectors by projection onto the line between the decoded end points:
// nearly those of choose_selectors at a quarter of the work.
void project_selectors(const Pixels& px, const Ends& e, int sel[16]) {
    float p0[3], dir[3];
    float dd = 0.0f;
    for (int ch = 0; ch < 3; ++ch) {
        p0[ch] = float(expand(ch, e.q[0][ch]));
        dir[ch] = float(expand(ch, e.q[1][ch])) - p0[ch];
        dd += dir[ch] * dir[ch];
    }
    const float scale = dd > 0.0f ? 3.0f / dd : 0.0f;
    for (int ch = 0; ch < 3; ++ch) dir[ch] *= scale;
    const float base = 0.5f - (p0[0] * dir[0] + p0[1] * dir[1] + p0[2] * dir[2]);
    for (int i = 0; i < 16; ++i) {
        const float t = base + px.f[0][i] * dir[0] + px.f[1][i] * dir[1] + px.f[2][i] * dir[2];
        sel[i] = int(std::clamp(t, 0.0f, 3.0f));
    }
}

int quantise(int ch, float v) {
    return int(std::clamp(v, 0.0f, 255.0f) * (float(k_qmax[ch]) / 255.0f) + 0.5f);
}

// Re-fits the end points to fixed selectors. The error separates by channel;
// per channel the least-squares pair and its quantised neighbours are scored
// exactly, and the current pair stays unless one of them is better.
void fit_ends(const Pixels& px, const int sel[16], int radius, Ends& e) {
    // Per-position counts and sums, branch-free so that the loops vectorise;
    // position 3 takes what is left.
    int n[4];
    int sum[3][4];
    for (int k = 0; k < 3; ++k) {
        int cnt = 0, r = 0, g = 0, b = 0;
        for (int i = 0; i < 16; ++i) {
            const int m = -int(sel[i] == k);
            cnt -= m;
            r += px.c[0][i] & m;
            g += px.c[1][i] & m;
            b += px.c[2][i] & m;
        }
        n[k] = cnt;
        sum[0][k] = r;
        sum[1][k] = g;
        sum[2][k] = b;
    }
    n[3] = 16 - n[0] - n[1] - n[2];
    for (int ch = 0; ch < 3; ++ch) sum[ch][3] = px.total[ch] - sum[ch][0] - sum[ch][1] - sum[ch][2];

    // Position k weighs the end points (3 - k) / 3 and k / 3.
    const int A = 9 * n[0] + 4 * n[1] + n[2];
    const int B = n[1] + 4 * n[2] + 9 * n[3];
    const int C = 2 * (n[1] + n[2]);
    const int det = A * B - C * C;
    const float inv = det != 0 ? 3.0f / float(det) : 0.0f;
    for (int ch = 0; ch < 3; ++ch) {
        const int* s = sum[ch];
        // Squared error of the channel less its constant sum of squares.
        auto cost = [&](int q0, int q1) {
            const unsigned p0 = unsigned(expand(ch, q0)), p3 = unsigned(expand(ch, q1));
            const int p1 = int((2 * p0 + p3) / 3), p2 = int((p0 + 2 * p3) / 3);
            return int(p0) * (n[0] * int(p0) - 2 * s[0]) + p1 * (n[1] * p1 - 2 * s[1]) +
                   p2 * (n[2] * p2 - 2 * s[2]) + int(p3) * (n[3] * int(p3) - 2 * s[3]);
        };
        int best_q0 = e.q[0][ch];
        int best_q1 = e.q[1][ch];
        int best = cost(best_q0, best_q1);
        auto consider_pair = [&](int q0, int q1) {
            if (q0 < 0 || q0 > k_qmax[ch] || q1 < 0 || q1 > k_qmax[ch]) return;
            const int c = cost(q0, q1);
            if (c < best) {
                best = c;
                best_q0 = q0;
                best_q1 = q1;
            }
        };
        int c0 = best_q0;
        int c1 = best_q1;
        if (det != 0) {
            const int X = 3 * s[0] + 2 * s[1] + s[2];
            const int Y = s[1] + 2 * s[2] + 3 * s[3];
            c0 = quantise(ch, float(B * X - C * Y) * inv);
            c1 = quantise(ch, float(A * Y - C * X) * inv);
        }
        if (radius == 0) {
            // Single steps of either end only: most of the window's gain at
            // half its cost.
            consider_pair(c0, c1);
            consider_pair(c0 - 1, c1);
            consider_pair(c0 + 1, c1);
            consider_pair(c0, c1 - 1);
            consider_pair(c0, c1 + 1);
        } else {
            for (int q0 = c0 - radius; q0 <= c0 + radius; ++q0)
                for (int q1 = c1 - radius; q1 <= c1 + radius; ++q1) consider_pair(q0, q1);
        }
        e.q[0][ch] = best_q0;
        e.q[1][ch] = best_q1;
    }
}

struct Candidate {
    Ends e;
    int sel[16];
    uint32_t err;
};

// Alternates selector choice and end-point fitting; each step can only lower
// the error, and the rounds stop early once nothing changes.
void refine(const Pixels& px, int rounds, int radius, Candidate& c) {
    for (int r = 0; r < rounds && c.err > 0; ++r) {
        Ends e = c.e;
        fit_ends(px, c.sel, radius, e);
        if (same_ends(e, c.e)) break;
        int sel[16];
        const uint32_t err = choose_selectors(px, e, sel);
        if (err >= c.err) break;
        c.e = e;
        std::memcpy(c.sel, sel, sizeof sel);
        c.err = err;
    }
}

// Evaluates and refines one start point. The cheapest effort takes projected
// selectors, one fit and one exact selector choice.
Candidate start(const Pixels& px, const Ends& e, const Effort& eff) {
    Candidate c;
    c.e = e;
    if (eff.refine == 0) {
        project_selectors(px, c.e, c.sel);
        fit_ends(px, c.sel, eff.radius, c.e);
        c.err = choose_selectors(px, c.e, c.sel);
    } else {
        c.err = choose_selectors(px, c.e, c.sel);
        refine(px, eff.refine, eff.radius, c);
    }
    return c;
}

void consider(const Pixels& px, const Ends& e, const Effort& eff, Candidate& best) {
    const Candidate c = start(px, e, eff);
    if (c.err < best.err) best = c;
}

// Single steps of one end-point channel, with the selectors chosen afresh for
// each; the best step is taken and refined, until no step helps.
void nudge(const Pixels& px, const Effort& eff, Candidate& best) {
    for (int p = 0; p < eff.nudge && best.err > 0; ++p) {
        Candidate top = best;
        for (int end = 0; end < 2; ++end) {
            for (int ch = 0; ch < 3; ++ch) {
                for (int step = -1; step <= 1; step += 2) {
                    Candidate c;
                    c.e = best.e;
                    const int q = c.e.q[end][ch] + step;
                    if (q < 0 || q > k_qmax[ch]) continue;
                    c.e.q[end][ch] = q;
                    c.err = choose_selectors(px, c.e, c.sel);
                    if (c.err < top.err) top = c;
                }
            }
        }
        if (top.err >= best.err) break;
        refine(px, eff.refine, eff.radius, top);
        best = top;
    }
}

struct Axis {
    float mean[3];
    float dir[3];  // unit length, or zero for a flat block
};

Axis principal_axis(const Pixels& px) {
    const float* r = px.f[0];
    const float* g = px.f[1];
    const float* b = px.f[2];
    const float ss[6] = {dot16(r, r), dot16(r, g), dot16(r, b), dot16(g, g), dot16(g, b), dot16(b, b)};
    Axis ax;
    for (int ch = 0; ch < 3; ++ch) ax.mean[ch] = float(px.total[ch]) * (1.0f / 16.0f);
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
    if (crr >= cgg && crr >= cbb) { v[0] = crr; v[1] = crg; v[2] = crb; }
    else if (cgg >= cbb) { v[0] = crg; v[1] = cgg; v[2] = cgb; }
    else { v[0] = crb; v[1] = cgb; v[2] = cbb; }
    const float scale = 1.0f / std::max({crr, cgg, cbb, 1.0f});
    for (int it = 0; it < 2; ++it) {
        const float x = v[0] * scale, y = v[1] * scale, z = v[2] * scale;
        v[0] = crr * x + crg * y + crb * z;
        v[1] = crg * x + cgg * y + cgb * z;
        v[2] = crb * x + cgb * y + cbb * z;
    }
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
    for (int ch = 0; ch < 3; ++ch) ax.dir[ch] = v[ch] * inv;
    return ax;
}

Ends ends_on_axis(const Axis& ax, float t0, float t1) {
    Ends e;
    for (int ch = 0; ch < 3; ++ch) {
        e.q[0][ch] = quantise(ch, ax.mean[ch] + ax.dir[ch] * t0);
        e.q[1][ch] = quantise(ch, ax.mean[ch] + ax.dir[ch] * t1);
    }
    return e;
}

// The solid-colour table pair of the rounded mean: exact for a flat block.
Ends mean_ends(const float mean[3]) {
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
void cluster_fit(const Pixels& px, const float dir[3], const Effort& eff, Candidate& best) {
    float key[16];
    int order[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = px.f[0][i] * dir[0] + px.f[1][i] * dir[1] + px.f[2][i] * dir[2];
        order[i] = i;
    }
    std::sort(order, order + 16, [&](int a, int b) { return key[a] < key[b]; });

    // Prefix sums of the ordered colours.
    float pre[17][3];
    pre[0][0] = pre[0][1] = pre[0][2] = 0.0f;
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch) pre[i + 1][ch] = pre[i][ch] + px.f[ch][order[i]];
    const float* T = pre[16];
    const float tt = T[0] * T[0] + T[1] * T[1] + T[2] * T[2];

    constexpr int k_keep_max = 8;
    const int keep = std::min<int>(eff.keep, k_keep_max);
    float top_score[k_keep_max] = {};
    int top_split[k_keep_max][3] = {};
    int kept = 0;

    // The largest score leaves the smallest error (see build_splits).
    const Split* sp = tables().split;
    for (int i = 0; i <= 16; ++i) {
        for (int j = i; j <= 16; ++j) {
            const float xr = pre[i][0] + pre[j][0], xg = pre[i][1] + pre[j][1], xb = pre[i][2] + pre[j][2];
            for (int k = j; k <= 16; ++k, ++sp) {
                const float X0 = xr + pre[k][0], X1 = xg + pre[k][1], X2 = xb + pre[k][2];
                const float xx = X0 * X0 + X1 * X1 + X2 * X2;
                const float xt = X0 * T[0] + X1 * T[1] + X2 * T[2];
                const float score = sp->xx * xx + sp->xt * xt + sp->tt * tt;
                if (kept == keep && score <= top_score[kept - 1]) continue;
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
            }
        }
    }

    for (int t = 0; t < kept; ++t) {
        int sel[16];
        for (int r = 0; r < 16; ++r)
            sel[order[r]] = (r >= top_split[t][0]) + (r >= top_split[t][1]) + (r >= top_split[t][2]);
        Candidate c;
        c.e = best.e;
        fit_ends(px, sel, eff.radius, c.e);
        c.err = choose_selectors(px, c.e, c.sel);
        refine(px, eff.refine, eff.radius, c);
        if (c.err < best.err) best = c;
    }
}

Candidate search(const Pixels& px, const Effort& eff) {
    const Axis ax = principal_axis(px);
    float lo[4] = {}, hi[4] = {};
    for (int i = 0; i < 16; i += 4) {
        for (int j = 0; j < 4; ++j) {
            const float t = (px.f[0][i + j] - ax.mean[0]) * ax.dir[0] + (px.f[1][i + j] - ax.mean[1]) * ax.dir[1] +
                            (px.f[2][i + j] - ax.mean[2]) * ax.dir[2];
            lo[j] = std::min(lo[j], t);
            hi[j] = std::max(hi[j], t);
        }
    }
    const float tmin = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    const float tmax = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));

    // A block too narrow for two distinct end points on the axis is served by
    // the mean's interpolant pair, which resolves finer than the end points.
    const Ends axis_ends = ends_on_axis(ax, tmin, tmax);
    const bool narrow = std::memcmp(axis_ends.q[0], axis_ends.q[1], sizeof axis_ends.q[0]) == 0;
    Candidate best = start(px, narrow ? mean_ends(ax.mean) : axis_ends, eff);

    if (eff.starts & k_start_mean) consider(px, mean_ends(ax.mean), eff, best);
    if (eff.starts & k_start_extreme) {
        int imin = 0, imax = 0;
        float kmin = 1e30f, kmax = -1e30f;
        for (int i = 0; i < 16; ++i) {
            const float t = px.f[0][i] * ax.dir[0] + px.f[1][i] * ax.dir[1] + px.f[2][i] * ax.dir[2];
            if (t < kmin) { kmin = t; imin = i; }
            if (t > kmax) { kmax = t; imax = i; }
        }
        Ends e;
        for (int ch = 0; ch < 3; ++ch) {
            e.q[0][ch] = quantise(ch, px.f[ch][imin]);
            e.q[1][ch] = quantise(ch, px.f[ch][imax]);
        }
        consider(px, e, eff, best);
    }
    if (eff.starts & k_start_inset) {
        const float in = (tmax - tmin) / 16.0f;
        consider(px, ends_on_axis(ax, tmin + in, tmax - in), eff, best);
    }

    for (int o = 0; o < eff.orders && best.err > 0; ++o) {
        float dir[3];
        if (o == 0) {
            std::memcpy(dir, ax.dir, sizeof dir);
        } else {
            // Later orderings follow the line through the best end points so far.
            for (int ch = 0; ch < 3; ++ch)
                dir[ch] = float(expand(ch, best.e.q[1][ch]) - expand(ch, best.e.q[0][ch]));
            if (dir[0] == 0.0f && dir[1] == 0.0f && dir[2] == 0.0f) break;
        }
        cluster_fit(px, dir, eff, best);
    }

    nudge(px, eff, best);
    return best;
}

// Loads the colours and reports whether all 16 are the same. The pixels are
// read as 32-bit words so that the loops vectorise.
bool load_pixels(const uint8_t* pixels, Pixels& px) {
    uint32_t w[16];
    std::memcpy(w, pixels, sizeof w);
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr uint32_t rgb = little ? 0x00ffffffu : 0xffffff00u;
    uint32_t diff = 0;
    for (int i = 0; i < 16; ++i) diff |= (w[i] ^ w[0]) & rgb;
    for (int ch = 0; ch < 3; ++ch) {
        const int shift = little ? 8 * ch : 24 - 8 * ch;
        int t = 0;
        for (int i = 0; i < 16; ++i) {
            const int v = int(w[i] >> shift) & 255;
            px.c[ch][i] = v;
            px.f[ch][i] = float(v);
            t += v;
        }
        px.total[ch] = t;
    }
    return diff == 0;
}

// BC1 code of each line position, and of the position seen from the other end.
constexpr uint32_t k_code[4] = {0, 2, 3, 1};
constexpr uint32_t k_code_flipped[4] = {1, 3, 2, 0};

// Writes the block with color0 > color1; equal end points get code 0
// everywhere, the only entry both block modes decode alike.
void emit(const Ends& e, const int sel[16], uint8_t* out) {
    uint32_t c0 = uint32_t(e.q[0][0] << 11 | e.q[0][1] << 5 | e.q[0][2]);
    uint32_t c1 = uint32_t(e.q[1][0] << 11 | e.q[1][1] << 5 | e.q[1][2]);
    const uint32_t* code = k_code;
    if (c0 < c1) {
        std::swap(c0, c1);
        code = k_code_flipped;
    }
    uint32_t bits = 0;
    if (c0 != c1)
        for (int i = 0; i < 16; ++i) bits |= code[sel[i]] << (2 * i);
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    out[4] = uint8_t(bits);
    out[5] = uint8_t(bits >> 8);
    out[6] = uint8_t(bits >> 16);
    out[7] = uint8_t(bits >> 24);
}

}  // namespace

void bc_encoder_init() { (void)tables(); }

void bc1_encode_block(uint32_t level, void* dst, const uint8_t* pixels, bool, bool) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    Pixels px;
    if (load_pixels(pixels, px)) {
        const float mean[3] = {px.f[0][0], px.f[1][0], px.f[2][0]};
        const int sel[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        emit(mean_ends(mean), sel, out);
        return;
    }
    const Candidate best = search(px, k_effort[std::min<uint32_t>(level, k_max_level)]);
    emit(best.e, best.sel, out);
}
