// The decomposition's containers report heap exhaustion by throwing; the host
// calls through a C interface that no exception may cross, so each export
// that reaches them turns any exception into its ordinary failure result.
#pragma once

#include "zeb_internal.h"

// Runs body, which returns a world or null; if it throws, fails the way every
// decomposition fails: logs the code, stores it through perrcode, returns
// null. What the interrupted call had built is not reclaimed.
template <class Body> zeb_world* zeb_guard_decompose(i32* perrcode, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        zeb_log("out of memory while cutting the mesh\n");
        zeb_log("Error %d\n", (int)k_soliderr_out_of_memory);
        if (perrcode)
            *perrcode = k_soliderr_out_of_memory;
        return nullptr;
    }
}
