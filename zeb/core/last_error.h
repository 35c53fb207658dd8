// The failure contract of the geometry library, common/failure.h: each export
// that can fail clears the reason on entry, the first reason of a call wins,
// and the host reads it through zeb_last_error (and its place through
// zeb_last_error_point).
#pragma once

#include "failure.h"
#include "zeb.h"

// The names the decomposition's failing paths call; each forwards to the
// shared contract: failure::clear and failure::record.
void zeb_clear_last_error();
void zeb_set_last_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
