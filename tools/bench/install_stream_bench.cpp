// How live an installation step's output is: a step script prints a line
// every 50 ms (alternating standard output and standard error), each line
// carrying the wall-clock instant it was written; the run's event sink notes
// when the "install:log" event for it arrives. Printed: the median and the
// worst delay from write to event, and that delay as a share of the 50 ms
// between lines (a batching reader would show delays near the step's length).
//
// Two cases: a local step (its two pipe readers), and a remote step over SSH
// to the test sshd on this machine (the run's stream loop on one channel;
// same clock on both ends). The remote case needs root, as the SSH tests do;
// elsewhere it says so and is left out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "qa/gateway/ssh_session.hpp"
#include "qa/lifecycle/install_events.hpp"
#include "qa/lifecycle/local_install.hpp"
#include "qa/lifecycle/remote_install.hpp"
#include "qa/timings.hpp"
#include "support/fake_env.hpp"
#include "support/sshd_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int lines_per_run = 60;
constexpr int line_interval_ms = 50;

// Collects, for each step line, how long after its write the event arrived.
class DelaySink final : public qa::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        const auto now = std::chrono::system_clock::now();
        if (event != qa::lifecycle::install_log_event) return;
        // The line is "tick <seconds>.<microseconds>", as bash's EPOCHREALTIME gives it.
        const auto at = payload_json.find("\"line\":\"tick ");
        if (at == std::string::npos) return;
        const double written_s = std::strtod(payload_json.c_str() + at + 13, nullptr);
        const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
        std::lock_guard lock(mutex_);
        delays_ms_.push_back((now_s - written_s) * 1000.0);
    }

    std::vector<double> delays() {
        std::lock_guard lock(mutex_);
        return delays_ms_;
    }

private:
    std::mutex mutex_;
    std::vector<double> delays_ms_;
};

std::string step_script() {
    char pause[32];
    std::snprintf(pause, sizeof pause, "%.3f", line_interval_ms / 1000.0);
    return "for i in $(seq 1 " + std::to_string(lines_per_run) + "); do\n" +
           "  if (( i % 2 )); then echo \"tick $EPOCHREALTIME\"; else echo \"tick $EPOCHREALTIME\" >&2; fi\n" +
           "  sleep " + pause + "\n" + "done\n";
}

bool report(const char* what, const qa::Result<qa::lifecycle::InstallStepExit>& ran, std::vector<double> delays) {
    if (!ran) {
        std::fprintf(stderr, "install_stream_bench (%s): %s\n", what, ran.error().c_str());
        return false;
    }
    if (delays.size() != static_cast<std::size_t>(lines_per_run)) {
        std::fprintf(stderr, "install_stream_bench (%s): %zu of %d lines arrived\n", what, delays.size(),
                     lines_per_run);
        return false;
    }
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    const double worst = delays.back();
    std::printf("%s install step output, %d lines %d ms apart, stdout and stderr alternating:\n", what, lines_per_run,
                line_interval_ms);
    std::printf("  write -> install:log event   median %.2f ms   worst %.2f ms\n", median, worst);
    std::printf("  as a share of the line interval   median %.3f   worst %.3f\n", median / line_interval_ms,
                worst / line_interval_ms);
    return true;
}

bool bench_local() {
    const fs::path folder = fs::temp_directory_path() / ("install-stream-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path script = folder / "step.sh";
    std::ofstream(script) << step_script();

    auto sink = std::make_shared<DelaySink>();
    qa::AppHandle app;
    app.events = sink;
    qa::lifecycle::InstallEvents events{app, "run-bench"};
    auto ran = qa::lifecycle::run_install_script(events, script, *qa::production_timings());
    fs::remove_all(folder);
    return report("local", ran, sink->delays());
}

bool bench_remote() {
    std::string why_not;
    auto server = qa::test::SshdServer::start(&why_not);
    if (!server) {
        std::printf("remote case left out: %s\n", why_not.c_str());
        return true;
    }
    const fs::path script = server->user_home() / "bench-step.sh";
    bool ok = server->write_user_file("bench-step.sh", step_script(), 0700);
    qa::gateway::RemoteQuorvaneConnectionRequest connection;
    connection.host = server->host();
    connection.port = server->port();
    connection.username = server->username();
    connection.password = server->password();
    auto session = qa::gateway::open_ssh_session(connection, qa::gateway::long_job_ssh_timeout);
    if (ok && session) {
        auto sink = std::make_shared<DelaySink>();
        qa::AppHandle app;
        app.events = sink;
        qa::lifecycle::InstallEvents events{app, "run-bench-remote"};
        auto ran = qa::lifecycle::run_remote_install_step_streaming(events, *session, "/bin/bash " + script.string());
        ok = report("remote (SSH)", ran, sink->delays());
    } else {
        std::fprintf(stderr, "install_stream_bench (remote): %s\n",
                     session ? "cannot write the step script" : session.error().c_str());
        ok = false;
    }
    return ok;
}

}  // namespace

int main() {
    // The client's known_hosts goes into the sandbox's home, never the real
    // one. Made before the first run starts a thread that reads the
    // environment; the real programs stay on PATH.
    const qa::test::FakeEnvironment sandbox({.with_fixture_programs = false});
    const bool local = bench_local();
    const bool remote = bench_remote();
    return local && remote ? 0 : 1;
}
