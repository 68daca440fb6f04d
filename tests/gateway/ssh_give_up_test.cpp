// Remote runs that must end with their answer, against the real test sshd: a
// host that freezes in the middle of a command (its session process stopped,
// the TCP connection still up), a host that is quiet but alive, a command
// that prints without end, and what is left on the host after each give-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/sanitizers.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::gateway {
namespace {

using namespace std::chrono_literals;
using ssh_test::Watchdog;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// A command that leaves two more processes in its group (a background child
// and a grandchild) and stays quiet.
const std::string quiet_family = "sleep 300 & sh -c 'sleep 300' & echo started; sleep 300";

class SshGiveUp : public ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        // Short enough for a test, long enough for a busy machine's round trips.
        timings_.ssh_keepalive_interval = 1s;
        timings_.ssh_unanswered_limit = 4s;
        timings_.remote_group_end_timeout = 15s;
    }

    void TearDown() override { frozen_.reset(); }

    SshSession open(std::chrono::milliseconds timeout = 20s) {
        auto session = open_ssh_session(ssh_test::password_connection(*server_), timeout, timings_);
        EXPECT_TRUE(session) << session.error();
        return std::move(*session);
    }

    Timings timings_;
    std::optional<test::FrozenSessions> frozen_;
};

TEST_F(SshGiveUp, AFrozenHostEndsAQuietRunWithinTheUnansweredBoundAndNothingOfItRunsOn) {
    SshSession session = open();
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) {
        if (line == "started") {
            frozen_.emplace(*server_);
            EXPECT_GE(frozen_->count(), 1u) << "a session process serves the run";
        }
    };
    RemoteStreamOptions options;
    options.silence_limit = no_silence_limit;

    Watchdog watchdog(*server_, 90s);
    const auto started = std::chrono::steady_clock::now();
    auto run = ssh_exec_streamed(session, quiet_family, handlers, options);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(watchdog.fired()) << "the run waited for the frozen host until the test ended it";
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(),
              "failed to read remote stdout: the host stopped answering: nothing arrived from it "
              "within 4 s, keepalives included");
    // The bound, a keepalive's spacing and a fresh login to end the group.
    EXPECT_LT(took, 40s);
    EXPECT_THAT(server_->user_processes(), IsEmpty());
}

TEST_F(SshGiveUp, AQuietButLiveHostAnswersItsKeepalivesAndKeepsItsRun) {
    SshSession session = open();
    std::vector<std::string> out;
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
    RemoteStreamOptions options;
    options.silence_limit = no_silence_limit;
    // Quiet for half as long again as the unanswered bound: only answered keepalives keep it going.
    auto run = ssh_exec_streamed(session, "echo start; sleep 6; echo end", handlers, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_status, 0);
    EXPECT_THAT(out, ElementsAre("start", "end"));
}

// Packets dropped both ways, nothing reset: a run with a backup's half-hour
// bound on silence ends within the unanswered bound, its clean-up tries the
// host once within its own bound, and a later clean-up of the same run does
// not wait for the unreachable host again.
TEST_F(SshGiveUp, ASilentPartitionEndsARunWithinTheUnansweredBoundAndItsCleanUpTriesTheHostOnce) {
    ssh_test::PartitionRelay relay(server_->port());
    ASSERT_TRUE(relay.ok());
    RemoteQuorvaneConnectionRequest connection = ssh_test::password_connection(*server_);
    connection.port = relay.port();
    timings_.remote_group_end_timeout = 3s;
    auto session = open_ssh_session(connection, 20s, timings_);
    ASSERT_TRUE(session) << session.error();
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) {
        if (line == "started") relay.partition();
    };
    RemoteStreamOptions options;
    options.silence_limit = 30min;

    Watchdog watchdog(90s, [&] { relay.sever(); });
    const auto started = std::chrono::steady_clock::now();
    auto run = ssh_exec_streamed(*session, quiet_family, handlers, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(watchdog.fired()) << "the run waited out the partition until the test ended it";
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(),
              "failed to read remote stdout: the host stopped answering: nothing arrived from it "
              "within 4 s, keepalives included");
    // The bound, a keepalive's spacing and one try to reach the host to end the command's group.
    EXPECT_LT(took, 20s);

    const auto cleaning = std::chrono::steady_clock::now();
    auto cleanup = ssh_exec_capture_on_second_login(*session, "true");
    EXPECT_FALSE(cleanup);
    EXPECT_LT(std::chrono::steady_clock::now() - cleaning, 1s);
    // Out of reach, the host keeps the command: what the partition left there goes with the test.
    server_->reset_fakes();
}

struct GiveUpCase {
    const char* name;
    std::string command;
    // Whether the command runs with a short silence bound (streamed) or on a
    // session with a short time-out (plain capture).
    bool streamed;
    const char* error_start;
    const char* error_part;
};
void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.name; }

class SshGiveUpLeavesNothing : public SshGiveUp, public testing::WithParamInterface<GiveUpCase> {};

