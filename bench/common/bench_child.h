// Runs of a benchmark in child processes, so that a run that outlives its
// time, outgrows its memory or crashes is reported instead of ending the
// table, and each run's peak memory is its own.
#pragma once

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Resident memory of this process now.
inline long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs work in a child with its standard output, where the library echoes
// every log line, sent to /dev/null, and with at most megabytes of address
// space when that is above 0. Returns null with the child's report in out,
// or why there is none.
template <class R, class F> const char* in_child(double seconds, R& out, F work, long megabytes = 0)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // no orphaned run outlives the table
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (megabytes > 0) {
            const rlimit limit = {(rlim_t)megabytes << 20, (rlim_t)megabytes << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        const R r = work();
        const bool sent = write(fds[1], &r, sizeof r) == (ssize_t)sizeof r;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const char* why = nullptr;
    if (poll(&p, 1, (int)(seconds * 1000)) <= 0) {
        kill(pid, SIGKILL);
        why = "timeout";
    } else if (read(fds[0], &out, sizeof out) != (ssize_t)sizeof out) {
        why = "crash";
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return why;
}

} // namespace bench
