// The remote installation against the real test sshd: the command starts the
// run, which stages the six fixture step scripts on the host and runs them
// there (their behaviour written into the remote user's scenario), with the
// events recorded as the window would get them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "lifecycle/install_test_support.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/lifecycle/remote_install.hpp"
#include "qa/platform/process.hpp"
#include "support/files.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install_test::event_lines;
using install_test::install_steps_root;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view labels[6] = {"Installation preparation", "Environment check",
                                        "Dependency installation",  "Quorvane core installation",
                                        "Status verification",      "Quorvane runtime preparation"};
constexpr int figures[6][3] = {{0, 8, 17}, {17, 25, 33}, {33, 41, 50}, {50, 58, 67}, {67, 75, 83}, {83, 91, 100}};

// The events of a step up to its output, as every run sends them.
std::vector<std::string> step_opening(int index) {
    const std::string n = std::to_string(index) + "/6 " + std::string(labels[index]);
    return {"step " + n + " waiting " + std::to_string(figures[index][0]),
            "log stdout muted [installer] Preparing step " + std::to_string(index + 1) + "/6...",
            "step " + n + " running " + std::to_string(figures[index][1]),
            "log stdout muted [installer] " + std::string(labels[index]) + "..."};
}

// A step that succeeds in a remote run: its output, then "success" without a "completed" line.
std::vector<std::string> remote_step(int index, const std::vector<std::string>& output) {
    std::vector<std::string> lines = step_opening(index);
    lines.insert(lines.end(), output.begin(), output.end());
    lines.push_back("step " + std::to_string(index) + "/6 " + std::string(labels[index]) + " success " +
                    std::to_string(figures[index][2]));
    return lines;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

class RemoteInstallTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why_not;
        server_ = test::shared_sshd(&why_not);
        if (!server_) GTEST_SKIP() << why_not;
        server_->reset_fakes();
    }

    StartRemoteInstallRequest request() const {
        StartRemoteInstallRequest request;
        request.target_os = "linux";
        request.connection = gateway::ssh_test::password_connection(*server_);
        return request;
    }

    // What the fixture step `script_id` does on the host (bash, sourced).
    void step_does(const std::string& script_id, const std::string& bash) const {
        ASSERT_TRUE(server_->write_user_file("scenario/install_steps/" + script_id + ".sh", bash, 0644));
    }

    // Starts the run through the command and waits until its thread is done, clean-up included.
    std::string run(const StartRemoteInstallRequest& request) {
        auto answer = start_remote_install_from(app_, request, install_steps_root);
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) return {};
        EXPECT_TRUE(sandbox_.events->wait_for(
            [&](const test::RecordedEvent& event) {
                return event.name == "install:done" && event.payload["runId"] == answer->run_id;
            },
            60s));
        app_.jobs->wait_idle();
        return answer->run_id;
    }

    std::vector<std::string> lines() const { return event_lines(sandbox_.events->events()); }

    std::vector<std::string> lines_of(const std::string& run_id) const {
        std::vector<test::RecordedEvent> of_run;
        for (const auto& event : sandbox_.events->events())
            if (event.payload["runId"] == run_id) of_run.push_back(event);
        return event_lines(of_run);
    }

    // "<file name> <working folder>" of each fixture step that ran on the host, in order.
    std::vector<std::string> steps_run() const {
        std::vector<std::string> out;
        const std::string text = server_->read_user_file("fake-log/install_steps.log").value_or("");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
        }
        return out;
    }

    // The staging folder that "install:started" named, which must be gone by now.
    static std::string staging_folder_of(const std::vector<std::string>& lines) {
        const std::string started = "started linux real ";
        EXPECT_FALSE(lines.empty());
        if (lines.empty() || lines[0].rfind(started, 0) != 0) return {};
        return lines[0].substr(started.size());
    }

    // Folders in the host's /tmp named for a run id. (Runs of other test
    // processes may share an id, since their clocks start alike; only an id
    // of this process's own is worth asking for.)
    static std::vector<fs::path> staging_left(const std::string& run_id) {
        const std::string prefix = "quorvane-assistant-install-" + run_id;
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator("/tmp"))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) left.push_back(entry.path());
        return left;
    }

    // Runs `request` with SSH bounds short enough for a test, its second step
    // printing "start" and then staying quiet: `lose_host` runs once that line
    // arrived, `release` frees a run that never ends. Expects the run to end
    // as failed by a host that stopped answering; answers how long it took,
    // its clean-up included.
    std::chrono::steady_clock::duration run_losing_the_host(const StartRemoteInstallRequest& request,
                                                            std::chrono::milliseconds group_end_timeout,
                                                            const std::function<void()>& lose_host,
                                                            std::function<void()> release) {
        sandbox_.timings->remote_install_heartbeat_interval = 1s;
        sandbox_.timings->ssh_keepalive_interval = 1s;
        sandbox_.timings->ssh_unanswered_limit = 4s;
        sandbox_.timings->remote_group_end_timeout = group_end_timeout;
        step_does("01_check_env", "echo start\nsleep 300\necho end\n");
        std::thread loser([&] {
            if (sandbox_.events->wait_for(
                    [](const test::RecordedEvent& e) { return e.payload.value("line", "") == "start"; }, 60s)) {
                lose_host();
            }
        });
        gateway::ssh_test::Watchdog watchdog(90s, std::move(release));
        const auto began = std::chrono::steady_clock::now();
        run(request);
        const auto took = std::chrono::steady_clock::now() - began;
        loser.join();

        EXPECT_FALSE(watchdog.fired()) << "the run waited for the lost host until the test ended it";
        const auto all = lines();
        EXPECT_GE(all.size(), 3u);
        if (all.size() >= 3) {
            EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()),
                        ElementsAre("step 1/6 Environment check error 25",
                                    "error failed to read remote stdout: the host stopped answering: nothing arrived "
                                    "from it within 4 s, keepalives included",
                                    "done false 1"));
        }
        return took;
    }

    test::SshdServer* server_ = nullptr;
    install_test::InstallSandbox sandbox_;
    AppHandle app_ = sandbox_.app();
};