TEST_P(SshGiveUpLeavesNothing, OnTheHost) {
    const GiveUpCase& c = GetParam();
    // Long enough for the login on a busy machine, far below the commands' run.
    SshSession session = open(c.streamed ? 20s : 4s);
    Watchdog watchdog(*server_, 90s);
    Result<RemoteCommandCapture> run = fail("not run");
    if (c.streamed) {
        RemoteStreamOptions options;
        options.silence_limit = 1500ms;
        run = ssh_exec_streamed(session, c.command, {}, options);
    } else {
        run = ssh_exec_capture(session, c.command);
    }
    EXPECT_FALSE(watchdog.fired());
    ASSERT_FALSE(run);
    EXPECT_THAT(run.error(), StartsWith(c.error_start));
    EXPECT_THAT(run.error(), HasSubstr(c.error_part));
    EXPECT_THAT(server_->user_processes(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    GiveUps, SshGiveUpLeavesNothing,
    testing::Values(
        GiveUpCase{"SilenceBound", quiet_family, true,
                   "failed to read remote stdout: ", "nothing arrived from the remote command within 1500 ms"},
        GiveUpCase{"SessionTimeOut", quiet_family, false,
                   "failed to read remote stdout: ", "within the session time-out of 4000 ms"},
        // The child keeps printing where nobody reads, the rest stays quiet.
        GiveUpCase{"OutputCeiling", "sleep 300 & yes", false,
                   "failed to read remote stdout: ", "the command printed more than 67108864 bytes without ending"},
        GiveUpCase{"TailOutputCeiling", "sleep 300 & yes >&2", false,
                   "failed to read remote stderr: ", "the command printed more than 16777216 bytes without ending"},
        // A command whose output closed early: the wait for the close is given up.
        GiveUpCase{"AfterItsOutputClosed", "echo started; exec >/dev/null 2>&1; " + quiet_family, true,
                   "failed to close ssh channel: ", "nothing arrived from the remote command within 1500 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// No memory to keep a line (the handler's allocation fails): the run answers
// with a failure instead of ending the application, and its command ends on the host.
TEST_F(SshGiveUp, AnAllocationFailureWhileReadingGivesTheRunUpAndEndsItOnTheHost) {
    SshSession session = open();
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [](std::string_view) { throw std::bad_alloc(); };
    auto run = ssh_exec_streamed(session, quiet_family, handlers);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "failed to read remote output: std::bad_alloc");
    EXPECT_THAT(server_->user_processes(), IsEmpty());
}

// The process's peak resident memory in KiB, from /proc/self/status.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(SshGiveUp, AHostThatPrintsWithoutEndIsAnsweredWhileMemoryStaysBounded) {
    if (test::address_sanitizer_build) GTEST_SKIP() << test::memory_bound_skip_reason;
    SshSession session = open();
    const long before = peak_memory_kib();
    ASSERT_GT(before, 0);
    std::atomic<bool> running{true};
    // Ends the printer should the run keep everything, before it takes the machine's memory.
    std::thread guard([&] {
        while (running) {
            if (peak_memory_kib() - before > 512 * 1024) {
                server_->reset_fakes();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    auto run = ssh_exec_capture(session, "yes 'an endless answer'");
    running = false;
    guard.join();

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "failed to read remote stdout: the command printed more than 67108864 bytes without ending");
    // What is kept (4 MiB), libssh's window and the reads in flight; not the 64 MiB read.
    EXPECT_LT(peak_memory_kib() - before, 32 * 1024);
    EXPECT_THAT(server_->user_processes(), IsEmpty());
}

// A long line keeps its beginning and says how much of it was cut, as a
// local child's line does (qa/streamed_lines.hpp); one that never ends costs
// no more than its bound.
TEST_F(SshGiveUp, ALongRemoteLineKeepsItsBeginningAndTheCutNote) {
    SshSession session = open();
    constexpr std::size_t bound = 64 * 1024;
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "€";
    std::string kept_euros;
    // The bound falls inside a three-byte character: the line stops before it.
    for (std::size_t i = 0; i < bound / 3; ++i) kept_euros += "€";
    struct Case {
        const char* what;
        std::string command;
        std::string line;
    };
    for (const Case& c : {
             Case{"twenty megabytes without a feed", "head -c 20000000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'",
                  std::string(bound, 'x') + " " + output_cut_note(20000000 - bound)},
             Case{"thirty thousand euro signs",
                  "i=0; while [ $i -lt 300 ]; do printf '%s' '" + euros + "'; i=$((i + 1)); done; echo; echo next",
                  kept_euros + " " + output_cut_note(90000 - kept_euros.size())},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        RemoteLineHandlers handlers;
        handlers.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
        RemoteStreamOptions options;
        options.limits.stdout_limit = {bound};
        auto run = ssh_exec_streamed(session, c.command, handlers, options);
        ASSERT_TRUE(run) << run.error();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0] == c.line) << lines[0].size() << " bytes, ending " << lines[0].substr(bound - 20);
        EXPECT_EQ(lines[1], "next");
    }
}

}  // namespace
}  // namespace qa::gateway
