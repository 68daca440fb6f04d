// Shared pieces of the backup tests: folder snapshots, archive listings and
// archives crafted the way an attacker would make them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qa/platform/process.hpp"
#include "support/files.hpp"

namespace qa::lifecycle::backup_test {

namespace fs = std::filesystem;

// Relative path -> content of every regular file below `root` ("<dir>" for folders).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string relative = fs::relative(it->path(), root).string();
        files[relative] = it->is_directory() ? "<dir>" : test::read_file(it->path());
    }
    return files;
}

// The member names of a .tar.gz, as stored.
inline std::vector<std::string> archive_members(const fs::path& archive) {
    platform::ProcessRequest request;
    request.argv = {"tar", "-tzPf", archive.string()};
    request.timeout = std::chrono::seconds(30);
    auto outcome = platform::run_process(request);
    std::vector<std::string> members;
    if (!outcome || !outcome->succeeded()) {
        ADD_FAILURE() << "cannot list " << archive;
        return members;
    }
    std::string_view rest = outcome->stdout_text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        members.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return members;
}

// A .tar.gz holding regular files under the names given, exactly as given
// (absolute names and ".." included), written by Python's tarfile.
inline void write_crafted_archive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
        "    for i in range(2, len(sys.argv), 2):\n"
        "        data = sys.argv[i + 1].encode()\n"
        "        info = tarfile.TarInfo(sys.argv[i])\n"
        "        info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\n";
    platform::ProcessRequest request;
    // Debian's Python, as the fakes use: a version manager's shim on PATH costs seconds at every start.
    request.argv = {"/usr/bin/python3", "-c", script, archive.string()};
    for (const auto& [name, content] : files) {
        request.argv.push_back(name);
        request.argv.push_back(content);
    }
    request.timeout = std::chrono::seconds(30);
    auto outcome = platform::run_process(request);
    ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->stderr_text : outcome.error());
}

}  // namespace qa::lifecycle::backup_test
