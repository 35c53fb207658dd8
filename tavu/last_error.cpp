/*
 * Checks arguments and records why a call failed, as text that tavu_last_error hands back. Each
 * check returns true silently, or builds its message through fail and returns false, so a caller
 * only has to pass the failure on.
 */
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tavu_internal.h"

namespace {

int32_t larger_power2(int32_t v, int32_t largest)
{
    // The cast needs v positive; check_size has turned away zero and negative sides before it
    // calls this.
    return v >= largest ? largest : int32_t(std::bit_ceil(uint32_t(v)));
}

int32_t smaller_power2(int32_t v, int32_t largest)
{
    return v >= largest ? largest : int32_t(std::bit_floor(uint32_t(v)));
}

} // namespace

namespace tavu {

// The result is 0 in every case, so a function that reports failure as 0 can return this call
// directly.
int32_t fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    failure::vrecord(format, args);
    va_end(args);
    return 0;
}

const char* errno_text(int error)
{
    // The buffer outlives the call and is separate for each thread; a later call on the same
    // thread may overwrite the text.
    thread_local char text[256];
    // The GNU strerror_r may return a static string instead of filling text.
    return strerror_r(error, text, sizeof text);
}

bool check_size(int32_t width, int32_t height, const char* what, int32_t largest)
{
    if (tavu_power2x(width, height) && width <= largest && height <= largest)
        return true;
    if (width <= 0 || height <= 0) {
        fail("%s is %dx%d: texture sides must be powers of two from 1 to %d", what, width, height, largest);
        return false;
    }
    // With a limit of 1024, 300x200 gives 256x128 below and 512x256 above, and the message offers
    // both. For 5000x256 both roundings give 1024x256, so only one size is offered.
    const int32_t lw = smaller_power2(width, largest), lh = smaller_power2(height, largest);
    const int32_t uw = larger_power2(width, largest), uh = larger_power2(height, largest);
    if (lw == uw && lh == uh)
        fail("%s is %dx%d: texture sides must be powers of two from 1 to %d; %dx%d would do", what, width, height,
             largest, lw, lh);
    else
        fail("%s is %dx%d: texture sides must be powers of two from 1 to %d; %dx%d or %dx%d would do", what, width,
             height, largest, lw, lh, uw, uh);
    return false;
}

bool check_format(int32_t format)
{
    if (format_written(format))
        return true;
    fail("format %d is not written; use 1 (ABGR8888), 3 (BGR888), 13 (DXT1) or 15 (DXT5)", format);
    return false;
}

bool check_pointers(std::initializer_list<named_pointer> pointers)
{
    // Stops at the first null, so the order of the list decides which name is reported.
    for (const named_pointer& p : pointers)
        if (!p.pointer) {
            fail("the %s is null", p.name);
            return false;
        }
    return true;
}

} // namespace tavu

extern "C" {

const char* tavu_last_error(void) { return failure::text(); }

} // extern "C"
