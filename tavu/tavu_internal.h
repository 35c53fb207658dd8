#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "atomic_file.h"
#include "failure.h"
#include "tavu.h"
#include "vtf_formats.h"

namespace tavu {

// The VTF header stores sizes in 16 bits and the writer's level table holds
// 16 records, so larger images cannot be written faithfully.
constexpr int32_t max_dimension = 32768;

// Image-format numbers the writer produces data for.
constexpr int32_t format_abgr8888 = 1;
constexpr int32_t format_bgr888 = 3;
constexpr int32_t format_dxt1 = 13;
constexpr int32_t format_dxt5 = 15;

bool format_written(int32_t format);

// Power-of-two sizes up to max_dimension.
bool writable_size(int32_t width, int32_t height);

// The failure text tavu_last_error returns, under the contract both libraries
// keep (common/failure.h): each exported call that can fail clears it on
// entry, and the first reason of a call wins. fail records a reason and
// returns 0, the texture calls' failure.
inline void clear_error() { failure::clear(); }
int32_t fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* errno_text(int error);
// Power-of-two sides up to largest, and format_written, that record the rule
// broken, naming the image as what ("the image", "'in.png'", ...) and the
// sizes that would do.
bool check_size(int32_t width, int32_t height, const char* what, int32_t largest = max_dimension);
bool check_format(int32_t format);
// Records "the NAME is null" for the first null pointer among the named ones.
struct named_pointer {
    const void* pointer;
    const char* name;
};
bool check_pointers(std::initializer_list<named_pointer> pointers);

inline void store_u16(uint8_t* at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

inline void store_u32(uint8_t* at, uint32_t v)
{
    store_u16(at, v);
    store_u16(at + 2, v >> 16);
}

// Byte counts in full width: an image at the size limit overflows 32 bits.
size_t dxt_bytes(uint32_t width, uint32_t height, bool alpha);
size_t image_bytes(uint32_t width, uint32_t height, int32_t format);

// Blocks of a block format for an RGBA8 image, spread over the threads.
void compress_blocks(const uint8_t* pixels, int32_t width, int32_t height, pixel_kind kind, int32_t level,
                     uint8_t* dst);

// Encodes one image in a written format into scratch and returns its byte
// count; 0 for any other format.
size_t encode_image(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t level,
                    uint8_t* scratch);

// tavu_downscale of valid sizes into a dst apart from src, spread over the
// threads.
void downscale_apart(const uint8_t* src, int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                     uint8_t* dst);

// Runs body over [0, count) in pieces of grain items (the last may be
// shorter) on the calling thread and the library's workers, as many as
// tavu_set_thread_count allows, and returns when every piece is done. Pieces
// must write disjoint data and not throw, so the result is the same for every
// thread count.
using piece_body = void (*)(void* context, size_t begin, size_t end);
void parallel_for(size_t count, size_t grain, piece_body body, void* context);

template <class F> void parallel_for(size_t count, size_t grain, F&& body)
{
    using body_type = std::remove_reference_t<F>;
    parallel_for(
        count, grain, [](void* c, size_t begin, size_t end) { (*static_cast<body_type*>(c))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// Channel byte to the 0..1 float stored as reflectivity.
inline float unit_channel(uint32_t v) { return static_cast<float>(static_cast<double>(v) / 255.0); }

// tavu_write_texture of a record the caller filled; throws std::bad_alloc.
int32_t write_texture(const tavu_texture& texture, const char* path);

// Files are written beside their target and renamed over it when complete,
// so a failed call leaves the old target exactly as it was. open_output
// records why a target is refused; commit_output renames the file in place
// and returns 1, or records why it could not and returns 0.
bool open_output(atomic_io::atomic_file& out, const char* path);
int32_t commit_output(atomic_io::atomic_file& out);

} // namespace tavu
