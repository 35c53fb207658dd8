#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "atomic_file.h"
#include "core/internal.h"
#include "failure.h"

zeb_log_callback zeb_log_func = nullptr;
zeb_line_callback zeb_line_func = nullptr;

const char* zeb_build_time = __DATE__ " @" __TIME__;

const double colours_random[8][4] = {
    {0.863, 0.078, 0.235, 0.4}, {0.0, 0.98, 0.604, 0.4},    {0.118, 0.565, 1.0, 0.4},   {0.855, 0.439, 0.839, 0.4},
    {0.824, 0.412, 0.118, 0.4}, {0.125, 0.698, 0.667, 0.4}, {0.541, 0.169, 0.886, 0.4}, {1.0, 0.843, 0.0, 0.4},
};

const double colours_solids[5][4] = {
    {100, 143, 255, 200}, {120, 94, 240, 200}, {220, 38, 127, 200}, {254, 97, 0, 200}, {255, 176, 0, 200},
};

const double colour_error[4] = {1.0, 0.0, 0.0, 1.0};

const zeb_material zeb_nodraw = {{512, 512}, "tools/toolsnodraw"};

void zeb_set_log_function(zeb_log_callback func) { zeb_log_func = func; }
void zeb_set_line_function(zeb_line_callback func) { zeb_line_func = func; }
void zeb_remove_partial_files(void) { atomic_io::remove_partial_files(); }

void zeb_log(const char* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, 511, fmt, args);
    va_end(args);
    if (zeb_log_func)
        zeb_log_func(buffer);
    // Flushed at once so the text survives a host that crashes right after.
    std::fputs(buffer, stdout);
    std::fflush(stdout);
}

// The host's callback takes mutable pointers but only reads through them.
// A failing path draws what failed in red, ending its first red segment at
// the corner to look at: that end is the failure's place, callback or not.
void zeb_debug_line(const double* p0, const double* p1, const double* colour)
{
    if (std::equal(colour, colour + 4, colour_error))
        failure::mark(p1);
    if (zeb_line_func)
        zeb_line_func(const_cast<double*>(p0), const_cast<double*>(p1), const_cast<double*>(colour));
}

void zeb_debug_box(const double* p0, double sz, const double* colour)
{
    const double x = p0[0], y = p0[1], z = p0[2];
    const double lo = z - sz, hi = z + sz;
    const v3f a = {x - sz, y - sz, lo}, b = {x - sz, y + sz, lo}, c = {x + sz, y + sz, lo}, d = {x + sz, y - sz, lo};
    const v3f a1 = {x - sz, y - sz, hi}, b1 = {x - sz, y + sz, hi}, c1 = {x + sz, y + sz, hi},
              d1 = {x + sz, y - sz, hi};
    const double* segments[12][2] = {
        {a, b}, {b, c}, {c, d}, {d, a}, {a1, b1}, {b1, c1}, {c1, d1}, {d1, a1}, {a, a1}, {b, b1}, {c, c1}, {d, d1},
    };
    for (const auto& s : segments)
        zeb_debug_line(s[0], s[1], colour);
}

void zeb_debug_arrow(const double* p0, const double* p1, const double* normal, double sz, const double* colour)
{
    v3f dir, tan, back, p2, p3;
    v3_sub(p1, p0, dir);
    v3_normalize(dir);
    v3_cross(dir, normal, tan);
    v3_muladds(p1, dir, -sz, back);
    v3_muladds(back, tan, sz, p2);
    v3_muladds(back, tan, -sz, p3);
    zeb_debug_line(p1, p2, colour);
    zeb_debug_line(p1, p3, colour);
    zeb_debug_line(p0, p1, colour);
}

// Wrapping the remainder covers every x, not only x >= -bound.
int zeb_range(int x, int bound)
{
    const int r = x % bound;
    return r < 0 ? r + bound : r;
}
