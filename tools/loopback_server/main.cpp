// qa-loopback-server [--call-log FILE] [--short-pauses]
//
// For tests only, never shipped: serves the front end that the executable
// embeds and the real command dispatcher on 127.0.0.1 (a free port), so that
// a browser test drives the real native side, in the environment the server
// was started with (HOME, PATH, TMPDIR and the fake programs steer it, as
// they steer qa-invoke).
//
// Prints one line when it listens:  LISTENING http://127.0.0.1:PORT TOKEN
// and runs until SIGTERM or SIGINT, or until its standard input, when that is
// a pipe or a socket, reaches its end (the test that started it is gone).
//
// Every request must come from a loopback peer, name 127.0.0.1:PORT as its
// Host and carry the token in X-Quorvane-Token; anything else gets 403.
//   GET  /, /index.html, /assets/...  the embedded front end, with the host's headers
//   GET  /bridge/script.js    the window host's bridge script for this origin
//   POST /bridge/invoke       the message the bridge script posts, answered
//                             with the host's envelope {"ok":..,"value"|"error":..}
//   GET  /bridge/events       the events as Server-Sent Events frames, those
//                             pending at once in one frame (loopback_rules.hpp);
//                             ": ready" first
//   GET  /bridge/opened-urls  the URLs the page asked to open, as a JSON array
//
// --call-log FILE  one JSON line per answered call ({command, args, startedUs,
//                  endedUs, ok, error?}, monotonic microseconds) and per event
//                  ({event, payload, atUs})
// --short-pauses   installation runs pause 50 ms between steps instead of
//                  their production pauses of seconds
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_server.hpp"
#include "bridge_protocol.hpp"
#include "bridge_script.hpp"
#include "loopback_rules.hpp"
#include "page_delivery.hpp"
#include "qa/app/dispatch.hpp"
#include "qa/app/start.hpp"
#include "qa/platform/app_folders.hpp"
#include "worker_threads.hpp"

namespace {

namespace window = qa::platform::window;
using json = nlohmann::ordered_json;

// Runs tasks on the main loop's thread, where every libsoup object is used,
// in the order posted.
class MainLoopThread final : public window::MainThread {
public:
    void post(std::function<void()> task) override {
        // Always queued: g_main_context_invoke would run it on the calling
        // worker while no loop runs the context (before it starts, after it ends).
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool is_current() const override { return g_main_context_is_owner(g_main_context_default()) != FALSE; }
};

// A message held open across the main loop: a call waiting for its answer or
// an event stream. Used on the main thread only.
class HeldMessage {
public:
    explicit HeldMessage(SoupServerMessage* message) : message_(SOUP_SERVER_MESSAGE(g_object_ref(message))) {
        handler_ = g_signal_connect(message_, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                        static_cast<HeldMessage*>(data)->finished_ = true;
                                    }),
                                    this);
    }
    ~HeldMessage() {
        g_signal_handler_disconnect(message_, handler_);
        g_clear_object(&message_);
    }
    HeldMessage(const HeldMessage&) = delete;
    HeldMessage& operator=(const HeldMessage&) = delete;

    SoupServerMessage* get() const { return message_; }
    // A peer that went away finished the message; nothing may be written to it then.
    bool finished() const { return finished_; }

private:
    SoupServerMessage* message_;
    gulong handler_ = 0;
    bool finished_ = false;
};

struct Server {
    qa::platform::ApplicationContext context;
    std::string token;
    std::uint16_t port = 0;
    std::string bridge_script;
    qa::AppHandle app;
    window::WorkerThreads workers;
    // Events and answers in the order they were produced, as the window host sends them.
    std::shared_ptr<window::PageDelivery> delivery;
    std::vector<std::unique_ptr<HeldMessage>> streams;
    std::vector<std::string> opened_urls;
    std::mutex opened_mutex;
    std::ofstream call_log;
};

Server* server = nullptr;

void log_line(const json& line) {
    if (!server->call_log.is_open()) return;
    server->call_log << line.dump() << '\n';
    server->call_log.flush();
}

void send_batch(const std::string& batch_json) {
    const std::string frame = qa::loopback::batch_frame(batch_json);
    std::erase_if(server->streams, [](const auto& stream) { return stream->finished(); });
    for (const auto& stream : server->streams) {
        SoupMessageBody* body = soup_server_message_get_response_body(stream->get());
        soup_message_body_append(body, SOUP_MEMORY_COPY, frame.data(), frame.size());
        soup_server_message_unpause(stream->get());
    }
    if (!server->call_log.is_open()) return;
    const gint64 at_us = g_get_monotonic_time();
    for (const auto& pair : json::parse(batch_json)) {
        const auto& payload_json = pair[1].get_ref<const std::string&>();
        auto payload = json::parse(payload_json, nullptr, false);
        log_line(
            {{"event", pair[0]}, {"payload", payload.is_discarded() ? json(payload_json) : payload}, {"atUs", at_us}});
    }
}

