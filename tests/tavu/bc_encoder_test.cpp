#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bc_encoder.h"
#include "dxt_decode.h"

namespace {

using Block = std::array<uint8_t, 64>;

constexpr uint32_t k_levels = 20;

Block solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    Block blk;
    for (int i = 0; i < 16; ++i) {
        blk[4 * i] = r;
        blk[4 * i + 1] = g;
        blk[4 * i + 2] = b;
        blk[4 * i + 3] = a;
    }
    return blk;
}

// Blocks of the kinds an image has, from a fixed seed: flat areas with a
// little noise, two-colour edges and ramps; unless `natural`, also pure noise
// and sparse bright pixels on black.
std::vector<Block> block_set(unsigned seed, int count, bool natural = false)
{
    std::mt19937 rng(seed);
    auto u8 = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Block> set;
    for (int n = 0; n < count; ++n) {
        Block blk;
        const int kind = natural ? 1 + n % 3 : n % 5;
        int base[3], other[3];
        for (int ch = 0; ch < 3; ++ch) {
            base[ch] = u8(0, 255);
            other[ch] = u8(0, 255);
        }
        const int noise = u8(0, 12);
        for (int i = 0; i < 16; ++i) {
            const int x = i % 4, y = i / 4;
            for (int ch = 0; ch < 3; ++ch) {
                int v = 0;
                switch (kind) {
                case 0:
                    v = u8(0, 255);
                    break;
                case 1:
                    v = base[ch] + u8(-noise, noise);
                    break;
                case 2:
                    v = (x + y < 3 ? base[ch] : other[ch]) + u8(-noise / 4, noise / 4);
                    break;
                case 3:
                    v = base[ch] + (other[ch] - base[ch]) * (x + 2 * y) / 9 + u8(-noise / 3, noise / 3);
                    break;
                default:
                    v = (i * 37 + ch * 11) % 3 == 0 ? 255 : u8(0, 8);
                    break;
                }
                blk[4 * i + ch] = uint8_t(std::clamp(v, 0, 255));
            }
            blk[4 * i + 3] = uint8_t(u8(0, 255));
        }
        set.push_back(blk);
    }
    return set;
}

uint32_t bc1_error(uint32_t level, const Block& blk, uint8_t out[8])
{
    bc1_encode_block(level, out, blk.data(), false, false);
    uint8_t dec[64];
    dxt_decode_bc1(out, dec);
    return dxt_rgb_sse(blk.data(), dec);
}

double psnr(double sse, double samples) { return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sse); }

int widen(int bits, int v) { return bits == 6 ? (v << 2) | (v >> 4) : (v << 3) | (v >> 2); }

// The least squared error any four-colour block can reach on a solid colour,
// by brute force over every end-point pair: each channel may pick its own
// pair for the 1/3 interpolant, and equal pairs cover the end points.
uint32_t best_solid_error(const uint8_t rgb[3])
{
    uint32_t total = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const int bits = ch == 1 ? 6 : 5;
        int best = 1 << 30;
        for (int a = 0; a < (1 << bits); ++a)
            for (int b = 0; b < (1 << bits); ++b)
                best = std::min(best, std::abs((2 * widen(bits, a) + widen(bits, b)) / 3 - rgb[ch]));
        total += uint32_t(16 * best * best);
    }
    return total;
}

struct Case {
    std::string name;
    std::vector<Block> blocks;
};

