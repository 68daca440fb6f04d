// Remote commands on an open session: captures, the pseudo-terminal variant,
// quoting, closed standard input, signals, large outputs and the remote
// gateway tool, against a real sshd whose user runs the fake `quorvane`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/shell_quote.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/fake_env.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::gateway {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Opens one password session per test on the server from the base fixture. Tests share the session
// across their commands, so a command that left it unusable would break the next one.
class SshExec : public ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skipped base SetUp still returns here, and the session must not be opened without its
        // server.
        if (IsSkipped()) return;
        auto session = open_ssh_session(ssh_test::password_connection(*server_), session_timeout());
        ASSERT_TRUE(session) << session.error();
        session_.emplace(std::move(*session));
    }

    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual std::chrono::milliseconds session_timeout() const { return 20s; }

    SshSession& session() { return *session_; }

    // For commands that are expected to run. An ASSERT cannot be used in a function that returns a
    // value, so a failure is recorded and an empty capture is handed back for the test to continue
    // with.
    RemoteCommandCapture run(const std::string& command) {
        auto capture = ssh_exec_capture(session(), command);
        EXPECT_TRUE(capture) << capture.error();
        return capture ? std::move(*capture) : RemoteCommandCapture{};
    }

    std::optional<SshSession> session_;
};

TEST_F(SshExec, CapturesStatusAndBothStreams) {
    auto capture = run("printf out; printf err >&2; exit 3");
    EXPECT_EQ(capture.exit_status, 3);
    EXPECT_EQ(capture.stdout_text, "out");
    EXPECT_EQ(capture.stderr_text, "err");
    // The signal is only set when a signal ended the command; an ordinary exit, even with status
    // 3, leaves it empty.
    EXPECT_FALSE(capture.exit_signal);
}

TEST_F(SshExec, SilentSuccessGivesZeroAndTwoEmptyTexts) {
    auto capture = run("true");
    EXPECT_EQ(capture.exit_status, 0);
    EXPECT_EQ(capture.stdout_text, "");
    EXPECT_EQ(capture.stderr_text, "");
}

TEST_F(SshExec, OneSessionRunsCommandsOneAfterAnother) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(run("echo " + std::to_string(i)).stdout_text, std::to_string(i) + "\n");
}

TEST_F(SshExec, QuotedTextComesBackUnchanged) {
    // Holds what a shell would otherwise act on: both kinds of quote, a variable, a backslash,
    // backticks, repeated spaces, a tab, a line break, a semicolon and an ampersand.
    const std::string text = "it's \"quoted\" $HOME \\ `id` a  b\tc\nsecond line; rm -rf / &";
    auto capture = run("printf '%s\\n' " + shell_single_quote(text));
    EXPECT_EQ(capture.exit_status, 0);
    EXPECT_EQ(capture.stdout_text, text + "\n");
    // An empty text must still be quoted into an argument of its own.
    EXPECT_EQ(run("printf '%s' " + shell_single_quote("")).stdout_text, "");
}

TEST_F(SshExec, StandardInputIsClosedSoReadersFinish) {
    auto started = std::chrono::steady_clock::now();
    // cat ends only when its input does. With the input left open it would wait until the
    // session's 20 seconds ran out, which the 10-second bound tells apart from a quick finish.
    auto capture = run("cat; echo after");
    EXPECT_EQ(capture.stdout_text, "after\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SshExec, InputReachesTheCommandAndNotItsCommandLine) {
    // The process id makes the text distinctive enough to search for in the server's log, where it
    // must not turn up.
    const std::string secret = "sk-input-" + std::to_string(::getpid());
    auto capture = ssh_exec_capture_with_input(session(), "cat", "line one\n" + secret + "\n");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->stdout_text, "line one\n" + secret + "\n");
    EXPECT_THAT(server_->log_text(), testing::Not(HasSubstr(secret)));
}

TEST_F(SshExec, LargeInputIsWrittenWhole) {
    std::string input;
    // The lines come to 2288890 bytes, far more than one packet holds, and wc counts what really
    // arrived.
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";  // about 2.3 MB
    auto capture = ssh_exec_capture_with_input(session(), "wc -c", input);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->stdout_text, std::to_string(input.size()) + "\n");
}

