// BC3 block encoder: the alpha block, followed by the colour block of the
// BC1 encoder.
#include "bc_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int k_max_level = 19;

// A stored end-point pair: a0 > a1 decodes to eight values, a0 <= a1 to six
// plus 0 and 255.
struct AlphaCandidate {
    int a0, a1;
    uint8_t idx[16];
    uint32_t err;
};

uint32_t choose_indices(const int a[16], int a0, int a1, uint8_t idx[16])
{
    int pal[8];
    bc3_alpha_palette(a0, a1, pal);
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 1 << 30;
        int bi = 0;
        for (int k = 0; k < 8; ++k) {
            const int d = (a[i] - pal[k]) * (a[i] - pal[k]);
            if (d < best) {
                best = d;
                bi = k;
            }
        }
        idx[i] = uint8_t(bi);
        total += uint32_t(best);
    }
    return total;
}

// End-point weights of each index times the mode's divisor (7 or 5); the
// fixed entries 0 and 255 of the six-value mode weigh nothing.
constexpr int k_w8[8][2] = {{7, 0}, {0, 7}, {6, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 6}};
constexpr int k_w6[8][2] = {{5, 0}, {0, 5}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 0}, {0, 0}};

// Re-fits the end points to fixed indices within the same mode: the
// least-squares pair and its neighbours are scored exactly; the current pair
// stays unless one of them is better.
void fit_alpha(const int a[16], const uint8_t idx[16], int radius, int& a0, int& a1)
{
    const bool eight = a0 > a1;
    const int(*w)[2] = eight ? k_w8 : k_w6;
    const int div = eight ? 7 : 5;
    int n[8] = {};
    int sum[8] = {};
    for (int i = 0; i < 16; ++i) {
        ++n[idx[i]];
        sum[idx[i]] += a[i];
    }
    long A = 0, B = 0, C = 0, X = 0, Y = 0;
    for (int k = 0; k < 8; ++k) {
        A += long(n[k]) * w[k][0] * w[k][0];
        B += long(n[k]) * w[k][1] * w[k][1];
        C += long(n[k]) * w[k][0] * w[k][1];
        X += long(w[k][0]) * sum[k];
        Y += long(w[k][1]) * sum[k];
    }
    auto cost = [&](int p0, int p1) {
        int pal[8];
        bc3_alpha_palette(p0, p1, pal);
        long c = 0;
        for (int k = 0; k < 8; ++k)
            c += long(n[k]) * pal[k] * pal[k] - 2L * pal[k] * sum[k];
        return c;
    };
    int best0 = a0, best1 = a1;
    long best = cost(a0, a1);
    int c0 = a0, c1 = a1;
    const long det = A * B - C * C;
    if (det != 0) {
        const double inv = double(div) / double(det);
        c0 = std::clamp(int(std::lround(double(B * X - C * Y) * inv)), 0, 255);
        c1 = std::clamp(int(std::lround(double(A * Y - C * X) * inv)), 0, 255);
    }
    for (int p0 = std::max(0, c0 - radius); p0 <= std::min(255, c0 + radius); ++p0) {
        for (int p1 = std::max(0, c1 - radius); p1 <= std::min(255, c1 + radius); ++p1) {
            if ((p0 > p1) != eight)
                continue;
            const long c = cost(p0, p1);
            if (c < best) {
                best = c;
                best0 = p0;
                best1 = p1;
            }
        }
    }
    a0 = best0;
    a1 = best1;
}

// Work per level; both fields are non-decreasing in the level.
struct AlphaEffort {
    uint8_t rounds; // index / end-point alternation rounds per start
    uint8_t radius; // half-width of the end-point window
};

constexpr AlphaEffort k_alpha_effort[k_max_level + 1] = {
    {1, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1},
    {4, 2}, {4, 2}, {4, 2}, {4, 2}, {4, 2}, {6, 2}, {6, 2}, {6, 2}, {8, 3}, {8, 3},
};

void try_alpha(const int a[16], int a0, int a1, const AlphaEffort& eff, AlphaCandidate& best)
{
    AlphaCandidate c;
    c.a0 = a0;
    c.a1 = a1;
    c.err = choose_indices(a, a0, a1, c.idx);
    for (int r = 0; r < eff.rounds && c.err > 0; ++r) {
        int p0 = c.a0, p1 = c.a1;
        fit_alpha(a, c.idx, eff.radius, p0, p1);
        if (p0 == c.a0 && p1 == c.a1)
            break;
        uint8_t idx[16];
        const uint32_t err = choose_indices(a, p0, p1, idx);
        if (err >= c.err)
            break;
        c.a0 = p0;
        c.a1 = p1;
        c.err = err;
        std::memcpy(c.idx, idx, 16);
    }
    if (c.err < best.err)
        best = c;
}

void encode_alpha(uint32_t level, const uint8_t* pixels, uint8_t* out)
{
    const AlphaEffort& eff = k_alpha_effort[std::min<uint32_t>(level, k_max_level)];
    int a[16];
    int lo = 255, hi = 0;   // over all values
    int mlo = 255, mhi = 0; // over the values other than 0 and 255
    for (int i = 0; i < 16; ++i) {
        a[i] = pixels[4 * i + 3];
        lo = std::min(lo, a[i]);
        hi = std::max(hi, a[i]);
        if (a[i] != 0 && a[i] != 255) {
            mlo = std::min(mlo, a[i]);
            mhi = std::max(mhi, a[i]);
        }
    }
    AlphaCandidate best;
    best.a0 = best.a1 = lo;
    best.err = choose_indices(a, lo, lo, best.idx);
    if (best.err > 0) {
        if (mlo <= mhi)
            try_alpha(a, mlo, mhi, eff, best);
        try_alpha(a, hi, lo, eff, best);
        // Values close to 0 or 255 may be better served by those fixed entries,
        // leaving a narrower six-value range for the rest.
        if (level >= 5) {
            for (int cut = 16; cut <= 64; cut *= 2) {
                int clo = 255, chi = 0;
                for (int i = 0; i < 16; ++i) {
                    if (a[i] < cut || a[i] > 255 - cut)
                        continue;
                    clo = std::min(clo, a[i]);
                    chi = std::max(chi, a[i]);
                }
                if (clo <= chi && (clo != mlo || chi != mhi))
                    try_alpha(a, clo, chi, eff, best);
            }
        }
    }
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint64_t(best.idx[i]) << (3 * i);
    out[0] = uint8_t(best.a0);
    out[1] = uint8_t(best.a1);
    for (int b = 0; b < 6; ++b)
        out[2 + b] = uint8_t(bits >> (8 * b));
}

} // namespace

void bc3_alpha_palette(int a0, int a1, int pal[8])
{
    pal[0] = a0;
    pal[1] = a1;
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}

void bc3_encode_block(uint32_t level, void* dst, const uint8_t* pixels)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    encode_alpha(level, pixels, out);
    bc1_encode_block(level, out + 8, pixels, false, false);
}
