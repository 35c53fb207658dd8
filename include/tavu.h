/* libtavu: RGBA8 pixels or image files to VTF 7.2 textures and DXT1 DDS files;
 * RGBA8 or float frames, cubemap faces and volume slices to VTF 7.2 to 7.5
 * textures in every format the engine loads; any VTF 7.0 to 7.5 file read back.
 *
 * Pixel buffers are width x height pixels, row-major, top row first, no row
 * padding, 4 bytes per pixel in the order R, G, B, A.  File writers return 1
 * for a written file and 0 for every failure; a failed call leaves no file. */
#ifndef TAVU_H
#define TAVU_H

#include <stdint.h>
#include <stdio.h>

/* The release of the library this header declares. */
#define TAVU_VERSION_MAJOR 1
#define TAVU_VERSION_MINOR 2
#define TAVU_VERSION_PATCH 0

/* The library's build exports its names; a program that uses the DLL
 * imports them. */
#if defined(_WIN32)
#if defined(TAVU_BUILDING)
#define TAVU_API __declspec(dllexport)
#else
#define TAVU_API __declspec(dllimport)
#endif
#else
#define TAVU_API __attribute__((visibility("default")))
#endif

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

/* Pixel types of tavu_texture and tavu_vtf_decode: 4 channels R, G, B, A
 * per pixel of 8-bit, 16-bit or 32-bit float values (0..1 for 0..255). */
#define TAVU_PIXELS_RGBA8 0
#define TAVU_PIXELS_RGBA16 1
#define TAVU_PIXELS_RGBA32F 2

/* Mip filters of tavu_texture. Box keeps tavu_write's exact truncated
 * averages for 8-bit pixels; the others filter each level from the one above. */
#define TAVU_MIP_BOX 0
#define TAVU_MIP_TRIANGLE 1
#define TAVU_MIP_KAISER 2
#define TAVU_MIP_MITCHELL 3

/* One texture for tavu_write_texture: frames x faces x slices images of
 * width x height pixels, image (frame f, face c, slice s) at index
 * (f * faces + c) * slices + s of pixels. */
typedef struct tavu_texture {
    const void* pixels;
    int32_t pixel_type; /* TAVU_PIXELS_RGBA8 or TAVU_PIXELS_RGBA32F */
    int32_t width;
    int32_t height;
    int32_t frames;      /* 1 to 65535 */
    int32_t faces;       /* 1, or 6 for a cubemap: right, left, back, front, up, down */
    int32_t slices;      /* depth of a volume texture, a power of two; 1 otherwise */
    int32_t start_frame; /* first frame of an animation, below frames */
    int32_t format;      /* any VTF image format but 7 (P8) */
    int32_t version;     /* minor version: 2 to 5 (VTF 7.2 to 7.5) */
    int32_t mips;        /* non-zero writes the mip chain */
    int32_t level;       /* block encoder quality, 0 to 19 */
    uint32_t flags;      /* VTF flags; the writer adds those the content needs */
    int32_t mip_filter;  /* TAVU_MIP_* */
    int32_t mip_gamma;   /* non-zero: colour is filtered in linear light */
    int32_t lod_clamp_u; /* 0 to 15; either non-zero writes the LOD-control */
    int32_t lod_clamp_v; /* resource (7.3 and up) */
} tavu_texture;

/* Writes a VTF file of the given version. 7.3 and up carry a resource
 * dictionary with the low-resolution image, the image data, a CRC-32 of the
 * image data and, when asked for, the LOD-control resource. Cubemaps of 7.2
 * to 7.4 get a seventh face, a sphere map drawn from the six. The flags gain
 * env_map for cubemaps, no_mip and no_lod without mips, eight_bit_alpha or
 * one_bit_alpha for formats that store such alpha. */
TAVU_API int32_t tavu_write_texture(const tavu_texture* texture, const char* path);

/* What a VTF image format stores. */
typedef struct tavu_format_info {
    const char* name; /* "DXT1", "BGRA5551", ... */
    int32_t block;    /* 4: stored in 4x4 blocks of `bytes` bytes; 1: pixels of `bytes` bytes */
    int32_t bytes;
    int32_t alpha_bits; /* of the channel the engine reads as alpha */
    int32_t wide;       /* 16-bit or float channels */
    int32_t written;    /* tavu_write_texture writes it */
} tavu_format_info;

/* 1 and the info for a format number of vtf_format_strings, else 0. */
TAVU_API int32_t tavu_describe_format(int32_t format, tavu_format_info* info);

/* One entry of a VTF 7.3+ resource dictionary. */
typedef struct tavu_vtf_resource {
    uint8_t tag[3];
    uint8_t flags;  /* 0x02: no data chunk, value holds the data itself */
    uint32_t value; /* the data's offset in the file, or the data */
    uint32_t size;  /* bytes of data at the offset (after the length of a data chunk) */
} tavu_vtf_resource;

typedef struct tavu_vtf_info {
    uint32_t version_major;
    uint32_t version_minor;
    uint32_t header_size;
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t flags;
    int32_t frames;
    int32_t first_frame;
    int32_t faces; /* 7 for a cubemap with a sphere map */
    int32_t mip_count;
    int32_t format;
    int32_t low_format; /* -1 for none */
    int32_t low_width;
    int32_t low_height;
    float reflectivity[3];
    float bump_scale;
    uint64_t image_offset; /* the high-resolution data, every image */
    uint64_t image_bytes;
    uint64_t low_offset;
    uint64_t low_bytes;
    int32_t crc_state; /* -1 no CRC resource, 0 it differs from the image data's, 1 it matches */
    uint32_t crc;
    int32_t resource_count;
    tavu_vtf_resource resources[32];
} tavu_vtf_info;

/* Reads the header of a VTF file of size bytes: 1 and info, or 0 with the
 * reason in tavu_last_error for anything malformed or out of the file. */
TAVU_API int32_t tavu_vtf_read_info(const uint8_t* file, uint64_t size, tavu_vtf_info* info);

/* Decodes one image: mip level (0 the full size; -1 the low-resolution
 * image, with frame, face and slice 0), frame, face and slice, as
 * pixel_type into pixels, which holds pixels_size bytes: at least
 * width x height x 4 values of the level. A level past those the size has
 * is 1x1. Float formats give float values as stored (HDR values above 1
 * stay); 8-bit pixels of them are clamped to 0..1. */
TAVU_API int32_t tavu_vtf_decode(const uint8_t* file, uint64_t size, int32_t mip, int32_t frame, int32_t face,
                                 int32_t slice, int32_t pixel_type, void* pixels, uint64_t pixels_size);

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
 * tavu_create_mipmaps, tavu_downscale, tavu_write_img_data, the VTF reader) failed: the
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
