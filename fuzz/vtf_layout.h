// The layout a written VTF file must have, for the texture fuzz targets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "tavu.h"

namespace fuzz {

// Pixels worth encoding per input at a quality level: the slowest block
// search costs milliseconds per block under the sanitizers, and larger images
// only repeat the same loops. Levels outside 0..19 act as 19.
inline uint64_t pixel_budget(int32_t level)
{
    const uint32_t effective = uint32_t(level) > 19 ? 19 : uint32_t(level);
    return effective >= 17 ? 1 << 10 : effective >= 12 ? 1 << 12 : 1 << 14;
}

// The formats the writer takes: DXT1, DXT5, BGR888, ABGR8888.
inline bool accepted_format(int32_t f) { return f == 1 || f == 3 || f == 13 || f == 15; }

inline uint64_t halve(uint64_t v) { return v > 1 ? v / 2 : 1; }

// Header, low-resolution DXT1 image, up to nine mip levels, full image.
inline uint64_t expected_size(int32_t w, int32_t h, bool mips, int32_t format, int* chain_length)
{
    uint64_t lw = uint64_t(w), lh = uint64_t(h);
    while (lw > 16 || lh > 16) {
        lw = halve(lw);
        lh = halve(lh);
    }
    uint64_t size = 80 + tavu_dxt_sizeimg(uint32_t(lw), uint32_t(lh), 0);
    std::vector<uint64_t> levels;
    for (uint64_t lw2 = uint64_t(w), lh2 = uint64_t(h); lw2 > 1 || lh2 > 1;) {
        lw2 = halve(lw2);
        lh2 = halve(lh2);
        levels.push_back(tavu_sizeimg(uint32_t(lw2), uint32_t(lh2), format));
    }
    *chain_length = int(levels.size());
    if (mips)
        for (size_t i = 0; i < levels.size() && i < 9; i++)
            size += levels[i];
    return size + tavu_sizeimg(uint32_t(w), uint32_t(h), format);
}

inline void check_vtf(const std::vector<uint8_t>& file, int32_t w, int32_t h, bool mips, int32_t format, uint32_t flags)
{
    int chain = 0;
    const uint64_t size = expected_size(w, h, mips, format, &chain);
    check(file.size() == size, "VTF file size differs from its layout");
    check(std::memcmp(file.data(), "VTF\0", 4) == 0, "VTF signature missing");
    uint16_t fw, fh;
    uint32_t fflags;
    int32_t fformat;
    std::memcpy(&fw, &file[16], 2);
    std::memcpy(&fh, &file[18], 2);
    std::memcpy(&fflags, &file[20], 4);
    std::memcpy(&fformat, &file[52], 4);
    check(fw == uint16_t(w) && fh == uint16_t(h), "VTF header size wrong");
    check(fformat == format, "VTF header format wrong");
    check((fflags & flags) == flags, "VTF header lost caller flags");
    const int stored = mips ? (chain < 9 ? chain : 9) + 1 : 1;
    check(file[56] == stored, "VTF mip count wrong");
}

} // namespace fuzz
