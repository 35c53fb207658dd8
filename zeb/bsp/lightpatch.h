// Removal of marked world lights from a compiled BSP map, split from the
// export so that reading the map can be driven over any stdio stream.
#pragma once

#include <cstdio>

// Patches the map at path, reading its bytes from map (normally that file,
// open for reading), and closes map: 1 when the map was patched or had
// nothing marked, 0 with the reason logged and in zeb_last_error, the map
// then as it was.
int zeb_lightpatch_from(FILE* map, const char* path);
