// S3TC blocks back to pixels, for the reader of any VTF file.
#pragma once

#include <cstdint>

#include "vtf_formats.h"

namespace tavu {

// Decodes one block of a block format into 16 RGBA8 pixels, rows from the
// top. End points widen by bit replication; interpolants are truncated, as
// the encoder measures them. DXT1 blocks with color0 <= color1 have three
// colours and transparent black; the colour blocks of DXT3 and DXT5 always
// have four.
void decode_block(pixel_kind kind, const uint8_t* block, uint8_t rgba[64]);

// A whole image of blocks, row-major, into width x height RGBA8 pixels.
void decode_blocks(pixel_kind kind, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba);

} // namespace tavu
