/*
 * Runs real shell scripts and small programs and checks what the caller gets back: captured text,
 * streamed lines, exit code or signal, and the marks for time-out, stop and drain. A test builds a
 * request, adjusts its limits or callbacks and hands it to run_ok, or to the plain calls where the
 * start itself may fail. Tests about waiting compare the elapsed time with a bound that lies
 * between a correct run and the fault they look for, so the sleeps in a script, the request's
 * time-outs and the bound must be changed together. Where order matters, a child is held back by a
 * file that the test writes when it is ready.
 */
#include "qa/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Arguments appended to argv after the script become $0, $1 and so on, which lets tests pass paths
// without quoting them into the script.
ProcessRequest shell(std::string script) { return ProcessRequest{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// Fails the test only if the run itself could not be made; a child with a bad exit code or a
// signal still counts as an outcome. After such a failure the test goes on with an empty outcome,
// so its later checks fail too instead of reading a missing value.
ProcessOutcome run_ok(const ProcessRequest& request) {
    auto outcome = run_process(request);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? *outcome : ProcessOutcome{};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class ProcessTest : public ::testing::Test {
protected:
    test::FakeEnvironment sandbox;
};

TEST_F(ProcessTest, KeepsStdoutAndStderrApartAndReportsTheExitCode) {
    auto outcome = run_ok(shell("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(outcome.stdout_text, "out");
    EXPECT_EQ(outcome.stderr_text, "err");
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_FALSE(outcome.signal);
    // Exit code 3 is a result and not an error: the run is ok, and only succeeded() turns false.
    EXPECT_FALSE(outcome.succeeded());
}

TEST_F(ProcessTest, TellsATerminatingSignalApartFromAnExitCode) {
    auto outcome = run_ok(shell("kill -KILL $$"));
    // A shell would report this end as 128 + 9 = 137; here the code stays empty and the signal is
    // given as such.
    EXPECT_FALSE(outcome.exit_code);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_FALSE(outcome.timed_out);
}

TEST_F(ProcessTest, StandardInputIsEmptyUnlessGiven) {
    // cat ends only at the end of its input, so an input left open would keep this run from
    // returning.
    auto outcome = run_ok(ProcessRequest{.argv = {"cat"}});
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_TRUE(outcome.succeeded());
}

TEST_F(ProcessTest, GivenStandardInputArrivesWhole) {
    // Three MiB are far more than a pipe holds. cat stops reading once its own output is full, so
    // input must be written and output read side by side, or both processes block. The closing
    // "end" shows a lost tail, and the default output limit has to let all of it through.
    std::string big(3 * 1024 * 1024, 'x');
    big += "end";
    auto outcome = run_ok(ProcessRequest{.argv = {"cat"}, .stdin_text = big});
    EXPECT_EQ(outcome.stdout_text.size(), big.size());
    EXPECT_EQ(outcome.stdout_text, big);
}

TEST_F(ProcessTest, ChildThatIgnoresItsInputDoesNotKillUsWithSigpipe) {
    std::string big(4 * 1024 * 1024, 'x');
    // The child closes its input at once, so the rest of the 4 MiB meets a pipe without a reader.
    // That raises SIGPIPE, whose default action would end the test program.
    auto outcome = run_ok(ProcessRequest{.argv = {"/bin/sh", "-c", "exec 0<&-; echo gone"}, .stdin_text = big});
    EXPECT_EQ(outcome.stdout_text, "gone\n");
    EXPECT_TRUE(outcome.succeeded());
}

TEST_F(ProcessTest, AddsReplacesAndRemovesEnvironmentVariables) {
    sandbox.set_env("QA_PROCESS_KEEP", "kept");
    sandbox.set_env("QA_PROCESS_DROP", "dropped");
    sandbox.set_env("QA_PROCESS_REPLACE", "old");
    // ${NAME-unset} prints its fallback only for a variable that does not exist, which tells a
    // removed variable from one set to nothing.
    ProcessRequest request =
        shell("echo \"$QA_PROCESS_KEEP|${QA_PROCESS_DROP-unset}|$QA_PROCESS_REPLACE|$QA_PROCESS_NEW\"");
    request.env = {{"QA_PROCESS_REPLACE", "new"}, {"QA_PROCESS_NEW", "added"}};
    request.unset_env = {"QA_PROCESS_DROP"};
    EXPECT_EQ(run_ok(request).stdout_text, "kept|unset|new|added\n");
}

TEST_F(ProcessTest, LooksTheProgramUpOnThePathTheChildGets) {
    auto own_bin = sandbox.root() / "own-bin";
    std::filesystem::create_directories(own_bin);
    test::write_file(own_bin / "qa-only-here", "#!/bin/sh\necho found-on-child-path\n");
    std::filesystem::permissions(own_bin / "qa-only-here", std::filesystem::perms::owner_all);
    ProcessRequest request{.argv = {"qa-only-here"}};
    // The folder is named only in the child's PATH, so a lookup through our own PATH would not
    // find the program.
    request.env = {{"PATH", own_bin.string() + ":/usr/bin:/bin"}};
    EXPECT_EQ(run_ok(request).stdout_text, "found-on-child-path\n");
}

TEST_F(ProcessTest, RunsInTheGivenWorkingFolder) {
    ProcessRequest request{.argv = {"pwd"}, .working_dir = sandbox.tmp()};
    EXPECT_EQ(run_ok(request).stdout_text, sandbox.tmp().string() + "\n");
}

TEST_F(ProcessTest, ProgramThatCannotStartIsAnErrorText) {
    auto outcome = run_process(ProcessRequest{.argv = {"qa-no-such-program-anywhere"}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("qa-no-such-program-anywhere"), std::string::npos) << outcome.error();
    // A request without arguments names no program and is answered with an error as well.
    EXPECT_FALSE(run_process(ProcessRequest{}).ok());
}

TEST_F(ProcessTest, MegabytesOnStderrBeforeStdoutDoNotStallTheChild) {
    auto start = Clock::now();
    // Standard error is filled first. A reader that waited for the end of stdout before touching
    // stderr would leave head blocked on the full pipe, and stdout would never end.
    ProcessRequest request = shell("head -c 4194304 /dev/zero >&2; head -c 4194304 /dev/zero; echo done >&2");
    // Twice what either stream carries, so nothing is cut and the sizes can be compared exactly;
    // the 5 extra bytes on stderr are "done" and its line feed.
    request.output_limit = {8 * 1024 * 1024};
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.stdout_text.size(), 4194304u);
    EXPECT_EQ(outcome.stderr_text.size(), 4194304u + 5);
    EXPECT_LT(seconds_since(start), 10.0);
}

// A child that prints far more than anyone reads (a tool stuck printing)
// costs its limit, not its output: the beginning or the end is kept, and the
// text says, where the cut is, how much was not kept.
TEST_F(ProcessTest, CapturedOutputKeepsItsLimitAndSaysWhatWasCut) {
    constexpr std::size_t mib = 1024 * 1024;
    const std::string script = "printf first; head -c 8388608 /dev/zero | tr '\\0' x; printf last; printf err >&2";
    // The script prints 5 + 8388608 + 4 = 8388617 bytes to stdout. With 1048576 of them kept,
    // 7340041 are cut.
    const std::size_t cut = 5 + 8 * mib + 4 - mib;
    struct Case {
        OutputLimit::Keep keep;
        std::string expected;
    };
    // The kept part is exactly 1 MiB on either side: "first" and mib - 5 times x, or mib - 4 times
    // x and "last". The note and its line feed come on top of the limit, after a kept beginning or
    // before a kept end.
    const Case cases[] = {
        {OutputLimit::Keep::head, "first" + std::string(mib - 5, 'x') + "\n" + output_cut_note(cut)},
        {OutputLimit::Keep::tail, output_cut_note(cut) + "\n" + std::string(mib - 4, 'x') + "last"},
    };
    for (const auto& c : cases) {
        ProcessRequest request = shell(script);
        request.output_limit = {mib, c.keep};
        auto outcome = run_ok(request);
        EXPECT_EQ(outcome.stdout_cut_bytes, cut);
        // Compared inside EXPECT_TRUE so that a mismatch prints 80 characters instead of two texts
        // of a megabyte.
        EXPECT_TRUE(outcome.stdout_text == c.expected) << outcome.stdout_text.substr(0, 80);
        EXPECT_EQ(outcome.stderr_text, "err");
        EXPECT_EQ(outcome.stderr_cut_bytes, 0u);
        EXPECT_FALSE(outcome.read_error);
    }
}

TEST_F(ProcessTest, AChildPrintingWithoutEndIsBoundedUntilItsTimeOut) {
    // yes prints until it is ended, so only the time-out finishes this run, and the output has to
    // be read and dropped all the while.
    ProcessRequest request = shell("yes 'a runaway logger line'");
    request.timeout = 1s;
    request.output_limit = {64 * 1024};
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_GT(outcome.stdout_cut_bytes, 0u);
    EXPECT_TRUE(outcome.stdout_text.starts_with("a runaway logger line\na runaway logger line\n"));
    EXPECT_TRUE(outcome.stdout_text.ends_with("\n" + output_cut_note(outcome.stdout_cut_bytes)));
    // 65536 bytes kept, one line feed and the note. The limit names no side to keep, and the
    // beginning is what stays.
    EXPECT_EQ(outcome.stdout_text.size(), 64 * 1024 + 1 + output_cut_note(outcome.stdout_cut_bytes).size());
}

TEST_F(ProcessTest, AStreamedLineThatNeverEndsKeepsItsBeginning) {
    std::vector<std::string> lines;
    ProcessRequest request = shell("head -c 20000000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'");
    // For streamed output the limit holds for each line: the first keeps 65536 of its 20000000
    // bytes, with the note for the other 19934464 behind a space on the same line, and the short
    // line after it arrives whole.
    request.output_limit = {64 * 1024};
    request.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
    run_ok(request);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == std::string(64 * 1024, 'x') + " " + output_cut_note(20000000 - 64 * 1024))
        << lines[0].substr(64 * 1024 - 10);
    EXPECT_EQ(lines[1], "next");
}

// Memory that runs out while a line is handed over (an event that cannot be
// made) ends the handing over, not the application; the child is still
// drained to its end, so it never blocks on a full pipe.
TEST_F(ProcessTest, ALineCallbackThatRunsOutOfMemoryFailsTheReadingNotTheApplication) {
    std::mutex mutex;
    std::vector<std::string> reported;
    int calls = 0;
    // The 8 MiB line after the first call is what would block the child if reading stopped with
    // the callback's exception.
    ProcessRequest request = shell("echo one; head -c 8388608 /dev/zero; echo; echo two; echo err >&2");
    // Turns a child stuck on a full pipe into a timed_out that the test can see.
    request.timeout = 60s;
    request.on_stdout_line = [&](std::string_view) {
        ++calls;
        throw std::bad_alloc();
    };
    request.on_read_error = [&](std::string_view cause) {
        std::lock_guard lock(mutex);
        reported.emplace_back(cause);
    };
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_FALSE(outcome.timed_out);
    // After the first exception no further line is handed over, though the child goes on to print
    // two more.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, (std::vector<std::string>{"std::bad_alloc"}));
    // The cause is given twice, once through the callback and once in the outcome, while stderr is
    // still captured in full.
    EXPECT_EQ(outcome.read_error, "std::bad_alloc");
    EXPECT_EQ(outcome.stderr_text, "err\n");
}

TEST_F(ProcessTest, StreamsLinesWithoutTheirLineEnds) {
    std::vector<std::string> out_lines, err_lines;
    // A carriage return before the line feed goes with it, an empty line is still a line, and
    // "three" is handed over at the end of the stream although no line feed follows.
    ProcessRequest request = shell("printf 'one\\r\\ntwo\\n\\nthree'; printf 'e1\\ne2\\n' >&2");
    request.on_stdout_line = [&](std::string_view line) { out_lines.emplace_back(line); };
    request.on_stderr_line = [&](std::string_view line) { err_lines.emplace_back(line); };
    auto outcome = run_ok(request);
    EXPECT_EQ(out_lines, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(err_lines, (std::vector<std::string>{"e1", "e2"}));
    // A stream that goes to a line callback is not captured as well.
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(outcome.stderr_text, "");
}

// A local installation step's progress reports rewrite their line as a
// remote one's do, and arrive as they last stood (qa/streamed_lines.hpp).
TEST_F(ProcessTest, ALineRewrittenByCarriageReturnsArrivesAsItLastStood) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> lines;
    };
    // A carriage return goes back to the first column without erasing, and later text overwrites
    // what stands there. "Done" covers the first four letters of "Downloading 50%" and leaves
    // "loading 50%", hence "Doneloading 50%"; " 50%" and "100%" are equally wide, so nothing of
    // the first remains. In the scripts %% is printf's way to write one percent sign.
    for (const Case& c : {
             Case{"apt-get's progress",
                  "printf '\\rReading package lists... 0%%\\r\\rReading package lists... 98%%\\r"
                  "\\rReading package lists... Done\\r\\r\\n'; echo next",
                  {"Reading package lists... Done", "next"}},
             Case{"twenty thousand states of one line",
                  "i=0; while [ $i -lt 20000 ]; do printf 'progress %d%%\\r' $i; i=$((i + 1)); done; echo",
                  {"progress 19999%"}},
             Case{"a shorter rewrite leaves the rest standing",
                  "printf 'Downloading 50%%\\rDone\\n'",
                  {"Doneloading 50%"}},
             Case{"a last line without a feed", "printf 'one\\n 50%%\\r100%%\\r'", {"one", "100%"}},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        ProcessRequest request = shell(c.script);
        request.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
        run_ok(request);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(ProcessTest, StreamsOneStreamAndCapturesTheOther) {
    std::vector<std::string> lines;
    ProcessRequest request = shell("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done; echo captured >&2");
    request.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
    auto outcome = run_ok(request);
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.front(), "line0");
    EXPECT_EQ(lines.back(), "line1999");
    EXPECT_EQ(outcome.stderr_text, "captured\n");
}

TEST_F(ProcessTest, TimeOutEndsTheChildAndWhatItStarted) {
    auto start = Clock::now();
    ProcessRequest request = shell("sleep 30 & sleep 30; echo never");
    request.timeout = 300ms;
    // Were the background sleep left running, the caller would wait this long for the pipes.
    request.drain_timeout = 20s;
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.timed_out);
    // SIGTERM is tried first, and a shell that does not handle it dies of it, so no SIGKILL is
    // needed here.
    EXPECT_EQ(outcome.signal, SIGTERM);
    // If the signal reached only the foreground sleep, the shell would go on to its echo.
    EXPECT_EQ(outcome.stdout_text, "");
    // The background sleep held the pipes too; ending the group releases them.
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ProcessTest, ChildThatIgnoresSigtermIsKilledAfterTheGracePeriod) {
    auto start = Clock::now();
    // An ignored signal stays ignored in programs the shell starts, so sleep does not react to
    // SIGTERM either. Only SIGKILL, which cannot be ignored, ends them.
    ProcessRequest request = shell("trap '' TERM; sleep 30");
    request.timeout = 200ms;
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, SIGKILL);
    // Covers the 200 ms time-out and the grace period between the two signals; a longer grace
    // period needs a higher bound.
    EXPECT_LT(seconds_since(start), 6.0);
}

TEST_F(ProcessTest, ChildThatEndsInTimeIsNotMarkedTimedOut) {
    ProcessRequest request = shell("echo quick");
    request.timeout = 10s;
    auto outcome = run_ok(request);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_TRUE(outcome.succeeded());
}

TEST_F(ProcessTest, GrandchildHoldingThePipeDoesNotHoldTheCallerForever) {
    auto start = Clock::now();
    // The shell ends at once, but the sleep inherits stdout and stderr and keeps them open for 12
    // s. The bound of 10 s is below that, so passing means that the default drain wait ended the
    // reading and not the sleep.
    auto outcome = run_ok(shell("sleep 12 & echo parent-done"));
    EXPECT_EQ(outcome.stdout_text, "parent-done\n");
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ProcessTest, GrandchildHoldingUnreadInputDoesNotHoldTheCallerForever) {
    auto start = Clock::now();
    // Only the background sleep keeps standard input open, and it never reads.
    ProcessRequest request = shell("exec 3<&0; sleep 12 <&3 >/dev/null 2>&1 & echo parent-done");
    // More than the pipe takes, so writing it cannot finish, and with a reader still there it does
    // not fail either.
    request.stdin_text = std::string(4 * 1024 * 1024, 'x');
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.stdout_text, "parent-done\n");
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ProcessTest, DrainWaitThatPassesIsReportedAndStopsReadingByDefault) {
    ProcessRequest request = shell("sleep 3 & echo parent-done");
    request.drain_timeout = 100ms;
    auto start = Clock::now();
    auto outcome = run_ok(request);
    // Lies between the drain wait of 100 ms and the 3 s after which the sleep would release the
    // pipes itself.
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_TRUE(outcome.drain_timed_out);
    EXPECT_EQ(outcome.stdout_text, "parent-done\n");
    // The counterpart: with nobody left holding the pipes, the mark stays off.
    EXPECT_FALSE(run_ok(shell("echo alone")).drain_timed_out);
}

TEST_F(ProcessTest, StreamsHeldOpenPastTheDrainWaitCanBeLeftReadingOnTheirOwn) {
    struct Lines {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::string> lines;
    };
    // Shared with the callback by value, because the callback can still be called after
    // run_process has returned, and even after this test has ended; references to locals would
    // dangle.
    auto lines = std::make_shared<Lines>();
    // The late line comes only once the test lets it go (after the run has
    // answered); the waiting process gives up after a minute.
    const auto release = sandbox.tmp() / "release-late";
    // $0 is the release file's path, appended to argv below. 1200 rounds of 0.05 s make the minute
    // after which the script gives up.
    ProcessRequest request =
        shell("(for _ in $(seq 1200); do [ -e \"$0\" ] && break; sleep 0.05; done; echo late) & echo early");
    request.argv.push_back(release.string());
    request.drain_timeout = 100ms;
    request.keep_reading_after_drain = true;
    request.on_stdout_line = [lines](std::string_view line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(line);
        lines->arrived.notify_all();
    };
    auto start = Clock::now();
    auto outcome = run_ok(request);
    // Not the default drain wait either, which is two seconds.
    EXPECT_LT(seconds_since(start), 1.9) << "the caller waits for the drain time-out only";
    EXPECT_TRUE(outcome.drain_timed_out);
    test::write_file(release, "");

    std::unique_lock lock(lines->mutex);
    // The predicate is checked before waiting too, so a line that came before the lock was taken
    // is not missed. The lock is kept for the comparison below, as the vector is filled from
    // another thread.
    EXPECT_TRUE(lines->arrived.wait_for(lock, 10s, [&] { return lines->lines.size() == 2; }));
    EXPECT_EQ(lines->lines, (std::vector<std::string>{"early", "late"}));
}

TEST_F(ProcessTest, InheritsNoDescriptorsOfOurs) {
    int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // The child has 0, 1 and 2 open in any case, so with such a number the script would report a
    // leak that is none.
    ASSERT_GE(leaky, 3);
    auto outcome =
        run_ok(shell("if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo clean; fi"));
    close(leaky);
    EXPECT_EQ(outcome.stdout_text, "clean\n");
}

TEST_F(ProcessTest, ShortChildIsNotHeldByPipesOfLongSiblingsStartedAlongside) {
    // The long runs last until the short ones have answered and the test lets
    // them go (a minute at most); a short run that shared their pipes would
    // wait for them until its own generous drain bound.
    const auto release = sandbox.tmp() / "release-long";
    std::vector<std::future<ProcessOutcome>> long_runs;
    long_runs.reserve(4);
    // launch::async gives each run a thread of its own at once; the default policy may put a run
    // off until get() is called.
    for (int i = 0; i < 4; ++i)
        long_runs.push_back(std::async(std::launch::async, [release] {
            ProcessRequest request = shell("for _ in $(seq 1200); do [ -e \"$0\" ] && break; sleep 0.05; done");
            request.argv.push_back(release.string());
            return run_ok(request);
        }));
    // Gives the long runs time to open their pipes, which a short child started later could then
    // inherit.
    std::this_thread::sleep_for(50ms);
    auto start = Clock::now();
    std::vector<std::future<ProcessOutcome>> short_runs;
    short_runs.reserve(8);
    for (int i = 0; i < 8; ++i)
        short_runs.push_back(std::async(std::launch::async, [] {
            ProcessRequest request = shell("echo short");
            // A short run held by a sibling's pipes would wait up to 30 s, well past the 20 s
            // allowed below.
            request.drain_timeout = 30s;
            return run_ok(request);
        }));
    for (auto& run : short_runs) EXPECT_EQ(run.get().stdout_text, "short\n");
    EXPECT_LT(seconds_since(start), 20.0);
    // Must come before the waiting on the long runs, which would otherwise last their full minute.
    test::write_file(release, "");
    for (auto& run : long_runs) EXPECT_TRUE(run.get().succeeded());
}

TEST_F(ProcessTest, EightConcurrentChildrenTakeAboutAsLongAsOne) {
    auto start = Clock::now();
    std::vector<std::future<ProcessOutcome>> runs;
    runs.reserve(8);
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, [] { return run_ok(shell("sleep 2; echo slept")); }));
    for (auto& run : runs) EXPECT_EQ(run.get().stdout_text, "slept\n");
    // Any two of them one after the other would take four seconds.
    EXPECT_LT(seconds_since(start), 3.9);
}

