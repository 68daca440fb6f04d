// The gateway's agents: listing them, and creating or deleting one, through
// the gateway's own tool (`quorvane agents ...`) on this machine or on a
// remote host. Nothing here writes an agent into the configuration document
// itself; the tool does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qa/record.hpp"
#include "qa/result.hpp"
#include "qa/skills/requests.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::skills {

struct QuorvaneAgentListItem {
    static constexpr std::string_view record_name = "QuorvaneAgentListItem";

    std::string id;
    std::string workspace;
    std::string agent_dir;
    std::optional<std::string> model;
    std::optional<std::string> model_provider;
    std::optional<std::string> model_name;
    std::uint64_t bindings_count = 0;
    bool is_default = false;
    std::vector<std::string> routes;

    bool operator==(const QuorvaneAgentListItem&) const = default;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("workspace", workspace);
        v("agentDir", agent_dir);
        v("model", model);
        v("modelProvider", model_provider);
        v("modelName", model_name);
        v("bindingsCount", bindings_count);
        v("isDefault", is_default);
        v("routes", routes);
    }
};

struct LoadQuorvaneAgentsResponse {
    static constexpr std::string_view record_name = "LoadQuorvaneAgentsResponse";

    std::vector<QuorvaneAgentListItem> agents;

    template <class V>
    void visit(V& v) {
        v("agents", agents);
    }
};

struct CreateQuorvaneAgentResponse {
    static constexpr std::string_view record_name = "CreateQuorvaneAgentResponse";

    std::string agent_id;
    std::string name;
    std::string workspace;
    std::string agent_dir;
    std::vector<std::string> bindings_added;

    bool operator==(const CreateQuorvaneAgentResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("agentId", agent_id);
        v("name", name);
        v("workspace", workspace);
        v("agentDir", agent_dir);
        v("bindingsAdded", bindings_added);
    }
};

struct DeleteQuorvaneAgentResponse {
    static constexpr std::string_view record_name = "DeleteQuorvaneAgentResponse";

    std::string agent_id;
    bool deleted = true;
    std::string message;

    bool operator==(const DeleteQuorvaneAgentResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("agentId", agent_id);
        v("deleted", deleted);
        v("message", message);
    }
};

// --- Listing ---

// The agents of the tool's `agents list --json` reply: a top-level array, or
// the array under `agents`; anything else is no agent. Entries without a
// usable id are dropped, the others normalised. Never fails.
std::vector<QuorvaneAgentListItem> parse_quorvane_agents_payload(const nlohmann::json& payload);

// This machine's agents; the tool is ended after the list time-out.
Result<LoadQuorvaneAgentsResponse> load_quorvane_agents_list(const AppHandle& app);

// A remote host's agents, read with the session's 40 s time-out.
Result<LoadQuorvaneAgentsResponse> load_quorvane_remote_agents_list(const LoadRemoteQuorvaneAgentsRequest& request);

// --- Creation and deletion ---

// The trimmed id; fails with "agent id is required" or "agent id may only
// contain letters, numbers, '-' and '_'" (ASCII letters and digits only).
Result<std::string> validate_quorvane_agent_id(std::string_view agent_id);

// The tool's argument list for a creation, after every check of the request;
// a refused request fails with the check's text and nothing runs.
Result<std::vector<std::string>> create_agent_arguments(const CreateQuorvaneAgentRequest& request);

// The reply of `agents add --json`: every value from the tool, trimmed.
Result<CreateQuorvaneAgentResponse> read_create_agent_reply(std::string_view output);

// The reply of `agents delete --json`; output without JSON counts as done.
DeleteQuorvaneAgentResponse read_delete_agent_reply(std::string_view output, std::string_view validated_id);

// Both run the tool on this machine (ended after the change time-out) or,
// with `remote`, clean the host's document first and run it there.
Result<CreateQuorvaneAgentResponse> create_quorvane_agent(const AppHandle& app,
                                                          const CreateQuorvaneAgentRequest& request);
Result<DeleteQuorvaneAgentResponse> delete_quorvane_agent(const AppHandle& app,
                                                          const DeleteQuorvaneAgentRequest& request);

}  // namespace qa::skills
