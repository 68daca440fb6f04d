/*
 * Takes a page's message from acceptance to its answer. `receive` checks it on the calling thread,
 * wraps the reply channel in a responder and hands both to a worker, where built-in commands are
 * tried before the application's handler; the answer then goes back through the page delivery that
 * also carries events. Worker tasks share ownership of the settings and the delivery, so a call
 * still running when the host is destroyed keeps using valid objects.
 */
#include "bridge_host.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "bridge_protocol.hpp"
#include "bridge_script.hpp"
#include "qa/text.hpp"

namespace qa::platform::window {

struct BridgeHost::Shared {
    BridgeSettings settings;
    std::shared_ptr<PageDelivery> page;
    WorkerThreads workers;
};

namespace {

// The one answer of a call. Whatever thread answers, the envelope and the
// channel travel to the window's thread together, so the channel (which holds
// toolkit objects) is used and released there only; they travel in line with
// the events, so the page sees an answer after every event emitted before it.
class PostingResponder : public qa::Responder {
public:
    PostingResponder(std::shared_ptr<PageDelivery> page, std::string command, std::unique_ptr<ReplyChannel> channel)
        : page_(std::move(page)), command_(std::move(command)), channel_(std::move(channel)) {}

    // Runs when the last holder lets go, which may be long after `run_call` returned if the
    // handler kept the responder. After a real answer the channel is gone and this sends nothing.
    ~PostingResponder() override {
        // A call that nobody answered would leave a promise pending forever in the page.
        settle(rejected_envelope(json_string(command_ + " was dropped without an answer")));
    }

    void resolve(std::string body) override { settle(resolved_envelope(body)); }
    void reject(std::string value) override { settle(rejected_envelope(value)); }

private:
    void settle(std::string envelope) {
        std::unique_ptr<ReplyChannel> channel;
        {
            // Taking the channel under the lock makes the first answer win: a second `resolve` or
            // `reject`, even from another thread, finds it null and returns.
            std::lock_guard lock(mutex_);
            channel = std::move(channel_);
        }
        if (!channel) return;
        // The task holds the only reference: a copy left here could be the
        // last one released, on this thread, after the task already ran.
        page_->post([channel = std::shared_ptr<ReplyChannel>(std::move(channel)),
                     envelope = std::move(envelope)]() mutable { channel->send(std::move(envelope)); });
    }

    std::shared_ptr<PageDelivery> page_;
    std::string command_;
    std::mutex mutex_;
    std::unique_ptr<ReplyChannel> channel_;
};

// No call of the page waits for this, so a failure is reported on standard error only.
void open_link_and_report(const LinkOpener& open_link, const std::string& url) {
    if (auto opened = open_link(url); !opened) {
        std::fprintf(stderr, "quorvane-assistant: opening %s failed: %s\n", url.c_str(), opened.error().c_str());
    }
}

void answer_open_url(const BridgeSettings& settings, const qa::Arguments& arguments, qa::Responder& responder) {
    auto url = open_url_argument(arguments);
    if (!url) {
        responder.reject(json_string(url.error()));
        return;
    }
    if (!url_in_scope(*url, settings.opener_scope)) {
        responder.reject(json_string("the link opener may not open " + *url));
        return;
    }
    if (!settings.open_link) {
        responder.reject(json_string("no link opener is available"));
        return;
    }
    if (auto opened = settings.open_link(*url); !opened) {
        responder.reject(json_string("failed to open " + *url + ": " + opened.error()));
        return;
    }
    // The envelope needs a JSON value, so success without a result is the literal `null`.
    responder.resolve("null");
}

void run_call(const BridgeHost::Shared& shared, BridgeMessage message,
              const std::shared_ptr<qa::Responder>& responder) {
    const auto& settings = shared.settings;
    if (message.command == version_command) {
        responder->resolve(json_string(settings.version));
        return;
    }
    // With the opener off, this command falls through to the handler like any other.
    if (settings.link_opener && message.command == open_url_command) {
        answer_open_url(settings, message.arguments, *responder);
        return;
    }
    const std::string command = message.command;
    // A copy for each call, so that setting the event sink leaves the shared template unchanged
    // while other workers read it.
    AppHandle app = settings.app;
    app.events = shared.page;
    bool known = false;
    try {
        // True means only that the command is known; the answer may come later through the
        // responder. A missing handler counts as an unknown command.
        known =
            settings.handler && settings.handler(qa::Invocation{command, std::move(message.arguments), responder, app});
    } catch (const std::exception& error) {
        // Has no effect if the handler answered before it threw, since the responder takes only
        // the first answer.
        responder->reject(json_string(command + " failed: " + error.what()));
        return;
    } catch (...) {
        responder->reject(json_string(command + " failed: unexpected fault"));
        return;
    }
    if (!known) {
        responder->reject(json_string(settings.not_found_text ? settings.not_found_text(command)
                                                              : "Command " + error_input(command) + " not found"));
    }
}

}  // namespace

BridgeHost::BridgeHost(BridgeSettings settings, std::shared_ptr<MainThread> main, std::shared_ptr<EventPage> page,
                       std::string token)
    : shared_(std::make_shared<Shared>()), token_(token.empty() ? new_bridge_token() : std::move(token)) {
    // The delivery limits are read here, before the next line moves the settings away.
    shared_->page = std::make_shared<PageDelivery>(std::move(main), std::move(page), settings.delivery);
    shared_->settings = std::move(settings);
}

BridgeHost::~BridgeHost() { shared_->page->close(); }

const std::string& BridgeHost::token() const { return token_; }

std::string BridgeHost::user_script() const {
    return bridge_user_script({.token = token_, .intercept_links = shared_->settings.link_opener});
}

std::shared_ptr<EventSink> BridgeHost::events() const { return shared_->page; }

void BridgeHost::receive(std::string_view page_url, std::string_view message_json,
                         std::unique_ptr<ReplyChannel> reply) {
    auto message = accept_bridge_message(page_url, message_json, token_);
    if (!message) {
        // No responder exists yet and this is still the window's thread, so the refusal goes out
        // directly.
        reply->send(rejected_envelope(json_string(message.error())));
        return;
    }
    // Kept apart because the message is moved into the task, and the failure text below still
    // needs the name.
    const std::string command = message->command;
    auto responder = std::make_shared<PostingResponder>(shared_->page, command, std::move(reply));
    auto shared = shared_;
    const bool started = shared_->workers.submit([shared, message = std::move(*message), responder]() mutable {
        run_call(*shared, std::move(message), responder);
    });
    if (!started) responder->reject(json_string("failed to start a worker thread for " + command));
}

bool BridgeHost::opener_allows(std::string_view url) const {
    return shared_->settings.link_opener && shared_->settings.open_link &&
           url_in_scope(url, shared_->settings.opener_scope);
}

bool BridgeHost::open_external(const std::string& url) {
    if (!opener_allows(url)) return false;
    auto shared = shared_;
    // True means that a worker took the job, not that the link opened.
    return shared_->workers.submit([shared, url] { open_link_and_report(shared->settings.open_link, url); });
}

}  // namespace qa::platform::window
