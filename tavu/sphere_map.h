#pragma once

#include <cstdint>

namespace tavu {

// The seventh face that cubemaps before VTF 7.5 carry: the six faces (right,
// left, back, front, up, down as +X, -X, +Y, -Y, +Z, -Z, each size x size
// RGBA, 8-bit or float) as a mirror ball reflects them to a viewer looking
// down the -Z axis, sampled bilinearly within each face.
void draw_sphere_map(const void* const faces[6], bool is_float, uint32_t size, void* out);

} // namespace tavu
