/*
 * Reads the skills a quorvane runtime reports, locally or over SSH, and matches them to the skills
 * a caller asks about. There are two sources, the check command and the list command, each with
 * its own parser but the same entry type, so list can stand in when check fails. The local path
 * tries both as things are and only then prepares the runtime and tries both again. The entries
 * then go through one matching step, which gives each usable request item a status and a message.
 */
#include "qa/skills/skills_status.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/runner.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "tool_runs.hpp"

namespace qa::skills {
namespace {

using nlohmann::json;
using Entries = std::vector<RuntimeSkillEntry>;
using Parser = Entries (*)(const json&);

// Shared by both local sources; the parser must belong to the command in `arguments`. The limit
// holds for one command, so a chain of fallbacks can take several times as long.
Result<Entries> load_local(const std::vector<std::string>& arguments, Parser parse, bool ensure_runtime,
                           const RuntimeReadiness& ensure_ready, const Timings& timings) {
    if (ensure_runtime) {
        // An empty callable is reported as an error, since calling it would throw.
        if (!ensure_ready) return fail("runtime preparation is not available");
        if (auto ready = ensure_ready(true); !ready) return std::move(ready).take_error();
    }
    auto output = bounded_quorvane_command(arguments, timings.skills_status_timeout);
    if (!output) return std::move(output).take_error();
    auto value = gateway::parse_json_prefix_from_output(*output);
    if (!value) return std::move(value).take_error();
    return parse(*value);
}

// The host's own `timeout` ends a hung tool before the session's time-out
// would cut the read, so the inventory still gets its turn.
std::string remote_skills_script(const std::vector<std::string>& arguments) {
    // The arguments become part of a shell line here, while the local path passes them on as a
    // list.
    return "timeout 45 " + std::string(gateway::quorvane_program) + " " + gateway::arguments_text(arguments);
}

// The pseudo-terminal's output may carry colours and carriage returns.
Result<json> json_from_terminal_output(const gateway::RemoteCommandCapture& capture) {
    return gateway::parse_json_prefix_from_output(gateway::clean_quorvane_output_text(capture.stdout_text));
}

// Gives one command's share of the combined failure text, such as "skills list exit=1: no config";
// blank stderr leaves just "skills list exit=1".
std::string exit_part(std::string_view command, const gateway::RemoteCommandCapture& capture) {
    std::string part = std::string(command) + " exit=" + std::to_string(capture.exit_status);
    std::string_view error = trim_white_space(capture.stderr_text);
    if (!error.empty()) part += ": " + std::string(error);
    return part;
}

std::string joined_missing(const RuntimeSkillEntry& entry) { return joined(entry.missing, "; "); }

// The order of the tests decides the message when several apply. Missing credentials come first,
// so a disabled skill that lacks only those is told about the credentials.
std::string status_message(const RuntimeSkillEntry& entry, const SkillStatus& derived) {
    if (is_skill_waiting_for_credentials_only(entry.missing)) {
        return "Skill requires credentials/configuration: " + joined_missing(entry);
    }
    // Reached with requirements possibly still missing: `installed` is the derived verdict and
    // goes before the list of missing parts.
    if (!entry.disabled && derived.installed) return "Skill is enabled and ready.";
    if (entry.disabled) return "Skill is currently disabled.";
    if (!entry.missing.empty()) return "Missing requirements: " + joined_missing(entry);
    return "Skill requirements are not satisfied yet.";
}

// Keeps the order of the request but drops items without a usable id or name, so the answer can be
// shorter than the request and must be matched by id, not by position.
LoadQuorvaneSkillsStatusResponse status_response(const std::vector<QuorvaneSkillLookupItem>& items,
                                                 const Entries& entries) {
    LoadQuorvaneSkillsStatusResponse response;
    for (const auto& item : items) {
        if (auto status = build_skill_status_item(item, entries)) response.statuses.push_back(std::move(*status));
    }
    return response;
}

}  // namespace

Result<Entries> load_runtime_skills_status(bool ensure_runtime, const RuntimeReadiness& ensure_ready,
                                           const Timings& timings) {
    return load_local(gateway::skills_check_json_arguments(), &parse_runtime_skills_from_check, ensure_runtime,
                      ensure_ready, timings);
}

Result<Entries> load_runtime_skills_status_from_list(bool ensure_runtime, const RuntimeReadiness& ensure_ready,
                                                     const Timings& timings) {
    return load_local(gateway::skills_list_json_arguments(), &parse_runtime_skills, ensure_runtime, ensure_ready,
                      timings);
}

// Both commands share one session. List runs only when check exits non-zero and prints no readable
// JSON.
Result<Entries> load_remote_runtime_skills_status(const LoadRemoteQuorvaneSkillsStatusRequest& request,
                                                  const Timings& timings) {
    auto session = gateway::open_ssh_session(request.connection, timings.skills_status_timeout);
    if (!session) return std::move(session).take_error();

    auto check =
        gateway::ssh_exec_bash_pty_capture(*session, remote_skills_script(gateway::skills_check_json_arguments()));
    if (!check) return std::move(check).take_error();
    auto check_json = json_from_terminal_output(*check);
    // With exit 0, unreadable output is final: the parse error is returned and list is not tried.
    if (check->exit_status == 0) {
        if (!check_json) return std::move(check_json).take_error();
        return parse_runtime_skills_from_check(*check_json);
    }
    // A failing exit code does not void a report that parses, so check's entries are still used.
    if (check_json) return parse_runtime_skills_from_check(*check_json);

    auto list =
        gateway::ssh_exec_bash_pty_capture(*session, remote_skills_script(gateway::skills_list_json_arguments()));
    if (!list) return std::move(list).take_error();
    auto list_json = json_from_terminal_output(*list);
    // The list report is likewise accepted whatever its exit code. Failing that, exit 0 yields the
    // parse error, and any other code an error that tells how both commands ended.
    if (list_json) return parse_runtime_skills(*list_json);
    if (list->exit_status == 0) return std::move(list_json).take_error();
    return fail("remote skills commands failed. " + exit_part("skills list", *list) + "; " +
                exit_part("skills check", *check));
}

// Gives no item when id or name is blank after trimming. A skill the runtime does not know still
// gets an item, so the caller can show it as pending.
std::optional<QuorvaneSkillStatusItem> build_skill_status_item(const QuorvaneSkillLookupItem& item,
                                                               const Entries& entries) {
    const std::string id(trim_white_space(item.id));
    const std::string wanted_name(trim_white_space(item.name));
    if (id.empty() || wanted_name.empty()) return std::nullopt;
    // Without a key of its own, the item is looked up by its name in both roles.
    const std::string wanted_key = gateway::non_empty_string(item.skill_key).value_or(wanted_name);

    const RuntimeSkillEntry* entry = find_runtime_skill(entries, wanted_key, wanted_name);
    if (!entry) {
        // An unknown skill counts as not installed, not eligible and disabled, and has no install
        // id to offer.
        return QuorvaneSkillStatusItem{id,
                                       wanted_name,
                                       wanted_key,
                                       std::string(status_pending),
                                       false,
                                       false,
                                       true,
                                       std::nullopt,
                                       "Skill not found in this Quorvane runtime."};
    }
    const SkillStatus derived = derive_skill_status(*entry);
    // The id stays the caller's, while name and key are the runtime's and may differ from those
    // asked for.
    return QuorvaneSkillStatusItem{id,
                                   entry->name,
                                   entry->skill_key,
                                   derived.status,
                                   derived.installed,
                                   entry->eligible,
                                   entry->disabled,
                                   entry->recommended_install_id,
                                   status_message(*entry, derived)};
}

Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_skills_status_impl(
    const LoadQuorvaneSkillsStatusRequest& request, const RuntimeReadiness& ensure_ready, const Timings& timings) {
    // Cheapest first: the two reads that leave the runtime alone come before the two that prepare
    // it. Only an error moves on to the next; an empty list of skills is a valid answer. If all
    // four fail, the last one's error is returned.
    auto entries = load_runtime_skills_status(false, ensure_ready, timings);
    if (!entries) entries = load_runtime_skills_status_from_list(false, ensure_ready, timings);
    if (!entries) entries = load_runtime_skills_status(true, ensure_ready, timings);
    if (!entries) entries = load_runtime_skills_status_from_list(true, ensure_ready, timings);
    if (!entries) return std::move(entries).take_error();
    return status_response(request.skills, *entries);
}

Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_remote_skills_status_impl(
    const LoadRemoteQuorvaneSkillsStatusRequest& request, const Timings& timings) {
    // Unlike the local path, this never prepares the runtime.
    auto entries = load_remote_runtime_skills_status(request, timings);
    if (!entries) return std::move(entries).take_error();
    return status_response(request.skills, *entries);
}

Result<LoadQuorvaneSkillsStatusResponse> load_quorvane_remote_skills_status(
    const LoadRemoteQuorvaneSkillsStatusRequest& request) {
    return load_quorvane_remote_skills_status_impl(request);
}

}  // namespace qa::skills