std::vector<Case> shape_cases()
{
    std::vector<Case> cases;
    cases.push_back({"random", block_set(1, 300)});
    Case solids{"solid", {}};
    for (int v : {0, 1, 2, 3, 4, 127, 128, 200, 253, 254, 255})
        solids.blocks.push_back(solid(uint8_t(v), uint8_t(v), uint8_t(v)));
    solids.blocks.push_back(solid(255, 0, 0));
    solids.blocks.push_back(solid(0, 255, 0));
    solids.blocks.push_back(solid(0, 0, 255));
    solids.blocks.push_back(solid(8, 4, 8)); // exactly a 5:6:5 colour
    cases.push_back(solids);
    Case two{"two-colour", {}};
    std::mt19937 rng(7);
    for (int n = 0; n < 100; ++n) {
        const Block a = solid(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
        const Block b = n % 10 == 0 ? a : solid(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
        Block blk;
        const uint32_t mask = rng();
        for (int i = 0; i < 16; ++i)
            std::memcpy(&blk[4 * i], &((mask >> i) & 1 ? a : b)[4 * i], 4);
        two.blocks.push_back(blk);
    }
    // Neighbouring 5:6:5 colours: the end points may quantise to one value.
    two.blocks.push_back([] {
        Block blk = solid(100, 100, 100);
        for (int i = 0; i < 16; i += 2)
            blk[4 * i + 2] = 101;
        return blk;
    }());
    cases.push_back(two);
    Case ramps{"gradient", {}};
    for (int n = 0; n < 60; ++n) {
        Block blk;
        for (int i = 0; i < 16; ++i)
            for (int ch = 0; ch < 3; ++ch)
                blk[4 * i + ch] = uint8_t(std::clamp(30 * ch + n * 3 + (i % 4) * (n % 7) + (i / 4) * (n % 5), 0, 255));
        for (int i = 0; i < 16; ++i)
            blk[4 * i + 3] = 255;
        ramps.blocks.push_back(blk);
    }
    cases.push_back(ramps);
    return cases;
}

TEST(BcEncoder, EveryColourBlockIsFourColourAtEveryLevel)
{
    bc_encoder_init();
    for (const Case& c : shape_cases()) {
        for (uint32_t level = 0; level < k_levels + 2; ++level) {
            for (size_t n = 0; n < c.blocks.size(); ++n) {
                uint8_t bc1[8], bc3[16];
                bc1_encode_block(level, bc1, c.blocks[n].data(), false, false);
                bc3_encode_block(level, bc3, c.blocks[n].data());
                ASSERT_TRUE(dxt_is_four_colour(bc1)) << c.name << " block " << n << " level " << level;
                ASSERT_TRUE(dxt_is_four_colour(bc3 + 8)) << c.name << " block " << n << " level " << level;
            }
        }
    }
}

// The three-colour options are accepted but change nothing: blocks stay four-colour.
TEST(BcEncoder, ThreeColourFlagsStillGiveFourColourBlocks)
{
    for (const Block& blk : block_set(2, 100)) {
        for (uint32_t level : {0u, 10u, 19u}) {
            uint8_t plain[8], flagged[8];
            bc1_encode_block(level, plain, blk.data(), false, false);
            bc1_encode_block(level, flagged, blk.data(), true, true);
            EXPECT_EQ(0, std::memcmp(plain, flagged, 8));
        }
    }
}

TEST(BcEncoder, EqualEndPointsHaveAllSelectorsZero)
{
    // Colours exactly on the 5:6:5 grid encode with equal end points.
    for (const Block& blk : {solid(0, 0, 0), solid(255, 255, 255), solid(8, 4, 8), solid(132, 130, 99)}) {
        for (uint32_t level = 0; level < k_levels; ++level) {
            uint8_t out[8];
            bc1_encode_block(level, out, blk.data(), false, false);
            if (out[0] == out[2] && out[1] == out[3]) {
                EXPECT_EQ(0, out[4] | out[5] | out[6] | out[7]) << "level " << level;
            }
        }
    }
    uint8_t black[8];
    bc1_encode_block(5, black, solid(0, 0, 0).data(), false, false);
    const uint8_t expect[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(black, expect, 8));
}

TEST(BcEncoder, SolidColoursReachTheBestPossibleError)
{
    std::vector<std::array<uint8_t, 3>> colours;
    for (int v = 0; v < 256; ++v)
        colours.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    std::mt19937 rng(3);
    for (int n = 0; n < 200; ++n)
        colours.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    for (const auto& rgb : colours) {
        const uint32_t best = best_solid_error(rgb.data());
        const Block blk = solid(rgb[0], rgb[1], rgb[2]);
        for (uint32_t level : {0u, 1u, 10u, 19u}) {
            uint8_t out[8];
            ASSERT_EQ(best, bc1_error(level, blk, out))
                << "colour " << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]) << " level " << level;
        }
    }
}

