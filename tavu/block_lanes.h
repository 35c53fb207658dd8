// Vectors of four lanes for the block encoders: a block's sixteen pixels are
// four vectors per channel. The vector extensions of GCC and Clang give SSE2
// code on x86-64 and plain scalar code elsewhere, from one source. Float
// lanes hold the integer arithmetic of the encoders' errors exactly: every
// value stays below 2^24.
#pragma once

#include <algorithm>
#include <cstdint>

namespace block_lanes {

typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));

inline float hsum(f4 v) { return (v[0] + v[2]) + (v[1] + v[3]); }
inline int hsum(i4 v) { return (v[0] + v[2]) + (v[1] + v[3]); }
inline float hmin(f4 v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
inline float hmax(f4 v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }
inline f4 vmin(f4 a, f4 b) { return a < b ? a : b; }
inline f4 vmax(f4 a, f4 b) { return a > b ? a : b; }

} // namespace block_lanes
