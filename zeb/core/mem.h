// Growable array of fixed-size elements. Pointers into a buffer stay valid
// only until the next call that may grow it.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <memory>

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

// Heap blocks for the whole library. Exhaustion throws std::bad_alloc, as do
// the buffers' requests past their 4 GiB limit; a failed request leaves the
// buffer or block it was to grow as it was. Each export catches it and fails
// with its ordinary result, and whatever holds a block or a mesh while
// anything can throw frees it on the way out.
void* zeb_malloc(size_t size);
void* zeb_calloc(size_t count, size_t size);
void* zeb_realloc(void* block, size_t size);
char* zeb_strdup(const char* text);

// For the tests: when set, asked before every block request above, and the
// request fails when it returns true. Not exported.
using zeb_alloc_hook = bool (*)();
extern zeb_alloc_hook zeb_alloc_fail_hook;

// A heap block that frees itself: for the library's scratch arrays, so that
// none is lost when a request after it fails.
struct zeb_block_free {
    void operator()(void* block) const { free(block); }
};
template <class T> using zeb_block = std::unique_ptr<T[], zeb_block_free>;
template <class T> zeb_block<T> zeb_alloc_block(size_t count)
{
    return zeb_block<T>((T*)zeb_malloc(count * sizeof(T)));
}
template <class T> zeb_block<T> zeb_zeroed_block(size_t count)
{
    return zeb_block<T>((T*)zeb_calloc(count, sizeof(T)));
}

// A buffer being built, freed unless released to its holder.
class zeb_ab_temp {
public:
    zeb_ab_temp(u32 esize, u32 cap) { zeb_ab_init(&buffer_, esize, cap); }
    ~zeb_ab_temp() { zeb_ab_free(&buffer_); }
    zeb_ab_temp(const zeb_ab_temp&) = delete;
    zeb_ab_temp& operator=(const zeb_ab_temp&) = delete;
    zeb_abuffer* get() { return &buffer_; }
    zeb_abuffer release()
    {
        const zeb_abuffer out = buffer_;
        buffer_.arr = nullptr;
        return out;
    }

private:
    zeb_abuffer buffer_;
};
