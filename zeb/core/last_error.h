// The text behind zeb_last_error: per thread, why this thread's last call of
// an export that reports its failures failed.
#pragma once

#include "zeb.h"

// Forgets the previous call's reason; every such export starts here.
void zeb_clear_last_error();
// Stores a one-line reason (a trailing line end is dropped); the first reason
// a call gives wins, so a later, vaguer one does not hide it.
void zeb_set_last_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
