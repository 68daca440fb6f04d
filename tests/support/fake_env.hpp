// A sandbox for tests that start external programs: a temporary HOME and
// TMPDIR, the fake programs of tests/fixtures/bin first on PATH (also for
// login shells, whose /etc/profile resets PATH), and a scenario folder and
// call-log folder that the fakes read and write (see tests/fixtures/fakelib.py).
//
// The constructor changes this process's environment and the destructor puts
// it back, so create one per test, before any thread that reads the
// environment starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace qa::test {

class FakeEnvironment {
public:
    struct Options {
        // Put tests/fixtures/bin on PATH. Off: only the sandbox's own bin
        // folder precedes the system folders, so the fakes are "not installed".
        bool with_fixture_programs = true;
    };

    FakeEnvironment();
    explicit FakeEnvironment(Options options);
    ~FakeEnvironment();
    FakeEnvironment(const FakeEnvironment&) = delete;
    FakeEnvironment& operator=(const FakeEnvironment&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& tmp() const { return tmp_; }
    const std::filesystem::path& scenario_dir() const { return scenario_; }
    const std::filesystem::path& log_dir() const { return log_; }
    // A folder first on PATH where a test may place programs of its own.
    const std::filesystem::path& bin_dir() const { return bin_; }

    // Writes <scenario>/<program>.json: a JSON list of rules (see fakelib.py).
    void set_rules(std::string_view program, std::string_view rules_json) const;
    // Writes an executable file into bin_dir().
    std::filesystem::path add_program(std::string_view name, std::string_view script_text) const;
    // A fixture program (tests/fixtures/bin/<name>) copied as a link into bin_dir(),
    // for sandboxes made without the fixture folder on PATH.
    void link_fixture_program(std::string_view name) const;
    // The argument vectors the fake `program` recorded, one per call, in order
    // (program name first).
    std::vector<std::vector<std::string>> calls(std::string_view program) const;

    // Sets a variable for the rest of this sandbox's life (restored afterwards).
    void set_env(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_, home_, tmp_, scenario_, log_, bin_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace qa::test
