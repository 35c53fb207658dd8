/*
 * Opens and commits atomic output files, passing the reason for any refusal on to the library's
 * failure text, and exposes removal of partial files.
 */
#include "tavu_internal.h"

namespace tavu {

bool open_output(atomic_io::atomic_file& out, const char* path)
{
    if (out.open(path, "tavu"))
        return true;
    fail("%s", out.reason());
    return false;
}

int32_t commit_output(atomic_io::atomic_file& out)
{
    if (out.commit())
        return 1;
    return fail("%s", out.reason());
}

} // namespace tavu

extern "C" {

void tavu_remove_partial_files(void) { atomic_io::remove_partial_files(); }

} // extern "C"
