// Request records of the skill, agent and role-profile commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/gateway/remote_connection.hpp"
#include "qa/record.hpp"

namespace qa::skills {

// visit pairs each member with its camelCase name; a member left out of that list is invisible to
// every visitor, so a new field needs a line in both places.
struct QuorvaneSkillLookupItem {
    static constexpr std::string_view record_name = "QuorvaneSkillLookupItem";

    std::string id;
    std::string name;
    std::optional<std::string> skill_key;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("name", name);
        v("skillKey", skill_key);
    }
};

// One action on one skill, carried out on this machine when remote is absent and on that host
// otherwise.
struct ApplyQuorvaneSkillRequest {
    static constexpr std::string_view record_name = "ApplyQuorvaneSkillRequest";

    std::string id;
    std::string name;
    std::optional<std::string> skill_key;
    // "install" or "remove"; being a plain string, the record itself holds back no other value.
    std::string action;
    std::optional<std::string> install_id;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("id", id);
        v("name", name);
        v("skillKey", skill_key);
        v("action", action);
        v("installId", install_id);
        v("remote", remote);
    }
};

struct LoadQuorvaneSkillsStatusRequest {
    static constexpr std::string_view record_name = "LoadQuorvaneSkillsStatusRequest";

    std::vector<QuorvaneSkillLookupItem> skills;

    template <class V>
    void visit(V& v) {
        v("skills", skills);
    }
};

// Here the connection is required, where ApplyQuorvaneSkillRequest has an optional remote.
struct LoadRemoteQuorvaneSkillsStatusRequest {
    static constexpr std::string_view record_name = "LoadRemoteQuorvaneSkillsStatusRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;
    std::vector<QuorvaneSkillLookupItem> skills;

    template <class V>
    void visit(V& v) {
        // Visits the connection's members at this record's own level, not under a "connection"
        // name, so none of them may be called "skills".
        connection.visit(v);
        v("skills", skills);
    }
};

// Nothing but a connection, yet a type of its own, which gives the command its own record name.
struct LoadRemoteQuorvaneAgentsRequest {
    static constexpr std::string_view record_name = "LoadRemoteQuorvaneAgentsRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;

    template <class V>
    void visit(V& v) {
        connection.visit(v);
    }
};

// The members are held as received; create_agent_arguments checks them before the tool runs.
struct CreateQuorvaneAgentRequest {
    static constexpr std::string_view record_name = "CreateQuorvaneAgentRequest";

    std::string agent_id;
    std::string workspace;
    std::string agent_dir;
    std::optional<std::string> model;
    // Null is accepted and, like absence, means no bindings.
    std::optional<std::vector<std::string>> bindings;
    // When present, the host's document is cleaned first and the tool then runs there.
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("agentId", agent_id);
        v("workspace", workspace);
        v("agentDir", agent_dir);
        v("model", model);
        v("bindings", bindings);
        v("remote", remote);
    }
};

// The id is still unchecked here; validate_quorvane_agent_id trims it and allows only ASCII
// letters, digits, '-' and '_'.
struct DeleteQuorvaneAgentRequest {
    static constexpr std::string_view record_name = "DeleteQuorvaneAgentRequest";

    std::string agent_id;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("agentId", agent_id);
        v("remote", remote);
    }
};

// Same shape as LoadRemoteQuorvaneAgentsRequest, with the connection's members again at the top
// level.
struct LoadRemoteRoleProfileRequest {
    static constexpr std::string_view record_name = "LoadRemoteRoleProfileRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;

    template <class V>
    void visit(V& v) {
        connection.visit(v);
    }
};

}  // namespace qa::skills
