/*
 * Checks the texture mapping solved from three face points, their texture coordinates and the
 * texture's resolution. Fixed cases compare axes, offsets and scales with known values, for a
 * plain mapping and for the fallback. The other tests go through expect_reproduces, which applies
 * the solved mapping with texel and compares the result with the texel asked for, so they do not
 * depend on which axes were chosen.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "map/texture_axis.h"

namespace {

// Texel coordinates of a point under a solved mapping.
void texel(const zeb_texinfo& tx, const double* p, double* t)
{
    // The scale is in world units per texel, hence the division: 64 units at 0.125 make 512
    // texels.
    t[0] = v3_dot(p, tx.uaxis) / tx.scale[0] + tx.offset[0];
    t[1] = v3_dot(p, tx.vaxis) / tx.scale[1] + tx.offset[1];
}

void expect_v3(const double* got, double x, double y, double z, const char* what)
{
    EXPECT_NEAR(got[0], x, 1e-12) << what;
    EXPECT_NEAR(got[1], y, 1e-12) << what;
    EXPECT_NEAR(got[2], z, 1e-12) << what;
}

const v3f k_face[3] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}};
const double k_res512[2] = {512, 512};

TEST(TextureAxis, WorkedExample)
{
    const v2f uvs[3] = {{0, 0}, {1, 0}, {1, 1}};
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, k_face, uvs, k_res512);
    // The texture spans 64 units with 512 texels, so the scale is 64 / 512 = 0.125. V runs against
    // y because texel rows count the other way: at y = 64 the result is -512, for v = 1.
    EXPECT_EQ(tx.winding, -1.0);
    expect_v3(tx.uaxis, 1, 0, 0, "uaxis");
    expect_v3(tx.vaxis, 0, -1, 0, "vaxis");
    EXPECT_NEAR(tx.offset[0], 0, 1e-9);
    EXPECT_NEAR(tx.offset[1], 0, 1e-9);
    EXPECT_DOUBLE_EQ(tx.scale[0], 0.125);
    EXPECT_DOUBLE_EQ(tx.scale[1], 0.125);
}

// Texture coordinates that do not span a triangle give no mapping to solve
// for; each case must land on the face-aligned fallback, never on NaNs.
TEST(TextureAxis, DegenerateTextureCoordinatesFallBack)
{
    struct uv_case {
        const char* name;
        v2f uvs[3];
    };
    const uv_case cases[] = {
        {"all equal", {{0.3, 0.7}, {0.3, 0.7}, {0.3, 0.7}}},
        {"first edge too short", {{0.5, 0.5}, {0.50005, 0.5}, {1, 1}}},
        {"second edge too short", {{0, 0}, {1, 0}, {1, 0.00005}}},
        {"collinear, same direction", {{0, 0}, {0.5, 0.5}, {1, 1}}},
        {"collinear, opposite directions", {{0, 0}, {1, 2}, {3, 6}}},
        {"collinear up to rounding", {{0.1, 0.2}, {0.3, 0.6}, {0.7, 1.4}}},
    };
    for (const uv_case& c : cases) {
        zeb_texinfo tx;
        zeb_calculate_axis(&tx, k_face, c.uvs, k_res512);
        expect_v3(tx.uaxis, -1, 0, 0, c.name);
        expect_v3(tx.vaxis, 0, 1, 0, c.name);
        EXPECT_EQ(tx.offset[0], 0.0) << c.name;
        EXPECT_EQ(tx.offset[1], 0.0) << c.name;
        EXPECT_DOUBLE_EQ(tx.scale[0], 0.25) << c.name;
        EXPECT_DOUBLE_EQ(tx.scale[1], 0.25) << c.name;
        EXPECT_EQ(tx.winding, 1.0) << c.name;
    }

    const double res[2] = {256, 1024};
    const v2f same[3] = {{0, 0}, {0, 0}, {0, 0}};
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, k_face, same, res);
    // The fallback's scale is 128 divided by the resolution on each axis: 128 / 256 = 0.5 and 128
    // / 1024 = 0.125, just as 512 gave 0.25 above.
    EXPECT_DOUBLE_EQ(tx.scale[0], 0.5);
    EXPECT_DOUBLE_EQ(tx.scale[1], 0.125);
}

// Checks that the mapping sends every point of the face, corners and an
// inner point alike, to the texel the texture coordinates ask for.
void expect_reproduces(const v3f* p, const v2f* uv, const double* res, const char* what)
{
    zeb_texinfo tx;
    zeb_calculate_axis(&tx, p, uv, res);
    double tt[2], bt[2];
    v2_sub(uv[0], uv[1], tt);
    v2_sub(uv[2], uv[1], bt);
    // The expected winding comes from the turn of the texture coordinates alone. In the worked
    // example the edges are (-1, 0) and (0, 1), whose cross product is -1.
    const double orient = v2_cross(tt, bt);
    EXPECT_EQ(tx.winding, orient < 0 ? -1.0 : 1.0) << what;
    EXPECT_GT(tx.scale[0], 0.0) << what;
    EXPECT_GT(tx.scale[1], 0.0) << what;

    // The tolerance grows with the texture: about 0.001 texel at 512 x 512.
    const double tol = 1e-6 * (res[0] + res[1]);
    for (int k = 0; k < 4; k++) {
        // k == 3: a point inside the face, with interpolated coordinates.
        double pk[3], uvk[2];
        if (k < 3) {
            v3_copy(p[k], pk);
            v2_copy(uv[k], uvk);
        } else {
            // The weights add up to 1 and are the same for position and texture coordinates, so an
            // affine mapping must carry one to the other.
            for (int i = 0; i < 3; i++)
                pk[i] = 0.2 * p[0][i] + 0.3 * p[1][i] + 0.5 * p[2][i];
            for (int i = 0; i < 2; i++)
                uvk[i] = 0.2 * uv[0][i] + 0.3 * uv[1][i] + 0.5 * uv[2][i];
        }
        double t[2];
        texel(tx, pk, t);
        EXPECT_NEAR(t[0], uvk[0] * res[0], tol) << what << " point " << k;
        // V is negated, matching the downward vaxis of the worked example.
        EXPECT_NEAR(t[1], -uvk[1] * res[1], tol) << what << " point " << k;
    }
}

// Sine of the smallest angle of a triangle, to keep random cases away from
// slivers whose solve is ill-conditioned by nature.
template <int N> double min_sine(const double (*pts)[N])
{
    double smallest = 1.0;
    for (int k = 0; k < 3; k++) {
        // Zero-filled so that 2D points get a zero third component and the same 3D cross product
        // serves both sizes.
        double e1[3] = {}, e2[3] = {}, c[3];
        for (int i = 0; i < N; i++) {
            e1[i] = pts[(k + 1) % 3][i] - pts[k][i];
            e2[i] = pts[(k + 2) % 3][i] - pts[k][i];
        }
        v3_cross(e1, e2, c);
        smallest = zeb_minf(smallest, v3_length(c) / (v3_length(e1) * v3_length(e2)));
    }
    return smallest;
}

TEST(TextureAxis, RandomFacesReproduceTheirTexels)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> pos(-1000.0, 1000.0), coord(-4.0, 4.0);
    const double sizes[] = {16, 64, 256, 512, 1024, 2048};
    std::uniform_int_distribution<int> size(0, 5);
    int tested = 0;
    while (tested < 2000) {
        v3f p[3];
        v2f uv[3];
        for (int k = 0; k < 3; k++) {
            for (double& c : p[k])
                c = pos(rng);
            for (double& c : uv[k])
                c = coord(rng);
        }
        // Both triangles need every angle's sine to be at least 0.05, roughly 3 degrees. Rejected
        // draws are not counted, so 2000 accepted cases are tested unless one fails first.
        if (min_sine<3>(p) < 0.05 || min_sine<2>(uv) < 0.05)
            continue;
        const double res[2] = {sizes[size(rng)], sizes[size(rng)]};
        expect_reproduces(p, uv, res, ("case " + std::to_string(tested)).c_str());
        tested++;
        if (HasFailure())
            break;
    }
}

TEST(TextureAxis, ShearedAndThinMappingsAreSolved)
{
    const v3f p[3] = {{10, -3, 7}, {74, 12, 7}, {30, 90, 40}};
    struct uv_case {
        const char* name;
        v2f uvs[3];
    };
    // The thin case has a cross product of just -0.002 and must still be solved, not sent to the
    // fallback. The mirrored one is the case here that expects winding 1.
    const uv_case cases[] = {
        {"strong shear", {{0, 0}, {1, 0.9}, {0.2, 1}}},
        {"thin but not collinear", {{0, 0}, {1, 1}, {2, 2.002}}},
        {"mirrored", {{1, 0}, {0, 0}, {0, 1}}},
    };
    for (const uv_case& c : cases)
        expect_reproduces(p, c.uvs, k_res512, c.name);
}

} // namespace