TEST_F(ProcessTest, StopperEndsTheChildAndWhatItStarted) {
    auto stopper = std::make_shared<ProcessStopper>();
    ProcessRequest request = shell("sleep 30 & echo started; sleep 30");
    request.stopper = stopper;
    // Were the background sleep left running, the caller would wait this long for the pipes.
    request.drain_timeout = 20s;
    // Stopping on this line and not after a delay makes sure that the background sleep already
    // exists when the child is ended.
    request.on_stdout_line = [stopper](std::string_view line) {
        if (line == "started") stopper->stop();
    };
    auto start = Clock::now();
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.stopped);
    // A stop and a time-out both end the child with SIGTERM, so only these marks tell the caller
    // which one it was.
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ProcessTest, StopperStoppedBeforeTheRunEndsTheChildAtOnce) {
    auto stopper = std::make_shared<ProcessStopper>();
    // The stopper remembers the stop, so a run that gets it later ends its child right away.
    stopper->stop();
    ProcessRequest request = shell("sleep 30");
    request.stopper = stopper;
    // Only a backstop: if the stop were missed, the run would end here, past the 10 s bound and
    // with stopped still false.
    request.timeout = 20s;
    auto start = Clock::now();
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ProcessTest, StopAfterTheRunChangesNothing) {
    auto stopper = std::make_shared<ProcessStopper>();
    ProcessRequest request = shell("echo done");
    request.stopper = stopper;
    auto outcome = run_ok(request);
    // The child is gone by now and its pid may already belong to another process, so this must
    // only be remembered and not send a signal.
    stopper->stop();
    EXPECT_FALSE(outcome.stopped);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_TRUE(stopper->stopped());
}

