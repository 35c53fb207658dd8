// Files written under a temporary name beside their target and renamed over
// it only when every byte reached the disk, so that a target is always either
// the complete new file or the file it was before, never a part of one. Both
// libraries and the command-line tools write every file they make through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace atomic_io {

class atomic_file {
public:
    atomic_file() = default;
    // An uncommitted file is discarded.
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    // Creates the temporary file "TARGET.TAG-partial-XXXXXX" beside target
    // (beside the file a symbolic link names, for a link). Refuses a target
    // that exists but is no regular file or is read-only, and a folder that
    // takes no new file; false with reason() then. Throws std::bad_alloc.
    bool open(const char* target, const char* tag);
    bool is_open() const { return stream_ != nullptr; }

    // Each returns false once anything failed; the first failure is kept,
    // with its errno text, and later writes do nothing.
    bool write(const void* data, size_t size);
    // Replaces bytes already written, at offset from the start, as for a
    // header whose checksum is known only once the data after it is.
    bool overwrite(uint64_t offset, const void* data, size_t size);
    bool put(const char* text);
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool vprint(const char* format, va_list args);
    // Fails the file for a reason of the writer's own; commit then discards it.
    void refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool failed() const { return failed_; }

    // Flushes, syncs and closes the file, gives it the replaced target's
    // permissions and renames it over the target. False with reason() when
    // anything failed: the temporary file is then gone and the target as it was.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

    // Why the file failed, naming the target; "" while nothing failed.
    const char* reason() const { return reason_; }
    const char* target() const { return target_.c_str(); }

private:
    void fail_errno(const char* format, int error);
    void release_slot();

    FILE* stream_ = nullptr;
    std::string target_; // as the caller named it, for messages
    std::string final_;  // the file renamed over: the link's target for a symbolic link
    std::string temp_;
    int slot_ = -1;
    bool failed_ = false;
    char reason_[768] = "";
};

// Why atomic_file::open would refuse target as it stands: it exists but is no
// regular file, or is read-only; "" when it may be replaced. Lets a program
// refuse a bad output before it does the work. Throws std::bad_alloc.
std::string target_refusal(const char* target);

// Removes the temporary file of every write in progress in this copy of the
// module. Calls only async-signal-safe functions, for a signal handler after
// which the process ends without writing on.
void remove_partial_files() noexcept;

} // namespace atomic_io
