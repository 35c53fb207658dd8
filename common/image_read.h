// Image files read to RGBA8 for libtavu's tavu_convert and for tavu-img2vtf,
// with one set of checks for both: a file whose header claims more pixels
// than its bytes can hold is refused before anything is allocated for them,
// and a file that ends before its image does (or, for PNG, fails a checksum)
// is refused instead of coming out padded with zeros.
//
// PNG files are read with libpng, any size; the other formats with
// stb_image, through callbacks that see a read past the end of the file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace image_read {

enum class failure {
    none,
    cannot_open,    // errno says why
    unknown_format, // no decoder takes the file
    too_large,      // valid, but more than the decoder can hold
    out_of_memory,
    damaged, // truncated, lying about its size, or corrupt
};

struct result {
    failure kind = failure::none;
    int error = 0;      // errno for cannot_open
    std::string reason; // what was wrong, without the path
    explicit operator bool() const { return kind == failure::none; }
};

// What the header says. Heights of bottom-up and top-down BMP files alike
// are positive.
struct header {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool sixteen_bit = false;
    bool hdr = false; // Radiance HDR: linear floats, values past 1 included
    uint64_t file_bytes = 0;
    // The fewest bytes a file of this format holding such an image can have,
    // at the format's largest compression ratio; and that format's name.
    uint64_t least_bytes = 0;
    const char* layout = "";
};

// Reads the header; nothing is decoded. Throws std::bad_alloc.
result read_header(const char* path, header& h);

struct free_deleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using rgba8 = std::unique_ptr<uint8_t, free_deleter>;

// Decodes the file whose header h is to RGBA8 pixels, rows from the top; 16
// bits per channel keep their high byte, grey fills red, green and blue, and
// alpha is 255 where the file has none. Checks the header's claim first.
// Throws std::bad_alloc.
result decode(const char* path, const header& h, rgba8& pixels);

using rgba_float = std::unique_ptr<float[]>;

// Decodes to float RGBA without narrowing to 8 bits: HDR as its linear
// values, 16-bit samples over 65535, 8-bit ones over 255. The same checks as
// decode. Throws std::bad_alloc.
result decode_float(const char* path, const header& h, rgba_float& pixels);

} // namespace image_read
