// What the credential-store tests with and without a keyring share: a
// temporary folder, a child's environment, and the three instance-credential
// commands run through qa-invoke (the real dispatcher, in a process of its
// own, as the application would call them after a fresh start).
//
// Test values are never printed: replies are shown with the value masked.
#pragma once

#include <glib.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qa::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qa-credentials-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An environment for a child process, built from ours.
class Environment {
public:
    Environment() : variables_(g_get_environ()) {}
    ~Environment() { g_clear_pointer(&variables_, g_strfreev); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set(const char* name, const std::string& value) {
        variables_ = g_environ_setenv(variables_, name, value.c_str(), TRUE);
    }
    void unset(const char* name) { variables_ = g_environ_unsetenv(variables_, name); }
    gchar** get() const { return variables_; }

private:
    gchar** variables_;
};

struct ChildOutcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end; its standard output without trailing newlines.
inline ChildOutcome run_child(const std::vector<std::string>& arguments, const Environment& environment) {
    std::vector<gchar*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    gint wait_status = 0;
    g_autoptr(GError) error = nullptr;
    ChildOutcome outcome;
    if (!g_spawn_sync(nullptr, argv.data(), environment.get(), G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr, nullptr, &out,
                      &err, &wait_status, &error)) {
        outcome.err = error->message;
        return outcome;
    }
    outcome.out = out != nullptr ? out : "";
    outcome.err = err != nullptr ? err : "";
    if (WIFEXITED(wait_status)) outcome.exit_status = WEXITSTATUS(wait_status);
    while (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    return outcome;
}

inline const std::string qa_invoke = std::string(QA_BINARY_DIR) + "/qa-invoke";

inline std::vector<std::string> invoke_arguments(std::string_view command, const nlohmann::json& request) {
    return {qa_invoke, std::string(command), nlohmann::json{{"request", request}}.dump()};
}

// The reply line with every occurrence of `value`, as JSON writes it, shown as "<value>".
inline std::string masked(std::string line, const std::string& value) {
    const std::string written = nlohmann::json(value).dump();
    for (auto at = line.find(written); at != std::string::npos; at = line.find(written, at)) {
        line.replace(at, written.size(), "\"<value>\"");
        at += 9;
    }
    return line;
}

inline std::string rejection(std::string_view text) { return "REJECT " + nlohmann::json(std::string(text)).dump(); }

}  // namespace qa::test
