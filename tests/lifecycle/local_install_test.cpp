// The local installation run against six fixture step scripts whose
// behaviour each test chooses, with the events recorded as the window would
// get them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "lifecycle/install_test_support.hpp"
#include "qa/lifecycle/local_install.hpp"
#include "support/loopback.hpp"

namespace {

// A pipe read fails only on a failing device, so one is played: this read()
// stands in for the C library's in the whole test program (GLib's reads of a
// step's pipes come here), and while armed it fails with EIO the read that
// returns a step's marker line. Unarmed, it is the plain system call.
std::atomic<bool> fail_marked_reads{false};
// The replaced read() and the step script of the read error test share this text. It has to be one
// that no other step prints, since any chunk holding it is lost while the fault is armed.
constexpr std::string_view read_fault_marker = "QA-READ-FAULT-MARKER";

}  // namespace

// The marker is looked for in the bytes just read, so the fault hits whichever descriptor delivers
// it and needs no knowledge of the pipe numbers.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    // The system call is made directly because calling read() here would call this function again.
    // syscall() returns -1 and sets errno on failure, so genuine errors reach the caller
    // unchanged.
    const ssize_t got = syscall(SYS_read, fd, buffer, count);
    // The test for a positive count comes first: a result of -1 cast to size_t would give the view
    // below an enormous length.
    if (got > 0 && fail_marked_reads.load() &&
        std::string_view(static_cast<const char*>(buffer), static_cast<size_t>(got)).find(read_fault_marker) !=
            std::string_view::npos) {
        // The bytes have already left the pipe by now, so a caller that tried again would not get
        // the marker line back.
        errno = EIO;
        return -1;
    }
    return got;
}

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install_test::event_lines;
using install_test::install_steps_root;
using testing::ElementsAre;
using testing::HasSubstr;

// The rule makes the fake command report a reachable gateway. Its output is itself JSON inside a
// JSON string, hence the escaped quotes; the raw string keeps the \n for the JSON parser to turn
// into a line feed.
const std::string reachable_status =
    R"([{"args":["status","--all","--json"],"stdout":"{\"gateway\":{\"reachable\":true}}\n"}])";

// GoogleTest builds a new fixture object for each test, so scenario files, recorded events and the
// clock's pauses start afresh and nothing carries over from one test to the next.
class LocalInstallTest : public testing::Test {
protected:
    install_test::InstallSandbox sandbox;

    // ASSERT macros cannot be used in a function that returns a value, so a failed build is
    // recorded with EXPECT and an empty pipeline is returned instead of dereferencing the error.
    std::vector<InstallPipelineStep> pipeline() const {
        auto steps = build_install_pipeline(install_steps_root, "linux");
        EXPECT_TRUE(steps) << steps.error();
        return steps ? *steps : std::vector<InstallPipelineStep>{};
    }

    // The run happens on the test's own thread and its events can be read once it returns. The
    // fixed id "run-1" shows up again in the staging folder's name and in the payloads that the
    // tests below check.
    InstallRunEnding run() { return run_real_install(InstallEvents{sandbox.app(), "run-1"}, pipeline(), "linux"); }

    std::vector<std::string> lines() const { return event_lines(sandbox.events->events()); }

    // The staging folders left in the temporary folder.
    std::vector<fs::path> staging_left() const {
        // Folders are matched by prefix alone, so one left by any run id is found.
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(sandbox.env.tmp()))
            if (entry.path().filename().string().rfind("quorvane-installer", 0) == 0) left.push_back(entry.path());
        return left;
    }
};