TEST_F(RemoteInstallTest, EveryStepStreamsFromAPrivateFolderOnTheHostThatIsGoneAfterwards) {
    const std::size_t log_before = server_->log_size();
    step_does("init",
              "echo \"modes $(stat -c %a \"$PWD\") $(stat -c %a init.sh)\"; ls | tr '\\n' ' '; echo\n"
              ". ./install_common.sh; echo \"$shared_file_line\"\n"
              "printf '  kept  \\n'\n"
              // The euro sign's halves travel in separate packets.
              "printf 'price \\342\\202'; sleep 0.3; printf '\\254 5\\r\\r\\n'\n"
              "head -c 40000 /dev/zero | tr '\\0' x; echo\n"
              "printf '  last  '\n");
    step_does("01_check_env", "echo 'checking the host' >&2\n");
    step_does("03_install_quorvane", "echo QUORVANE_ALREADY_INSTALLED >&2\necho 'core in place'\n");

    const std::string run_id = run(request());

    const auto all = lines();
    ASSERT_FALSE(all.empty());
    ASSERT_THAT(all[0], testing::StartsWith("started linux real /tmp/quorvane-assistant-install-" + run_id + "-"));
    const std::string folder = all[0].substr(std::string("started linux real ").size());

    std::vector<std::string> expected = {all[0]};
    append(expected, remote_step(0, {"log stdout muted modes 700 700",
                                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one log line, split over two.
                                     "log stdout muted 01_check_env.sh 02_install_deps.sh 03_install_quorvane.sh "
                                     "04_verify_status.sh 05_prepare_runtime.sh init.sh install_common.sh ",
                                     "log stdout muted the shared file lies beside the steps",
                                     "log stdout muted   kept  ", "log stdout muted price \u20ac 5",
                                     "log stdout muted " + std::string(40000, 'x'), "log stdout muted last"}));
    append(expected, remote_step(1, {"log stderr warn checking the host"}));
    append(expected, remote_step(2, {"log stdout muted 02_install_deps ran"}));
    // The marker of a later step is only swallowed.
    append(expected, remote_step(3, {"log stdout muted core in place"}));
    append(expected, remote_step(4, {"log stdout muted 04_verify_status ran"}));
    append(expected, remote_step(5, {"log stdout muted 05_prepare_runtime ran"}));
    expected.push_back("done true 0");
    EXPECT_EQ(all, expected);

    const auto ran = steps_run();
    ASSERT_EQ(ran.size(), 6u);
    for (const auto& line : ran) EXPECT_EQ(line.substr(line.find(' ') + 1), folder);
    EXPECT_FALSE(fs::exists(folder));

    // The server logs (the start of) every command line it runs: the scripts
    // were staged by the wrapper, their text not on a command line.
    const std::string log = server_->log_text().substr(log_before);
    EXPECT_THAT(log, HasSubstr("'sh' '-c' '" + std::string(gateway::remote_scripts::run_staged().substr(0, 60))));
    EXPECT_THAT(log, Not(HasSubstr("notes that it ran")));
}

