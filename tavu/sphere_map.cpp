/*
 * Renders a mirror-ball view of six cube faces. Each output pixel becomes a point on the ball, its
 * normal gives a reflected direction, on_cube turns that into a face and position, and four texels
 * are blended there. Rows are computed in parallel and write only their own pixels, so out must
 * lie apart from the faces.
 */
#include "sphere_map.h"

#include <algorithm>
#include <cmath>

#include "pixel_codec.h"
#include "tavu_internal.h"

namespace {

struct face_point {
    int face;
    float s, t; // 0..1 across and down the face
};

// The face a direction meets and where, in the cube layout of the faces.
face_point on_cube(float x, float y, float z)
{
    // The largest component picks the face and divides the other two into -1..1; ties go to X,
    // then Y. Direction (1, 0, -0.5) meets face 0 with sc 0.5, giving s = 0.75 and t = 0.5.
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float sc, tc, ma;
    int face;
    if (ax >= ay && ax >= az) {
        face = x > 0 ? 0 : 1;
        sc = x > 0 ? -z : z;
        tc = -y;
        ma = ax;
    } else if (ay >= az) {
        face = y > 0 ? 2 : 3;
        sc = x;
        tc = y > 0 ? z : -z;
        ma = ay;
    } else {
        face = z > 0 ? 4 : 5;
        sc = z > 0 ? x : -x;
        tc = -y;
        ma = az;
    }
    return {face, (sc / ma + 1.0f) * 0.5f, (tc / ma + 1.0f) * 0.5f};
}

float value(const void* face, bool is_float, size_t i)
{
    return is_float ? static_cast<const float*>(face)[i] : float(static_cast<const uint8_t*>(face)[i]);
}

} // namespace

namespace tavu {

void draw_sphere_map(const void* const faces[6], bool is_float, uint32_t size, void* out)
{
    parallel_for(size, 1, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) {
            for (uint32_t i = 0; i < size; ++i) {
                float sx = (float(i) + 0.5f) / float(size) * 2.0f - 1.0f;
                float sy = 1.0f - (float(j) + 0.5f) / float(size) * 2.0f;
                float r2 = sx * sx + sy * sy;
                // Corners outside the ball are pulled onto its rim, which also keeps the square
                // root below from a negative argument. There nz is 0, so they reflect straight to
                // -Z, the middle of face 5.
                if (r2 > 1.0f) {
                    const float r = std::sqrt(r2);
                    sx /= r;
                    sy /= r;
                    r2 = 1.0f;
                }
                const float nz = std::sqrt(1.0f - r2);
                // This is the view direction (0, 0, -1) mirrored about the unit normal (sx, sy,
                // nz).
                const face_point p = on_cube(2.0f * nz * sx, 2.0f * nz * sy, 2.0f * nz * nz - 1.0f);
                // Texel centres sit at half steps, hence the 0.5: with size 4, s = 0.5 gives 1.5,
                // an even blend of texels 1 and 2. Clamping keeps edge samples within the face.
                const float fx = std::clamp(p.s * float(size) - 0.5f, 0.0f, float(size - 1));
                const float fy = std::clamp(p.t * float(size) - 0.5f, 0.0f, float(size - 1));
                const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
                const uint32_t x1 = std::min(x0 + 1, size - 1), y1 = std::min(y0 + 1, size - 1);
                const float wx = fx - float(x0), wy = fy - float(y0);
                const void* face = faces[p.face];
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](uint32_t x, uint32_t y) {
                        return value(face, is_float, (size_t(y) * size + x) * 4 + c);
                    };
                    const float v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                    (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                    const size_t o = (j * size + i) * 4 + size_t(c);
                    if (is_float)
                        static_cast<float*>(out)[o] = v;
                    else
                        static_cast<uint8_t*>(out)[o] = uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
                }
            }
        }
    });
}

} // namespace tavu