TEST_F(LocalInstallTest, EveryStepSucceedsInOrderFromAPrivateStagingFolderThatIsRemovedAfterwards) {
    // The step reports on its own working folder: its permissions, its content on one line, and a
    // shared file sourced by relative path. That last part works only if the file was staged
    // beside the scripts. tr turns each line feed into a blank, which is why the expected listing
    // ends in one.
    sandbox.step_does("init",
                      "echo \"folder mode $(stat -c %a \"$PWD\")\"; ls | tr '\\n' ' '; echo\n"
                      ". ./install_common.sh; echo \"$shared_file_line\"\n");

    InstallRunEnding ending = run();
    EXPECT_TRUE(ending.success);

    std::vector<std::string> expected = {"started linux real pipeline"};
    // One inner list per step, in table order. Only init has a scenario here; the other five print
    // the fixture's default "<script id> ran".
    const std::vector<std::vector<std::string>> outputs = {
        {"log stdout muted folder mode 700",
         "log stdout muted 01_check_env.sh 02_install_deps.sh 03_install_quorvane.sh 04_verify_status.sh "
         "05_prepare_runtime.sh init.sh install_common.sh ",
         "log stdout muted the shared file lies beside the steps"},
        {"log stdout muted 01_check_env ran"},
        {"log stdout muted 02_install_deps ran"},
        {"log stdout muted 03_install_quorvane ran"},
        {"log stdout muted 04_verify_status ran"},
        {"log stdout muted 05_prepare_runtime ran"},
    };
    const auto steps = install_test::six_completed_steps(outputs);
    expected.insert(expected.end(), steps.begin(), steps.end());
    expected.push_back("done true 0");
    EXPECT_EQ(lines(), expected);

    // All six ran in one folder under the temporary folder, named for the run
    // but not predictable, and gone now.
    const auto ran = sandbox.steps_run();
    // The count must hold before the first line is used to find the folder.
    ASSERT_EQ(ran.size(), 6u);
    // Each logged line is a file name, a blank and the working folder, so what follows the first
    // blank is the folder.
    const std::string folder = ran[0].substr(ran[0].find(' ') + 1);
    for (const auto& line : ran) EXPECT_EQ(line.substr(line.find(' ') + 1), folder);
    EXPECT_EQ(fs::path(folder).parent_path(), sandbox.env.tmp());
    // The six dots stand for the random characters at the end of the name, and MatchesRegex has to
    // match the whole name.
    EXPECT_THAT(fs::path(folder).filename().string(), testing::MatchesRegex("quorvane-installer-run-1-......"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(staging_left().empty());

    // The pause before each step comes from the timings.
    EXPECT_EQ(sandbox.clock->pauses(), std::vector<std::chrono::milliseconds>(6, sandbox.timings->install_step_pause));
}

struct FailingStep {
    // This becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string name;
    std::string script_id;
    std::string bash;
    std::vector<std::string> closing;  // the last three events
    // The failing step is counted too, as it is logged when it starts: a failure at index 2 gives
    // 3.
    std::size_t steps_run;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name;
// otherwise it would fall back to dumping the struct's bytes.
void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

class FailingStepTest : public LocalInstallTest, public testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, StopsTheRunWithTheStepsErrorAndCleansUp) {
    const FailingStep& c = GetParam();
    sandbox.step_does(c.script_id, c.bash);

    InstallRunEnding ending = run();
    EXPECT_FALSE(ending.success);
    // The run's own exit code is 1 whatever the script's status was. The 2 or -1 of the step
    // appears only in the error message.
    EXPECT_EQ(ending.exit_code, 1);

    const auto all = lines();
    // Guards the iterator arithmetic below, which steps back three events from the end.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), c.closing);
    EXPECT_EQ(sandbox.steps_run().size(), c.steps_run) << "no step runs after a failure";
    EXPECT_TRUE(staging_left().empty());
}

// The error figures are the running figures of the steps concerned: 8 for index 0, 41 for index 2
// and 58 for index 3. A step killed by a signal has no exit status of its own and is reported as
// -1. The lambda at the end names each test after its case instead of its number.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingStepTest,
    testing::Values(FailingStep{"ExitStatus",
                                "02_install_deps",
                                "echo 'apt-get: E: broken' >&2; exit 2\n",
                                {"step 2/6 Dependency installation error 41",
                                 "error install command exited with non-zero status (2)", "done false 1"},
                                3},
                    FailingStep{"KilledBySignal",
                                "03_install_quorvane",
                                "kill -KILL $$\n",
                                {"step 3/6 Quorvane core installation error 58",
                                 "error install command exited with non-zero status (-1)", "done false 1"},
                                4},
                    // The marker counts only after success: a failing first step is a failure.
                    FailingStep{"MarkerThenExitStatus",
                                "init",
                                "echo QUORVANE_ALREADY_INSTALLED; exit 2\n",
                                {"step 0/6 Installation preparation error 8",
                                 "error install command exited with non-zero status (2)", "done false 1"},
                                1}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalInstallTest, MarkerOfALaterStepIsSwallowedAndOnlyDropsThatStepsCompletedLine) {
    sandbox.step_does("03_install_quorvane", "echo 'Quorvane is already installed on this system!'\necho kept\n");
    EXPECT_TRUE(run().success);
    const auto all = lines();
    // The search starts from the line that announces the step, because what has to be shown is
    // which events follow it directly.
    const auto first = std::find(all.begin(), all.end(), "log stdout muted [installer] Quorvane core installation...");
    ASSERT_NE(first, all.end());
    // Two events follow: the ordinary output, then success. The marker line is missing before
    // "kept", and the usual "completed." line is missing after it.
    EXPECT_THAT(std::vector<std::string>(first + 1, first + 3),
                ElementsAre("log stdout muted kept", "step 3/6 Quorvane core installation success 67"));
    // Only the first step's marker cuts a run short; here the remaining scripts still run.
    EXPECT_EQ(sandbox.steps_run().size(), 6u);
}

TEST_F(LocalInstallTest, ExistingInstallationSkipsToTheRuntimeWhichStartsTheGateway) {
    // The ordinary line before the marker shows that the step's other output is still passed on
    // when the rest is skipped.
    sandbox.step_does("init", "echo 'found quorvane 1.0'\necho QUORVANE_ALREADY_INSTALLED\n");
    sandbox.env.set_rules("quorvane", reachable_status);

    InstallRunEnding ending = run();
    EXPECT_TRUE(ending.success);
    EXPECT_EQ(ending.exit_code, 0);
    // The marker line itself is not shown, and step 0 gets neither a completed line nor a success
    // event. The run then goes straight to step 5 at its running figure of 91, without the waiting
    // event an ordinary step begins with.
    const std::vector<std::string> expected = {
        "started linux real pipeline",
        "step 0/6 Installation preparation waiting 0",
        "log stdout muted [installer] Preparing step 1/6...",
        "step 0/6 Installation preparation running 8",
        "log stdout muted [installer] Installation preparation...",
        "log stdout muted found quorvane 1.0",
        "log system muted [installer] Existing Quorvane installation detected. Remaining steps were skipped.",
        "log system muted [installer] Preparing Quorvane runtime prerequisites...",
        "step 5/6 Quorvane runtime preparation running 91",
        "log system muted [installer] Quorvane runtime is ready.",
        "step 5/6 Quorvane runtime preparation success 100",
        "done true 0",
    };
    EXPECT_EQ(lines(), expected);
    // Only init ran as a script: the runtime preparation is done by the program itself here, not
    // by 05_prepare_runtime.sh.
    EXPECT_EQ(sandbox.steps_run().size(), 1u);
    // Restarting the gateway has to be the first thing asked of the command, ahead of any status
    // query.
    EXPECT_EQ(sandbox.env.calls("quorvane").front(), (std::vector<std::string>{"quorvane", "gateway", "restart"}));
    EXPECT_TRUE(fs::exists(sandbox.env.home() / ".quorvane/quorvane.json"));
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalInstallTest, ExistingInstallationWhoseGatewayNeverAnswersEndsInAnErrorWithTheFirstStepsStatus) {
    // The port is a fixed one on the real machine, so a listener there could make the gateway look
    // as if it had answered, and the expected failure would not come.
    if (test::loopback_port_accepts(18789)) GTEST_SKIP() << "something listens on the gateway's port 18789 here";
    sandbox.step_does("init", "echo QUORVANE_ALREADY_INSTALLED\n");
    // Restart and start both have to fail, because start is the fallback when restart does not
    // work; if either succeeded, the cause below would be a different one.
    sandbox.env.set_rules("quorvane", R"([{"prefix":["gateway","restart"],"exit":1,"stderr":"no service"},
                                          {"prefix":["gateway","start"],"exit":1,"stderr":"no service"}])");

    InstallRunEnding ending = run();
    EXPECT_FALSE(ending.success);
    // The exit code is that of the init script, which ended normally, so 0 goes together with an
    // unsuccessful run.
    EXPECT_EQ(ending.exit_code, 0);
    // The cause names the third attempt and its fallback, and ends with what the fake command
    // wrote to stderr. The same text must appear in both the warning line and the error event.
    const std::string cause =
        "gateway start attempt 3 fallback failed: quorvane gateway start failed (exit code: 1). no service";
    const auto all = lines();
    ASSERT_GE(all.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
                ElementsAre("log stderr warn [installer] Quorvane was installed, but gateway auto-start is not ready "
                            "yet: " +
                                cause,
                            "step 5/6 Quorvane runtime preparation error 91", "error " + cause, "done false 0"));
}

TEST_F(LocalInstallTest, OutputLinesArriveWholeWithoutLineEndsAndEmptyOnesDropped) {
    // Each printf tests one rule: carriage returns before the line feed go but blanks stay, lines
    // left empty vanish, a bad byte is replaced, and an unfinished last line still counts. The
    // long line is 80001 bytes, more than a Linux pipe holds by default, so it takes several
    // reads. The leading x puts each two-byte é at an odd offset, so a read ending at an even
    // offset such as 4096 cuts a character in half.
    sandbox.step_does("init",
                      "printf 'plain line\\n'\n"
                      "printf '  blanks kept  \\r\\r\\n'\n"
                      "printf '\\r\\r\\n\\n'\n"
                      "printf 'done on stderr\\n' >&2\n"
                      "printf 'invalid \\xff byte\\n'\n"
                      "python3 -c \"import sys; sys.stdout.write('x' + 'é' * 40000 + '\\n')\"\n"
                      "printf 'last line without a line feed'\n");
    EXPECT_TRUE(run().success);

    // The two streams are gathered apart because they come through separate pipes, and the order
    // between their lines is not fixed.
    std::vector<std::string> stdout_lines, stderr_lines;
    const auto events = sandbox.events->events();
    // The event name is tested first, since the other kinds of event have no "line" in their
    // payload.
    const auto begin = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.name == "install:log" && e.payload["line"] == "[installer] Installation preparation...";
    });
    for (auto it = begin + 1; it != events.end() && it->name == "install:log"; ++it) {
        const std::string line = it->payload["line"];
        // The next line beginning with "[installer]" is the program's own and marks the end of the
        // step's output.
        if (line.rfind("[installer]", 0) == 0) break;
        (it->payload["stream"] == "stderr" ? stderr_lines : stdout_lines).push_back(line);
    }
    const std::string long_line = "x" + [] {
        std::string s;
        for (int i = 0; i < 40000; ++i) s += "é";
        return s;
    }();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character that stands in for the
    // invalid byte.
    EXPECT_THAT(stdout_lines, ElementsAre("plain line", "  blanks kept  ", "invalid \xEF\xBF\xBD byte", long_line,
                                          "last line without a line feed"));
    EXPECT_THAT(stderr_lines, ElementsAre("done on stderr"));
}

