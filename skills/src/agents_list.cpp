/*
 * Fetches the gateway's agents from its tool, here or on a remote host, and reads the JSON into
 * list items. Both ways end in the same parser and differ only in how the output is obtained.
 * Running the tool or finding JSON in its output can fail, but the parser itself cannot: an
 * unknown shape gives an empty list, an entry without a usable id is left out, and other unusable
 * members fall back to defaults. The helpers pass pointers into the parsed document, which must
 * outlive them.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "agents_tool.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/skills/agents.hpp"
#include "qa/text.hpp"

namespace qa::skills {

namespace {

using nlohmann::json;

// The first name when the entry has it, whatever its value; the second only
// when the first is absent. A present but unusable first member is final.
const json* member_or_fallback(const json& entry, const char* first, const char* second) {
    // With {"workspace": null, "workspaceDir": "/w"} the null is returned, and the workspace ends
    // up empty instead of "/w".
    if (auto found = entry.find(first); found != entry.end()) return &*found;
    if (auto found = entry.find(second); found != entry.end()) return &*found;
    return nullptr;
}

// A null pointer means that the member is absent; a member holding JSON null gives a valid pointer
// to that null.
const json* member(const json& entry, const char* name) {
    auto found = entry.find(name);
    return found == entry.end() ? nullptr : &*found;
}

// Takes the null pointer of an absent member, so lookups can be nested in the call. A blank string
// comes back as an empty text, not as nothing. The type test must come first, since get_ref throws
// on another type.
std::optional<std::string> trimmed_string(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(trim_white_space(value->get_ref<const std::string&>()));
}

std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The unsigned test comes first because is_number_integer is true for unsigned values too, and
// reading one above the signed range as int64 would spoil it. A count of -3 gives 0, an array of
// two gives 2, and a fraction, text or object gives 0.
std::uint64_t bindings_count_of(const json* bindings) {
    if (bindings == nullptr) return 0;
    if (bindings->is_number_unsigned()) return bindings->get<std::uint64_t>();
    if (bindings->is_number_integer()) {
        const auto count = bindings->get<std::int64_t>();
        return count < 0 ? 0 : static_cast<std::uint64_t>(count);
    }
    if (bindings->is_array()) return bindings->size();
    return 0;
}

std::optional<QuorvaneAgentListItem> agent_item(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = gateway::non_blank_text(member_or_fallback(entry, "id", "name"));
    if (!id) return std::nullopt;

    QuorvaneAgentListItem item;
    item.id = std::move(*id);
    item.workspace = trimmed_string(member_or_fallback(entry, "workspace", "workspaceDir")).value_or("");
    item.agent_dir = trimmed_string(member_or_fallback(entry, "agentDir", "dir")).value_or("");

    // A blank model stays present as an empty text but yields neither provider nor name.
    item.model = trimmed_string(member(entry, "model"));
    if (item.model && !item.model->empty()) {
        const std::string_view model = *item.model;
        // The first slash divides: "a/b/c" gives provider "a" and name "b/c", "/m" gives only the
        // name "m", and "m" without a slash is all name.
        const auto slash = model.find('/');
        if (slash == std::string_view::npos) {
            item.model_name = std::string(model);
        } else {
            item.model_provider = non_empty(trim_white_space(model.substr(0, slash)));
            item.model_name = non_empty(trim_white_space(model.substr(slash + 1)));
        }
    }
    // Explicit members win over the halves of `model`, so these lines must follow the split.
    // Without usable text in them the derived values stay.
    if (auto provider = gateway::non_blank_text(member(entry, "modelProvider")))
        item.model_provider = std::move(provider);
    if (auto name = gateway::non_blank_text(member(entry, "modelName"))) item.model_name = std::move(name);

    if (const json* routes = member(entry, "routes"); routes != nullptr && routes->is_array()) {
        for (const auto& route : *routes) {
            if (auto text = gateway::non_blank_text(&route)) item.routes.push_back(std::move(*text));
        }
    }
    item.bindings_count = bindings_count_of(member(entry, "bindings"));

    // A boolean flag is final, even a false on the agent "main". Without one, exactly the id
    // "main" in lower case counts as the default.
    if (const json* flag = member(entry, "isDefault"); flag != nullptr && flag->is_boolean()) {
        item.is_default = flag->get<bool>();
    } else {
        item.is_default = item.id == "main";
    }
    return item;
}

LoadQuorvaneAgentsResponse agents_response(const json& payload) {
    return LoadQuorvaneAgentsResponse{parse_quorvane_agents_payload(payload)};
}

}  // namespace

// Accepts a bare array or an object with an `agents` array. The caller cannot tell any other
// payload from a gateway without agents, since both give an empty list. Kept entries stay in the
// payload's order.
std::vector<QuorvaneAgentListItem> parse_quorvane_agents_payload(const json& payload) {
    const json* entries = nullptr;
    if (payload.is_array()) {
        entries = &payload;
    } else if (payload.is_object()) {
        if (const json* agents = member(payload, "agents"); agents != nullptr && agents->is_array()) entries = agents;
    }
    std::vector<QuorvaneAgentListItem> items;
    if (entries == nullptr) return items;
    for (const auto& entry : *entries) {
        if (auto item = agent_item(entry)) items.push_back(std::move(*item));
    }
    return items;
}

Result<LoadQuorvaneAgentsResponse> load_quorvane_agents_list(const AppHandle& app) {
    auto output = run_quorvane_bounded(gateway::agents_list_json_arguments(), app.timings->agents_list_timeout);
    if (!output) return std::move(output).take_error();
    auto payload = gateway::parse_json_prefix_from_output(*output);
    if (!payload) return std::move(payload).take_error();
    return agents_response(*payload);
}

Result<LoadQuorvaneAgentsResponse> load_quorvane_remote_agents_list(const LoadRemoteQuorvaneAgentsRequest& request) {
    auto session = gateway::open_ssh_session(request.connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    auto capture =
        gateway::ssh_exec_capture(*session, gateway::quorvane_shell_line(gateway::agents_list_json_arguments()));
    if (!capture) return std::move(capture).take_error();
    // The exit status is judged before the output, so JSON printed by a failing command is not
    // taken for a list. A failure to run the command over the session at all was passed on just
    // above.
    if (capture->exit_status != 0) {
        return fail(ended_command_failure("failed to run remote quorvane agents list", capture->exit_status,
                                          capture->stderr_text, ". "));
    }
    // Standard output as it came: the reply is read without the output cleaning.
    auto payload = gateway::parse_json_prefix_from_output(capture->stdout_text);
    if (!payload) return std::move(payload).take_error();
    return agents_response(*payload);
}

}  // namespace qa::skills
