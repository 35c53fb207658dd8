// The library's blocks and containers report heap exhaustion by throwing
// std::bad_alloc; the host calls through a C interface that no exception may
// cross, so each export that allocates runs its work through a guard that
// turns any exception into the export's ordinary failure. What the work had
// built is freed by its owners on the way out.
#pragma once

#include "core/internal.h"
#include "failure.h"

// Logs why the export failed and makes it the thread's last error; what is
// an action such as "building the preview".
void zeb_report_out_of_memory(const char* what);

// Runs body; if it throws, reports and returns failed.
template <class R, class Body> R zeb_guard(R failed, const char* what, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        zeb_report_out_of_memory(what);
        return failed;
    }
}

// Runs body, which returns a world or null; if it throws, fails the way every
// decomposition fails: with the reason, code 9 logged and stored through
// perrcode, and null.
template <class Body> zeb_world* zeb_guard_decompose(i32* perrcode, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        zeb_report_out_of_memory("cutting the mesh");
        zeb_log("Error %d\n", (int)k_soliderr_out_of_memory);
        if (perrcode)
            *perrcode = k_soliderr_out_of_memory;
        return nullptr;
    }
}