// The page reads its stream as the frames come, so a batch is on its way once
// the streams have it.
class StreamedBatches final : public window::EventPage {
public:
    void deliver(std::string batch_json, std::function<void()> finished) override {
        send_batch(batch_json);
        finished();
    }
};

// The one answer of a call, written to its held message on the main thread
// after the events emitted before it went to the streams.
class HttpResponder : public qa::Responder {
public:
    HttpResponder(SoupServerMessage* message, std::string command, std::string args)
        : held_(std::make_shared<HeldMessage>(message)),
          command_(std::move(command)),
          args_(std::move(args)),
          started_us_(g_get_monotonic_time()) {}
    ~HttpResponder() override {
        settle(false, window::rejected_envelope(window::json_string(command_ + " was dropped without an answer")));
    }

    void resolve(std::string body) override { settle(true, window::resolved_envelope(body)); }
    void reject(std::string value) override { settle(false, window::rejected_envelope(value), value); }

private:
    void settle(bool ok, std::string envelope, std::string failure = {}) {
        {
            std::lock_guard lock(mutex_);
            if (settled_) return;
            settled_ = true;
        }
        const gint64 ended_us = g_get_monotonic_time();
        server->delivery->post([held = held_, envelope = std::move(envelope), failure = std::move(failure), ok,
                                ended_us, command = command_, args = args_, started_us = started_us_] {
            json line{
                {"command", command}, {"args", args}, {"startedUs", started_us}, {"endedUs", ended_us}, {"ok", ok}};
            if (!ok) {
                auto text = json::parse(failure, nullptr, false);
                line["error"] = text.is_discarded() ? json(failure) : text;
            }
            log_line(line);
            if (held->finished()) return;
            soup_server_message_set_status(held->get(), SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(held->get(), "application/json", SOUP_MEMORY_COPY, envelope.data(),
                                             envelope.size());
            soup_server_message_unpause(held->get());
        });
    }

    std::shared_ptr<HeldMessage> held_;
    std::string command_;
    std::string args_;
    gint64 started_us_;
    std::mutex mutex_;
    bool settled_ = false;
};

// What the window host does with an accepted message, on a worker thread:
// its own two calls, and every other one through the dispatcher.
void run_call(window::BridgeMessage message, const std::shared_ptr<qa::Responder>& responder) {
    if (message.command == window::version_command) {
        responder->resolve(window::json_string(server->context.version));
        return;
    }
    if (message.command == window::open_url_command) {
        auto url = window::open_url_argument(message.arguments);
        if (!url) return responder->reject(window::json_string(url.error()));
        if (!window::url_in_scope(*url, server->context.opener_scope)) {
            return responder->reject(window::json_string("the link opener may not open " + *url));
        }
        // A test's browser opens nothing outside: the URL is kept for the test to read.
        {
            std::lock_guard lock(server->opened_mutex);
            server->opened_urls.push_back(*url);
        }
        return responder->resolve("null");
    }
    const std::string command = message.command;
    qa::Invocation invocation{command, std::move(message.arguments), responder, server->app};
    if (!qa::app::dispatch_command(std::move(invocation))) {
        responder->reject(window::json_string(qa::app::command_not_found_text(command)));
    }
}

void answer_text(SoupServerMessage* message, guint status, std::string_view media_type, std::string_view text) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, std::string(media_type).c_str(), SOUP_MEMORY_COPY, text.data(),
                                     text.size());
}

void handle_invoke(SoupServerMessage* message) {
    g_autoptr(GBytes) bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string body(data != nullptr ? data : "", size);
    // The page is this server's own (its requests carry the token), so it
    // stands where the window's app:// page stands for the host's checks.
    auto accepted = window::accept_bridge_message(std::string(window::app_origin) + "/index.html", body, server->token);
    if (!accepted) {
        answer_text(message, SOUP_STATUS_OK, "application/json",
                    window::rejected_envelope(window::json_string(accepted.error())));
        return;
    }
    const auto* args = std::get_if<qa::JsonArguments>(&accepted->arguments);
    auto responder = std::make_shared<HttpResponder>(message, accepted->command, args != nullptr ? args->text : "");
    soup_server_message_pause(message);
    const std::string command = accepted->command;
    const bool started = server->workers.submit(
        [message = std::move(*accepted), responder]() mutable { run_call(std::move(message), responder); });
    if (!started) responder->reject(window::json_string("failed to start a worker thread for " + command));
}

void handle_events(SoupServerMessage* message) {
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The page waits for this line before it sends a call, so no event of a call is missed.
    constexpr std::string_view ready = ": ready\n\n";
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, ready.data(),
                             ready.size());
    server->streams.push_back(std::make_unique<HeldMessage>(message));
}

