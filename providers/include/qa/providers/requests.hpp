// Request records of the model, channel and tool commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Only the declaration: the extras' value type is complete where the JSON
// library is included, which every user of providerConfigExtras does anyway.
#include <nlohmann/json_fwd.hpp>

#include "qa/gateway/remote_connection.hpp"
#include "qa/record.hpp"

namespace qa::providers {

// One model of a save request. The order of these entries matters to the writer: the first becomes
// the primary model, and each name is stored as the alias of its model.
struct SaveModelsConfigModel {
    static constexpr std::string_view record_name = "SaveModelsConfigModel";

    std::string id;
    std::string name;

    template <class V>
    void visit(V& v) {
        // The quoted keys are the names used outside the program, separate from the member names.
        // Renaming a member is harmless, while changing a key breaks every sender of the record.
        v("id", id);
        v("name", name);
    }
};

// Input of save_quorvane_models_config. The text fields arrive as sent, so checks and
// normalization belong to the writer, not to this record.
struct SaveModelsConfigRequest {
    static constexpr std::string_view record_name = "SaveModelsConfigRequest";

    std::string provider_id;
    std::string provider_label;
    // Free text that normalize_auth_mode settles without an error: an unknown word such as "foo"
    // becomes "api-key" when a credential came along and "none" when not. Matching is exact, so a
    // stray blank or capital letter makes a known mode unknown.
    std::string auth_mode;
    // Works only as a pair with the credential: the writer stores a value in the document's env
    // section when both are given, so one without the other stores nothing there.
    std::optional<std::string> env_var;
    std::optional<std::string> credential;
    std::optional<std::string> base_url;
    std::optional<std::string> api_adapter;
    // Governs only the provider's entry under models.providers. The aliases and the primary model
    // are written whether or not it is set.
    bool write_provider_config = false;
    // A map keeps the extras in byte order of their keys, the order they are merged in.
    std::optional<std::map<std::string, nlohmann::json>> provider_config_extras;
    std::vector<SaveModelsConfigModel> models;
    // Without a connection the document on this machine is edited. With one, the same edit runs
    // over SSH against the host's document.
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("providerLabel", provider_label);
        v("authMode", auth_mode);
        v("envVar", env_var);
        v("credential", credential);
        v("baseUrl", base_url);
        v("apiAdapter", api_adapter);
        v("writeProviderConfig", write_provider_config);
        v("providerConfigExtras", provider_config_extras);
        v("models", models);
        v("remote", remote);
    }
};

// Input of save_quorvane_primary_model, which trims the reference and refuses one with a control
// character before it touches any file.
struct SavePrimaryModelRequest {
    static constexpr std::string_view record_name = "SavePrimaryModelRequest";

    std::string primary_model_ref;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("primaryModelRef", primary_model_ref);
        v("remote", remote);
    }
};

// One key and its text, shared by the channel and the tools writer. A tools key may carry dots and
// the provider's own prefix: for provider "brave", "brave.a.b" loses "brave." and ends up as
// member b inside member a.
struct SaveChannelSetting {
    static constexpr std::string_view record_name = "SaveChannelSetting";

    std::string key;
    std::string value;

    template <class V>
    void visit(V& v) {
        v("key", key);
        v("value", value);
    }
};

struct SaveChannelConfigRequest {
    static constexpr std::string_view record_name = "SaveChannelConfigRequest";

    std::string provider_id;
    std::vector<SaveChannelSetting> settings;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("settings", settings);
        v("remote", remote);
    }
};

// Same shape as the channel request but a record of its own, since the id is resolved differently:
// it must be one of the exact web-search provider ids, and another one fails as an unsupported
// tool provider.
struct SaveToolsConfigRequest {
    static constexpr std::string_view record_name = "SaveToolsConfigRequest";

    std::string provider_id;
    std::vector<SaveChannelSetting> settings;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("settings", settings);
        v("remote", remote);
    }
};

// Names the providers, channels and tools the caller wants to know about. The ids are trimmed
// before they become the keys of the answer's maps, so a caller that sends " brave " must look up
// "brave".
struct LoadLocalSetupSnapshotRequest {
    static constexpr std::string_view record_name = "LoadLocalSetupSnapshotRequest";

    std::vector<std::string> model_provider_ids;
    std::vector<std::string> channel_provider_ids;
    std::vector<std::string> tool_provider_ids;

    template <class V>
    void visit(V& v) {
        v("modelProviderIds", model_provider_ids);
        v("channelProviderIds", channel_provider_ids);
        v("toolProviderIds", tool_provider_ids);
    }
};

// The remote twin of the local snapshot request. The connection is a required member here, not an
// optional one, because this command has no local fallback.
struct LoadRemoteSetupSnapshotRequest {
    static constexpr std::string_view record_name = "LoadRemoteSetupSnapshotRequest";

