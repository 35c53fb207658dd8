#pragma once

#include <cstdint>

// Reference decoder for DXT1 (BC1) and DXT5 (BC3) blocks. End points are
// widened by bit replication; interpolated colours and alphas are truncated.

// Decodes a BC1 block into 16 RGBA8 pixels. With color0 > color1 the four
// colours are c0, c1, (2*c0 + c1) / 3, (c0 + 2*c1) / 3 and alpha is 255;
// otherwise c0, c1, (c0 + c1) / 2 and transparent black.
void dxt_decode_bc1(const void* block, uint8_t rgba[64]);

// Decodes the 8-byte BC3 alpha block into byte 3 of each of the 16 pixels.
void dxt_decode_bc3_alpha(const void* block, uint8_t rgba[64]);

// Decodes a 16-byte BC3 block: alpha block, then the colour block, which is
// always read in four-colour mode.
void dxt_decode_bc3(const void* block, uint8_t rgba[64]);

// True when every decoder shows the same pixels for the BC1 block whichever
// mode it reads: color0 > color1, or equal end points with every selector 0.
bool dxt_is_four_colour(const void* block);

// Summed squared RGB error between two sets of 16 RGBA8 pixels.
uint32_t dxt_rgb_sse(const uint8_t a[64], const uint8_t b[64]);

// Summed squared alpha error between two sets of 16 RGBA8 pixels.
uint32_t dxt_alpha_sse(const uint8_t a[64], const uint8_t b[64]);
