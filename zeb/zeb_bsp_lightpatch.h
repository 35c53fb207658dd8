// Removal of marked world lights from a compiled BSP map, split from the
// export so that the file handling can be driven over any stdio stream.
#pragma once

#include <cstdio>

// Patches the BSP file open for reading and writing on `file` and closes it;
// 1 when the file was patched, 0 (with a logged reason) otherwise.
int zeb_lightpatch_stream(FILE* file);
