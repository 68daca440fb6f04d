// Gateway plugins that a model or channel provider needs before it can be
// configured: installed (or updated when the gateway has it already),
// enabled, and the gateway restarted, on this machine or on a remote host.
// The messaging-service plugin comes instead from the channel plugin install
// script that ships with this build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qa/app_handle.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa::lifecycle {

struct PrepareQuorvaneProviderResponse {
    static constexpr std::string_view record_name = "PrepareQuorvaneProviderResponse";

    std::string provider_id;
    bool plugin_enabled = false;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("pluginEnabled", plugin_enabled);
        v("message", message);
    }
};

struct InstallWeixinChannelPluginResponse {
    static constexpr std::string_view record_name = "InstallWeixinChannelPluginResponse";

    std::string target_os;
    std::string script_path;  // on this machine, or the staged copy on the host
    std::string output;

    template <class V>
    void visit(V& v) {
        v("targetOs", target_os);
        v("scriptPath", script_path);
        v("output", output);
    }
};

inline constexpr std::string_view weixin_channel_plugin_id = "quorvane-weixin";
inline constexpr std::string_view channel_plugin_script_id = "install_weixin_channel";

// Why a trimmed provider or plugin id is refused, or none when it is fine:
// only ASCII letters, digits, ".", "_" and "-", and no "-" first (the tool
// would read such an id as an option). `field` names it in the text.
std::optional<std::string> identifier_refusal(std::string_view field, std::string_view trimmed_id);

// The messaging-service plugin, any letter case (the id already trimmed).
bool is_weixin_channel_plugin(std::string_view trimmed_plugin_id);

Result<PrepareQuorvaneProviderResponse> prepare_quorvane_provider(const AppHandle& app,
                                                                  const PrepareQuorvaneProviderRequest& request);
Result<PrepareQuorvaneProviderResponse> prepare_quorvane_provider_from(const AppHandle& app,
                                                                       const PrepareQuorvaneProviderRequest& request,
                                                                       const std::filesystem::path& scripts_root);

Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin(
    const AppHandle& app, const InstallWeixinChannelPluginRequest& request);

// The target is `target_os` normalised, or, when absent, this machine's
// system here and "linux" on a remote host. Here the script runs with
// /bin/bash (PowerShell for "windows") under
// `timings.channel_plugin_script_timeout`; on a host it runs from a fresh
// private staging folder (mktemp -d) that is removed afterwards.
Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin_internal(
    const AppHandle& app, const std::optional<std::string>& target_os,
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote);
Result<InstallWeixinChannelPluginResponse> install_weixin_channel_plugin_internal_from(
    const AppHandle& app, const std::filesystem::path& scripts_root, const std::optional<std::string>& target_os,
    const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote);

// <scripts root>/channel_plugins/<target>/install_weixin_channel.<sh|ps1>,
// or none when that file does not exist.
std::optional<std::filesystem::path> resolve_channel_plugin_script_path(const std::filesystem::path& scripts_root,
                                                                        std::string_view target_os);

// The remote configuration cleaned, then the gateway start line on a session of its own.
Result<void> restart_remote_quorvane_gateway(const gateway::RemoteQuorvaneConnectionRequest& connection);

}  // namespace qa::lifecycle
