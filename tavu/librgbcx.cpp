#include "bc_encoder.h"
#include "tavu.h"

// The host calls these through a foreign-function layer, where a null buffer
// is an easy mistake; encoding nothing beats crashing its process.

extern "C" {

void rgbcx__init(void) { bc_encoder_init(); }

void rgbcx__encode_bc1(uint32_t level, void* dst, const uint8_t* block, int32_t allow_3color, int32_t use_3color_black)
{
    if (dst && block)
        bc1_encode_block(level, dst, block, allow_3color != 0, use_3color_black != 0);
}

void rgbcx__encode_bc3(uint32_t level, void* dst, const uint8_t* block)
{
    if (dst && block)
        bc3_encode_block(level, dst, block);
}

} // extern "C"
