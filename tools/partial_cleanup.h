// An interrupted tool leaves no temporary file behind: on SIGINT or SIGTERM
// the files still being written (by the libraries and by the tool itself) are
// removed, then the process dies of the signal as it would have.
#pragma once

#include <csignal>
#include <initializer_list>

namespace partial_cleanup {

using remover = void (*)();

inline remover removers[4];
inline int remover_count = 0;

inline void on_signal(int signal)
{
    for (int i = 0; i < remover_count; ++i)
        removers[i]();
    // SA_RESETHAND restored the default action, which raising now takes.
    std::raise(signal);
}

// Installs the handler; each remover must be async-signal-safe, such as
// zeb_remove_partial_files, tavu_remove_partial_files and the tool's own
// atomic_io::remove_partial_files.
inline void remove_on_signals(std::initializer_list<remover> list)
{
    for (remover r : list)
        if (remover_count < 4)
            removers[remover_count++] = r;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM})
        sigaction(signal, &action, nullptr);
}

} // namespace partial_cleanup
