// Growable array of fixed-size elements. Pointers into a buffer stay valid
// only until the next call that may grow it.
#pragma once

#include <stddef.h>

#include "zeb.h"

void zeb_ab_init(zeb_abuffer* buffer, u32 esize, u32 cap);
void zeb_ab_reserve(zeb_abuffer* buffer, u32 n);
void zeb_ab_push(zeb_abuffer* buffer, const void* em);
void* zeb_ab_empty(zeb_abuffer* buffer);
void* zeb_ab_empty_at(zeb_abuffer* buffer, int at);
// Gives the buffer room for its elements and spare more (at least one).
void zeb_ab_fit(zeb_abuffer* buffer, u32 spare = 0);
void zeb_ab_free(zeb_abuffer* buffer);

inline void* __zeb_ab_ptr(zeb_abuffer* buffer, u32 index) { return buffer->arr + index * buffer->esize; }

// Heap blocks for the whole library: the geometry code has no way to recover
// from exhaustion, so these report it on standard error and abort.
void* zeb_malloc(size_t size);
void* zeb_calloc(size_t count, size_t size);
void* zeb_realloc(void* block, size_t size);
char* zeb_strdup(const char* text);
