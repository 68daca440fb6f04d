// Shared pieces of the terminal and login-script tests: the fake `ssh` that
// holds a conversation, and a look at every process's argument vector.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_env.hpp"

namespace qa::gateway::terminal_test {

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

// "PID: ARGS" of every process on the machine whose argument vector holds `secret`.
inline std::vector<std::string> processes_whose_arguments_hold(std::string_view secret) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arguments{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (arguments.find(secret) != std::string::npos) found.push_back(pid + ": " + arguments);
    }
    return found;
}

}  // namespace qa::gateway::terminal_test
