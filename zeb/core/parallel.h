// Work over independent items spread across the machine's cores. Each item
// writes only its own results, so the outcome is the same on any number of
// threads; an exception in a worker (out of memory) reaches the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

// Runs fn(i) for every i below count, in runs of at least min_run items a
// thread; on the calling thread alone when there is too little work or no
// thread can be had.
template <class F> void zeb_parallel_for(size_t count, size_t min_run, F&& fn)
{
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                            std::max<size_t>(1, count / std::max<size_t>(1, min_run)));
    auto run = [&fn, count, threads](size_t part) {
        for (size_t i = count * part / threads; i < count * (part + 1) / threads; i++)
            fn(i);
    };
    std::vector<std::future<void>> parts;
    size_t started = 1;
    try {
        for (; started < threads; started++)
            parts.push_back(std::async(std::launch::async, run, started));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the calling thread runs the rest.
    }
    run(0);
    for (size_t part = started; part < threads; part++)
        run(part);
    for (std::future<void>& p : parts)
        p.get();
}