// Standard error is filled before anything comes on standard output. A reader that waited for one
// stream alone would let the other's window fill up, and both sides would then wait for each
// other.
TEST_F(SshExec, MegabytesOnStandardErrorFirstDoNotStall) {
    auto capture =
        run("head -c 6000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o; "
            "printf end");
    EXPECT_EQ(capture.exit_status, 0);
    // Standard error keeps its end (1 MiB) and says what it left out before it.
    EXPECT_TRUE(capture.stderr_text == "[output cut: 4951424 bytes not kept]\n" + std::string(1048576, 'e'))
        << capture.stderr_text.substr(0, 60);
    // 3000000 bytes and the three of "end" stay below the 4 MiB bound for standard output, so
    // nothing is cut.
    EXPECT_EQ(capture.stdout_text.size(), 3000003u);
    EXPECT_EQ(capture.stdout_text.substr(capture.stdout_text.size() - 3), "end");
}

TEST_F(SshExec, OutputPastItsBoundIsCutWhereItsUseSaysAndTheCutIsNamed) {
    const std::string command =
        "head -c 5000000 /dev/zero | tr '\\0' o; printf 'tail\\n'; "
        "printf 'first\\n' >&2; head -c 2000000 /dev/zero | tr '\\0' e >&2; exit 3";
    // An answer keeps its beginning, a report its end; either goes on to the command's exit status.
    // (Compared as truth values: a failure prints megabytes otherwise.)
    auto answer = run(command);
    EXPECT_EQ(answer.exit_status, 3);
    // 5000000 bytes and "tail\n" make 5000005; keeping the first 4194304 leaves 805701 out. The
    // notice follows what was kept, because here the end is missing.
    EXPECT_TRUE(answer.stdout_text == std::string(4194304, 'o') + "\n[output cut: 805701 bytes not kept]")
        << answer.stdout_text.size() << " bytes ending " << answer.stdout_text.substr(answer.stdout_text.size() - 60);
    // "first\n" and 2000000 bytes make 2000006; keeping the last 1048576 leaves 951430 out, and
    // "first" is among them.
    EXPECT_TRUE(answer.stderr_text == "[output cut: 951430 bytes not kept]\n" + std::string(1048576, 'e'))
        << answer.stderr_text.substr(0, 60);

    // The same command under report limits keeps the last 1 MiB of standard output instead:
    // 1048571 letters and the five bytes of "tail\n", with 3951429 left out before them.
    auto report = ssh_exec_capture(session(), command, report_output_limits);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->exit_status, 3);
    EXPECT_TRUE(report->stdout_text == "[output cut: 3951429 bytes not kept]\n" + std::string(1048571, 'o') + "tail\n")
        << report->stdout_text.substr(0, 60);
}

TEST_F(SshExec, CommandEndedBySignalIsNeverStatusZero) {
    // $$ is the shell's own process id, so the shell itself is killed and no ordinary exit status
    // exists. The capture then reports 128 plus the signal number: 143 here and 137 for KILL.
    auto capture = run("kill -TERM $$");
    EXPECT_EQ(capture.exit_signal, "TERM");
    EXPECT_EQ(capture.exit_status, 128 + 15);
    capture = run("kill -KILL $$");
    EXPECT_EQ(capture.exit_signal, "KILL");
    EXPECT_EQ(capture.exit_status, 128 + 9);
}