TEST_F(LocalInstallTest, OutputHeldOpenByALeftoverProcessIsLeftBehindAndStillArrives) {
    // The leftover process writes its line only once the run has ended and the
    // test lets it go; it gives up waiting after a minute.
    sandbox.timings->install_drain_timeout = std::chrono::milliseconds{1000};
    // The background process polls for this file. It does not exist until the run has returned, so
    // the late line cannot slip into the run itself.
    const fs::path release = sandbox.env.root() / "release-late-line";
    // The subshell inherits the step's stdout, so the pipe stays open after the script has exited
    // and the reader sees no end of file. 1200 rounds of 0.05 seconds make up the minute after
    // which it stops waiting.
    sandbox.step_does("init", "(for _ in $(seq 1200); do [ -e '" + release.string() +
                                  "' ] && break; sleep 0.05; done; echo 'late line') &\necho early\n");

    InstallRunEnding ending = run();
    test::write_file(release, "");
    EXPECT_TRUE(ending.success);
    const auto all = lines();
    const auto drain = std::find(all.begin(), all.end(),
                                 "log system muted [installer] Stream drain timed out after process exit; continuing.");
    // Guards the steps before and after the found position in the two checks below.
    ASSERT_NE(drain, all.end());
    // What was printed before the script exited has already been delivered when the wait for the
    // stream is given up.
    EXPECT_EQ(*(drain - 1), "log stdout muted early");
    // The step's completed line lies in between, so running out of time on the stream does not
    // turn a successful step into a failed one.
    EXPECT_EQ(*(drain + 2), "step 0/6 Installation preparation success 17");

    // The reader left behind still sends the line, as a line of this run.
    ASSERT_TRUE(sandbox.events->wait_for(
        [](const auto& e) { return e.payload.value("line", "") == "late line" && e.payload["runId"] == "run-1"; },
        10s));
}

