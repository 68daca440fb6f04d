/*
 * Installs the programs that a skill's missing-requirement texts name, on this machine or on an
 * SSH host, by running a package script. Both routes work alike: take the program names from the
 * texts, skip those already present, look up the packages in a fixed table, run the script, then
 * probe for the program again. The result names only the programs installed by this call. A script
 * that fails ends the call at once, whereas a program without a table row, or still not found
 * afterwards, is collected and reported after the others have been tried.
 */
#include "qa/skills/skill_dependencies.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/skills/runtime_skills.hpp"
#include "qa/text.hpp"
#include "tool_runs.hpp"

namespace qa::skills {
namespace fs = std::filesystem;
namespace {

// Each cell becomes a single script argument and may hold several packages, as "nodejs npm" does.
struct PackageRow {
    std::string_view program;
    std::string_view brew;
    std::string_view apt_get;
    std::string_view dnf_yum;
    std::string_view pacman;
    std::string_view apk;
};

// Programs are written in lower case because the lookup folds the wanted name before it compares.
// The row count is part of the type and has to be raised along with a new row.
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

// The package script: the installer's package rules (package_managers.sh,
// which it sources from its own folder) applied to one program's packages.
constexpr std::string_view dependency_script_id = "install_skill_dependency";
// A host gets the files of install/common, since the same ones serve every
// system and the host's is not asked; they are written into a private folder
// from quoted here-documents and run from there.
constexpr std::array<std::string_view, 2> remote_script_files{"package_managers.sh", "install_skill_dependency.sh"};

// The script's options before the packages: the bound of its wait for
// another package manager run, where the timings shorten the installer's own.
std::vector<std::string> lock_wait_arguments(const Timings& timings) {
    // Without the setting no option is passed, which leaves the script to its own bound.
    if (!timings.skill_package_lock_wait) return {};
    // Rounded up, so 1500 ms becomes "2" and a wait under a second does not shrink to "0"; a
    // negative setting is raised to 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*timings.skill_package_lock_wait).count();
    return {"--lock-wait", std::to_string(std::max<std::int64_t>(seconds, 0))};
}

// The options stand before the packages, whose positions carry the meaning. For "node" with a wait
// of two seconds the list is --lock-wait, 2, node, and then "nodejs npm" four times.
std::vector<std::string> script_arguments(const Timings& timings, const std::vector<std::string>& packages) {
    std::vector<std::string> arguments = lock_wait_arguments(timings);
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    return arguments;
}

// Each file's name and text.
using ScriptFiles = std::vector<std::pair<std::string, std::string>>;

// Reads the files in the order of remote_script_files. One unreadable file fails the whole set,
// since the script cannot run without the one it sources.
Result<ScriptFiles> remote_script_files_in(const fs::path& scripts_root) {
    ScriptFiles files;
    for (std::string_view name : remote_script_files) {
        const fs::path path = scripts_root / "install" / "common" / std::string(name);
        auto text = gateway::read_script_text(path);
        if (!text) {
            return fail("failed to read skill dependency install script '" + path_text(path) + "': " + text.error());
        }
        files.emplace_back(name, std::move(*text));
    }
    return files;
}

// One command line that writes the package script and the file it sources
// into a fresh private folder on the host, runs it there with `arguments`,
// and removes the folder on every way out that the shell lives to see (a run
// given up is ended with TERM first). Through sh, whatever the login shell.
std::string remote_dependency_line(const ScriptFiles& files, const std::vector<std::string>& arguments) {
    std::string text(gateway::remote_bash_check);
    // The EXIT trap does the removal. The second trap is needed because some shells do not run an
    // EXIT trap when a signal ends them; it turns the signal into an ordinary exit. The umask
    // comes first so that the files written later are open to their owner alone.
    text +=
        "\numask 077\n"
        "dir=$(mktemp -d /tmp/quorvane-assistant-skill-XXXXXXXXXX) || exit 1\n"
        "trap 'rm -rf \"$dir\"' EXIT\n"
        "trap 'exit 1' HUP INT TERM PIPE\n";
    for (const auto& [name, script] : files) {
        // The target stands in double quotes so that $dir is expanded on the host. The marker is
        // made with the script's text at hand, because a script line equal to it would end the
        // here-document early.
        text += gateway::heredoc_write_command("\"$dir/" + name + "\"", script,
                                               gateway::heredoc_marker("__QUORVANE_SKILL_SCRIPT__", script));
    }
    // Runs the last name of the list, so the install script has to stay behind the file it
    // sources. Quoting keeps "nodejs npm" one argument. With /dev/null as input, a package manager
    // that asks a question meets end of file and does not wait for an answer.
    text += "/bin/bash \"$dir/" + std::string(remote_script_files.back()) + "\" " +
            gateway::shell_quoted_arguments(arguments) + " </dev/null\n";
    // The whole text is quoted once more, so the login shell passes it on to sh as one argument.
    return "sh -c " + gateway::shell_single_quote(text);
}

// The exit status is the answer, 0 when the program is found; the output is thrown away.
std::string presence_line(std::string_view program) {
    return "command -v " + gateway::shell_single_quote(program) + " >/dev/null 2>&1";
}

Error still_missing(const std::vector<std::string>& unresolved) {
    return fail("missing requirements: bins: " + joined(unresolved, ", "));
}

}  // namespace

// Collects names from the bins and anyBins texts, in order of appearance and without repeats that
// differ only in case. From "bins: rg, jq", "anyBins: RG, uv" and "env: TOKEN" come rg, jq and uv.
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
            // A blank item counts as seen, which drops what a doubled or trailing comma leaves
            // behind.
            bool seen = item.empty();
            for (const auto& name : names) seen = seen || ascii_equal_ignoring_case(name, item);
            if (!seen) names.emplace_back(item);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return names;
}