void handle_asset(SoupServerMessage* message) {
    const char* path = g_uri_get_path(soup_server_message_get_uri(message));
    const auto response = window::serve_asset(server->context.assets, path != nullptr ? path : "/");
    soup_server_message_set_status(message, static_cast<guint>(response.status), response.reason.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_response(message, response.media_type.c_str(), SOUP_MEMORY_STATIC,
                                     reinterpret_cast<const char*>(response.body.data()), response.body.size());
}

bool peer_is_loopback(SoupServerMessage* message) {
    GSocketAddress* peer = soup_server_message_get_remote_address(message);
    if (peer == nullptr || !G_IS_INET_SOCKET_ADDRESS(peer)) return false;
    return g_inet_address_get_is_loopback(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer))) != FALSE;
}

void handle_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    const char* host = soup_message_headers_get_one(request, "Host");
    const char* token = soup_message_headers_get_one(request, std::string(qa::loopback::token_header).c_str());
    if (auto refused = qa::loopback::refusal(peer_is_loopback(message), host != nullptr ? host : "", server->port,
                                             token != nullptr ? token : "", server->token)) {
        answer_text(message, SOUP_STATUS_FORBIDDEN, "text/plain", *refused);
        return;
    }
    const std::string_view method = soup_server_message_get_method(message);
    const std::string_view route = path != nullptr ? path : "/";
    const bool get = method == "GET" || method == "HEAD";
    if (route == "/bridge/invoke" && method == "POST") return handle_invoke(message);
    if (route == "/bridge/events" && get) return handle_events(message);
    if (route == "/bridge/script.js" && get) {
        return answer_text(message, SOUP_STATUS_OK, "text/javascript; charset=utf-8", server->bridge_script);
    }
    if (route == "/bridge/opened-urls" && get) {
        std::lock_guard lock(server->opened_mutex);
        return answer_text(message, SOUP_STATUS_OK, "application/json", json(server->opened_urls).dump());
    }
    if (get) return handle_asset(message);
    answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "method not allowed");
}

[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (server != nullptr && server->call_log.is_open()) server->call_log.flush();
    // Workers and detached jobs may still hold process-wide objects; leave without tearing them down.
    std::_Exit(status);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "qa-loopback-server: " << problem
              << "\nusage: qa-loopback-server [--call-log FILE] [--short-pauses]\n";
    leave(2);
}

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string call_log;
    bool short_pauses = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--call-log" && i + 1 < argc) call_log = argv[++i];
        else if (argument == "--short-pauses") short_pauses = true;
        else usage("unknown argument " + argument);
    }

    server = new Server;
    server->context = qa::app::build_application_context();
    server->token = window::new_bridge_token();
    auto script = qa::loopback::bridge_script_for_http(
        window::bridge_user_script({.token = server->token, .intercept_links = true}));
    if (!script) {
        std::cerr
            << "qa-loopback-server: the window host's bridge script no longer checks the page's scheme as expected\n";
        leave(1);
    }
    server->bridge_script = std::move(*script);
    if (!call_log.empty()) {
        server->call_log.open(call_log, std::ios::app);
        if (!server->call_log) usage("cannot write " + call_log);
    }
    const auto folders = qa::platform::application_folders();
    server->app.resource_dir = folders.resources;
    server->app.data_dir = folders.data;
    server->delivery =
        std::make_shared<window::PageDelivery>(std::make_shared<MainLoopThread>(), std::make_shared<StreamedBatches>());
    server->app.events = server->delivery;
    if (short_pauses) {
        auto timings = std::make_shared<qa::Timings>(*server->app.timings);
        timings->install_step_pause = std::chrono::milliseconds(50);
        timings->remote_install_step_pause = std::chrono::milliseconds(50);
        timings->mock_install_step_work = std::chrono::milliseconds(50);
        server->app.timings = timings;
    }

    g_autoptr(SoupServer) soup = soup_server_new("server-header", "qa-loopback-server", nullptr);
    soup_server_add_handler(soup, nullptr, handle_request, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!soup_server_listen_local(soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::cerr << "qa-loopback-server: cannot listen on 127.0.0.1: " << error->message << "\n";
        leave(1);
    }
    {
        g_autoslist(GUri) uris = soup_server_get_uris(soup);
        server->port = uris != nullptr ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    }

    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit_loop, loop);
    g_unix_signal_add(SIGINT, quit_loop, loop);
    // Node hands a child its "pipe" as a socket: both count, so that the end
    // of the test that started us ends us too, whoever is in between.
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode))) {
        g_unix_fd_add(
            STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            +[](gint fd, GIOCondition, gpointer loop) -> gboolean {
                char buffer[256];
                if (read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop);
    }

    std::printf("LISTENING http://127.0.0.1:%u %s\n", server->port, server->token.c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);
    leave(0);
}
