/*
 * Turns requests to create or delete an agent into argument lists for the gateway's tool, runs
 * them here or over SSH, and reads the printed JSON back into responses. A request is checked
 * completely before anything runs, and both operations share one function that picks the machine.
 * The two replies are read with different strictness. A creation must report the agent's id,
 * workspace and folder or it counts as failed, whereas a deletion trusts the successful run and
 * lets the reply only refine the answer.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "agents_tool.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/argument_names.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/gateway/json_output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/skills/agents.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::skills {

namespace {

using nlohmann::json;

// Stands in when the delete reply brings no usable message, which includes output that holds no
// JSON object.
constexpr std::string_view deleted_message = "Agent deleted successfully.";

// The ranges are spelled out in ASCII, so the locale has no say and the bytes of a multi-byte
// UTF-8 character are refused one by one: "é" is two bytes, both outside the ranges.
bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Steps through whole code points, so white space beyond ASCII is found too. Bytes that do not
// decode never count as white space. The loop ends only because each decode, a failed one
// included, moves `at` forward by at least one byte.
bool contains_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = utf8::decode(text, at);
        if (decoded.valid && is_white_space(decoded.code_point)) return true;
        at += decoded.length;
    }
    return false;
}

// An absent member and one without usable text give the same empty result, so the "missing" errors
// and the fallbacks of the reply readers cover both cases.
std::optional<std::string> non_blank_member(const json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    return gateway::non_blank_text(&*found);
}

// The tool on this machine, or on the host once its document is cleaned
// (onboarding flags out, local-mode defaults in). A clean-up that fails runs
// nothing there, so the agents stay as they were.
Result<std::string> run_agents_command(const AppHandle& app, const std::vector<std::string>& arguments,
                                       const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote) {
    if (!remote) return run_quorvane_bounded(arguments, app.timings->agent_change_timeout);
    if (auto cleaned = gateway::sanitize_remote_quorvane_config(*remote); !cleaned)
        return std::move(cleaned).take_error();
    // The session is opened after the clean-up, so a failed clean-up costs no second connection
    // and the command meets the cleaned document.
    auto session = gateway::open_ssh_session(*remote, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    return gateway::run_remote_quorvane_command_owned(*session, arguments);
}

}  // namespace

// Answers the trimmed id, and callers must go on with that instead of the raw text: " dev-1 "
// becomes "dev-1", while "dev 1" fails at the inner blank.
Result<std::string> validate_quorvane_agent_id(std::string_view agent_id) {
    const std::string_view id = trim_white_space(agent_id);
    if (id.empty()) return fail("agent id is required");
    for (char c : id) {
        if (!is_id_character(c)) return fail("agent id may only contain letters, numbers, '-' and '_'");
    }
    // '-' is an allowed character, so a text such as "--json" gets through the loop above; the
    // shared argument check decides whether it may stand on the command line.
    if (auto plain = gateway::check_argument_name("agentId", id); !plain) return std::move(plain).take_error();
    return std::string(id);
}

// The checks run in the order id, workspace, agentDir, model, bindings, and the first failure is
// the answer. The trimmed views point into the request, so they are good only while it lives.
Result<std::vector<std::string>> create_agent_arguments(const CreateQuorvaneAgentRequest& request) {
    auto id = validate_quorvane_agent_id(request.agent_id);
    if (!id) return std::move(id).take_error();
    const std::string_view workspace = trim_white_space(request.workspace);
    if (workspace.empty()) return fail("workspace is required");
    const std::string_view agent_dir = trim_white_space(request.agent_dir);
    if (agent_dir.empty()) return fail("agentDir is required");
    // An absent model and a blank one both become an empty view. That view passes through the
    // check below as well, so creating an agent without a model relies on the check accepting
    // empty text.
    const std::string_view model = request.model ? trim_white_space(*request.model) : std::string_view{};
    for (const auto& [field, value] : {std::pair{"workspace", workspace}, {"agentDir", agent_dir}, {"model", model}}) {
        if (auto plain = gateway::check_argument_name(field, value); !plain) return std::move(plain).take_error();
    }

    std::vector<std::string> bindings;
    if (request.bindings) {
        for (const auto& raw : *request.bindings) {
            const std::string_view binding = trim_white_space(raw);
            // Blank bindings are dropped without an error, so a list of nothing but blanks gives
            // the same arguments as no list.
            if (binding.empty()) continue;
            // One argument per binding: a blank inside would read as two to the tool.
            if (contains_white_space(binding)) {
                return fail("invalid binding '" + error_input(binding) + "': whitespace is not allowed");
            }
            if (auto plain = gateway::check_argument_name("binding", binding); !plain)
                return std::move(plain).take_error();
            bindings.emplace_back(binding);
        }
    }
    return gateway::agents_add_arguments(*id, workspace, agent_dir, model, bindings);
}

// Reads the reply strictly: without agentId, workspace or agentDir the caller gets an error and no
// half-filled response.
Result<CreateQuorvaneAgentResponse> read_create_agent_reply(std::string_view output) {
    auto reply = gateway::parse_json_prefix_from_output(output);
    if (!reply) return std::move(reply).take_error();
    if (!reply->is_object()) return fail("invalid create agent response payload");

    CreateQuorvaneAgentResponse response;
    auto agent_id = non_blank_member(*reply, "agentId");
    if (!agent_id) return fail("create agent response missing agentId");
    response.agent_id = std::move(*agent_id);
    // The fallback is taken from the response because the local `agent_id` was moved from on the
    // line before.
    response.name = non_blank_member(*reply, "name").value_or(response.agent_id);
    auto workspace = non_blank_member(*reply, "workspace");
    if (!workspace) return fail("create agent response missing workspace");
    response.workspace = std::move(*workspace);
    auto agent_dir = non_blank_member(*reply, "agentDir");
    if (!agent_dir) return fail("create agent response missing agentDir");
    response.agent_dir = std::move(*agent_dir);

    // The added bindings are optional detail. When `bindings.added` is absent or has another shape
    // the list stays empty, and the creation still succeeds.
    if (auto bindings = reply->find("bindings"); bindings != reply->end() && bindings->is_object()) {
        if (auto added = bindings->find("added"); added != bindings->end() && added->is_array()) {
            for (const auto& binding : *added) {
                if (auto text = gateway::non_blank_text(&binding)) response.bindings_added.push_back(std::move(*text));
            }
        }
    }
    return response;
}

// Cannot fail: the command has already ended well, so the answer starts as "deleted" under the
// validated id, and each usable member of the reply then overrides its own field. A `deleted` that
// is no boolean, such as "no", leaves the true in place.
DeleteQuorvaneAgentResponse read_delete_agent_reply(std::string_view output, std::string_view validated_id) {
    DeleteQuorvaneAgentResponse response{std::string(validated_id), true, std::string(deleted_message)};
    auto reply = gateway::parse_json_prefix_from_output(output);
    if (!reply || !reply->is_object()) return response;
    if (auto agent_id = non_blank_member(*reply, "agentId")) response.agent_id = std::move(*agent_id);
    if (auto deleted = reply->find("deleted"); deleted != reply->end() && deleted->is_boolean()) {
        response.deleted = deleted->get<bool>();
    }
    if (auto message = non_blank_member(*reply, "message")) response.message = std::move(*message);
    return response;
}

Result<CreateQuorvaneAgentResponse> create_quorvane_agent(const AppHandle& app,
                                                          const CreateQuorvaneAgentRequest& request) {
    auto arguments = create_agent_arguments(request);
    if (!arguments) return std::move(arguments).take_error();
    auto output = run_agents_command(app, *arguments, request.remote);
    if (!output) return std::move(output).take_error();
    // The tool has done its work by now, so an error from reading the reply does not mean that no
    // agent was created.
    return read_create_agent_reply(*output);
}

Result<DeleteQuorvaneAgentResponse> delete_quorvane_agent(const AppHandle& app,
                                                          const DeleteQuorvaneAgentRequest& request) {
    auto id = validate_quorvane_agent_id(request.agent_id);
    if (!id) return std::move(id).take_error();
    auto output = run_agents_command(app, gateway::agents_delete_arguments(*id), request.remote);
    if (!output) return std::move(output).take_error();
    return read_delete_agent_reply(*output, *id);
}

}  // namespace qa::skills