// The five cells are returned in the order brew, apt-get, dnf or yum, pacman, apk, which is the
// order the script receives them in. Nothing is returned for a program the table does not know;
// there is no guess that a package shares the program's name.
std::optional<std::vector<std::string>> resolve_unix_dependency_install_command(std::string_view program) {
    const std::string key = ascii_lower(trim_white_space(program));
    for (const auto& row : package_table) {
        if (row.program == key) {
            return std::vector<std::string>{std::string(row.brew), std::string(row.apt_get), std::string(row.dnf_yum),
                                            std::string(row.pacman), std::string(row.apk)};
        }
    }
    return std::nullopt;
}

Result<std::vector<std::string>> auto_install_local_missing_skill_dependencies(const fs::path& scripts_root,
                                                                               const std::vector<std::string>& missing,
                                                                               const Timings& timings) {
    std::vector<std::string> installed, unresolved;
    for (const auto& name : parse_missing_bin_names(missing)) {
        // A program that is already there is left out of the result, so an empty list can mean
        // that nothing had to be done.
        if (gateway::command_exists_local(name, timings.skills_status_timeout)) continue;
        auto packages = resolve_unix_dependency_install_command(name);
        if (!packages) {
            unresolved.push_back(name);
            continue;
        }
        // Looked up only once a program needs it, so a missing script is no error when there is
        // nothing to install.
        auto script = gateway::resolve_script_path_in(scripts_root, gateway::local_target_os, dependency_script_id);
        if (!script) {
            return fail("missing skill dependency install script for target '" + std::string(gateway::local_target_os) +
                        "'");
        }
        // A login shell, so the package managers are found where a terminal finds them.
        std::vector<std::string> argv{"/bin/bash", "-l", script->string()};
        for (auto& argument : script_arguments(timings, *packages)) argv.push_back(std::move(argument));
        // A package manager's report: its end says how it went.
        auto outcome = platform::run_process(platform::ProcessRequest{
            .argv = argv, .timeout = timings.skill_install_timeout, .output_limit = log_output_limit});
        // This is a run that gave no outcome at all; the next check covers one that did but did
        // not succeed, and adds its output to the message.
        if (!outcome) {
            return fail("failed to run shell command '" + gateway::shell_quoted_arguments(argv) +
                        "': " + outcome.error());
        }
        if (!outcome->succeeded()) {
            return fail(failure_with_output("shell command failed", exit_code_text(outcome->exit_code),
                                            run_output_text(*outcome, timings.skill_install_timeout)));
        }
        // The script's success is not taken as proof: the program must now be found by the same
        // probe that missed it before.
        if (gateway::command_exists_local(name, timings.skills_status_timeout)) {
            installed.push_back(name);
        } else {
            unresolved.push_back(name);
        }
    }
    // The error names what is still missing and says nothing of programs installed earlier in the
    // loop; those stay installed.
    if (!unresolved.empty()) return still_missing(unresolved);
    return installed;
}

Result<std::vector<std::string>> auto_install_remote_missing_skill_dependencies(
    const fs::path& scripts_root, const gateway::RemoteQuorvaneConnectionRequest& connection,
    const std::vector<std::string>& missing, const Timings& timings) {
    // Filled when the first program needs an install and reused for the rest, so the local files
    // are read at most once, and not at all when nothing is to be installed.
    std::optional<ScriptFiles> files;
    std::vector<std::string> installed, unresolved;
    for (const auto& name : parse_missing_bin_names(missing)) {
        // Each program gets a session of its own, shared by its two probes and the install run
        // between them. A session that cannot be opened ends the call, even if earlier programs
        // were installed.
        auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout, timings);
        if (!session) return std::move(session).take_error();
        auto present = gateway::ssh_exec_capture(*session, presence_line(name));
        if (!present) return std::move(present).take_error();
        // Any status other than 0 is taken as absent.
        if (present->exit_status == 0) continue;
        auto packages = resolve_unix_dependency_install_command(name);
        if (!packages) {
            unresolved.push_back(name);
            continue;
        }
        if (!files) {
            auto read = remote_script_files_in(scripts_root);
            if (!read) return std::move(read).take_error();
            files = std::move(*read);
        }
        // A package download can stay silent far longer than the session's time-out.
        auto run = gateway::ssh_exec_streamed(
            *session, remote_dependency_line(*files, script_arguments(timings, *packages)), {},
            gateway::RemoteStreamOptions{.silence_limit = timings.skill_install_timeout,
                                         .limits = gateway::report_output_limits});
        if (!run) return std::move(run).take_error();
        // Both streams go into the message, because package managers report problems on either
        // one.
        if (run->exit_status != 0) {
            const std::string output = joined_trimmed_output(run->stdout_text, run->stderr_text);
            std::string text = "remote dependency install failed for '" + name + "'";
            if (!output.empty()) text += ". " + output;
            return fail(std::move(text));
        }
        // Asked again on the host, so a run that ended well without providing the program is
        // counted as unresolved.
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