TEST_F(SshExec, InvalidUtf8IsReplacedNotFatal) {
    // Octal 377 is the byte FF, which never occurs in UTF-8, and 300 is C0, which is not valid
    // there either. Each becomes one replacement character, U+FFFD.
    auto capture = run("printf 'a\\377b'; printf '\\300' >&2");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(capture.stdout_text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(capture.stderr_text, "\xEF\xBF\xBD");
}

// A plain capture has no silence limit of its own, so the session's time-out bounds the wait.
TEST_F(SshExec, QuietCommandFailsAfterTheSessionTimeOut) {
    // Long enough for the handshake and login on a busy test machine, far below the command's sleep.
    auto short_session = open_ssh_session(ssh_test::password_connection(*server_), 3s);
    ASSERT_TRUE(short_session) << short_session.error();
    auto started = std::chrono::steady_clock::now();
    auto capture = ssh_exec_capture(*short_session, "sleep 60");
    ASSERT_FALSE(capture);
    EXPECT_THAT(capture.error(), StartsWith("failed to read remote stdout: "));
    EXPECT_THAT(capture.error(), HasSubstr("timed out"));
    // Well below the 60 seconds of the sleep, so the call must have given up and not waited for
    // the command.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// Plain and login shells set up their search path from different startup files, so each way of
// starting a command is checked for the same tool.
TEST_F(SshExec, PlainAndLoginShellsFindTheFakeTool) {
    const std::string expected = (server_->user_home() / "fixtures" / "bin" / "quorvane").string() + "\n";
    EXPECT_EQ(run("command -v quorvane").stdout_text, expected);
    EXPECT_EQ(run("sh -c 'command -v quorvane'").stdout_text, expected);
    EXPECT_EQ(run("sh -lc 'command -v quorvane'").stdout_text, expected);
    EXPECT_EQ(run("bash -lc 'command -v quorvane'").stdout_text, expected);
}

// Carriage returns before a line feed are dropped however many there are, while empty lines and
// outer spaces are kept. The last piece, "tail", has no line feed and is still delivered once the
// output ends.
TEST_F(SshExec, StreamedLinesArriveOnTheirHandlers) {
    std::vector<std::string> out, err;
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
    handlers.on_stderr_line = [&](std::string_view line) { err.emplace_back(line); };
    auto capture = ssh_exec_streamed(session(),
                                     "printf 'one\\r\\ntwo\\n'; printf 'warn\\r\\r\\n' >&2; "
                                     "printf 'three\\r\\r\\n\\n  kept  \\n'; printf 'tail\\r'; exit 2",
                                     handlers);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->exit_status, 2);
    EXPECT_THAT(out, ElementsAre("one", "two", "three", "", "  kept  ", "tail"));
    EXPECT_THAT(err, ElementsAre("warn"));
    // A streamed run hands standard output to the handler only and does not collect it as well.
    EXPECT_EQ(capture->stdout_text, "");
}

// The option touches just the text left after the final line feed. "  ended  " keeps its spaces
// either way, while "  open  " becomes "open".
TEST_F(SshExec, StreamedUnterminatedLastLineCanComeTrimmed) {
    for (const bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "trimmed" : "as sent");
        std::vector<std::string> out, err;
        RemoteLineHandlers handlers;
        handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
        handlers.on_stderr_line = [&](std::string_view line) { err.emplace_back(line); };
        handlers.trim_unterminated_last_line = trim;
        auto capture = ssh_exec_streamed(session(), "printf '  ended  \\n  open  \\r'; printf ' \\t ' >&2", handlers);
        ASSERT_TRUE(capture) << capture.error();
        if (trim) {
            EXPECT_THAT(out, ElementsAre("  ended  ", "open"));
            // A remainder of nothing but white space is trimmed to an empty line, and that line is
            // still delivered.
            EXPECT_THAT(err, ElementsAre(""));
        } else {
            EXPECT_THAT(out, ElementsAre("  ended  ", "  open  "));
            EXPECT_THAT(err, ElementsAre(" \t "));
        }
    }
}

TEST_F(SshExec, StreamedCharacterCutBetweenTwoWritesArrivesWhole) {
    std::vector<std::string> out;
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
    // "€" is E2 82 AC; the pause makes its halves travel in separate packets.
    auto capture = ssh_exec_streamed(session(), "printf 'price \\342\\202'; sleep 0.3; printf '\\254 5\\n'", handlers);
    ASSERT_TRUE(capture) << capture.error();
    // The first two bytes have to be held back until the third arrives. Decoding each packet by
    // itself would put replacement characters in place of the sign.
    EXPECT_THAT(out, ElementsAre("price \u20ac 5"));
}

