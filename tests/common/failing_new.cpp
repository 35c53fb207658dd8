/*
 * Replaces the global new and delete with versions on malloc and free that count requests while
 * armed and can fail a chosen one. A test first runs a call to count its requests, then repeats it
 * once per request with that one failing. The state is shared by all threads.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

namespace {

std::atomic<bool> g_armed = false;
std::atomic<long> g_requests = 0;
std::atomic<long> g_fail_at = 0; // 0: no request fails

} // namespace

// Counts only while armed. The first request is number 1, so a g_fail_at of 0 matches none.
bool failing_new::next_request_fails() { return g_armed && ++g_requests == g_fail_at; }

// Every form of new and delete is replaced, so that no runtime routes one of
// them past the count (a sanitizer's would), and blocks from malloc always
// meet free.
void* operator new(std::size_t size)
{
    if (failing_new::next_request_fails())
        throw std::bad_alloc();
    // new must return a non-null pointer even for size 0, where malloc may return null.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Going through the throwing form counts the request exactly once.
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace failing_new {

static void arm(long fail_at)
{
    g_requests = 0;
    g_fail_at = fail_at;
    // Armed last, once the counter and the target are set.
    g_armed = true;
}

long count_requests(const std::function<void()>& call)
{
    arm(0);
    call();
    g_armed = false;
    return g_requests;
}

long fail_each_request(const std::function<void()>& call)
{
    const long total = count_requests(call);
    for (long n = 1; n <= total; n++) {
        // The trace message is built before arming, so its own allocations are not counted.
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        arm(n);
        EXPECT_NO_THROW(call());
        g_armed = false;
    }
    return total;
}

pause::pause() : was_armed_(g_armed) { g_armed = false; }

pause::~pause() { g_armed = was_armed_; }

} // namespace failing_new
