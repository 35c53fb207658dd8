#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

#include "tavu_internal.h"

namespace {

// 0 or less: every core this process may run on.
std::atomic<int> requested_threads{0};

int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int thread_count()
{
    const int n = requested_threads.load(std::memory_order_relaxed);
    if (n > 0)
        return n;
    static const int cores = usable_cores();
    return cores;
}

struct job {
    tavu::piece_body body;
    void* context;
    size_t count, grain;
    std::atomic<size_t> next{0};
    size_t helpers_wanted; // workers that may join
    size_t helpers = 0;    // workers inside the job; under the pool's mutex
};

void take_pieces(job& j)
{
    for (size_t begin; (begin = j.next.fetch_add(j.grain)) < j.count;)
        j.body(j.context, begin, std::min(begin + j.grain, j.count));
}

// Workers started on first need and kept for the life of the process. Several
// host threads may run jobs at once: each takes pieces of its own job while
// idle workers join whichever open job still wants helpers.
class pool {
public:
    ~pool()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    void run(job& j)
    {
        bool listed = false;
        {
            const std::lock_guard lock(mutex_);
            grow(j.helpers_wanted);
            j.helpers_wanted = std::min(j.helpers_wanted, threads_.size());
            if (j.helpers_wanted) {
                try {
                    jobs_.push_back(&j);
                    listed = true;
                } catch (const std::bad_alloc&) {
                    j.helpers_wanted = 0;
                }
            }
        }
        if (listed)
            wake_.notify_all();
        take_pieces(j);
        if (!listed)
            return;
        std::unique_lock lock(mutex_);
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &j));
        left_.wait(lock, [&] { return j.helpers == 0; });
    }

private:
    // Under mutex_. A thread that cannot be started leaves the pool smaller.
    void grow(size_t workers)
    {
        try {
            threads_.reserve(workers);
            while (threads_.size() < workers)
                threads_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
        }
    }

    job* open_job() const
    {
        for (job* j : jobs_)
            if (j->helpers < j->helpers_wanted && j->next.load(std::memory_order_relaxed) < j->count)
                return j;
        return nullptr;
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            job* j = nullptr;
            wake_.wait(lock, [&] { return stopping_ || (j = open_job()) != nullptr; });
            if (stopping_)
                return;
            ++j->helpers;
            lock.unlock();
            take_pieces(*j);
            lock.lock();
            if (--j->helpers == 0)
                left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::vector<std::thread> threads_;
    std::vector<job*> jobs_;
    bool stopping_ = false;
};

} // namespace

namespace tavu {

void parallel_for(size_t count, size_t grain, piece_body body, void* context)
{
    grain = std::max<size_t>(grain, 1);
    const size_t pieces = count / grain + (count % grain != 0);
    const size_t helpers = std::min(size_t(thread_count()), pieces) - (pieces != 0);
    if (helpers == 0) {
        if (count)
            body(context, 0, count);
        return;
    }
    static pool workers;
    job j{body, context, count, grain, {}, helpers};
    workers.run(j);
}

} // namespace tavu

extern "C" {

void tavu_set_thread_count(int count) { requested_threads.store(count, std::memory_order_relaxed); }

} // extern "C"
