// What every configuration writer of this library shares, and what the
// logins, skills and agents reuse: the provider id checks and the one update
// sequence for the gateway's document on this machine or on a remote host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/gateway/config_document.hpp"
#include "qa/gateway/remote_connection.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

// The id trimmed of white space; "providerId is required" when nothing is left.
Result<std::string> require_provider_id(std::string_view text);

// require_provider_id, and then only ASCII letters, digits, "-", "." and "_":
// "providerId contains unsupported characters" otherwise.
Result<std::string> validate_provider_id(std::string_view text);

// Whether a trimmed id keeps to the characters that validate_provider_id allows
// (the read-back commands skip or judge the other ids instead of failing).
bool has_only_id_characters(std::string_view id);

// Loads the document (on this machine: ~/.quorvane/quorvane.json under the
// lock every writer takes, with a backup copy of an existing file; on
// `remote`: over SSH, with the host's backup copy made by the write), makes it an object,
// applies `edit` and writes it back. Answers where it went and where the
// backup went. A failing edit stops the save before anything is written.
Result<gateway::WrittenConfigPaths> update_quorvane_config(
    const AppHandle& app, const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote,
    const gateway::ConfigEdit& edit);

}  // namespace qa::providers
