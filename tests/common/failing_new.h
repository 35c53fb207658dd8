// A global operator new for test programs that can fail on request: armed,
// it throws std::bad_alloc on the n-th request. Linked into a test program,
// it replaces the standard one for the library code in that program too.
// A library's own allocator can join the count through next_request_fails.
// Requests from any thread count.
#pragma once

#include <functional>

namespace failing_new {

// Runs call with counting armed; the number of requests it made.
long count_requests(const std::function<void()>& call);

// Runs call once for each request it makes, failing that request, and
// expects no exception to leave it; returns how many requests there were.
long fail_each_request(const std::function<void()>& call);

// Counts one request when armed; true when it is the one to fail.
bool next_request_fails();

// Lets the test's own allocations through until the scope ends.
class pause {
public:
    pause();
    ~pause();
    pause(const pause&) = delete;
    pause& operator=(const pause&) = delete;

private:
    bool was_armed_;
};

} // namespace failing_new
