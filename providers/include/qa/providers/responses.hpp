// Response records of the configuration writers, the setup snapshot and the
// provider status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/record.hpp"

namespace qa::providers {

struct SaveModelsConfigResponse {
    static constexpr std::string_view record_name = "SaveModelsConfigResponse";

    std::string config_path;
    std::optional<std::string> backup_path;
    std::string primary_model;
    std::string provider_id;

    template <class V>
    void visit(V& v) {
        v("configPath", config_path);
        v("backupPath", backup_path);
        v("primaryModel", primary_model);
        v("providerId", provider_id);
    }
};

struct SavePrimaryModelResponse {
    static constexpr std::string_view record_name = "SavePrimaryModelResponse";

    std::string config_path;
    std::optional<std::string> backup_path;
    std::string primary_model;

    template <class V>
    void visit(V& v) {
        v("configPath", config_path);
        v("backupPath", backup_path);
        v("primaryModel", primary_model);
    }
};

// The channel writer's reply; the web-search tools writer answers the same shape.
struct SaveChannelConfigResponse {
    static constexpr std::string_view record_name = "SaveChannelConfigResponse";

    std::string config_path;
    std::optional<std::string> backup_path;
    std::string provider_id;

    template <class V>
    void visit(V& v) {
        v("configPath", config_path);
        v("backupPath", backup_path);
        v("providerId", provider_id);
    }
};

using SaveToolsConfigResponse = SaveChannelConfigResponse;

// Key paths (member names joined by ".") to the setting's text.
using SettingsMap = std::map<std::string, std::string>;

// Both snapshot commands answer this record. The per-provider maps are keyed
// by the requested ids as trimmed; the front end looks entries up by key, so
// their order carries no meaning.
struct LoadLocalSetupSnapshotResponse {
    static constexpr std::string_view record_name = "LoadLocalSetupSnapshotResponse";

    std::string config_path;
    bool config_exists = false;
    std::optional<std::string> primary_model_ref;
    std::optional<std::string> model_provider_id;
    std::vector<std::string> model_selected_ids;
    std::map<std::string, std::string> model_auth_mode_by_provider;
    std::map<std::string, std::string> model_base_url_by_provider;
    std::map<std::string, bool> model_has_credential_by_provider;
    std::map<std::string, std::vector<std::string>> model_ids_by_provider;
    std::optional<std::string> channel_provider_id;
    std::map<std::string, SettingsMap> channel_settings_by_provider;
    std::optional<std::string> tool_provider_id;
    std::map<std::string, SettingsMap> tool_settings_by_provider;

    template <class V>
    void visit(V& v) {
        v("configPath", config_path);
        v("configExists", config_exists);
        v("primaryModelRef", primary_model_ref);
        v("modelProviderId", model_provider_id);
        v("modelSelectedIds", model_selected_ids);
        v("modelAuthModeByProvider", model_auth_mode_by_provider);
        v("modelBaseUrlByProvider", model_base_url_by_provider);
        v("modelHasCredentialByProvider", model_has_credential_by_provider);
        v("modelIdsByProvider", model_ids_by_provider);
        v("channelProviderId", channel_provider_id);
        v("channelSettingsByProvider", channel_settings_by_provider);
        v("toolProviderId", tool_provider_id);
        v("toolSettingsByProvider", tool_settings_by_provider);
    }
};

// Verdicts: "success", "error" or "pending", keyed by the requested ids as trimmed.
struct LoadLocalProviderStatusResponse {
    static constexpr std::string_view record_name = "LoadLocalProviderStatusResponse";

    std::string config_path;
    bool config_exists = false;
    std::map<std::string, std::string> model_provider_status;
    std::map<std::string, std::string> channel_provider_status;
    std::map<std::string, std::string> tool_provider_status;

    template <class V>
    void visit(V& v) {
        v("configPath", config_path);
        v("configExists", config_exists);
        v("modelProviderStatus", model_provider_status);
        v("channelProviderStatus", channel_provider_status);
        v("toolProviderStatus", tool_provider_status);
    }
};

}  // namespace qa::providers
