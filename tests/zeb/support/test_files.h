// Files the tests write and read back: a folder per test and the bytes of a
// file, including what a KeyValues writer puts into one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zeb.h"

// The names in a folder, sorted: a temporary file left behind shows up here.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Creates a folder named prefix + the running test's name + this process id,
// since ctest may run tests side by side.
std::filesystem::path make_test_dir(const std::string& prefix);

// Runs body on a writer opened at path and returns the bytes it wrote; empty,
// with a failure recorded, when the file cannot be opened. A document that
// does not close complete is a failure too.
std::string written_vdf(const std::filesystem::path& path, const std::function<void(zeb_vdf*)>& body);

// What a host's export of one world did: whether the map opened and what
// closing it returned. When either failed, zeb_last_error() still says why.
struct host_export {
    bool opened = false;
    i32 closed = 0;
};

// The host's whole sequence: open, header, the world, one entity, end, close.
// Only library calls, so that tests counting allocations count none of its own.
host_export export_world(zeb_world* world, const char* path);
