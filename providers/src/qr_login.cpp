/*
 * Runs an in-app QR login for a channel in two gateway calls: one starts it and returns the QR
 * data and a session key, the other waits for the scan. Both check the channel first, bound the
 * timeout, send JSON parameters through login_support::call_gateway and turn the answer into a
 * typed response. No state is kept between the calls, so the caller carries the session key from
 * the first to the second.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "document_lookup.hpp"
#include "login_support.hpp"
#include "qa/app_handle.hpp"
#include "qa/gateway/cli_forms.hpp"
#include "qa/providers/channel_login.hpp"
#include "qa/providers/config_update.hpp"
#include "qa/text.hpp"

namespace qa::providers {
namespace {

using nlohmann::json;

// Shared lower bound for both calls. The ceilings passed to clamped must not be below it, because
// std::clamp is undefined when its bounds are reversed.
constexpr std::uint64_t min_qr_timeout_ms = 1000;

// The one channel whose gateway login speaks `web.login.*`.
Result<std::string> qr_channel_id(std::string_view requested) {
    auto id = require_provider_id(requested);
    if (!id) return std::move(id).take_error();
    if (*id != "whatsapp") return fail("provider '" + error_input(*id) + "' does not support in-app QR binding");
    return id;
}

std::uint64_t clamped(std::optional<std::uint64_t> requested, std::uint64_t ceiling, std::uint64_t fallback) {
    // Only a requested value is clamped; an absent one takes the fallback as it stands.
    if (!requested) return fallback;
    return std::clamp(*requested, min_qr_timeout_ms, ceiling);
}

std::optional<std::string> text_member(const json& value, std::string_view key) {
    return non_blank_text(member_of(&value, key));
}

}  // namespace

// A request of 200 becomes 1000, one of 500000 becomes 180000, and no request gives 35000.
std::uint64_t qr_start_timeout_ms(std::optional<std::uint64_t> requested) { return clamped(requested, 180000, 35000); }
std::uint64_t qr_wait_timeout_ms(std::optional<std::uint64_t> requested) { return clamped(requested, 300000, 120000); }

// Missing or blank QR data and session key stay absent and are not treated as a failure; only the
// message has a default text.
StartQuorvaneChannelQrLoginResponse qr_start_response_from(const json& value, std::string_view provider_id) {
    return {std::string(provider_id), text_member(value, "qrDataUrl"), text_member(value, "sessionKey"),
            text_member(value, "message").value_or("QR login started.")};
}

WaitQuorvaneChannelQrLoginResponse qr_wait_response_from(const json& value, std::string_view provider_id) {
    // The order of the tests matters: indexing a const json by a missing key is undefined, so
    // contains must come first. Anything but a boolean true, including the text "true", counts as
    // not connected.
    const bool connected = value.is_object() && value.contains("connected") && value["connected"].is_boolean() &&
                           value["connected"].get<bool>();
    return {std::string(provider_id), connected,
            text_member(value, "message").value_or("Waiting for QR scan finished.")};
}

Result<StartQuorvaneChannelQrLoginResponse> start_quorvane_channel_qr_login(
    const AppHandle& app, const StartQuorvaneChannelQrLoginRequest& request) {
    auto channel_id = qr_channel_id(request.provider_id);
    if (!channel_id) return std::move(channel_id).take_error();
    const json params = {{"force", request.force.value_or(false)},
                         {"timeoutMs", qr_start_timeout_ms(request.timeout_ms)}};
    auto value = login_support::call_gateway(*app.timings, request.remote, gateway::web_login_start_method, params);
    if (!value) return std::move(value).take_error();
    return qr_start_response_from(*value, *channel_id);
}

Result<WaitQuorvaneChannelQrLoginResponse> wait_quorvane_channel_qr_login(
    const AppHandle& app, const WaitQuorvaneChannelQrLoginRequest& request) {
    auto channel_id = qr_channel_id(request.provider_id);
    if (!channel_id) return std::move(channel_id).take_error();
    json params = {{"timeoutMs", qr_wait_timeout_ms(request.timeout_ms)}};
    // value_or yields a temporary, so the trimmed view is copied into a string within the same
    // statement, before that temporary is gone.
    const std::string session_key(trim_white_space(request.session_key.value_or("")));
    // A blank session key is left out of the parameters, not sent as empty text.
    if (!session_key.empty()) params["sessionKey"] = session_key;
    auto value = login_support::call_gateway(*app.timings, request.remote, gateway::web_login_wait_method, params);
    if (!value) return std::move(value).take_error();
    return qr_wait_response_from(*value, *channel_id);
}

}  // namespace qa::providers
