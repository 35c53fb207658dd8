// BC2 (DXT3) block encoder: explicit 4-bit alpha, then the colour block of
// the BC1 encoder.
#include "bc_encoder.h"

void bc2_encode_block(uint32_t level, void* dst, const uint8_t* pixels)
{
    uint8_t* out = static_cast<uint8_t*>(dst);
    // (a + 8) / 17 is the 4-bit value whose a * 17 lies nearest.
    for (int i = 0; i < 8; ++i) {
        const int lo = (pixels[8 * i + 3] + 8) / 17, hi = (pixels[8 * i + 7] + 8) / 17;
        out[i] = uint8_t(lo | hi << 4);
    }
    bc1_encode_block(level, out + 8, pixels, false, false);
}
