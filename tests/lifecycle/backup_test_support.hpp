// Shared pieces of the backup tests: folder snapshots, archive listings and
// archives crafted the way an attacker would make them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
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

// The names of the entries directly in `folder` that begin with `prefix`.
inline std::vector<std::string> names_starting_with(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    return names;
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

// A tar that extracts as BusyBox's does, taking a hard link's target as the
// archive gives it (absolute, or from the folder it extracts into, climbing
// out of it); everything else goes to the system's tar.
inline constexpr std::string_view link_trusting_tar = R"(#!/usr/bin/python3
import os, sys, tarfile
args = sys.argv[1:]
if args[:1] != ['-xzpf'] or len(args) != 5 or args[2] != '-C':
    os.execv('/usr/bin/tar', ['tar'] + args)
archive, folder, wanted = args[1], args[3], args[4]
with tarfile.open(archive) as t:
    members = [m for m in t.getmembers() if m.name == wanted or m.name.startswith(wanted + '/')]
    for m in members:
        if m.islnk():
            os.makedirs(os.path.dirname(os.path.join(folder, m.name)), exist_ok=True)
            os.link(os.path.join(folder, m.linkname), os.path.join(folder, m.name))
        else:
            t.extract(m, folder)
)";

// One member of a crafted archive: a regular file with `content`, or a
// symbolic or hard link to `content`.
struct CraftedMember {
    enum class Kind { file, symlink, hardlink };
    std::string name;
    std::string content;
    Kind kind = Kind::file;
};

// A .tar.gz holding the members given, under their names exactly as given
// (absolute names and ".." included), written by Python's tarfile.
inline void write_crafted_archive(const fs::path& archive, const std::vector<CraftedMember>& members) {
    std::string script =
        "import io, sys, tarfile\n"
        "kinds = {'file': tarfile.REGTYPE, 'symlink': tarfile.SYMTYPE, 'hardlink': tarfile.LNKTYPE}\n"
        "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
        "    for i in range(2, len(sys.argv), 3):\n"
        "        info = tarfile.TarInfo(sys.argv[i + 1])\n"
        "        info.type = kinds[sys.argv[i]]\n"
        "        data = sys.argv[i + 2].encode()\n"
        "        if info.type == tarfile.REGTYPE:\n"
        "            info.size = len(data)\n"
        "            t.addfile(info, io.BytesIO(data))\n"
        "        else:\n"
        "            info.linkname = sys.argv[i + 2]\n"
        "            t.addfile(info)\n";
    platform::ProcessRequest request;
    // Debian's Python, as the fakes use: a version manager's shim on PATH costs seconds at every start.
    request.argv = {"/usr/bin/python3", "-c", script, archive.string()};
    for (const auto& member : members) {
        using Kind = CraftedMember::Kind;
        request.argv.push_back(member.kind == Kind::file      ? "file"
                               : member.kind == Kind::symlink ? "symlink"
                                                              : "hardlink");
        request.argv.push_back(member.name);
        request.argv.push_back(member.content);
    }
    request.timeout = std::chrono::seconds(30);
    auto outcome = platform::run_process(request);
    ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->stderr_text : outcome.error());
}

// The files below `root`, outside the folders `kept` (the backups that stay),
// whose bytes hold any of `secrets`; paths relative to `root`.
inline std::vector<std::string> files_holding(const fs::path& root, const std::vector<std::string>& secrets,
                                              const std::vector<fs::path>& kept) {
    std::vector<std::string> holding;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (std::find(kept.begin(), kept.end(), it->path()) != kept.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const std::string bytes = test::read_file(it->path());
        for (const auto& secret : secrets) {
            if (bytes.find(secret) != std::string::npos) {
                holding.push_back(fs::relative(it->path(), root).string());
                break;
            }
        }
    }
    return holding;
}

// The line of `text` that begins with `start`, without its line feed; empty when none does.
inline std::string line_starting_with(std::string_view text, std::string_view start) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.starts_with(start)) return std::string(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return {};
}

}  // namespace qa::lifecycle::backup_test
