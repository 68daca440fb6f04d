// start_install through the real dispatcher with the scripts this build
// ships, on a machine whose system tools are fakes: the whole local pipeline,
// and what the same process then asks of the gateway it installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/promised_answer.hpp"
#include "command_table.hpp"
#include "qa/app/dispatch.hpp"
#include "support/fake_env.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_events.hpp"

namespace qa::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallCommand, TheShippedLinuxScriptsInstallTheGatewayWithTheSystemsTools) {
    test::FakeEnvironment env({.with_fixture_programs = false});
    const fs::path fixtures(QA_FIXTURES_DIR);
    for (std::string name : {"sudo", "apt-get", "brew"}) env.link_fixture_program(name);
    for (std::string name : {"node", "npm", "uname"})
        fs::create_symlink(fixtures / "install-bin" / name, env.bin_dir() / name);
    // The installer links `quorvane` into ~/.local/bin when that is on the
    // search path of later commands (here through ~/.bashrc, which bash reads
    // for a command over SSH, as Fedora's does), so nothing outside the
    // sandbox is touched. The application's own search path is the one its
    // session began with, before ~/.local/bin existed.
    test::write_file(env.home() / ".bashrc", "PATH=\"$HOME/.local/bin:$PATH\"\n");
    // The release check asks a closed local port: nothing leaves the machine.
    env.set_env("QUORVANE_ASSISTANT_RELEASE_API_URL", "https://127.0.0.1:1");
    // The gateway that npm puts in place starts when asked to.
    env.set_rules("quorvane", R"([
        {"prefix": ["gateway", "restart"], "sets": "running"},
        {"args": ["status", "--all", "--json"], "when": "running", "stdout": "{\"gateway\": {\"reachable\": true}}"},
        {"args": ["gateway", "status"], "when": "running", "stdout": "Quorvane 1.0.0\nRuntime: running\n"},
        {"args": ["gateway", "status"], "stdout": "Quorvane 1.0.0\nService: systemd (enabled)\nRuntime: stopped\n"}
    ])");

    auto events = std::make_shared<test::RecordingEvents>();
    AppHandle app;
    app.events = events;
    app.clock = std::make_shared<test::ManualClock>();
    auto timings = std::make_shared<Timings>();
    // The steps' streams close when they exit; a busy machine may still need a while to read them.
    timings->install_drain_timeout = 20s;
    app.timings = timings;

    auto answered = test_support::invoke(command_table(), "start_install", R"({"request":{"targetOs":"linux"}})", app);
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
    const std::string reply = answered.get();
    ASSERT_EQ(reply.rfind("RESOLVE ", 0), 0u) << reply;
    // Read as the events' own kind: json and ordered_json have no single `==`.
    auto response = nlohmann::ordered_json::parse(reply.substr(8));
    EXPECT_EQ(response["targetOs"], "linux");
    EXPECT_EQ(response["mode"], "real");

    // Six steps of fakes in Python: minutes on a machine busy with other builds.
    ASSERT_TRUE(events->wait_for_event("install:done", 300s));
    int successes = 0;
    std::string output;
    for (const auto& event : events->events()) {
        EXPECT_EQ(event.payload["runId"], response["runId"]);
        if (event.name == "install:step" && event.payload["status"] == "success") ++successes;
        if (event.name == "install:log") output += event.payload["line"].get<std::string>() + "\n";
        if (event.name == "install:done") {
            EXPECT_TRUE(event.payload["success"].get<bool>()) << output;
        }
    }
    EXPECT_EQ(successes, 6) << output;
    EXPECT_TRUE(fs::exists(env.home() / ".local/bin/quorvane"));
    EXPECT_TRUE(fs::is_directory(env.home() / ".quorvane"));

    // The same process, no new login: the dashboard finds the gateway, and
    // the runtime preparation starts it.
    auto status = [&] {
        auto answer = test_support::invoke(command_table(), "load_quorvane_dashboard_service_status", "{}", app);
        EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
        return answer.get();
    };
    const std::string stopped = status();
    ASSERT_EQ(stopped.rfind("RESOLVE ", 0), 0u) << stopped;
    EXPECT_EQ(nlohmann::json::parse(stopped.substr(8))["serviceStatus"], "degraded") << stopped;
    auto prepared = test_support::invoke(command_table(), "prepare_quorvane_runtime", "{}", app);
    ASSERT_EQ(prepared.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(
        prepared.get(),
        R"(RESOLVE {"runtimeReady":true,"gatewayReady":true,"message":"Quorvane runtime and gateway are ready."})");
    const std::string running = status();
    ASSERT_EQ(running.rfind("RESOLVE ", 0), 0u) << running;
    EXPECT_EQ(nlohmann::json::parse(running.substr(8))["serviceStatus"], "running") << running;
}

}  // namespace
}  // namespace qa::app