TEST_F(LocalInstallTest, AReadErrorOnAStepsOutputIsALineOfItsOwnAndTheStepGoesOn) {
    // The pause lets "before" be read on its own. Printed together with the marker, it could
    // arrive in the same read and be lost with it.
    sandbox.step_does("init", "echo before\nsleep 0.5\necho " + std::string(read_fault_marker) + "\necho after\n");
    // The fault is armed only while the run lasts, so reads made elsewhere in the test program are
    // not affected.
    fail_marked_reads = true;
    InstallRunEnding ending = run();
    fail_marked_reads = false;
    EXPECT_TRUE(ending.success);
    const auto all = lines();
    const auto error_line = std::find_if(all.begin(), all.end(), [](const std::string& line) {
        return line.starts_with("log stderr warn stream read error: ");
    });
    ASSERT_NE(error_line, all.end()) << testing::PrintToString(all);
    EXPECT_THAT(*error_line, HasSubstr("Input/output error"));
    // A single line means that the failure is reported once and not repeated by further attempts
    // to read.
    EXPECT_EQ(std::count(all.begin(), all.end(), *error_line), 1);
    // The reader ended there: nothing after the failed read is shown.
    EXPECT_EQ(std::count(all.begin(), all.end(), "log stdout muted after"), 0);
    // Success is judged by the exit status of the scripts, which losing the output does not
    // change.
    EXPECT_EQ(all.back(), "done true 0");
}

