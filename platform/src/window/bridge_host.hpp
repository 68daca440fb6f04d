// The host's logic between the page and the commands, written once for every
// platform: it checks each message, runs it on a worker thread, answers it
// exactly once on the window's thread, and carries events to the page. A
// platform file supplies the few things only it can do (MainThread,
// ReplyChannel, EventPage, LinkOpener).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_delivery.hpp"
#include "qa/app_handle.hpp"
#include "qa/invocation.hpp"
#include "qa/platform/application.hpp"
#include "qa/result.hpp"
#include "worker_threads.hpp"

namespace qa::platform::window {

// Answers one message of the page. Used, and destroyed, on the window's
// thread only. `send` is called at most once; a channel destroyed without it
// leaves the toolkit to close the call.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void send(std::string envelope_json) = 0;
};

// Hands a URL to the system's default handler. Called on a worker thread.
using LinkOpener = std::function<Result<void>(const std::string& url)>;

struct BridgeSettings {
    std::string version;
    std::vector<std::string> opener_scope;
    bool link_opener = false;
    LinkOpener open_link;
    InvocationHandler handler;
    // The failure text of a call that the handler does not know.
    NotFoundText not_found_text;
    // Template of the handle every invocation gets; its event sink is set by the host.
    AppHandle app;
    PageDeliveryLimits delivery;
};

class BridgeHost {
public:
    BridgeHost(BridgeSettings settings, std::shared_ptr<MainThread> main, std::shared_ptr<EventPage> page,
               std::string token = {});
    // The page is gone: pending answers and events are dropped, and threads
    // waiting to emit go on. On the window's thread.
    ~BridgeHost();
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    const std::string& token() const;
    std::string user_script() const;
    std::shared_ptr<EventSink> events() const;

    // A message from the page, on the window's thread. `page_url` is the URL
    // the web view shows; `message_json` the message as JSON text. The call
    // is answered through `reply` exactly once, later, on the window's thread.
    void receive(std::string_view page_url, std::string_view message_json, std::unique_ptr<ReplyChannel> reply);

    // Hands a URL that the web view wanted to open elsewhere to the link
    // opener, when the opener is on and its scope allows the URL. Answers
    // whether it did.
    bool open_external(const std::string& url);

    // Whether the link opener would take `url`.
    bool opener_allows(std::string_view url) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::string token_;
};

}  // namespace qa::platform::window
