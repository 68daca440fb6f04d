// Shared pieces of the terminal and login-script tests: the fake `ssh` that
// holds a conversation, secret files left from long ago, and a look at every
// process's argument vector.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::gateway::terminal_test {

// The scripts of this tree, which a terminal line with secret files runs.
inline std::filesystem::path tree_scripts() { return std::filesystem::path(QA_SOURCE_DIR) / "scripts"; }

// Puts tests/fixtures/bin-linked/ssh first on the sandbox's PATH as `ssh`.
inline void link_conversing_ssh(const test::FakeEnvironment& sandbox) {
    std::filesystem::create_symlink(std::filesystem::path(QA_FIXTURES_DIR) / "bin-linked" / "ssh",
                                    sandbox.bin_dir() / "ssh");
}

// Login shells of the sandbox see only its own bin folder: programs that are
// not placed there are "not installed".
inline void hide_system_programs(const test::FakeEnvironment& sandbox) {
    const std::string line = "PATH='" + sandbox.bin_dir().string() + "'; export PATH\n";
    test::write_file(sandbox.home() / ".profile", line);
    test::write_file(sandbox.home() / ".bash_profile", line);
}

// Sets the last change of `path` (a link itself, not its target) `age` into the past.
inline void age_entry(const std::filesystem::path& path, std::chrono::seconds age) {
    const auto then = std::chrono::system_clock::now() - age;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
    const timespec stamp{static_cast<time_t>(since_epoch / 1'000'000'000),
                         static_cast<long>(since_epoch % 1'000'000'000)};
    const timespec times[2] = {stamp, stamp};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file holding "secret" whose last change lies `age` in the past.
inline std::filesystem::path aged_file(const std::filesystem::path& path, std::chrono::seconds age) {
    test::write_file(path, "secret\n");
    age_entry(path, age);
    return path;
}

// "PID: ARGS" of every process on the machine whose argument vector holds `secret`.
inline std::vector<std::string> processes_whose_arguments_hold(std::string_view secret) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is looked at: its file then reads as
        // empty (a read that fails with "No such process" must not throw).
        const std::string arguments = test::read_file(entry.path() / "cmdline");
        if (arguments.find(secret) != std::string::npos) found.push_back(pid + ": " + arguments);
    }
    return found;
}

}  // namespace qa::gateway::terminal_test