// Events that cannot be made (memory that ran out) end the run's thread; the
// window still hears that the run ended, instead of waiting for it for ever.
TEST_F(LocalInstallTest, ARunWhoseThreadFailsStillEndsWithAFailedDone) {
    // A sink that throws on the first "install:started" and passes everything else to the
    // recorder. The error and done events sent afterwards can therefore get through and be
    // checked.
    class FailingOnce final : public EventSink {
    public:
        explicit FailingOnce(std::shared_ptr<test::RecordingEvents> events) : events_(std::move(events)) {}
        void emit(std::string_view event, std::string payload_json) override {
            // The name is compared first, so another event does not use up the one failure.
            // exchange sets the flag and returns its old value in one step, which makes exactly
            // one call throw even if several threads send events.
            if (event == "install:started" && !failed_.exchange(true)) throw std::bad_alloc();
            events_->emit(event, std::move(payload_json));
        }

    private:
        std::shared_ptr<test::RecordingEvents> events_;
        std::atomic<bool> failed_{false};
    };
    AppHandle app = sandbox.app();
    app.events = std::make_shared<FailingOnce>(sandbox.events);
    for (const char* mode : {"real", "mock"}) {
        SCOPED_TRACE(mode);
        // Starting still succeeds, because the exception is thrown later, on the run's own thread.
        ASSERT_TRUE(start_install_from(app, {"linux", mode, std::nullopt}, install_steps_root));
        // The run is detached, so its events are complete only once the jobs are idle.
        app.jobs->wait_idle();
        EXPECT_THAT(lines(), ElementsAre("error install run failed: std::bad_alloc", "done false 1"));
        // The recorder still holds the first round's lines and its sink has already failed once.
        // The second mode needs both anew, and the handle has to be pointed at the new sink.
        sandbox.events = std::make_shared<test::RecordingEvents>();
        app.events = std::make_shared<FailingOnce>(sandbox.events);
    }
}

