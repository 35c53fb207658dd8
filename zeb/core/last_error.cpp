// The host's view of the failure contract of common/failure.h: per thread,
// why the last call of an export that can fail failed, and where.
#include "core/export_guard.h"
#include "failure.h"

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
