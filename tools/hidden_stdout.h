// Runs a library call with the process's standard output sent to /dev/null:
// the libraries print every message they log there too, and the tools report
// those messages in their own words instead.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

template <class F> auto with_hidden_stdout(F&& call)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null_fd >= 0)
        dup2(null_fd, STDOUT_FILENO);
    auto result = call();
    std::fflush(stdout);
    if (saved >= 0 && null_fd >= 0)
        dup2(saved, STDOUT_FILENO);
    if (null_fd >= 0)
        close(null_fd);
    if (saved >= 0)
        close(saved);
    return result;
}