TEST_F(LocalInstallTest, AStagingFolderThatCannotBeMadeEndsTheRunBeforeItStarts) {
    test::write_file(sandbox.env.root() / "not-a-folder", "");
    // A folder cannot be created below a regular file, so making the staging folder fails whatever
    // rights the test has.
    sandbox.env.set_env("TMPDIR", (sandbox.env.root() / "not-a-folder").string());

    InstallRunEnding ending = run();
    EXPECT_FALSE(ending.success);
    const auto all = lines();
    // There is no "started" event: the staging folder is made before the run is announced.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_THAT(all[0], testing::StartsWith("error failed to create staging directory: "));
    EXPECT_EQ(all[1], "done false 1");
    EXPECT_TRUE(sandbox.steps_run().empty());
}

TEST_F(LocalInstallTest, AScriptThatCannotBeCopiedEndsTheRunAndLeavesNoStagingFolder) {
    auto steps = pipeline();
    steps[3].script_path = sandbox.env.root();  // a folder: copying it as a file fails
    // run() would build a fresh pipeline, so the altered steps are handed over directly.
    InstallRunEnding ending = run_real_install(InstallEvents{sandbox.app(), "run-1"}, steps, "linux");
    EXPECT_FALSE(ending.success);
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    // A pattern is needed because the folder's random ending, the file's name in it and the
    // system's error text are not fixed here.
    EXPECT_THAT(all[0],
                testing::MatchesRegex("error failed to stage script '" + sandbox.env.root().string() + "' to '" +
                                      sandbox.env.tmp().string() + "/quorvane-installer-run-1-....../.*': .*"));
    EXPECT_EQ(all[1], "done false 1");
    // The staging folder existed when the copy failed, as its path in the message shows, so giving
    // up has to remove it.
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalInstallTest, SimulatedRunSendsTheSixStepsWithPausesAndTouchesNothing) {
    // The target differs from the system the tests run on, which a simulated run allows because it
    // executes no scripts.
    InstallRunEnding ending = run_mock_install(InstallEvents{sandbox.app(), "run-9"}, "windows");
    EXPECT_TRUE(ending.success);

    std::vector<std::string> expected = {"started windows mock mock://install/windows/pipeline"};
    // With no outputs given, each step has only the lines that the program itself sends.
    const auto steps = install_test::six_completed_steps({});
    expected.insert(expected.end(), steps.begin(), steps.end());
    expected.push_back("done true 0");
    EXPECT_EQ(lines(), expected);

    std::vector<std::chrono::milliseconds> pauses;
    // Each simulated step pauses twice, first as a real step does and then for its pretended work,
    // which makes twelve pauses in this order. The manual clock records them without waiting.
    for (int i = 0; i < 6; ++i) {
        pauses.push_back(sandbox.timings->install_step_pause);
        pauses.push_back(sandbox.timings->mock_install_step_work);
    }
    EXPECT_EQ(sandbox.clock->pauses(), pauses);
    EXPECT_TRUE(sandbox.steps_run().empty());
    EXPECT_TRUE(staging_left().empty());
}

// ---- the command ---------------------------------------------------------------