    gateway::RemoteQuorvaneConnectionRequest connection;
    std::vector<std::string> model_provider_ids;
    std::vector<std::string> channel_provider_ids;
    std::vector<std::string> tool_provider_ids;

    template <class V>
    void visit(V& v) {
        // Visits the connection's fields straight into this record instead of nesting them under
        // "remote" as the other requests do. A field added to the connection type therefore
        // appears at this level and must not share a name with the three lists below.
        connection.visit(v);
        v("modelProviderIds", model_provider_ids);
        v("channelProviderIds", channel_provider_ids);
        v("toolProviderIds", tool_provider_ids);
    }
};

// Holds the same three lists as the local snapshot request, yet asks for verdicts ("success",
// "pending" or "error") instead of the stored settings.
struct LoadLocalProviderStatusRequest {
    static constexpr std::string_view record_name = "LoadLocalProviderStatusRequest";

    std::vector<std::string> model_provider_ids;
    std::vector<std::string> channel_provider_ids;
    std::vector<std::string> tool_provider_ids;

    template <class V>
    void visit(V& v) {
        v("modelProviderIds", model_provider_ids);
        v("channelProviderIds", channel_provider_ids);
        v("toolProviderIds", tool_provider_ids);
    }
};

// Input of run_model_auth_login. The tunnel port and the connection together decide where the
// login runs and whether a terminal window opens for it.
struct RunModelAuthLoginRequest {
    static constexpr std::string_view record_name = "RunModelAuthLoginRequest";

    std::string provider_id;
    std::optional<std::string> method_id;
    // Absent means "provider". The other accepted value is "github-copilot", compared exactly, so
    // "GitHub-Copilot" does not match.
    std::optional<std::string> login_mode;
    // With a connection, a port selects the login in a terminal window with that port forwarded.
    // Without a port the remote login runs over SSH and is subject to the login timeout. Sixteen
    // bits cover the whole port range.
    std::optional<std::uint16_t> remote_tunnel_port;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("methodId", method_id);
        v("loginMode", login_mode);
        v("remoteTunnelPort", remote_tunnel_port);
        v("remote", remote);
    }
};

struct CheckModelAuthStatusRequest {
    static constexpr std::string_view record_name = "CheckModelAuthStatusRequest";

    std::string provider_id;
    // Trimmed and lower-cased before use, so " Token " counts as "token". Absent or blank text
    // means "oauth", and words other than oauth, token and any are refused.
    std::optional<std::string> expected_auth_mode;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("expectedAuthMode", expected_auth_mode);
        v("remote", remote);
    }
};

struct RunQuorvaneChannelLoginRequest {
    static constexpr std::string_view record_name = "RunQuorvaneChannelLoginRequest";

    std::string provider_id;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("remote", remote);
    }
};

struct LogoutQuorvaneChannelRequest {
    static constexpr std::string_view record_name = "LogoutQuorvaneChannelRequest";

    std::string provider_id;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("remote", remote);
    }
};

struct StartQuorvaneChannelQrLoginRequest {
    static constexpr std::string_view record_name = "StartQuorvaneChannelQrLoginRequest";

    std::string provider_id;
    // Null is accepted and, like absence, means false.
    std::optional<bool> force;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("force", force);
        v("timeoutMs", timeout_ms);
        v("remote", remote);
    }
};

struct WaitQuorvaneChannelQrLoginRequest {
    static constexpr std::string_view record_name = "WaitQuorvaneChannelQrLoginRequest";

    std::string provider_id;
    std::optional<std::string> session_key;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("sessionKey", session_key);
        v("timeoutMs", timeout_ms);
        v("remote", remote);
    }
};

// Starts a background login and returns at once with a session id, which the caller then polls
// through GetWeixinInlineLoginStatusRequest.
struct StartWeixinInlineLoginRequest {
    static constexpr std::string_view record_name = "StartWeixinInlineLoginRequest";

    std::string provider_id;
    // Identifies the instance that owns the session. A second start with the same scope ends the
    // login still running for it, so two instances must not share one value.
    std::string instance_scope;
    std::optional<gateway::RemoteQuorvaneConnectionRequest> remote;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("instanceScope", instance_scope);
        v("remote", remote);
    }
};

// Carries no connection, because the session is found in the registry of this process by its id,
// wherever its login runs.
struct GetWeixinInlineLoginStatusRequest {
    static constexpr std::string_view record_name = "GetWeixinInlineLoginStatusRequest";

    std::string session_id;
    // Must equal the scope given at the start: a session is shown only to the instance that
    // started it, so knowing the session id is not enough.
    std::string instance_scope;

    template <class V>
    void visit(V& v) {
        v("sessionId", session_id);
        v("instanceScope", instance_scope);
    }
};

}  // namespace qa::providers
