/* libtavu: RGBA8 pixels or image files to VTF 7.2 textures and DXT1 DDS files.
 *
 * Pixel buffers are width x height pixels, row-major, top row first, no row
 * padding, 4 bytes per pixel in the order R, G, B, A.  File writers return 1
 * for a written file and 0 for every failure; a failed call leaves no file. */
#ifndef TAVU_H
#define TAVU_H

#include <stdint.h>
#include <stdio.h>

#define TAVU_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One level of a mip chain: its size and the byte offset of its first pixel
 * from the start of the chain buffer. */
typedef struct tavu_mip_level {
    int32_t width;
    int32_t height;
    uint32_t offset;
} tavu_mip_level;

/* VTF writers. format is 1 (ABGR8888), 3 (BGR888), 13 (DXT1) or 15 (DXT5);
 * sizes are powers of two up to 32768; flag 0x0080 marks a normal map, whose
 * green channel is inverted in every stored image. */
TAVU_API int32_t tavu_write(const uint8_t* pixels, int32_t width, int32_t height, int32_t mips, int32_t format,
                            int32_t level, uint32_t flags, const char* path);
/* Decodes an image file; when both requested sizes are non-zero the image is
 * box-filtered down to them, each clamped to the decoded size. */
TAVU_API int32_t tavu_convert(const char* source_path, int32_t requested_width, int32_t requested_height, int32_t mips,
                              int32_t format, int32_t level, uint32_t flags, const char* path);

/* Mip chain and resampling. */
TAVU_API int32_t tavu_power2(int32_t v);
TAVU_API int32_t tavu_power2x(int32_t a, int32_t b);
TAVU_API int32_t tavu_lower(int32_t* width, int32_t* height);
TAVU_API int32_t tavu_lowres_index(int32_t width, int32_t height);
TAVU_API void tavu_downscale(const uint8_t* src, int32_t src_width, int32_t src_height, int32_t dst_width,
                             int32_t dst_height, uint8_t* dst);
/* Returns a buffer the caller releases with free(), or null. */
TAVU_API uint8_t* tavu_create_mipmaps(const uint8_t* pixels, int32_t width, int32_t height, tavu_mip_level* levels,
                                      int32_t* count);

/* Pixel formats, reflectivity and image data. */
TAVU_API extern const char* const vtf_format_strings[27];
TAVU_API uint32_t tavu_sizeimg(uint32_t width, uint32_t height, int32_t format);
TAVU_API void tavu_swizzle_to(const uint8_t* src, int32_t count, int32_t k, uint8_t* dst);
TAVU_API void tavu_write_img_data(const uint8_t* pixels, int32_t width, int32_t height, int32_t format, int32_t level,
                                  uint8_t* scratch, FILE* stream);
TAVU_API void tavu_reflectivity(const uint8_t* pixels, int32_t width, int32_t height, float* rgb);
TAVU_API uint32_t swap_endian(uint32_t v);
/* Name of VTF flag bit number bit (0 to 31: "clamp_s" for 2, the bit
 * 0x0004), or null for a bit without a name. */
TAVU_API const char* tavu_flag_name(int32_t bit);

/* Why this thread's last call that can fail (the writers, tavu_convert,
 * tavu_create_mipmaps, tavu_downscale, tavu_write_img_data) failed: the
 * decoder's reason, the size rule broken with sizes that would do, the errno
 * text of a failed open or write.  "" after a call that succeeded.  The text
 * stays valid until this thread's next such call. */
TAVU_API const char* tavu_last_error(void);

/* Threads that one call spreads its block encoding, mip chain and pixel
 * reordering over (tavu_write, tavu_convert, tavu_write_dds_dxt1,
 * tavu_compress_dxt, tavu_create_mipmaps, tavu_write_img_data), the calling
 * thread included: 0 or less uses every core (the default), 1 starts no
 * threads.  The workers are started on first need and shared by all calling
 * threads.  Output is the same byte for byte whatever the count. */
TAVU_API void tavu_set_thread_count(int count);

/* Files are written beside their target under the name
 * "TARGET.tavu-partial-XXXXXX" and renamed over it when complete. This
 * removes the temporary files of writes still in progress; it calls only
 * async-signal-safe functions, for a signal handler that then ends the
 * process. */
TAVU_API void tavu_remove_partial_files(void);

/* Block compression and DDS output.  Blocks are 64 bytes: 4 rows of 4 RGBA
 * pixels from the top.  tavu_init builds the encoder tables; encoding before
 * it builds them on first use. */
TAVU_API void tavu_init(void);
TAVU_API void tavu_dxt_block(uint8_t* dst, const uint8_t* block, int32_t alpha, int32_t level);
TAVU_API void tavu_dxt_pad(const uint8_t* pixels, int32_t bx, int32_t by, int32_t width, int32_t height,
                           uint8_t* block);
TAVU_API uint32_t tavu_dxt_sizeimg(uint32_t width, uint32_t height, int32_t alpha);
TAVU_API void tavu_compress_dxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t alpha, int32_t level,
                                uint8_t* dst);
TAVU_API int32_t tavu_write_dds_dxt1(const uint8_t* pixels, int32_t width, int32_t height, int32_t level,
                                     const char* path);

/* The block encoder's entry points. */
TAVU_API void rgbcx__init(void);
TAVU_API void rgbcx__encode_bc1(uint32_t level, void* dst, const uint8_t* block, int32_t allow_3color,
                                int32_t use_3color_black);
TAVU_API void rgbcx__encode_bc3(uint32_t level, void* dst, const uint8_t* block);

#ifdef __cplusplus
}
#endif

#endif
