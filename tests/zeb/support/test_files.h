// Files the tests write and read back: a folder per test and the bytes of a
// file, including what a KeyValues writer puts into one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "zeb.h"

// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Creates a folder named prefix + the running test's name + this process id,
// since ctest may run tests side by side.
std::filesystem::path make_test_dir(const std::string& prefix);

// Runs body on a writer opened at path and returns the bytes it wrote; empty,
// with a failure recorded, when the file cannot be opened.
std::string written_vdf(const std::filesystem::path& path, const std::function<void(zeb_vdf*)>& body);