// Pixels taken from a decoded four-colour palette, both end points among
// them, are encoded without loss.
TEST(BcEncoder, PaletteBlocksRoundTripExactly)
{
    std::mt19937 rng(4);
    for (int n = 0; n < 200; ++n) {
        uint32_t c0 = rng() & 0xffff, c1 = rng() & 0xffff;
        if (c0 == c1)
            continue;
        if (c0 < c1)
            std::swap(c0, c1);
        const uint32_t bits = (rng() & 0x3ffffffcu) | 0x40000000u; // codes 0 first, 1 last
        const uint8_t src[8] = {uint8_t(c0),   uint8_t(c0 >> 8),   uint8_t(c1),         uint8_t(c1 >> 8),
                                uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
        Block blk;
        dxt_decode_bc1(src, blk.data());
        for (uint32_t level : {0u, 1u, 5u, 10u, 18u}) {
            uint8_t out[8];
            EXPECT_EQ(0u, bc1_error(level, blk, out)) << "block " << n << " level " << level;
        }
    }
}

TEST(BcEncoder, SmoothGradientsStayAboveAPsnrFloor)
{
    // Linear ramps of up to 4 steps per pixel: along one colour direction (a
    // shaded surface), or with each channel sloping its own way.
    std::mt19937 rng(10);
    std::vector<Block> along, apart;
    for (int n = 0; n < 400; ++n) {
        Block a, b;
        const int sx = int(rng() % 9) - 4, sy = int(rng() % 9) - 4;
        for (int ch = 0; ch < 3; ++ch) {
            const int base = 40 + int(rng() % 176);
            const int tx = int(rng() % 9) - 4, ty = int(rng() % 9) - 4;
            const int weight = 1 + int(rng() % 3);
            for (int i = 0; i < 16; ++i) {
                a[4 * i + ch] = uint8_t(base + (sx * (i % 4) + sy * (i / 4)) * weight / 3);
                b[4 * i + ch] = uint8_t(base + tx * (i % 4) + ty * (i / 4));
            }
        }
        for (int i = 0; i < 16; ++i)
            a[4 * i + 3] = b[4 * i + 3] = 255;
        along.push_back(a);
        apart.push_back(b);
    }
    struct Floor {
        const std::vector<Block>* set;
        uint32_t level;
        double db;
    };
    const Floor floors[] = {{&along, 0, 43.5}, {&along, 10, 44.0}, {&along, 18, 44.0},
                            {&apart, 0, 39.0}, {&apart, 10, 39.5}, {&apart, 18, 39.5}};
    for (const Floor& f : floors) {
        double sse = 0;
        for (const Block& blk : *f.set) {
            uint8_t out[8];
            sse += bc1_error(f.level, blk, out);
        }
        EXPECT_GT(psnr(sse, f.set->size() * 48.0), f.db)
            << (f.set == &along ? "along" : "apart") << " level " << f.level;
    }
}

TEST(BcEncoder, QualityDoesNotDropAsTheLevelRises)
{
    const std::vector<Block> set = block_set(5, 1500, true);
    const uint32_t levels[] = {0, 1, 5, 10, 15, 18, 19};
    double sse[std::size(levels)] = {};
    for (size_t l = 0; l < std::size(levels); ++l) {
        for (const Block& blk : set) {
            uint8_t out[8];
            sse[l] += bc1_error(levels[l], blk, out);
        }
    }
    for (size_t l = 1; l < std::size(levels); ++l) {
        // A search from a better start can end a hair worse on some block, but
        // not on the set.
        EXPECT_LE(sse[l], sse[l - 1] * 1.001) << "level " << levels[l] << " after " << levels[l - 1];
    }
    // The levels must buy something: the top level is clearly better than level 0.
    EXPECT_LT(sse[std::size(levels) - 1], sse[0] * 0.97);
}

// The middle levels run the cluster fit only on the blocks their starts fit
// worst. Those are where it pays: level 10 must gain clearly over level 6, the
// last level without it, and keep most of what the fit on every block
// (level 17) gains.
TEST(BcEncoder, GatedClusterFitReachesTheHardBlocks)
{
    const std::vector<Block> set = block_set(11, 1500, true);
    double without = 0, gated = 0, every = 0;
    for (const Block& blk : set) {
        uint8_t out[8];
        without += bc1_error(6, blk, out);
        gated += bc1_error(10, blk, out);
        every += bc1_error(17, blk, out);
    }
    EXPECT_LT(gated, without * 0.95);
    EXPECT_LT(gated, every * 1.02);
}

// Near-flat blocks with faint noise and one odd pixel: their best end points
// lie on a line longer than the colours span, with most pixels on an
// interpolant. The remapped selectors of the middle levels must find such
// lines; refitting the pixels' own positions, all that level 2 runs, does
// not (it keeps about 95% of the error where level 10 keeps about half).
TEST(BcEncoder, FlatBlocksWithAnOddPixelFindTheLongerLine)
{
    std::mt19937 rng(12);
    auto u8 = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    double plain = 0, remapped = 0;
    for (int n = 0; n < 400; ++n) {
        Block blk;
        const int base[3] = {u8(20, 235), u8(20, 235), u8(20, 235)};
        const int odd = u8(0, 15);
        for (int i = 0; i < 16; ++i) {
            for (int ch = 0; ch < 3; ++ch)
                blk[4 * i + ch] = uint8_t(base[ch] + u8(-1, 1) + (i == odd ? 18 : 0));
            blk[4 * i + 3] = 255;
        }
        uint8_t out[8];
        plain += bc1_error(2, blk, out);
        remapped += bc1_error(10, blk, out);
    }
    EXPECT_LT(remapped, plain * 0.7);
}

uint32_t alpha_error(uint32_t level, const Block& blk, uint8_t out[16])
{
    bc3_encode_block(level, out, blk.data());
    uint8_t dec[64];
    dxt_decode_bc3(out, dec);
    return dxt_alpha_sse(blk.data(), dec);
}

TEST(BcEncoder, Bc3SolidAndTwoLevelAlphaIsExact)
{
    std::vector<Block> blocks;
    for (int a : {0, 255, 1, 128, 254})
        blocks.push_back(solid(10, 200, 30, uint8_t(a)));
    Block mixed = solid(90, 90, 90, 0);
    for (int i = 0; i < 16; i += 3)
        mixed[4 * i + 3] = 255;
    blocks.push_back(mixed);
    for (const Block& blk : blocks) {
        for (uint32_t level = 0; level < k_levels; ++level) {
            uint8_t out[16];
            EXPECT_EQ(0u, alpha_error(level, blk, out)) << "alpha " << int(blk[3]) << " level " << level;
        }
    }
}

TEST(BcEncoder, Bc3PicksTheAlphaModeThatFits)
{
    // Mid values with fully transparent and opaque pixels: the six-value mode
    // keeps 0 and 255 exact and spends its steps on the narrow middle range.
    Block six = solid(0, 0, 0, 0);
    const int mids[] = {100, 102, 104, 106, 108, 110};
    for (int i = 0; i < 16; ++i)
        six[4 * i + 3] = uint8_t(i < 4 ? 0 : i < 8 ? 255 : mids[i % 6]);
    // A ramp without the extremes: the eight-value mode's finer steps.
    Block eight = solid(0, 0, 0, 0);
    for (int i = 0; i < 16; ++i)
        eight[4 * i + 3] = uint8_t(60 + 7 * i);
    for (uint32_t level : {0u, 10u, 19u}) {
        uint8_t out[16];
        EXPECT_LE(alpha_error(level, six, out), 16u) << "level " << level;
        EXPECT_LE(out[0], out[1]) << "six-value mode expected at level " << level;
        EXPECT_LE(alpha_error(level, eight, out), 16u * 16) << "level " << level;
        EXPECT_GT(out[0], out[1]) << "eight-value mode expected at level " << level;
    }
}

TEST(BcEncoder, Bc3VariedAlphaStaysAboveAPsnrFloor)
{
    const std::vector<Block> set = block_set(6, 1000);
    for (uint32_t level : {0u, 10u, 19u}) {
        double sse = 0;
        for (const Block& blk : set) {
            uint8_t out[16];
            sse += alpha_error(level, blk, out);
        }
        // Uniform random alpha in every block: the hardest case there is.
        EXPECT_GT(psnr(sse, set.size() * 16.0), 27.0) << "level " << level;
    }
    // Smooth alpha ramps come out nearly exact.
    double sse = 0;
    for (int n = 0; n < 64; ++n) {
        Block blk = solid(50, 60, 70);
        for (int i = 0; i < 16; ++i)
            blk[4 * i + 3] = uint8_t(n * 3 + (i % 4) * (n % 5) + (i / 4) * 2);
        uint8_t out[16];
        sse += alpha_error(0, blk, out);
    }
    EXPECT_GT(psnr(sse, 64 * 16.0), 50.0);
}

TEST(BcEncoder, Bc3ColourHalfIsTheBc1Block)
{
    for (const Block& blk : block_set(8, 200)) {
        for (uint32_t level : {0u, 7u, 18u}) {
            uint8_t bc1[8], bc3[16];
            bc1_encode_block(level, bc1, blk.data(), false, false);
            bc3_encode_block(level, bc3, blk.data());
            EXPECT_EQ(0, std::memcmp(bc1, bc3 + 8, 8));
        }
    }
}

// Alpha never leaks into the colour block.
TEST(BcEncoder, ColourIgnoresAlpha)
{
    for (Block blk : block_set(9, 100)) {
        uint8_t a[8], b[8];
        bc1_encode_block(3, a, blk.data(), false, false);
        for (int i = 0; i < 16; ++i)
            blk[4 * i + 3] = uint8_t(255 - blk[4 * i + 3]);
        bc1_encode_block(3, b, blk.data(), false, false);
        EXPECT_EQ(0, std::memcmp(a, b, 8));
    }
}

// Blocks as cut-out art has them, from the standard generator's raw
// output: the colour kinds of block_set with holes of random pixels, of a
// corner, of all pixels but one, of none or of all, and alphas next to the
// cut-off.
std::vector<Block> cut_out_blocks(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<Block> set;
    for (int n = 0; n < count; ++n) {
        Block blk;
        uint8_t base[3], other[3];
        for (int ch = 0; ch < 3; ++ch) {
            base[ch] = uint8_t(rng());
            other[ch] = uint8_t(rng());
        }
        const uint32_t holes = rng();
        for (int i = 0; i < 16; ++i) {
            const int x = i % 4, y = i / 4;
            for (int ch = 0; ch < 3; ++ch) {
                int v;
                switch (n % 4) {
                case 0:
                    v = int(rng() & 255);
                    break;
                case 1:
                    v = base[ch] + int(rng() % 9) - 4;
                    break;
                case 2:
                    v = x + y < 3 ? base[ch] : other[ch];
                    break;
                default:
                    v = base[ch] + (other[ch] - base[ch]) * (x + 2 * y) / 9;
                    break;
                }
                blk[4 * i + ch] = uint8_t(std::clamp(v, 0, 255));
            }
            bool opaque;
            switch (n / 4 % 5) {
            case 0:
                opaque = (holes >> i) & 1;
                break;
            case 1:
                opaque = x + y > int(holes % 4);
                break;
            case 2:
                opaque = i == int(holes % 16);
                break;
            case 3:
                opaque = false;
                break;
            default:
                opaque = true;
                break;
            }
            blk[4 * i + 3] = opaque ? uint8_t(128 + (rng() & 1) * 127) : uint8_t((rng() & 1) * 127);
        }
        set.push_back(blk);
    }
    return set;
}

// What DXT1 with one-bit alpha writes, pinned by a digest of the blocks of
// each level that searches differently: a change of any block shows.
TEST(BcEncoder, OneBitAlphaBlocksArePinned)
{
    const std::vector<Block> set = cut_out_blocks(27, 1000);
    const struct {
        uint32_t level;
        uint64_t digest;
    } pinned[] = {{0, 0xb6e712779351d843ull},  {1, 0x7962923748d3a163ull},  {4, 0x2487c836f90c61fcull},
                  {5, 0xcecff6eaf7c37d3aull},  {10, 0x44ce1267bbc6e936ull}, {13, 0x379b26200e5f76f7ull},
                  {15, 0x7670a3b0fabea205ull}, {17, 0x78d75b6f40289033ull}, {19, 0x45a62c56cd1a3915ull}};
    for (const auto& p : pinned) {
        uint64_t h = 1469598103934665603ull; // FNV-1a
        for (const Block& blk : set) {
            uint8_t out[8];
            bc1_alpha_encode_block(p.level, out, blk.data());
            for (const uint8_t b : out)
                h = (h ^ b) * 1099511628211ull;
        }
        EXPECT_EQ(h, p.digest) << "level " << p.level;
    }
}

} // namespace
