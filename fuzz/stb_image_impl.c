/* The image decoder compiled into the fuzz programs with AddressSanitizer, so
 * that its reads and writes past a buffer are caught as they happen instead
 * of only when they leave mapped memory. It is the same header the shipped
 * library's decoder is built from. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
