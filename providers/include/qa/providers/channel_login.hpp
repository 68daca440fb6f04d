// Logging a chat channel in and out: the gateway tool's interactive login in a
// terminal window, the in-app QR login through the gateway's `web.login.*`
// methods, and the logout through `channels.logout`. The login sessions live
// in the gateway; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qa/providers/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

struct RunQuorvaneChannelLoginResponse {
    static constexpr std::string_view record_name = "RunQuorvaneChannelLoginResponse";

    bool success = false;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("success", success);
        v("message", message);
    }
};

struct LogoutQuorvaneChannelResponse {
    static constexpr std::string_view record_name = "LogoutQuorvaneChannelResponse";

    std::string provider_id;
    bool cleared = false;
    std::string message;

    bool operator==(const LogoutQuorvaneChannelResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("cleared", cleared);
        v("message", message);
    }
};

struct StartQuorvaneChannelQrLoginResponse {
    static constexpr std::string_view record_name = "StartQuorvaneChannelQrLoginResponse";

    std::string provider_id;
    std::optional<std::string> qr_data_url;
    std::optional<std::string> session_key;
    std::string message;

    bool operator==(const StartQuorvaneChannelQrLoginResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("qrDataUrl", qr_data_url);
        v("sessionKey", session_key);
        v("message", message);
    }
};

struct WaitQuorvaneChannelQrLoginResponse {
    static constexpr std::string_view record_name = "WaitQuorvaneChannelQrLoginResponse";

    std::string provider_id;
    bool connected = false;
    std::string message;

    bool operator==(const WaitQuorvaneChannelQrLoginResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("providerId", provider_id);
        v("connected", connected);
        v("message", message);
    }
};

// Opens a terminal window running `quorvane channels login --channel <id>`,
// here or inside `ssh -tt` to the remote host, and answers once it is open.
Result<RunQuorvaneChannelLoginResponse> run_quorvane_channel_login(const AppHandle& app,
                                                                   const RunQuorvaneChannelLoginRequest& request);

// Ends the channel's login session in the gateway, here or on the remote host.
Result<LogoutQuorvaneChannelResponse> logout_quorvane_channel(const AppHandle& app,
                                                              const LogoutQuorvaneChannelRequest& request);

// The QR login's time-outs handed to the gateway: at least 1000 ms, at most
// the command's ceiling, the command's default when none was asked for.
std::uint64_t qr_start_timeout_ms(std::optional<std::uint64_t> requested);  // 1000..180000, default 35000
std::uint64_t qr_wait_timeout_ms(std::optional<std::uint64_t> requested);   // 1000..300000, default 120000

// How the replies are read (the value is the reply's `result`, or the reply).
LogoutQuorvaneChannelResponse logout_response_from(const nlohmann::json& value, std::string_view requested_id);
StartQuorvaneChannelQrLoginResponse qr_start_response_from(const nlohmann::json& value, std::string_view provider_id);
WaitQuorvaneChannelQrLoginResponse qr_wait_response_from(const nlohmann::json& value, std::string_view provider_id);

// Asks the gateway for a QR code for the channel ("whatsapp" only).
Result<StartQuorvaneChannelQrLoginResponse> start_quorvane_channel_qr_login(
    const AppHandle& app, const StartQuorvaneChannelQrLoginRequest& request);

// Waits, up to the time-out handed to the gateway, until the code is scanned.
Result<WaitQuorvaneChannelQrLoginResponse> wait_quorvane_channel_qr_login(
    const AppHandle& app, const WaitQuorvaneChannelQrLoginRequest& request);

}  // namespace qa::providers
