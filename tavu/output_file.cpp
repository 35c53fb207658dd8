#include <cerrno>

#include <sys/stat.h>

#include "atomic_file.h"
#include "tavu_internal.h"

namespace tavu {

output_file::output_file(const char* path) : path_(path)
{
    file_ = std::fopen(path, "wb");
    if (!file_) {
        fail("cannot open '%s' for writing: %s", path, errno_text(errno));
        return;
    }
    struct stat st;
    regular_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
}

output_file::~output_file()
{
    if (file_)
        discard();
}

void output_file::write(const void* data, size_t size)
{
    if (!failed_ && size && std::fwrite(data, size, 1, file_) != 1) {
        failed_ = true;
        error_ = errno;
    }
}

bool output_file::close()
{
    FILE* f = file_;
    file_ = nullptr;
    const bool closed = std::fclose(f) == 0;
    if (!failed_ && !closed)
        error_ = errno;
    if (failed_ || !closed) {
        if (regular_)
            std::remove(path_);
        if (error_)
            fail("cannot write '%s': %s", path_, errno_text(error_));
        return false;
    }
    return true;
}

void output_file::discard()
{
    failed_ = true;
    close();
}

} // namespace tavu

extern "C" {

void tavu_remove_partial_files(void) { atomic_io::remove_partial_files(); }

} // extern "C"
