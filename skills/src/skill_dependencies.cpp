#include "qa/skills/skill_dependencies.hpp"

#include <array>

#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/platform/process.hpp"
#include "qa/skills/runtime_skills.hpp"
#include "qa/text.hpp"
#include "tool_runs.hpp"

namespace qa::skills {
namespace {

struct PackageRow {
    std::string_view program;
    std::string_view brew;
    std::string_view apt_get;
    std::string_view dnf_yum;
    std::string_view pacman;
    std::string_view apk;
};

constexpr std::array<PackageRow, 8> package_table{{
    {"rg", "ripgrep", "ripgrep", "ripgrep", "ripgrep", "ripgrep"},
    {"jq", "jq", "jq", "jq", "jq", "jq"},
    {"uv", "uv", "uv", "uv", "uv", "uv"},
    {"tmux", "tmux", "tmux", "tmux", "tmux", "tmux"},
    {"ffmpeg", "ffmpeg", "ffmpeg", "ffmpeg", "ffmpeg", "ffmpeg"},
    {"node", "node", "nodejs npm", "nodejs npm", "nodejs npm", "nodejs npm"},
    {"npm", "node", "nodejs npm", "nodejs npm", "nodejs npm", "nodejs npm"},
    {"python3", "python", "python3", "python3", "python", "python3"},
}};

std::string install_line(const PackageRow& row) {
    const std::string brew(row.brew), apt(row.apt_get), dnf(row.dnf_yum), pacman(row.pacman), apk(row.apk);
    return "if command -v brew >/dev/null 2>&1; then HOMEBREW_NO_AUTO_UPDATE=1 brew install " + brew +
           "; elif command -v apt-get >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n apt-get "
           "update && sudo -n apt-get install -y " +
           apt + "; else apt-get update && apt-get install -y " + apt +
           "; fi; elif command -v dnf >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n dnf "
           "install -y " +
           dnf + "; else dnf install -y " + dnf +
           "; fi; elif command -v yum >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n yum "
           "install -y " +
           dnf + "; else yum install -y " + dnf +
           "; fi; elif command -v pacman >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n "
           "pacman -Sy --noconfirm " +
           pacman + "; else pacman -Sy --noconfirm " + pacman +
           "; fi; elif command -v apk >/dev/null 2>&1; then if command -v sudo >/dev/null 2>&1; then sudo -n apk add "
           "--no-cache " +
           apk + "; else apk add --no-cache " + apk +
           "; fi; else echo 'no supported package manager found' >&2; exit 1; fi";
}

std::string presence_line(std::string_view program) {
    return "command -v " + gateway::shell_single_quote(program) + " >/dev/null 2>&1";
}

Error still_missing(const std::vector<std::string>& unresolved) {
    return fail("missing requirements: bins: " + joined(unresolved, ", "));
}

}  // namespace

std::vector<std::string> parse_missing_bin_names(const std::vector<std::string>& missing) {
    std::vector<std::string> names;
    for (const auto& text : missing) {
        const auto colon = text.find(':');
        if (colon == std::string::npos) continue;
        const std::string category = ascii_lower(trim_white_space(std::string_view(text).substr(0, colon)));
        if (category != "bins" && category != "anybins") continue;
        std::string_view rest = std::string_view(text).substr(colon + 1);
        while (true) {
            const auto comma = rest.find(',');
            const std::string_view item = trim_white_space(rest.substr(0, comma));
            bool seen = item.empty();
            for (const auto& name : names) seen = seen || ascii_equal_ignoring_case(name, item);
            if (!seen) names.emplace_back(item);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return names;
}

std::optional<std::string> resolve_unix_dependency_install_command(std::string_view program) {
    const std::string key = ascii_lower(trim_white_space(program));
    for (const auto& row : package_table) {
        if (row.program == key) return install_line(row);
    }
    return std::nullopt;
}

Result<std::vector<std::string>> auto_install_local_missing_skill_dependencies(const std::vector<std::string>& missing,
                                                                               const Timings& timings) {
    std::vector<std::string> installed, unresolved;
    for (const auto& name : parse_missing_bin_names(missing)) {
        if (gateway::command_exists_local(name, timings.skills_status_timeout)) continue;
        auto line = resolve_unix_dependency_install_command(name);
        if (!line) {
            unresolved.push_back(name);
            continue;
        }
        // A package manager's report: its end says how it went.
        auto outcome = platform::run_process(platform::ProcessRequest{
            .argv = {"sh", "-lc", *line}, .timeout = timings.skill_install_timeout, .output_limit = log_output_limit});
        if (!outcome) return fail("failed to run shell command '" + *line + "': " + outcome.error());
        if (!outcome->succeeded()) {
            return fail(failure_with_output("shell command failed", exit_code_text(outcome->exit_code),
                                            run_output_text(*outcome, timings.skill_install_timeout)));
        }
        if (gateway::command_exists_local(name, timings.skills_status_timeout)) {
            installed.push_back(name);
        } else {
            unresolved.push_back(name);
        }
    }
    if (!unresolved.empty()) return still_missing(unresolved);
    return installed;
}

Result<std::vector<std::string>> auto_install_remote_missing_skill_dependencies(
    const gateway::RemoteQuorvaneConnectionRequest& connection, const std::vector<std::string>& missing,
    const Timings& timings) {
    std::vector<std::string> installed, unresolved;
    for (const auto& name : parse_missing_bin_names(missing)) {
        auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout, timings);
        if (!session) return std::move(session).take_error();
        auto present = gateway::ssh_exec_capture(*session, presence_line(name));
        if (!present) return std::move(present).take_error();
        if (present->exit_status == 0) continue;
        auto line = resolve_unix_dependency_install_command(name);
        if (!line) {
            unresolved.push_back(name);
            continue;
        }
        // A package download can stay silent far longer than the session's time-out.
        auto run =
            gateway::ssh_exec_streamed(*session, *line, {},
                                       gateway::RemoteStreamOptions{.silence_limit = timings.skill_install_timeout,
                                                                    .limits = gateway::report_output_limits});
        if (!run) return std::move(run).take_error();
        if (run->exit_status != 0) {
            const std::string output = joined_trimmed_output(run->stdout_text, run->stderr_text);
            std::string text = "remote dependency install failed for '" + name + "'";
            if (!output.empty()) text += ". " + output;
            return fail(std::move(text));
        }
        auto found = gateway::ssh_exec_capture(*session, presence_line(name));
        if (!found) return std::move(found).take_error();
        if (found->exit_status == 0) {
            installed.push_back(name);
        } else {
            unresolved.push_back(name);
        }
    }
    if (!unresolved.empty()) return still_missing(unresolved);
    return installed;
}

}  // namespace qa::skills
