// Why the calling thread's last call of a library export failed: one line of
// text and, for a failure that concerns a place, that place. Both libraries
// compile this file in, each with its own copy, and hand the text to the host
// through their own last-error export. The contract is the same in both:
//
// - every export that can fail calls clear() on entry, so a call that
//   succeeds leaves no reason behind;
// - the first reason a call gives wins: a caller that sums up its callee's
//   failure in vaguer words does not hide what the callee said;
// - the text lives in a fixed per-thread buffer, so recording a failure never
//   allocates (running out of memory is one of the failures recorded), and it
//   stays valid until the thread's next call of an export that clears it.
#pragma once

#include <cstdarg>

namespace failure {

// Forgets the previous call's reason and place.
void clear();

// Records a one-line reason unless the call has one already; a trailing line
// end is dropped.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vrecord(const char* format, va_list args);

// record, returning code for the failing path to return: a null pointer, 0,
// or an error code.
template <class Code> __attribute__((format(printf, 2, 3))) Code fail(Code code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vrecord(format, args);
    va_end(args);
    return code;
}

// "" when the thread's last call succeeded.
const char* text();

// Notes where the failure lies; the first place noted since clear() is kept.
void mark(const double* xyz);
// Drops the noted place, for a failure that a fallback then mended.
void forget_place();
// Copies the kept place to xyz when this thread's last call failed and noted
// one; false otherwise.
bool place(double* xyz);

} // namespace failure
