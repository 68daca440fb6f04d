/*
 * Installs one skill, either through a node module run against the local quorvane package or with
 * a skarvel command over SSH. The local path goes from the binary on the search path to its
 * package root, then to the configuration, and hands these to the module, whose JSON answer
 * decides the outcome. Both paths check the install id before they start anything, and a step that
 * fails ends the install with an error.
 */
#include "qa/skills/skill_installers.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/gateway/tool_search_path.hpp"
#include "qa/path_text.hpp"
#include "qa/platform/process.hpp"
#include "qa/text.hpp"
#include "tool_runs.hpp"

extern "C" {
// The array is declared without a bound, so its length can only come from the size symbol beside
// it. C linkage keeps both names unmangled for the linker.
extern const char qa_skill_installer_module[];
extern const std::uint64_t qa_skill_installer_module_size;
}

namespace qa::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Asks `which` under the gateway's own search path, so the binary found is the one that path
// selects. The result may still be a symbolic link; the caller resolves it.
Result<fs::path> locate_quorvane_binary(const Timings& timings) {
    auto outcome =
        platform::run_process(platform::ProcessRequest{.argv = {"which", std::string(gateway::quorvane_program)},
                                                       .env = {gateway::quorvane_search_path_variable()},
                                                       .timeout = timings.skills_status_timeout});
    if (!outcome) return fail("failed to locate quorvane binary: " + outcome.error());
    if (!outcome->succeeded()) {
        std::string cause(trim_white_space(gateway::utf8_with_replacements(outcome->stderr_text)));
        // A run ended by the limit is told as a time-out, whatever it had written to stderr by
        // then.
        if (outcome->timed_out) {
            cause = timed_out_text(timings.skills_status_timeout);
        }
        if (cause.empty()) return fail("failed to locate quorvane binary");
        return fail("failed to locate quorvane binary: " + cause);
    }
    std::string text = gateway::utf8_with_replacements(outcome->stdout_text);
    std::string_view line(text);
    // Only the first line counts. Without a newline, find gives npos and substr keeps the whole
    // text.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) return fail("quorvane binary path is empty");
    return fs::path(std::string(line));
}

}  // namespace

// The view is built from pointer and size, so the script needs no terminating zero, and it stays
// valid for the life of the program.
std::string_view skill_installer_module_script() {
    return {qa_skill_installer_module, static_cast<std::size_t>(qa_skill_installer_module_size)};
}

// Expects a path with its links resolved. A link that led to quorvane.mjs puts the root in that
// file's directory; any other file is taken as a launcher in a bin directory, so
// /usr/local/bin/quorvane gives /usr/local/lib/node_modules/quorvane.
Result<fs::path> resolve_quorvane_cli_root(const fs::path& canonical_binary) {
    if (ascii_equal_ignoring_case(canonical_binary.filename().string(), "quorvane.mjs")) {
        if (!canonical_binary.has_parent_path()) return fail("failed to resolve quorvane package root");
        return canonical_binary.parent_path();
    }
    const fs::path bin = canonical_binary.parent_path();
    // A binary directly under the filesystem root has "/" as its parent, which leaves no prefix to
    // step up to.
    if (bin.empty() || !bin.has_relative_path()) return fail("failed to derive quorvane package root from binary path");
    std::error_code error;
    // canonical also fails when the directory does not exist, so a root returned from here was
    // present at that moment.
    fs::path root = fs::canonical(bin.parent_path() / "lib" / "node_modules" / "quorvane", error);
    if (error) return fail("failed to derive quorvane package root from binary path");
    return root;
}

