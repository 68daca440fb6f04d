// The provider status: a one-word verdict ("success", "pending", "error") for
// each model provider, channel and web-search tool that the screens show,
// judged from this machine's document and, for the tools' API keys, from the
// application's environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "qa/providers/requests.hpp"
#include "qa/providers/responses.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

// Looks up one environment variable (none when unset). Injected so that
// tests never change the environment of a process whose threads read it.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The application's own environment.
std::optional<std::string> process_environment_variable(const std::string& name);

LoadLocalProviderStatusResponse build_provider_status(const nlohmann::json& document,
                                                      const LoadLocalProviderStatusRequest& request,
                                                      std::string config_path, bool config_exists,
                                                      const EnvironmentLookup& environment);

// The status of ~/.quorvane/quorvane.json on this machine, with `environment`
// for the tools' keys.
Result<LoadLocalProviderStatusResponse> local_provider_status(const AppHandle& app,
                                                              const LoadLocalProviderStatusRequest& request,
                                                              const EnvironmentLookup& environment);

// The command: local_provider_status with the application's environment.
Result<LoadLocalProviderStatusResponse> load_quorvane_local_provider_status(
    const AppHandle& app, const LoadLocalProviderStatusRequest& request);

}  // namespace qa::providers
