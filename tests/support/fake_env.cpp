/*
 * Builds a throwaway folder tree and points this process's environment at it, so that programs a
 * test starts find the fakes first and write inside the sandbox. The constructor creates the
 * folders, then changes variables through set_env, which remembers each old value for the
 * destructor to put back. Rules go to the fakes as JSON files in the scenario folder, and their
 * calls come back as JSON lines in the log folder.
 */
#include "support/fake_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qa::test {
namespace fs = std::filesystem;

namespace {

// A folder fixed at compile time wins; otherwise the variable is read at run time, and the last
// resort is relative to the working directory.
fs::path fixture_bin_dir() {
#ifdef QA_FIXTURES_DIR
    return fs::path(QA_FIXTURES_DIR) / "bin";
#else
    const char* dir = std::getenv("QA_FIXTURES_DIR");
    return fs::path(dir ? dir : "tests/fixtures") / "bin";
#endif
}

fs::path make_sandbox_root() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a mutable
    // string. An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qa-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder under " + pattern);
    // Resolved so that paths the children report (pwd, realpath) compare equal.
    return fs::canonical(pattern);
}

// Inside single quotes a shell takes all but the quote itself literally. Each quote therefore
// closes the string, adds a double-quoted quote and reopens it: a'b becomes 'a'"'"'b'.
std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

FakeEnvironment::FakeEnvironment() : FakeEnvironment(Options{}) {}

FakeEnvironment::FakeEnvironment(Options options) {
    root_ = make_sandbox_root();
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    scenario_ = root_ / "scenario";
    log_ = root_ / "log";
    bin_ = root_ / "bin";
    for (const auto& dir : {home_, tmp_, scenario_, log_, bin_}) fs::create_directories(dir);

    // Read before set_env replaces PATH, so that the system folders stay reachable behind the
    // sandbox's own.
    const char* old_path = std::getenv("PATH");
    std::string front = bin_.string();
    if (options.with_fixture_programs) front += ":" + fixture_bin_dir().string();
    set_env("PATH", front + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    set_env("HOME", home_.string());
    set_env("TMPDIR", tmp_.string());
    set_env("XDG_DATA_HOME", (home_ / ".local/share").string());
    set_env("XDG_CONFIG_HOME", (home_ / ".config").string());
    set_env("XDG_CACHE_HOME", (home_ / ".cache").string());
    set_env("QA_FAKE_SCENARIO", scenario_.string());
    set_env("QA_FAKE_LOG_DIR", log_.string());
    // Backup folders under the sandbox's data folder, never in the source tree.
    set_env("QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR", "1");
    // Login shells in the sandbox must not pick up the real user's profile additions.
    set_env("ENV", std::nullopt);
    set_env("BASH_ENV", std::nullopt);

    std::string profile_front = bin_.string();
    if (options.with_fixture_programs) profile_front += ":" + fixture_bin_dir().string();
    // Only the folders are quoted literally; $PATH sits in double quotes and expands at login,
    // giving PATH='/x/bin'":$PATH".
    std::string line = "PATH=" + single_quoted(profile_front) + "\":$PATH\"; export PATH\n";
    write_file(home_ / ".profile", line);
    // A bash login shell prefers .bash_profile to .profile, while other shells read .profile, so
    // both get the line.
    write_file(home_ / ".bash_profile", line);
}

// A fake environment is made and ended on the test's own thread, before and after any other.
// NOLINTBEGIN(concurrency-mt-unsafe)
FakeEnvironment::~FakeEnvironment() {
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    // The error_code overloads keep a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    // Files made read-only by a test must not stop the clean-up.
    for (auto entry = fs::recursive_directory_iterator(root_, ignored); !ignored && entry != fs::end(entry);
         entry.increment(ignored)) {
        // Removing an entry needs write permission on its folder, not on the file, so only folders
        // are changed. The iterator enters a folder on the next increment, after this chmod has
        // opened it.
        if (entry->is_directory(ignored)) chmod(entry->path().c_str(), 0700);
    }
    chmod(root_.c_str(), 0700);
    fs::remove_all(root_, ignored);
}

void FakeEnvironment::set_env(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name is recorded, so setting it twice still restores the value
    // from before the sandbox.
    bool saved = false;
    for (const auto& entry : saved_env_) saved = saved || entry.first == name;
    if (!saved) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
// NOLINTEND(concurrency-mt-unsafe)

void FakeEnvironment::set_rules(std::string_view program, std::string_view rules_json) const {
    write_file(scenario_ / (std::string(program) + ".json"), rules_json);
}

fs::path FakeEnvironment::add_program(std::string_view name, std::string_view script_text) const {
    fs::path path = bin_ / std::string(name);
    write_file(path, script_text);
    // The result is mode 0750; without the execute bits a PATH lookup would not run the script.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

void FakeEnvironment::link_fixture_program(std::string_view name) const {
    fs::create_symlink(fixture_bin_dir() / std::string(name), bin_ / std::string(name));
}

std::vector<std::vector<std::string>> FakeEnvironment::calls(std::string_view program) const {
    std::vector<std::vector<std::string>> out;
    // A program that was never called has no log; read_file then gives an empty text and the
    // answer is an empty list.
    std::istringstream log(read_file(log_ / (std::string(program) + ".log")));
    for (std::string line; std::getline(log, line);) {
        if (line.empty()) continue;
        out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return out;
}

}  // namespace qa::test