struct CommandCase {
    std::string name;
    StartInstallRequest request;
    std::string answer;  // "runId" left out, or the error text
    // The first event as one line. Left empty, it means that the request is refused and no event
    // may be sent.
    std::string started;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class StartInstallCommandTest : public LocalInstallTest, public testing::WithParamInterface<CommandCase> {};

// Folds both outcomes into one string so that a case can hold either. The run id is left out
// because it differs from run to run.
std::string answer_text(const Result<StartInstallResponse>& answer) {
    if (!answer) return answer.error();
    return answer->target_os + " " + answer->mode + " " + answer->script_path;
}

TEST_P(StartInstallCommandTest, AnswersAtOnceAndRunsDetached) {
    const CommandCase& c = GetParam();
    AppHandle app = sandbox.app();
    auto answer = start_install_from(app, c.request, install_steps_root);
    EXPECT_EQ(answer_text(answer), c.answer);
    // The answer comes back while the run may still be going, so the events are read only after it
    // has finished.
    app.jobs->wait_idle();
    const auto events = sandbox.events->events();
    // A refused request must not leave a trace in the window, not even an error event.
    if (c.started.empty()) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_TRUE(answer);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(install_test::event_line(events.front()), c.started);
    // The id in the answer is the one carried by the events, which lets the caller tell its own
    // run's events from another's.
    EXPECT_EQ(events.front().payload["runId"], answer->run_id);
    EXPECT_EQ(install_test::event_line(events.back()), "done true 0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartInstallCommandTest,
    testing::Values(CommandCase{"RealForThisSystem",
                                {"Linux", std::nullopt, std::nullopt},
                                "linux real pipeline",
                                "started linux real pipeline"},
                    CommandCase{"AbsentTargetIsThisSystem",
                                {std::nullopt, "real", "ignored"},
                                "linux real pipeline",
                                "started linux real pipeline"},
                    CommandCase{"RealForAnotherSystem",
                                {"macOS", std::nullopt, std::nullopt},
                                "real mode only supports host-matched target currently (host=linux, target=macos)",
                                ""},
                    CommandCase{"MockForAnySystem",
                                {"Windows 11", "MOCK", std::nullopt},
                                "windows mock pipeline",
                                "started windows mock mock://install/windows/pipeline"},
                    CommandCase{"MockWithABlankIsReal",
                                {"darwin", "mock ", std::nullopt},
                                "real mode only supports host-matched target currently (host=linux, target=macos)",
                                ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalInstallTest, CommandAnswersAMissingScriptWithoutStartingARun) {
    const fs::path root = sandbox.env.root() / "scripts";
    fs::create_directories(root / "install/linux");
    fs::copy(install_steps_root / "install/linux", root / "install/linux");
    // The fifth script is the missing one, so the request is refused although the four steps
    // before it could have run.
    fs::remove(root / "install/linux/04_verify_status.sh");
    auto answer = start_install_from(sandbox.app(), {"linux", "real", std::nullopt}, root);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "missing install script for step 'Status verification' on target 'linux'");
}

TEST_F(LocalInstallTest, TwoRunsStartedInTheSameMillisecondKeepApart) {
    AppHandle app = sandbox.app();  // the manual clock stands still
    // Both runs are started before either is waited for, so they may overlap while the clock gives
    // them the same time.
    auto first = start_install_from(app, {"linux", "real", std::nullopt}, install_steps_root);
    auto second = start_install_from(app, {"linux", "real", std::nullopt}, install_steps_root);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->run_id, second->run_id);
    app.jobs->wait_idle();

    // The log may mix the lines of both runs, so only the distinct working folders are counted. A
    // shared staging folder would leave one entry, and the run finishing first could remove it
    // under the other.
    std::set<std::string> folders;
    for (const auto& line : sandbox.steps_run()) folders.insert(line.substr(line.find(' ') + 1));
    EXPECT_EQ(folders.size(), 2u) << "each run stages into a folder of its own";
    int done = 0;
    for (const auto& event : sandbox.events->events()) {
        if (event.name != "install:done") continue;
        ++done;
        EXPECT_TRUE(event.payload["success"].get<bool>());
    }
    // Each run sends one done event of its own, so neither is lost or reported twice.
    EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace qa::lifecycle
