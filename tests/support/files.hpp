// File helpers shared by the test sandbox and the SSH fixture. Header-only:
// the SSH benchmark builds the fixture without the rest of tests/support.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qa::test {

// An empty text when the file cannot be read: callers compare contents, and
// a missing file then shows as a difference instead of an exception.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The permission bits, following links; 0 when the file is not there.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace qa::test
