/*
 * Keeps a thread's first failure reason and first place; an empty reason stands for no failure,
 * which both vrecord and place test.
 */
#include "failure.h"

#include <cstdio>
#include <cstring>

namespace failure {

namespace {

thread_local char reason[1024];
thread_local bool marked;
thread_local double where[3];

} // namespace

void clear()
{
    reason[0] = '\0';
    marked = false;
}

void vrecord(const char* format, va_list args)
{
    if (reason[0])
        return;
    std::vsnprintf(reason, sizeof reason, format, args);
    const size_t n = std::strlen(reason);
    // Without the check on n, empty text would index before the buffer; "bad\n" gives n = 4, so
    // index 3 becomes the terminator.
    if (n && reason[n - 1] == '\n')
        reason[n - 1] = '\0';
}

void record(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vrecord(format, args);
    va_end(args);
}

const char* text() { return reason; }

void mark(const double* xyz)
{
    if (marked)
        return;
    std::memcpy(where, xyz, sizeof where);
    marked = true;
}

void forget_place() { marked = false; }

bool place(double* xyz)
{
    // A place marked before a reason is recorded stays hidden until one is.
    if (!marked || !reason[0])
        return false;
    std::memcpy(xyz, where, sizeof where);
    return true;
}

} // namespace failure