// The run's own limit of 3 seconds applies here and not the session's 20, and the error text names
// the limit that was passed.
TEST_F(SshExec, StreamedRunWithAShortSilenceLimitFailsWithATimeOutText) {
    std::vector<std::string> out;
    RemoteLineHandlers handlers;
    handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
    RemoteStreamOptions options;
    // Long enough for the first line to arrive from a busy host, far below the silence after it.
    options.silence_limit = 3000ms;
    auto started = std::chrono::steady_clock::now();
    auto capture = ssh_exec_streamed(session(), "echo first; sleep 60", handlers, options);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(),
              "failed to read remote stdout: timed out: nothing arrived from the remote command "
              "within 3000 ms");
    // What arrived before the silence has already reached the handler, although the run as a whole
    // fails.
    EXPECT_THAT(out, ElementsAre("first"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A session whose own time-out is shorter than a step's silence: the run's
// own bound decides, and the idle callback marks the quiet time.
class SshExecLongStep : public SshExec {
protected:
    // Long enough for the handshake and login on a busy test machine, below the steps' silence.
    std::chrono::milliseconds session_timeout() const override { return 5s; }
};

// Covers a limit longer than the session's time-out and no limit at all. In both cases the run
// must last through the quiet time, report it at intervals and still end with status 0.
TEST_F(SshExecLongStep, QuietStepOutlivesTheSessionTimeOutAndGetsIdleCalls) {
    struct Case {
        const char* what;
        std::string command;
        std::optional<std::chrono::milliseconds> limit;
        std::vector<std::string> lines;
    };
    // Each command stays quiet until the test has seen six idle calls (six
    // seconds of silence, more than the session's five) and lets it go; it
    // gives up after a minute.
    const std::string release = "release-quiet-step";
    // Polls for the release file 1200 times at 0.05 seconds, about a minute in all, so the remote
    // loop ends even if the test never lets it go.
    const std::string quiet = "for _ in $(seq 1200); do [ -e \"$HOME/" + release + "\" ] && break; sleep 0.05; done";
    const std::vector<Case> cases = {
        {"quiet before its output, bound longer than the session's",
         "echo start; " + quiet + "; echo done",
         20s,
         {"start", "done"}},
        // Output closed early, the command still running: the wait for the close is silence too.
        {"quiet after closing its output, no bound",
         "echo start; exec >/dev/null 2>&1; " + quiet,
         no_silence_limit,
         {"start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before leaves its release file behind, and with it in place this command would
        // not be quiet at all.
        std::filesystem::remove(server_->user_home() / release);
        std::vector<std::string> out;
        std::vector<std::chrono::milliseconds> idle_calls;
        std::vector<std::chrono::steady_clock::time_point> idle_times;
        RemoteLineHandlers handlers;
        handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
        RemoteStreamOptions options;
        options.silence_limit = c.limit;
        options.idle_interval = 1s;
        options.on_idle = [&](std::chrono::milliseconds silent_for) {
            idle_calls.push_back(silent_for);
            idle_times.push_back(std::chrono::steady_clock::now());
            // Equality makes the file be written once, even if a seventh call comes.
            if (idle_calls.size() == 6) {
                EXPECT_TRUE(server_->write_user_file(release, ""));
            }
        };
        auto capture = ssh_exec_streamed(session(), c.command, handlers, options);
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ(capture->exit_status, 0);
        EXPECT_EQ(out, c.lines);
        // About one call a second over six seconds of silence.
        ASSERT_GE(idle_calls.size(), 6u);
        // A seventh call may fall between writing the release file and the end of the command.
        EXPECT_LE(idle_calls.size(), 7u);
        for (std::size_t i = 0; i < idle_calls.size(); ++i) {
            // The callback receives the whole silence so far and not the time since the last call:
            // at least 1000 ms at the first call, 2000 ms at the second, and so on.
            EXPECT_GE(idle_calls[i], std::chrono::milliseconds(1000 * (i + 1))) << "call " << i;
            if (i > 0) {
                // Calls must be spread out and not bunched together; 100 ms are allowed for late
                // wake-ups.
                EXPECT_GE(idle_times[i] - idle_times[i - 1], 900ms) << "call " << i;
            }
        }
    }
    std::filesystem::remove(server_->user_home() / release);
    // The session is still good afterwards.
    auto capture = ssh_exec_capture(session(), "echo after");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->stdout_text, "after\n");
}

// --- The pseudo-terminal variant ---

TEST_F(SshExec, PtyVariantMergesBothStreams) {
    // A terminal has one output for both streams, so the error text arrives within standard output
    // and the separate text stays empty. Only the presence of both parts is checked, not their
    // order.
    auto capture = ssh_exec_bash_pty_capture(session(), "printf out; printf err >&2; exit 4");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->exit_status, 4);
    EXPECT_THAT(capture->stdout_text, HasSubstr("out"));
    EXPECT_THAT(capture->stdout_text, HasSubstr("err"));
    EXPECT_EQ(capture->stderr_text, "");
}

TEST_F(SshExec, PtyVariantRunsAScriptOfSeveralLinesAsOneLoginShellArgument) {
    // The script has line breaks, variables and both kinds of quote, so it survives only if it is
    // quoted as one argument for the shell. Its last line prints "tty" just when standard output
    // is a terminal.
    auto capture = ssh_exec_bash_pty_capture(session(),
                                             "echo \"term=$TERM color=$NO_COLOR\"\n"
                                             "echo 'it'\"'\"'s'\n"
                                             "command -v quorvane\n"
                                             "[ -t 1 ] && echo tty");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->exit_status, 0);
    // The terminal turns each line feed into a carriage return and a line feed, and the capture
    // leaves them that way. The first line shows the settings that ask programs for plain output.
    const std::string expected = "term=dumb color=1\r\nit's\r\n" +
                                 (server_->user_home() / "fixtures" / "bin" / "quorvane").string() + "\r\ntty\r\n";
    EXPECT_EQ(capture->stdout_text, expected);
}

// --- Output meant for a terminal ---

// A progress report rewrites its line with carriage returns (here apt-get's,
// as it writes it on a terminal): each line arrives as it last stood, not
// as one endless line nor as a flood of its earlier states.
TEST_F(SshExec, ALineRewrittenByCarriageReturnsArrivesAsItLastStood) {
    // Each command is run twice: lines holds what the streaming handler should get, terminal_text
    // what the pseudo-terminal capture should return.
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> lines;
        std::string terminal_text;
    };
    for (const Case& c : {
             Case{"apt-get's progress",
                  "printf '\\rReading package lists... 0%%\\r\\rReading package lists... 98%%\\r"
                  "\\rReading package lists... Done\\r\\r\\n'; echo next",
                  {"Reading package lists... Done", "next"},
                  "Reading package lists... Done\r\r\r\nnext\r\n"},
             Case{"twenty thousand states of one line",
                  "i=0; while [ $i -lt 20000 ]; do printf 'progress %d%%\\r' $i; i=$((i + 1)); done; echo",
                  {"progress 19999%"},
                  "progress 19999%\r\r\n"},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> out;
        RemoteLineHandlers handlers;
        handlers.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); };
        // There is no terminal in this run, so the carriage returns come from the command alone,
        // and the handler gets the last state without them.
        auto streamed = ssh_exec_streamed(session(), c.command, handlers);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(out, c.lines);

        // Earlier states are dropped here too, but closing carriage returns stay. The first
        // command ends its line with two of them and a line feed, and the terminal adds one more,
        // which makes three.
        auto pty = ssh_exec_bash_pty_capture(session(), c.command);
        ASSERT_TRUE(pty) << pty.error();
        EXPECT_EQ(pty->exit_status, 0);
        EXPECT_EQ(pty->stdout_text, c.terminal_text);
    }
}

