// Image files decoded to RGBA8 and fitted to power-of-two texture sizes, for
// tavu-img2vtf.
#ifndef TOOLS_IMAGE_FIT_H
#define TOOLS_IMAGE_FIT_H

#include <cstdint>
#include <memory>
#include <string>

#include "image_read.h"

constexpr int kMaxTextureSide = 32768;

// RGBA8 pixels, rows from the top, as libtavu takes them.
struct RgbaImage {
    int width = 0;
    int height = 0;
    image_read::rgba8 pixels;
};

// Float RGBA pixels: 16-bit images without narrowing, HDR images in linear
// light with their values past 1.
struct FloatImage {
    int width = 0;
    int height = 0;
    bool hdr = false;
    image_read::rgba_float pixels;
};

// How a side that is not a power of two becomes one.
enum class ResizeMode { none, nearest, up, down };

struct FitOptions {
    ResizeMode mode = ResizeMode::none;
    int filter = 0;           // stb_image_resize filter number, 0 for the default (Mitchell)
    bool linear_data = false; // the channels are not colours (normal maps): no sRGB decoding
    int width = 0;            // exact target sides, 0 to follow the mode
    int height = 0;
    int clamp_width = kMaxTextureSide; // upper bound of the resized sides
    int clamp_height = kMaxTextureSide;
    int max_width = 0; // halve both sides until they fit, 0 for no bound
    int max_height = 0;
};

bool power_of_two(int v);

// A PNG with more samples than the decoder takes: its size, and whether it
// has an alpha channel or transparency.
bool png_beyond_decoder(const char* path, int& width, int& height, bool& alpha);
int floor_power_of_two(int v);

// Decodes any image the decoder reads, 8 or 16 bits per channel, 1 to 4
// channels; returns an empty string or why it cannot be read, a truncated
// file or one whose header claims more than its bytes hold included.
std::string load_rgba(const char* path, RgbaImage& image);

// As load_rgba, without narrowing to 8 bits.
std::string load_float(const char* path, FloatImage& image);

// Whether the file is an HDR image or has 16-bit samples; false when its
// header cannot be read.
bool wide_image(const char* path, bool& hdr);

// The texture size for an image of width x height, or why there is none.
std::string fit_size(const FitOptions& opt, int width, int height, int& out_width, int& out_height);

// Resamples the image to width x height: with the box filter of the library
// when only --max-size halves it, else with the chosen filter in linear light.
std::string resample(const FitOptions& opt, RgbaImage& image, int width, int height);

// As resample, in floats: HDR images in linear light as they are.
std::string resample(const FitOptions& opt, FloatImage& image, int width, int height);

bool has_alpha(const RgbaImage& image);

// About the most memory converting the file takes: decoded samples, RGBA
// pixels, the resized copy and what the library allocates (mip chain, encoded
// image); 0 when its header cannot be read.
uint64_t conversion_bytes(const char* path, const FitOptions& opt);

#endif
