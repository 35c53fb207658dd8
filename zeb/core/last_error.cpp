// Per-thread reason for the last failed call, read by the host through
// zeb_last_error.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/export_guard.h"
#include "core/last_error.h"

static thread_local char last_error[512];

void zeb_clear_last_error() { last_error[0] = '\0'; }

void zeb_set_last_error(const char* fmt, ...)
{
    if (last_error[0])
        return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(last_error, sizeof(last_error), fmt, args);
    va_end(args);
    const size_t n = std::strlen(last_error);
    if (n && last_error[n - 1] == '\n')
        last_error[n - 1] = '\0';
}

const char* zeb_last_error(void) { return last_error; }

void zeb_report_out_of_memory(const char* what)
{
    zeb_log("out of memory while %s\n", what);
    zeb_clear_last_error();
    zeb_set_last_error("the library ran out of memory while %s", what);
}