// The child of a run ends when this process does, however it ends: here a
// death-test child starts the run on a thread and then dies of SIGKILL.
TEST_F(ProcessTest, ChildThatEndsWithItsParentEndsWhenTheParentIsKilled) {
    // This style starts the test program again for the death-test child instead of only forking,
    // which matters because a fork copies just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death-test child runs this test anew, sandbox included: it takes
    // the parent's path from the environment it inherits.
    if (!std::getenv("QA_TEST_CHILD_PID_FILE"))
        sandbox.set_env("QA_TEST_CHILD_PID_FILE", (sandbox.tmp() / "child.pid").string());
    const std::filesystem::path pid_file = std::getenv("QA_TEST_CHILD_PID_FILE");
    // SIGKILL runs no destructor or handler, so nothing in the dying process can clean up after
    // itself. The run has a detached thread because run_process blocks, and the kill waits until
    // the pid file shows that the child is running.
    EXPECT_EXIT(
        {
            std::thread([pid_file] {
                ProcessRequest request{.argv = {"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.string()},
                                       .end_with_parent = true};
                (void)run_process(request);
            }).detach();
            test::eventually([&] { return !test::read_file(pid_file).empty(); }, 5s);
            std::this_thread::sleep_for(50ms);
            ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    const pid_t child = std::atoi(test::read_file(pid_file).c_str());
    ASSERT_GT(child, 0);
    // A zombie that nobody reaps counts as gone.
    auto running = [child] {
        const std::string stat = test::read_file("/proc/" + std::to_string(child) + "/stat");
        // The state letter follows the last ") ", since the name in parentheses may hold the same
        // characters.
        const auto state_at = stat.rfind(") ");
        return state_at != std::string::npos && stat.at(state_at + 2) != 'Z';
    };
    // Well below the 30 s of the child's sleep, so its natural end cannot pass for being ended
    // with the parent.
    const bool gone = test::eventually([&] { return !running(); }, 10s);
    if (!gone) ::kill(child, SIGKILL);
    EXPECT_TRUE(gone) << "the run's child outlived its parent";
}

TEST_F(ProcessTest, DetachedChildRunsWithoutAnyoneWaiting) {
    auto marker = sandbox.tmp() / "detached-ran";
    // The two arguments added below become $0 ("sh") and $1 (the marker's path).
    ProcessRequest request = shell("cat > \"$1\"");
    request.argv.push_back("sh");
    request.argv.push_back(marker.string());
    request.stdin_text = "from stdin";
    // Success means only that the program was started; it may not have read its input yet, so the
    // test polls for the whole text and not just for the file, which the redirection creates
    // empty.
    ASSERT_TRUE(start_detached_process(request).ok());
    test::eventually([&] { return test::read_file(marker) == "from stdin"; });
    EXPECT_EQ(test::read_file(marker), "from stdin");
}

TEST_F(ProcessTest, DetachedChildThatCannotStartIsAnErrorText) {
    // Nobody waits for a detached child, yet a failed start still has to reach the caller.
    EXPECT_FALSE(start_detached_process(ProcessRequest{.argv = {"qa-no-such-program-anywhere"}}).ok());
}

TEST_F(ProcessTest, DetachedChildFindsTheFakeLinkOpener) {
    ASSERT_TRUE(start_detached_process(ProcessRequest{.argv = {"xdg-open", "https://example.org/"}}).ok());
    test::eventually([&] { return !sandbox.calls("xdg-open").empty(); });
    // Stops before the element access below if no call was recorded, and also catches a program
    // started twice.
    ASSERT_EQ(sandbox.calls("xdg-open").size(), 1u);
    EXPECT_EQ(sandbox.calls("xdg-open")[0], (std::vector<std::string>{"xdg-open", "https://example.org/"}));
}

}  // namespace
}  // namespace qa::platform
