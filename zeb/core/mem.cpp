#include "core/mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

zeb_alloc_hook zeb_alloc_fail_hook = nullptr;

// Every request of the library ends here: a block, or std::bad_alloc for
// the export's guard to turn into its failure result.
static void* zeb_checked(void* block)
{
    if (!block)
        throw std::bad_alloc();
    return block;
}

static void zeb_may_fail()
{
    if (zeb_alloc_fail_hook && zeb_alloc_fail_hook())
        throw std::bad_alloc();
}

// Zero-sized requests may legally return null; ask for one byte so that null
// always means exhaustion.
void* zeb_malloc(size_t size)
{
    zeb_may_fail();
    return zeb_checked(std::malloc(size ? size : 1));
}

void* zeb_calloc(size_t count, size_t size)
{
    zeb_may_fail();
    if (count == 0 || size == 0)
        count = size = 1;
    return zeb_checked(std::calloc(count, size));
}

// A failed request leaves block as it was, still the caller's.
void* zeb_realloc(void* block, size_t size)
{
    zeb_may_fail();
    return zeb_checked(std::realloc(block, size ? size : 1));
}

char* zeb_strdup(const char* text)
{
    if (!text)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = (char*)zeb_malloc(size);
    std::memcpy(copy, text, size);
    return copy;
}

// Element offsets are 32-bit products, so storage beyond 4 GiB would be
// addressed wrongly; such a request fails like exhaustion.
static size_t zeb_ab_bytes(u32 esize, unsigned long long capacity)
{
    const unsigned long long bytes = capacity * esize;
    if (capacity > UINT32_MAX || bytes > UINT32_MAX)
        throw std::bad_alloc();
    return (size_t)bytes;
}

// The storage comes first, so that a failed request leaves the buffer as
// it was.
void zeb_ab_init(zeb_abuffer* buffer, u32 esize, u32 cap)
{
    const u32 capacity = cap ? cap : 1;
    buffer->arr = (u8*)zeb_malloc(zeb_ab_bytes(esize, capacity));
    buffer->esize = esize;
    buffer->capacity = capacity;
    buffer->count = 0;
}

void zeb_ab_reserve(zeb_abuffer* buffer, u32 n)
{
    const unsigned long long needed = (unsigned long long)buffer->count + n;
    if (needed <= buffer->capacity)
        return;
    const unsigned long long doubled = 2ull * buffer->capacity;
    const unsigned long long added = (unsigned long long)buffer->capacity + n;
    const unsigned long long capacity = doubled > added ? doubled : added;
    buffer->arr = (u8*)zeb_realloc(buffer->arr, zeb_ab_bytes(buffer->esize, capacity));
    buffer->capacity = (u32)capacity;
}

void zeb_ab_push(zeb_abuffer* buffer, const void* em)
{
    zeb_ab_reserve(buffer, 1);
    std::memcpy(__zeb_ab_ptr(buffer, buffer->count), em, buffer->esize);
    buffer->count++;
}

void* zeb_ab_empty(zeb_abuffer* buffer)
{
    zeb_ab_reserve(buffer, 1);
    return __zeb_ab_ptr(buffer, buffer->count++);
}

void* zeb_ab_empty_at(zeb_abuffer* buffer, int at)
{
    zeb_ab_reserve(buffer, 1);
    const u32 index = (u32)at;
    if (index < buffer->count)
        std::memmove(__zeb_ab_ptr(buffer, index + 1), __zeb_ab_ptr(buffer, index),
                     (size_t)(buffer->count - index) * buffer->esize);
    buffer->count++;
    return __zeb_ab_ptr(buffer, index);
}

// Clearing arr turns an accidental second release into a no-op.
void zeb_ab_fit(zeb_abuffer* buffer, u32 spare)
{
    const unsigned long long wanted = (unsigned long long)buffer->count + spare;
    const u32 capacity = wanted == 0 ? 1 : wanted > UINT32_MAX ? UINT32_MAX : (u32)wanted;
    if (capacity == buffer->capacity || capacity < buffer->count)
        return;
    buffer->arr = (u8*)zeb_realloc(buffer->arr, zeb_ab_bytes(buffer->esize, capacity));
    buffer->capacity = capacity;
}

void zeb_ab_free(zeb_abuffer* buffer)
{
    std::free(buffer->arr);
    buffer->arr = nullptr;
}