struct FailingRemoteStep {
    std::string name;
    std::string script_id;
    std::string bash;
    std::vector<std::string> closing;  // the last three events
    std::size_t steps_run;
};

void PrintTo(const FailingRemoteStep& c, std::ostream* os) { *os << c.name; }

class FailingRemoteStepTest : public RemoteInstallTest, public testing::WithParamInterface<FailingRemoteStep> {};

TEST_P(FailingRemoteStepTest, EndsTheRunWithTheStepsStatusAndCleansUp) {
    const FailingRemoteStep& c = GetParam();
    step_does(c.script_id, c.bash);

    run(request());

    const auto all = lines();
    ASSERT_GE(all.size(), 4u);
    const std::string folder = staging_folder_of(all);
    EXPECT_THAT(folder, testing::StartsWith("/tmp/quorvane-assistant-install-run-"));
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), c.closing);
    EXPECT_EQ(steps_run().size(), c.steps_run) << "no step runs after a failure";
    EXPECT_TRUE(server_->calls("quorvane").empty()) << "a failing first step takes no shortcut";
    EXPECT_FALSE(fs::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRemoteStepTest,
    testing::Values(
        FailingRemoteStep{"ExitStatus",
                          "02_install_deps",
                          "echo 'apt-get: E: broken' >&2; exit 2\n",
                          {"step 2/6 Dependency installation error 41",
                           "error remote install step 'Dependency installation' failed (exit code: 2)", "done false 2"},
                          3},
        // Standard input is closed: a step that waits for an answer gets none and ends.
        FailingRemoteStep{"ReadsInput",
                          "01_check_env",
                          "if read -r answer; then echo \"read $answer\"; else exit 7; fi\n",
                          {"step 1/6 Environment check error 25",
                           "error remote install step 'Environment check' failed (exit code: 7)", "done false 7"},
                          2},
        FailingRemoteStep{"KilledBySignal",
                          "03_install_quorvane",
                          "kill -KILL $$\n",
                          {"step 3/6 Quorvane core installation error 58",
                           "error remote install step 'Quorvane core installation' failed (exit code: 137)",
                           "done false 137"},
                          4},
        // An announcement from a script that failed proves nothing: its failure stands.
        FailingRemoteStep{"MarkerThenExitStatus",
                          "init",
                          "echo QUORVANE_ALREADY_INSTALLED; exit 3\n",
                          {"step 0/6 Installation preparation error 8",
                           "error remote install step 'Installation preparation' failed (exit code: 3)",
                           "done false 3"},
                          1}),
    [](const auto& info) { return info.param.name; });