Result<void> run_quorvane_skill_install_with_module(const AppHandle& app, std::string_view skill_name,
                                                    std::string_view install_id) {
    if (auto plain = gateway::check_argument_name("installId", install_id); !plain) return plain;
    const Timings& timings = *app.timings;
    auto binary = locate_quorvane_binary(timings);
    if (!binary) return std::move(binary).take_error();
    std::error_code error;
    // Links must be resolved first: the root is derived from the file name and directory of the
    // real file, not of the link.
    const fs::path canonical = fs::canonical(*binary, error);
    if (error) return fail("failed to resolve quorvane binary path: " + error.message());
    auto root = resolve_quorvane_cli_root(canonical);
    if (!root) return std::move(root).take_error();
    // The root is accepted only if it has a "dist" entry. The link itself is examined, not its
    // target, and an error while looking counts as absence.
    if (fs::symlink_status(*root / "dist", error).type() == fs::file_type::not_found || error) {
        return fail("quorvane dist directory not found under '" + path_text(*root) + "'");
    }

    auto config_path = gateway::resolve_quorvane_config_path(app);
    if (!config_path) return std::move(config_path).take_error();
    auto document = gateway::load_existing_quorvane_config(*config_path);
    if (!document) return std::move(document).take_error();
    std::string config_json;
    try {
        // dump throws on strings that are not valid UTF-8; the exception becomes an error result
        // here.
        config_json = document->dump();
    } catch (const json::exception& fault) {
        return fail(std::string("failed to serialize config for skill installer: ") + fault.what());
    }
    const fs::path workspace = config_path->parent_path() / "workspace";

    // The configuration holds provider keys: it goes to node on standard
    // input, never among the arguments that every local user can read.
    platform::ProcessRequest request;
    // With -e, node passes what follows the script to it as positional arguments, so their order
    // is a contract with the module: package root, skill name, install id, workspace.
    request.argv = {"node",
                    "--input-type=module",
                    "-e",
                    std::string(skill_installer_module_script()),
                    path_text(*root),
                    std::string(skill_name),
                    std::string(install_id),
                    path_text(workspace)};
    request.env.push_back(gateway::quorvane_search_path_variable());
    request.stdin_text = std::move(config_json);
    request.timeout = timings.skill_install_timeout;
    auto outcome = platform::run_process(request);
    if (!outcome) return fail("failed to start skill installer module: " + outcome.error());
    // Taken before the exit is judged, since the failure text and the JSON parsing both use it.
    const std::string output = run_output_text(*outcome, timings.skill_install_timeout);
    if (!outcome->succeeded()) {
        return fail(failure_with_output("skill installer module failed", exit_code_text(outcome->exit_code), output));
    }

    auto result = gateway::parse_json_prefix_from_output(output);
    if (!result) return std::move(result).take_error();
    if (result->is_object()) {
        auto ok = result->find("ok");
        // Exit code 0 is not enough: only a boolean true under "ok" is success. A missing "ok", 1
        // or "true" falls through to the failure below.
        if (ok != result->end() && ok->is_boolean() && ok->get<bool>()) return {};
    }
    std::string reason = "installer returned non-ok status";
    if (result->is_object()) {
        auto message = result->find("message");
        if (message != result->end() && message->is_string()) {
            // A blank message keeps the general reason, so {"ok":false,"message":" "} reads
            // "Install failed: installer returned non-ok status".
            std::string_view text = trim_white_space(message->get_ref<const std::string&>());
            if (!text.empty()) reason = std::string(text);
        }
    }
    return fail("Install failed: " + reason);
}

Result<void> run_remote_skill_install(const gateway::RemoteQuorvaneConnectionRequest& connection,
                                      std::string_view install_id, const Timings& timings) {
    // The id, from the request or from the runtime's report, follows
    // `skarvel install`, which reads what begins with "-" as an option.
    if (auto plain = gateway::check_argument_name("installId", install_id); !plain) return plain;
    auto session = gateway::open_ssh_session(connection, gateway::default_ssh_timeout, timings);
    if (!session) return std::move(session).take_error();
    // The remote shell parses this line, hence the quoting of the id. A missing skarvel ends with
    // exit 1 and its own stderr text, and so is reported like a failed install.
    const std::string line = "if command -v skarvel >/dev/null 2>&1; then skarvel install " +
                             gateway::shell_single_quote(install_id) +
                             "; else echo 'skarvel not found' >&2; exit 1; fi";
    // An installation may print nothing for minutes; the session's 40 s would cut it off.
    auto run = gateway::ssh_exec_streamed(*session, line, {},
                                          gateway::RemoteStreamOptions{.silence_limit = timings.skill_install_timeout,
                                                                       .limits = gateway::report_output_limits});
    // An error here means the command's run could not be followed to an exit status; a non-zero
    // status is handled below with both output streams.
    if (!run) return std::move(run).take_error();
    if (run->exit_status == 0) return {};
    return fail(failure_with_output("remote skill install failed", std::to_string(run->exit_status),
                                    joined_trimmed_output(run->stdout_text, run->stderr_text)));
}

}  // namespace qa::skills
