#pragma once

#include <cstdint>

// BC1 (DXT1) and BC3 (DXT5) block encoder. Internal to libtavu.
//
// Colour blocks are always four-colour blocks: color0 > color1 as 16-bit
// values, and every selector 0 when both end points are equal, so every
// decoder shows the same pixels. The error is measured against end points
// widened by bit replication and interpolants (2*c0 + c1) / 3, (c0 + 2*c1) / 3
// truncated.

// Builds the encoder's lookup tables once; later calls do nothing. Safe to skip:
// the encode functions build the tables themselves on first use.
void bc_encoder_init();

// One 4x4 block: pixels = 16 RGBA8 pixels (64 bytes), rows from the top, left
// to right; alpha is ignored. dst receives 8 bytes. level 0..19 trades speed for
// quality (values above 19 behave as 19).
// allow_3color and use_3color_black are accepted for the caller's interface but
// never produce three-colour blocks: the result is always a four-colour block.
void bc1_encode_block(uint32_t level, void* dst, const uint8_t* pixels, bool allow_3color, bool use_3color_black);

// DXT1 with one-bit alpha: a pixel whose alpha is below 128 is transparent.
// A block of opaque pixels is the four-colour block of bc1_encode_block; one
// with transparent pixels is a three-colour block (color0 <= color1) whose
// fourth code marks them, its colours fitted to the opaque pixels alone.
void bc1_alpha_encode_block(uint32_t level, void* dst, const uint8_t* pixels);

// dst receives 16 bytes: the 4-bit alphas of the pixels (the nearest of
// 0, 17, ... 255), pixel i in bits 4i to 4i + 3, then a four-colour BC1 block.
void bc2_encode_block(uint32_t level, void* dst, const uint8_t* pixels);

// The eight alphas a BC3 alpha block with end points a0 and a1 decodes to,
// interpolants truncated: a0 > a1 gives six between them, else four and
// then 0 and 255.
void bc3_alpha_palette(int a0, int a1, int pal[8]);

// dst receives 16 bytes: BC3 alpha block from byte 3 of each pixel, then a
// four-colour BC1 block of the colours.
void bc3_encode_block(uint32_t level, void* dst, const uint8_t* pixels);
