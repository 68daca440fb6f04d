// The inline login of the messaging-service channel `quorvane-weixin`: the
// gateway tool's `channels login --channel quorvane-weixin --verbose` runs in
// the background, here or on the instance's remote host, and the front end
// polls a session for its progress and the QR login page address.
//
// Sessions live in one process-wide registry (session id -> session state)
// until the application exits. Each session has a lock of its own; no thread
// ever holds the registry's lock and a session's together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/providers/requests.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"

namespace qa {
struct AppHandle;
}

namespace qa::providers {

struct StartWeixinInlineLoginResponse {
    static constexpr std::string_view record_name = "StartWeixinInlineLoginResponse";

    std::string session_id;
    std::string provider_id;
    std::string message;

    template <class V>
    void visit(V& v) {
        v("sessionId", session_id);
        v("providerId", provider_id);
        v("message", message);
    }
};

struct GetWeixinInlineLoginStatusResponse {
    static constexpr std::string_view record_name = "GetWeixinInlineLoginStatusResponse";

    std::string session_id;
    std::string provider_id;
    std::string status;  // starting, running, waiting, success or error
    std::string message;
    // The last non-empty output lines, joined by line feeds: at most 300 of
    // them and 64 KiB in all, each line cut after 4 KiB with the note of
    // qa/streamed_lines.hpp.
    std::string logs;
    std::optional<std::string> login_url;
    bool success = false;
    bool finished = false;

    bool operator==(const GetWeixinInlineLoginStatusResponse&) const = default;

    template <class V>
    void visit(V& v) {
        v("sessionId", session_id);
        v("providerId", provider_id);
        v("status", status);
        v("message", message);
        v("logs", logs);
        v("loginUrl", login_url);
        v("success", success);
        v("finished", finished);
    }
};

inline constexpr std::string_view weixin_provider_id = "quorvane-weixin";

// Where the messaging service's QR login pages live; the login tool prints
// the page's address on one of its output lines.
inline constexpr std::string_view weixin_login_url_prefix = "https://liteapp.weixin.qq.com/q/";

// The login page address on one output line: from the prefix's first
// occurrence to the first white space or quote or closing bracket, trailing
// ",.:;" removed. None when the line holds no prefix.
std::optional<std::string> extract_weixin_login_url(std::string_view line);

// Registers a new session and starts its login thread. A login still running
// for the same instance is ended: its session finishes with an error.
Result<StartWeixinInlineLoginResponse> start_weixin_inline_login(const AppHandle& app,
                                                                 const StartWeixinInlineLoginRequest& request);

// A consistent copy of one session, for the instance that started it only.
Result<GetWeixinInlineLoginStatusResponse> get_weixin_inline_login_status(
    const GetWeixinInlineLoginStatusRequest& request);

}  // namespace qa::providers
