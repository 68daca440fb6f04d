/*
 * Checks provider ids and sends an edit of the gateway's configuration to the local or the remote
 * store. The id checks build on each other: one trims and refuses blank text, the other also
 * limits the characters.
 */
#include "qa/providers/config_update.hpp"

#include "qa/app_handle.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/text.hpp"

namespace qa::providers {

Result<std::string> require_provider_id(std::string_view text) {
    std::string_view id = trim_white_space(text);
    if (id.empty()) return fail("providerId is required");
    return std::string(id);
}

// An empty id passes, since the loop meets nothing to refuse, so callers rule that out themselves.
bool has_only_id_characters(std::string_view id) {
    for (char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

Result<std::string> validate_provider_id(std::string_view text) {
    auto id = require_provider_id(text);
    // A blank id keeps the first check's error. " a.b " returns "a.b", and "a/b" is refused.
    if (id && !has_only_id_characters(*id)) return fail("providerId contains unsupported characters");
    return id;
}

Result<gateway::WrittenConfigPaths> update_quorvane_config(
    const AppHandle& app, const std::optional<gateway::RemoteQuorvaneConnectionRequest>& remote,
    const gateway::ConfigEdit& edit) {
    if (remote) return gateway::save_remote_quorvane_config(*remote, edit);
    auto path = gateway::resolve_quorvane_config_path(app);
    if (!path) return std::move(path).take_error();
    return gateway::save_local_quorvane_config(*path, edit, *app.timings);
}

}  // namespace qa::providers