TEST_F(RemoteInstallTest, AnExistingInstallationSkipsToTheRemoteStartLine) {
    step_does("init", "echo 'Quorvane is already installed on this system!'\n");

    run(request());

    const std::string folder = staging_folder_of(lines());
    std::vector<std::string> expected = {lines().at(0)};
    append(expected, step_opening(0));
    append(expected, {
                         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one log line, split over two.
                         "log system muted [installer] Existing Quorvane installation detected on remote host. "
                         "Remaining steps were skipped.",
                         "log system muted [installer] Preparing Quorvane runtime prerequisites...",
                         "step 5/6 Quorvane runtime preparation running 91",
                         "log system muted [installer] Quorvane runtime is ready.",
                         "step 5/6 Quorvane runtime preparation success 100",
                         "done true 0",
                     });
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(steps_run().size(), 1u);

    std::vector<std::string> calls;
    for (const auto& call : server_->calls("quorvane")) {
        std::string text;
        for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
        calls.push_back(text);
    }
    EXPECT_THAT(calls, ElementsAre("doctor --repair", "gateway install --force", "gateway restart", "gateway status"));
    // The configuration was cleaned on the host before the start line ran.
    auto config = server_->read_user_file(".quorvane/quorvane.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(nlohmann::json::parse(*config)["gateway"]["mode"], "local");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemoteInstallTest, AQuietStepGetsHeartbeatsAndOutlivesTheSessionTimeOut) {
    sandbox_.timings->remote_install_heartbeat_interval = 1s;
    // Long enough for the login on a busy machine, shorter than the step's silence.
    sandbox_.timings->remote_install_ssh_timeout = 5s;
    // The step stays silent until the sixth heartbeat has arrived and the test
    // lets it go (it gives up after a minute), however slow the machine.
    step_does("01_check_env",
              "echo start\n"
              "for _ in $(seq 1200); do [ -e \"$HOME/release-quiet-step\" ] && break; sleep 0.05; done\n"
              "echo end\n");
    std::thread releaser([&] {
        sandbox_.events->wait_for(
            [](const test::RecordedEvent& e) {
                return e.payload.value("line", "").find("(6s elapsed)") != std::string::npos;
            },
            60s);
        EXPECT_TRUE(server_->write_user_file("release-quiet-step", ""));
    });

    run(request());
    releaser.join();
    fs::remove(server_->user_home() / "release-quiet-step");

    const auto all = lines();
    EXPECT_EQ(all.back(), "done true 0");
    const auto start = std::find(all.begin(), all.end(), "log stdout muted start");
    const auto end = std::find(all.begin(), all.end(), "log stdout muted end");
    ASSERT_TRUE(start != all.end() && end != all.end() && start < end);
    const std::vector<std::string> heartbeats(start + 1, end);
    ASSERT_GE(heartbeats.size(), 6u);
    ASSERT_LE(heartbeats.size(), 7u);
    for (std::size_t i = 0; i < heartbeats.size(); ++i) {
        // One a second, each naming the whole seconds of silence so far.
        EXPECT_EQ(heartbeats[i], "log system muted [installer] Remote step is still running with no new output (" +
                                     std::to_string(i + 1) + "s elapsed).");
    }
}

TEST_F(RemoteInstallTest, AHostThatFreezesDuringAStepEndsTheRunAsAFailureAndLeavesNothingThere) {
    std::optional<test::FrozenSessions> frozen;
    // The bound, a keepalive's spacing, a fresh login to end the step and one to clear the folder.
    EXPECT_LT(run_losing_the_host(
                  request(), 15s, [&] { frozen.emplace(*server_); }, [&] { server_->reset_fakes(); }),
              60s);
    ASSERT_TRUE(frozen) << "the step never started";
    EXPECT_GE(frozen->count(), 1u) << "a session process serves the run";
    EXPECT_FALSE(fs::exists(staging_folder_of(lines())));
    EXPECT_THAT(server_->user_processes(), testing::IsEmpty());
    EXPECT_EQ(steps_run().size(), 2u);
}

// Packets to and from the host dropped during a step, nothing reset: the
// run fails within the unanswered bound, and its clean-up (ending the step's
// group, removing the staging folder) waits for the unreachable host once.
TEST_F(RemoteInstallTest, ASilentPartitionDuringAStepEndsTheRunWithoutWaitingForTheHostTwice) {
    gateway::ssh_test::PartitionRelay relay(server_->port());
    ASSERT_TRUE(relay.ok());
    StartRemoteInstallRequest partitioned = request();
    partitioned.connection.port = relay.port();
    // The bound, a keepalive's spacing and one try of the second login's bound, clean-up included.
    EXPECT_LT(run_losing_the_host(
                  partitioned, 3s, [&] { relay.partition(); }, [&] { relay.sever(); }),
              25s);
    // Out of reach, the host keeps what the run left there; it goes with the test.
    std::error_code ignored;
    fs::remove_all(staging_folder_of(lines()), ignored);
    server_->reset_fakes();
}

TEST_F(RemoteInstallTest, AConnectionThatFailsGivesOnlyTheErrorAndTheEnd) {
    struct Case {
        const char* what;
        std::string host;
        std::string password;
        std::string error;  // empty: any login failure text
    };
    const std::vector<Case> cases = {
        {"wrong password", server_->host(), "not the password", ""},
        {"blank host", "  ", server_->password(), "remote host is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartRemoteInstallRequest bad = request();
        bad.connection.host = c.host;
        bad.connection.password = c.password;
        const std::string run_id = run(bad);

        const auto all = lines_of(run_id);
        ASSERT_EQ(all.size(), 2u);
        if (c.error.empty()) {
            EXPECT_THAT(all[0], testing::StartsWith("error "));
        } else {
            EXPECT_EQ(all[0], "error " + c.error);
        }
        EXPECT_EQ(all[1], "done false 1");
    }
}

TEST_F(RemoteInstallTest, AFailedStagingSendsNoStartAndLeavesNoFolder) {
    auto pipeline = build_install_pipeline(install_steps_root, "linux");
    ASSERT_TRUE(pipeline) << pipeline.error();
    const fs::path missing = sandbox_.env.tmp() / "gone" / "02_install_deps.sh";
    (*pipeline)[2].script_path = missing;
    const std::string run_id = "run-staging-" + std::to_string(::getpid());

    InstallRunEnding ending = run_remote_install(InstallEvents{app_, run_id}, request(), *pipeline, "linux");

    EXPECT_FALSE(ending.success);
    EXPECT_THAT(lines(),
                ElementsAre("error failed to read install script '" + missing.string() + "': No such file or directory",
                            "done false 1"));
    EXPECT_TRUE(staging_left(run_id).empty());
}

// A stock Alpine has no bash: its staging command stops at once and says so,
// and leaves no folder. Such a host is this machine in a private mount
// namespace where /bin/bash is no program; the staging command runs there as
// the host's shell runs it.
TEST(RemoteStaging, AHostWithoutBashStopsWithATextThatSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "a host without bash is made in a mount namespace, which needs root";
    const std::string label = "install-no-bash-" + std::to_string(::getpid());
    const std::vector<gateway::StagedFile> files{{"init.sh", "#!/usr/bin/env bash\necho step\n"}};
    const std::string staging = gateway::remote_staging_command(label, files);
    const std::string input = gateway::remote_script_input({label, "", files, {}});
    auto without_bash = platform::run_process(platform::ProcessRequest{
        .argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                 "mount --bind /dev/null \"$(readlink -f /bin/bash)\" && exec sh -c \"$1\"", "host", staging},
        .stdin_text = input,
        .timeout = 20s});
    ASSERT_TRUE(without_bash) << without_bash.error();
    EXPECT_EQ(without_bash->exit_code, 127) << without_bash->stderr_text;
    EXPECT_EQ(without_bash->stdout_text, "");
    EXPECT_EQ(without_bash->stderr_text,
              "this host has no /bin/bash, which the installation scripts need; install bash (on Alpine: apk add "
              "bash) and try again\n");
    for (const auto& entry : fs::directory_iterator("/tmp"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("quorvane-assistant-" + label)) << entry.path();

    auto with_bash = platform::run_process(
        platform::ProcessRequest{.argv = {"sh", "-c", staging}, .stdin_text = input, .timeout = 20s});
    ASSERT_TRUE(with_bash) << with_bash.error();
    EXPECT_EQ(with_bash->exit_code, 0) << with_bash->stderr_text;
    const std::string folder = with_bash->stdout_text.substr(0, with_bash->stdout_text.find('\n'));
    EXPECT_EQ(test::read_file(fs::path(folder) / "init.sh"), files[0].bytes);
    fs::remove_all(folder);
}

// The command's own answers, before any connection.
TEST(StartRemoteInstall, AnswersAtOnceOrRefusesWhatItCannotRun) {
    install_test::InstallSandbox sandbox;
    AppHandle app = sandbox.app();
    StartRemoteInstallRequest request;
    request.connection.host = "";  // not looked at by the command
    request.connection.username = "";

    request.target_os = "Windows";
    auto refused = start_remote_install_from(app, request, install_steps_root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "remote windows install is not supported in this flow");

    request.target_os = "macOS";  // the fixture scripts are for linux only
    auto missing = start_remote_install_from(app, request, install_steps_root);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing install script for step 'Installation preparation' on target 'macos'");

    request.target_os = "Linux";
    auto answer = start_remote_install_from(app, request, install_steps_root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_THAT(answer->run_id, testing::MatchesRegex("run-[0-9]+"));
    EXPECT_EQ(answer->target_os, "linux");
    EXPECT_EQ(answer->mode, "real");
    EXPECT_EQ(answer->script_path, "pipeline");
    ASSERT_TRUE(sandbox.events->wait_for_event("install:done", 20s));
    app.jobs->wait_idle();
    EXPECT_THAT(event_lines(sandbox.events->events()), ElementsAre("error remote host is required", "done false 1"));
}

}  // namespace
}  // namespace qa::lifecycle