// --- The gateway tool on the host ---

TEST_F(SshExec, RemoteToolOutputIsCleanedAndTrimmed) {
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix": ["status"],
        "stdout": "\u001b[1;32mok\u001b[0m\r\n\n", "stderr": "  note  \n"}])"));
    auto output = run_remote_quorvane_command_owned(session(), {"status", "--json"});
    ASSERT_TRUE(output) << output.error();
    // Colour codes are removed, each stream is trimmed, and the two are joined with one line feed,
    // standard output first.
    EXPECT_EQ(*output, "ok\nnote");
}

TEST_F(SshExec, RemoteToolArgumentsArriveWholeAndUnchanged) {
    // The empty argument and the one with a line break are the easiest to lose or split on the way
    // through the remote shell.
    std::vector<std::string> arguments = {"config", "set", "it's a \"value\" with $HOME", "", "line\nbreak"};
    auto output = run_remote_quorvane_command_owned(session(), arguments);
    ASSERT_TRUE(output) << output.error();
    std::vector<std::string> expected = {"quorvane"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    // The fake tool records its own name before the arguments. One expected entry also means that
    // the command ran exactly once.
    EXPECT_THAT(server_->calls("quorvane"), ElementsAre(expected));
}

TEST_F(SshExec, RemoteToolFailureCarriesStatusAndOutput) {
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"args": ["doctor"], "stderr": "  boom \n", "exit": 1},
                                                 {"args": ["silent"], "exit": 1}])"));
    auto output = run_remote_quorvane_command_owned(session(), {"doctor"});
    ASSERT_FALSE(output);
    // The output is trimmed and added after the status, so "  boom \n" ends the text as "boom".
    EXPECT_EQ(output.error(), "remote quorvane command failed (exit code: 1). boom");
    output = run_remote_quorvane_command_owned(session(), {"silent"});
    ASSERT_FALSE(output);
    // Without any output the text stops after the status, with no full stop or space left hanging.
    EXPECT_EQ(output.error(), "remote quorvane command failed (exit code: 1)");
}

}  // namespace
}  // namespace qa::gateway
