// qa-invoke [--events] COMMAND [PAYLOAD_JSON | -]
//
// Invokes one command through the real dispatcher, headlessly, in the
// environment as it is (HOME, PATH and TMPDIR steer it). With "-", the
// payload is read from standard input (an argument holds at most 128 KiB). Prints
// `RESOLVE <json>` or `REJECT <json string>` on one line; with --events, each
// event first as `EVENT <name> <json>`, and waits until detached jobs that the
// command started (installations, logins) have ended.
// Exit status: 0 resolved, 1 rejected, 2 bad usage.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qa/app/dispatch.hpp"
#include "qa/platform/app_folders.hpp"
#include "qa/record_json.hpp"

namespace {

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingEvents : public qa::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        print_line("EVENT " + std::string(event) + " " + payload_json);
    }
};

class WaitingResponder : public qa::Responder {
public:
    void resolve(std::string body) override { settle("RESOLVE " + body, 0); }
    void reject(std::string value) override { settle("REJECT " + value, 1); }

    std::pair<std::string, int> wait() {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return line_.has_value(); });
        return {*line_, status_};
    }

private:
    void settle(std::string line, int status) {
        std::lock_guard lock(mutex_);
        if (line_) return;
        line_ = std::move(line);
        status_ = status;
        settled_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<std::string> line_;
    int status_ = 1;
};

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers and detached jobs may still hold process-wide objects; leave without tearing them down.
    std::_Exit(status);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "qa-invoke: " << problem << "\nusage: qa-invoke [--events] COMMAND [PAYLOAD_JSON | -]\n";
    finish(2);
}

}  // namespace

int main(int argc, char** argv) {
    bool with_events = false;
    int next = 1;
    if (next < argc && std::string(argv[next]) == "--events") {
        with_events = true;
        ++next;
    }
    if (next >= argc) usage("missing COMMAND");
    std::string command = argv[next++];
    std::string payload = "{}";
    if (next < argc) payload = argv[next++];
    if (next < argc) usage("too many arguments");
    if (payload == "-") payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (!nlohmann::json::accept(payload)) usage("PAYLOAD_JSON is not valid JSON");

    auto folders = qa::platform::application_folders();
    qa::AppHandle app;
    app.resource_dir = folders.resources;
    app.data_dir = folders.data;
    if (with_events) app.events = std::make_shared<PrintingEvents>();

    auto responder = std::make_shared<WaitingResponder>();
    qa::Invocation invocation{command, qa::JsonArguments{payload}, responder, app};
    if (!qa::app::dispatch_command(std::move(invocation))) {
        print_line("REJECT " + qa::record_json::encode_text(qa::app::command_not_found_text(command)));
        finish(1);
    }
    auto [line, status] = responder->wait();
    if (with_events) app.jobs->wait_idle();
    print_line(line);
    finish(status);
}
