// The host's logic between the page and the commands, written once for every
// platform: it checks each message, runs it on a worker thread, answers it
// exactly once on the window's thread, and carries events to the page. A
// platform file supplies the few things only it can do (MainThread,
// ReplyChannel, ScriptRunner, LinkOpener).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qa/invocation.hpp"
#include "qa/app_handle.hpp"
#include "qa/platform/application.hpp"
#include "qa/result.hpp"
#include "worker_threads.hpp"

namespace qa::platform::window {

// Runs tasks on the thread that owns the window, in the order posted; may be
// called from any thread.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> task) = 0;
};

// Answers one message of the page. Used, and destroyed, on the window's
// thread only. `send` is called at most once; a channel destroyed without it
// leaves the toolkit to close the call.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void send(std::string envelope_json) = 0;
};

// Runs a script in the page; called on the window's thread. A runner whose
// page has gone does nothing.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual void run_script(std::string script) = 0;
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
};

// Delivers events through the main thread to a script runner.
class BridgeEvents : public EventSink {
public:
    BridgeEvents(std::shared_ptr<MainThread> main, std::shared_ptr<ScriptRunner> page);
    void emit(std::string_view event, std::string payload_json) override;

private:
    std::shared_ptr<MainThread> main_;
    std::shared_ptr<ScriptRunner> page_;
};

class BridgeHost {
public:
    BridgeHost(BridgeSettings settings, std::shared_ptr<MainThread> main, std::shared_ptr<ScriptRunner> page,
               std::string token = {});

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
