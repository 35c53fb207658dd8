// Per-thread reason for the last failed call, read by the host through
// zeb_last_error.
#include <cstdarg>

#include "core/export_guard.h"
#include "core/last_error.h"

void zeb_clear_last_error() { failure::clear(); }

void zeb_set_last_error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    failure::vrecord(fmt, args);
    va_end(args);
}

const char* zeb_last_error(void) { return failure::text(); }

i32 zeb_last_error_point(double* xyz)
{
    double p[3];
    if (!failure::place(p))
        return 0;
    if (xyz)
        for (int i = 0; i < 3; i++)
            xyz[i] = p[i];
    return 1;
}

// Running out of memory is the reason whatever the call said before it.
void zeb_report_out_of_memory(const char* what)
{
    zeb_log("out of memory while %s\n", what);
    failure::clear();
    failure::record("the library ran out of memory while %s", what);
}
