// Shared pieces of the installation tests: a handle whose events are
// recorded and whose pauses pass at once, the fixture step scripts (whose
// behaviour a test writes into the scenario), and a one-line form of each
// event that reads like the run.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app_handle.hpp"
#include "qa/timings.hpp"
#include "support/fake_env.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_events.hpp"

namespace qa::lifecycle::install_test {

// Six bash steps (install/linux/*.sh); each runs what the scenario file
// install_steps/<file name> holds, else prints "<script id> ran".
inline const std::filesystem::path install_steps_root = std::filesystem::path(QA_FIXTURES_DIR) / "install_steps";

struct InstallSandbox {
    test::FakeEnvironment env;
    std::shared_ptr<test::RecordingEvents> events = std::make_shared<test::RecordingEvents>();
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<Timings> timings = std::make_shared<Timings>();

    InstallSandbox() {
        // Pauses pass at once on the manual clock; what waits in real time is
        // shortened, but never below what a busy machine needs for a step that
        // ends on its own (a step's streams close when it exits; the test of a
        // stream held open sets its own drain bound).
        timings->install_drain_timeout = std::chrono::seconds{20};
        timings->runtime_tool_timeout = std::chrono::seconds{20};
        timings->gateway_port_probe_timeout = std::chrono::milliseconds{200};
    }

    AppHandle app() const {
        AppHandle handle;
        handle.events = events;
        handle.clock = clock;
        handle.timings = timings;
        return handle;
    }

    // What the fixture step `script_id` does in this test (bash, sourced).
    void step_does(std::string_view script_id, std::string_view bash) const {
        test::write_file(env.scenario_dir() / "install_steps" / (std::string(script_id) + ".sh"), bash);
    }

    // "<file name> <working folder>" of each fixture step that ran, in order.
    std::vector<std::string> steps_run() const {
        std::vector<std::string> lines;
        std::string text = test::read_file(env.log_dir() / "install_steps.log");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
};

// One event as one line: "step 2 Dependency installation running 41",
// "log stdout muted [installer] ...", "error TEXT", "done false 1",
// "started linux real pipeline".
inline std::string event_line(const test::RecordedEvent& event) {
    const auto& p = event.payload;
    if (event.name == "install:started") {
        return "started " + p["targetOs"].get<std::string>() + " " + p["mode"].get<std::string>() + " " +
               p["scriptPath"].get<std::string>();
    }
    if (event.name == "install:step") {
        return "step " + std::to_string(p["stepIndex"].get<int>()) + "/" + std::to_string(p["stepTotal"].get<int>()) +
               " " + p["stepName"].get<std::string>() + " " + p["status"].get<std::string>() + " " +
               std::to_string(p["progress"].get<int>());
    }
    if (event.name == "install:log") {
        return "log " + p["stream"].get<std::string>() + " " + p["tone"].get<std::string>() + " " +
               p["line"].get<std::string>();
    }
    if (event.name == "install:error") return "error " + p["message"].get<std::string>();
    if (event.name == "install:done")
        return "done " + std::string(p["success"].get<bool>() ? "true" : "false") + " " + p["exitCode"].dump();
    return event.name;
}

inline std::vector<std::string> event_lines(const std::vector<test::RecordedEvent>& events) {
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const auto& event : events) lines.push_back(event_line(event));
    return lines;
}

// The lines of one step that completes on its own, as the local run sends them.
inline std::vector<std::string> completed_step(int index, std::string_view label, int waiting, int running, int success,
                                               const std::vector<std::string>& output) {
    const std::string n = std::to_string(index) + "/6 ";
    std::vector<std::string> lines = {
        "step " + n + std::string(label) + " waiting " + std::to_string(waiting),
        "log stdout muted [installer] Preparing step " + std::to_string(index + 1) + "/6...",
        "step " + n + std::string(label) + " running " + std::to_string(running),
        "log stdout muted [installer] " + std::string(label) + "...",
    };
    lines.insert(lines.end(), output.begin(), output.end());
    lines.push_back("log stdout success [installer] " + std::string(label) + " completed.");
    lines.push_back("step " + n + std::string(label) + " success " + std::to_string(success));
    return lines;
}

// The six steps of the table, each completing with its output lines, as one run sends them.
inline std::vector<std::string> six_completed_steps(const std::vector<std::vector<std::string>>& outputs) {
    static constexpr std::string_view labels[6] = {"Installation preparation", "Environment check",
                                                   "Dependency installation",  "Quorvane core installation",
                                                   "Status verification",      "Quorvane runtime preparation"};
    static constexpr int figures[6][3] = {{0, 8, 17},   {17, 25, 33}, {33, 41, 50},
                                          {50, 58, 67}, {67, 75, 83}, {83, 91, 100}};
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        auto step = completed_step(i, labels[i], figures[i][0], figures[i][1], figures[i][2],
                                   outputs.empty() ? std::vector<std::string>{} : outputs[i]);
        lines.insert(lines.end(), step.begin(), step.end());
    }
    return lines;
}

// A loopback port nothing listens on (bound once and released).
inline std::uint16_t closed_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind a loopback port");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace qa::lifecycle::install_test
