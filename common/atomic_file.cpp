#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomic_io {

namespace {

// The temporary files of the writes in progress, for remove_partial_files.
// A signal handler may read them at any moment, so they live in fixed slots
// that a writer claims, fills and only then marks live.
enum slot_state : int { slot_free, slot_filling, slot_live };
struct partial_slot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX];
};
constexpr int slot_count = 64;
partial_slot slots[slot_count];

// A file past the slots is still written safely; only a signal would leave it.
int claim_slot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slots[i].state.compare_exchange_strong(expected, slot_filling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(slot_live);
            return i;
        }
    }
    return -1;
}

const char* errno_text(int error, char* buffer, size_t size)
{
    // The GNU strerror_r may return a static string instead of filling buffer.
    return strerror_r(error, buffer, size);
}

// Six characters that differ between processes, threads and calls; a clash
// with an existing file only costs another try.
std::string random_suffix()
{
    static std::atomic<unsigned long long> counter{0};
    unsigned long long x = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    x ^= (unsigned long long)getpid() << 32;
    x ^= (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(6, 'a');
    for (char& c : s) {
        c = alphabet[x % 62];
        x /= 62;
    }
    return s;
}

} // namespace

atomic_file::~atomic_file() { discard(); }

// format holds a %s for the target, then one for the errno text.
void atomic_file::fail_errno(const char* format, int error)
{
    char text[256];
    refuse(format, target_.c_str(), errno_text(error, text, sizeof text));
}

void atomic_file::refuse(const char* format, ...)
{
    if (failed_)
        return;
    failed_ = true;
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason_, sizeof reason_, format, args);
    va_end(args);
}

bool atomic_file::open(const char* target, const char* tag)
{
    discard();
    failed_ = false;
    reason_[0] = '\0';
    target_ = target;
    final_ = target;

    const std::string refusal = target_refusal(target);
    if (!refusal.empty()) {
        refuse("%s", refusal.c_str());
        return false;
    }
    struct stat st;
    const bool exists = stat(target, &st) == 0;
    struct stat link;
    if (exists && lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
        // Renaming over the link would replace it; replace the file it names.
        if (char* real = realpath(target, nullptr)) {
            final_ = real;
            std::free(real);
        }
    }

    // O_EXCL with the usual 0666 lets the umask and the folder's default
    // permissions act as on any new file. temp_ only ever names a file made
    // here, so that neither a name found taken nor a throw while building the
    // next one leads discard to another's file. The name is listed for
    // remove_partial_files before the file is made, so that no signal can
    // come between the two and leave it.
    int fd = -1, error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = final_ + "." + tag + "-partial-" + random_suffix();
        const int slot = claim_slot(name);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd >= 0) {
            temp_ = std::move(name);
            slot_ = slot;
            break;
        }
        if (slot >= 0)
            slots[slot].state.store(slot_free);
        if (error != EEXIST)
            break;
    }
    if (fd < 0) {
        fail_errno("cannot open '%s' for writing: %s", error);
        return false;
    }
    if (exists) {
        // The new file takes the old one's place: same owner where we may, same permissions.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)!fchown(fd, st.st_uid, st.st_gid);
        (void)!fchmod(fd, st.st_mode & 07777);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        discard();
        fail_errno("cannot open '%s' for writing: %s", error);
        return false;
    }
    return true;
}

bool atomic_file::write(const void* data, size_t size)
{
    if (failed_ || !stream_)
        return false;
    if (size && std::fwrite(data, size, 1, stream_) != 1)
        fail_errno("cannot write '%s': %s", errno);
    return !failed_;
}

bool atomic_file::overwrite(uint64_t offset, const void* data, size_t size)
{
    if (failed_ || !stream_)
        return false;
    if (std::fflush(stream_) != 0) {
        fail_errno("cannot write '%s': %s", errno);
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fileno(stream_), bytes + done, size - done, off_t(offset + done));
        if (n <= 0) {
            fail_errno("cannot write '%s': %s", n < 0 ? errno : EIO);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool atomic_file::put(const char* text) { return write(text, std::strlen(text)); }

bool atomic_file::vprint(const char* format, va_list args)
{
    if (failed_ || !stream_)
        return false;
    if (std::vfprintf(stream_, format, args) < 0)
        fail_errno("cannot write '%s': %s", errno);
    return !failed_;
}

bool atomic_file::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = vprint(format, args);
    va_end(args);
    return ok;
}

bool atomic_file::commit()
{
    if (!stream_) {
        if (!failed_)
            refuse("cannot write '%s': it was never opened", target_.c_str());
        return false;
    }
    if (!failed_ && (std::fflush(stream_) != 0 || std::ferror(stream_)))
        fail_errno("cannot write '%s': %s", errno ? errno : EIO);
    // Without the sync a crash soon after the rename can leave an empty file
    // where the old one was.
    if (!failed_ && fdatasync(fileno(stream_)) != 0 && errno != EINVAL)
        fail_errno("cannot write '%s': %s", errno);
    FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0 && !failed_)
        fail_errno("cannot write '%s': %s", errno);
    if (!failed_ && std::rename(temp_.c_str(), final_.c_str()) != 0)
        fail_errno("cannot replace '%s': %s", errno);
    if (failed_) {
        discard();
        return false;
    }
    temp_.clear();
    release_slot();
    return true;
}

void atomic_file::discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    release_slot();
}

void atomic_file::release_slot()
{
    if (slot_ >= 0)
        slots[slot_].state.store(slot_free);
    slot_ = -1;
}

std::string target_refusal(const char* target)
{
    struct stat st;
    if (stat(target, &st) != 0)
        return "";
    if (!S_ISREG(st.st_mode))
        return std::string("cannot write '") + target + "': it is not a regular file";
    // Root may write any file; a file without write bits is still meant to stay.
    if (access(target, W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return std::string("cannot write '") + target + "': it is read-only";
    return "";
}

void remove_partial_files() noexcept
{
    for (partial_slot& slot : slots)
        if (slot.state.load() == slot_live)
            unlink(slot.path);
}

} // namespace atomic_io
