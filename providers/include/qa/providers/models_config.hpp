// The model provider and primary model writers.
#pragma once

#include <string>
#include <string_view>

#include "qa/providers/requests.hpp"
#include "qa/providers/responses.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

// The auth mode written for a provider: the five modes the gateway knows are
// kept as sent (exact spelling, no trimming); anything else is "api-key" with
// a credential and "none" without.
std::string normalize_auth_mode(std::string_view requested, bool has_credential);

// Registers one provider: its models with their names as aliases, the first
// one as the primary model, the credential in `env` when both credential and
// variable name are given, and, when asked for, the provider entry under
// models.providers. Fails before touching any file when the id, the models or
// the base URL are missing.
Result<SaveModelsConfigResponse> save_quorvane_models_config(const AppHandle& app,
                                                             const SaveModelsConfigRequest& request);

// Sets agents.defaults.model.primary to the trimmed reference, nothing else.
// A reference holding a control character is refused before any file is
// touched ("invalid primaryModelRef: must not contain control characters").
Result<SavePrimaryModelResponse> save_quorvane_primary_model(const AppHandle& app,
                                                             const SavePrimaryModelRequest& request);

}  // namespace qa::providers
