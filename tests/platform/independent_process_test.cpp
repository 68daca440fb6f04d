// Programs that leave this process (terminal windows), watched for a moment
// by an intermediate child.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qa/platform/process.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole script is one argument, so the child shell alone splits and expands it, and $$ in it
// is that shell's pid.
ProcessRequest shell(std::string script) { return ProcessRequest{.argv = {"sh", "-c", std::move(script)}}; }

// Field `index` (1-based, after the command's name) of /proc/PID/stat.
long stat_field(pid_t pid, int index) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command's name stands in parentheses and may hold spaces or ") " itself, so only the
    // last ") " marks its end. Text without one gives -1, which is no pid.
    std::size_t at = stat.rfind(") ");
    if (at == std::string::npos) return -1;
    at += 2;
    // What follows the name is field 3, the state. Index 4 takes one hop to the parent's pid,
    // index 6 three hops to the session id.
    for (int field = 3; field < index; ++field) at = stat.find(' ', at) + 1;
    return std::strtol(stat.c_str() + at, nullptr, 10);
}

class IndependentProcess : public testing::Test {
protected:
    test::FakeEnvironment sandbox;
};

TEST_F(IndependentProcess, AProgramThatEndsWhileWatchedIsReportedWithHowItEnded) {
    const fs::path folder = sandbox.root() / "work";
    fs::create_directory(folder);
    // Open without close-on-exec, as a careless library would, at a number
    // no shell of the case uses for itself.
    const int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec clear on the copy,
    // so exec alone would not close it.
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    // A failed open gives -1 and then a failed copy, also -1; without this stop the last case
    // would look for a descriptor that never existed.
    ASSERT_GE(leaked, 100);
    // $$ is expanded by the shell of the case, so the path leads to the child's descriptors and
    // not to ours.
    const std::string leaked_fd = "/proc/$$/fd/" + std::to_string(leaked);
    // A program ends in one of two ways, so each case sets either exit_code or signal and expects
    // the other to be empty.
    struct Case {
        const char* name;
        ProcessRequest request;
        std::optional<int> exit_code;
        std::optional<int> signal;
    } cases[] = {
        {"its exit code", shell("exit 7"), 7, std::nullopt},
        {"its signal", shell("kill -KILL $$"), std::nullopt, SIGKILL},
        {"the request's environment",
         ProcessRequest{.argv = {"sh", "-c", "test \"$QA_X\" = y"}, .env = {{"QA_X", "y"}}}, 0, std::nullopt},
        {"a variable taken away",
         ProcessRequest{.argv = {"sh", "-c", "test -z \"${QA_FAKE_LOG_DIR+set}\""}, .unset_env = {"QA_FAKE_LOG_DIR"}},
         0, std::nullopt},
        {"its folder",
         ProcessRequest{.argv = {"sh", "-c", "test \"$(pwd)\" = '" + folder.string() + "'"}, .working_dir = folder}, 0,
         std::nullopt},
        // Nothing of ours reaches it: /dev/null for the three streams, no other descriptor.
        {"nothing inherited",
         shell("for fd in 0 1 2; do test \"$(readlink /proc/$$/fd/$fd)\" = /dev/null || exit 3; "
               "done; test -e " +
               leaked_fd + " && exit 4; exit 0"),
         0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto started = start_independent_process(c.request, 30s);
        ASSERT_TRUE(started) << started.error();
        // These programs end at once. An answer after 15 s would mean their end went unnoticed for
        // much of the 30 s watch.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the answer waited for the whole watch";
        EXPECT_TRUE(started->ended);
        EXPECT_EQ(started->exit_code, c.exit_code);
        EXPECT_EQ(started->signal, c.signal);
    }
    ::close(leaked);
}

TEST_F(IndependentProcess, AProgramStillRunningAfterTheWatchIsLeftToItselfInASessionOfItsOwn) {
    const fs::path pid_file = sandbox.root() / "pid";
    const auto start = std::chrono::steady_clock::now();
    // exec puts sleep in the shell's place under the same pid, so the pid written beforehand is
    // that of the program still running.
    auto started = start_independent_process(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), 300ms);
    ASSERT_TRUE(started) << started.error();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_FALSE(started->ended);

    // The redirection creates the file before echo fills it, so its mere existence is not enough.
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(pid_file).empty(); }));
    const pid_t program = std::atoi(test::read_file(pid_file).c_str());
    // kill with 0 or a negative pid addresses whole groups of processes, so nothing below may run
    // with such a value.
    ASSERT_GT(program, 0);
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(program, 0), 0) << "the program was ended with the watch";
    EXPECT_NE(stat_field(program, 4), ::getpid()) << "the program is our child";
    // The leader of a session has its own pid as session id.
    EXPECT_EQ(stat_field(program, 6), program) << "the program does not lead a session of its own";
    ::kill(program, SIGKILL);
}

TEST_F(IndependentProcess, AProgramThatCannotBeExecutedIsTheSystemsText) {
    auto missing = start_independent_process(ProcessRequest{.argv = {"qa-no-such-program-anywhere"}}, 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to execute 'qa-no-such-program-anywhere': No such file or directory");

    test::write_file(sandbox.bin_dir() / "qa-not-executable", "#!/bin/sh\n");
    auto denied = start_independent_process(ProcessRequest{.argv = {"qa-not-executable"}}, 1s);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "failed to execute 'qa-not-executable': Permission denied");

    // Here the program exists and the folder does not, yet the text still names the program.
    auto in_missing_folder = start_independent_process(
        ProcessRequest{.argv = {"true"}, .working_dir = sandbox.root() / "no-such-folder"}, 1s);
    ASSERT_FALSE(in_missing_folder);
    EXPECT_EQ(in_missing_folder.error(), "failed to execute 'true': No such file or directory");
}

}  // namespace
}  // namespace qa::platform
