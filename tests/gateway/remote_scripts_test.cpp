// The one way a host runs a script of ours (scripts/remote/run_staged.sh),
// run here by this machine's sh as a host's login shell runs it.
#include "qa/gateway/remote_scripts.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.hpp"
#include "support/files.hpp"
#include "support/remote_script_here.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

// The folder a staged script ran in, as it wrote it down in `note`.
std::string folder_noted(const fs::path& note) { return test::read_file(note); }

// Gives each test its own sandbox and a way to learn which temporary folder the script was staged
// in.
class RemoteScriptsTest : public ::testing::Test {
protected:
    test::FakeEnvironment sandbox;
    // The note lies in the sandbox, outside the staged folder, so it can still be read once that
    // folder has been removed.
    fs::path note() const { return sandbox.root() / "ran-in"; }
    // The feed that dirname prints is dropped, because the file's whole content is later used as a
    // path and a trailing feed would make every existence check false.
    std::string noting() const { return "dirname \"$0\" | tr -d '\\n' > '" + note().string() + "'\n"; }
};

TEST_F(RemoteScriptsTest, RunsTheScriptBesideItsFilesWithItsArgumentsAndRemovesTheFolder) {
    const std::string shared = "shared() { echo 'from the shared file'; }\n";
    // Bytes a here-document or a command line would mangle arrive as they are.
    const std::string data = std::string("line $HOME `id` '\"\n__END__\n\0\xff no final line feed", 47);
    // The script reports on its own surroundings: it sources a neighbour, prints each argument in
    // angle brackets, compares the data file byte for byte, and shows the modes of itself and its
    // folder. The arguments hold a blank, a quote, a dollar sign and nothing at all, the forms
    // that careless shell quoting would split, expand or lose.
    RemoteScript script{"test",
                        "main.sh",
                        {{"common.sh", shared},
                         {"data", data},
                         {"main.sh", "#!/bin/sh\n" + noting() +
                                         ". \"$(dirname \"$0\")/common.sh\"\nshared\n"
                                         "printf '<%s>' \"$@\"; echo\n"
                                         "cmp -s \"$(dirname \"$0\")/data\" '" +
                                         (sandbox.root() / "expected").string() +
                                         "' && echo same\n"
                                         "stat -c %a \"$0\" \"$(dirname \"$0\")\"\nexit 3\n"}},
                        {"a b", "it's", "$HOME", ""}};
    // Has to exist before the run, since the script compares its staged copy with this file.
    test::write_file(sandbox.root() / "expected", data);

    auto ran = test::run_remote_script_here(script);
    ASSERT_TRUE(ran) << ran.error();
    // The script's own status must come through unchanged, even though the folder is removed after
    // it ends.
    EXPECT_EQ(ran->exit_code, 3) << ran->stderr_text;
    EXPECT_EQ(ran->stdout_text, "from the shared file\n<a b><it's><$HOME><>\nsame\n700\n700\n");
    const std::string folder = folder_noted(note());
    EXPECT_TRUE(folder.starts_with("/tmp/quorvane-assistant-test-")) << folder;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(remote_script_command(script).find("from the shared file"), std::string::npos)
        << "the files travel on standard input, not on the command line";
}

// Bash sets BASH_VERSION even when started under the name sh, so the two sh rows hold only on a
// machine whose sh is another shell.
TEST_F(RemoteScriptsTest, TheScriptsFirstLineNamesItsInterpreter) {
    struct Case {
        const char* what_goes_wrong;
        std::string first_line;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"a bash script runs under sh", "#!/usr/bin/env bash", "bash\n"},
        {"a bash script named by path runs under sh", "#!/bin/bash", "bash\n"},
        {"an sh script runs under bash", "#!/bin/sh", "sh\n"},
        {"a script that names nothing runs under bash", "# no interpreter named", "sh\n"},
    };
    for (const auto& c : cases) {
        auto ran = test::run_remote_script_here(embedded_remote_script(
            "test", "which.sh",
            c.first_line + "\nif [ -n \"${BASH_VERSION:-}\" ]; then echo bash; else echo sh; fi\n"));
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->stdout_text, c.printed) << c.what_goes_wrong << ": " << ran->stderr_text;
    }
}

// A run given up is ended with TERM (a lost connection brings HUP or PIPE):
// the folder goes, and the status tells the signal as a shell reports it.
TEST_F(RemoteScriptsTest, ASignalEndsTheRunWithItsNumberAndTheFolderGoes) {
    // The expected status is 128 plus the signal number: HUP is 1 and gives 129, INT 2 gives 130,
    // PIPE 13 gives 141 and TERM 15 gives 143.
    for (const auto& [signal, status] :
         std::vector<std::pair<std::string, int>>{{"HUP", 129}, {"INT", 130}, {"PIPE", 141}, {"TERM", 143}}) {
        // The script signals its parent, the shell that staged it, and then exits with 0 itself. A
        // non-zero status can therefore come only from the way the parent handled the signal. Each
        // round overwrites the note, so the folder checked below is that of the current run.
        auto ran = test::run_remote_script_here(embedded_remote_script(
            "test", "ended.sh", "#!/bin/sh\n" + noting() + "kill -s " + signal + " \"$PPID\"\nexit 0\n"));
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->exit_code, status) << signal << ": " << ran->stderr_text;
        EXPECT_FALSE(fs::exists(folder_noted(note()))) << signal;
    }
}

TEST_F(RemoteScriptsTest, InputThatIsNotWhatWasAnnouncedRunsNothing) {
    RemoteScript script = embedded_remote_script("test", "main.sh", "#!/bin/sh\necho ran\n");
    // One input stops after the first line of the script and the other has four bytes too many.
    // The process is started directly here so that the test can choose what arrives on standard
    // input.
    for (const std::string& input : {std::string("#!/bin/sh\n"), remote_script_input(script) + "more"}) {
        platform::ProcessRequest request;
        request.argv = {"sh", "-c", remote_script_command(script)};
        request.stdin_text = input;
        auto ran = platform::run_process(request);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->exit_code, 1);
        // Empty output shows that "echo ran" was not reached; the status alone would not prove it.
        EXPECT_EQ(ran->stdout_text, "");
    }
}

TEST_F(RemoteScriptsTest, StagingKeepsTheFolderForTheCaller) {
    const std::vector<StagedFile> files{{"step.sh", "#!/usr/bin/env bash\necho step\n"}, {"lib.sh", "x=1\n"}};
    platform::ProcessRequest request;
    request.argv = {"sh", "-c", remote_staging_command("install-run-1.", files)};
    // Only the files are filled in, as nothing is to be run: the staging command receives them on
    // standard input just as a full run does.
    request.stdin_text = remote_script_input(RemoteScript{"", "", files, {}});
    auto ran = platform::run_process(request);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
    // The first line of output is the folder's path, which is how the caller finds what was
    // staged.
    const std::string folder = ran->stdout_text.substr(0, ran->stdout_text.find('\n'));
    EXPECT_TRUE(folder.starts_with("/tmp/quorvane-assistant-install-run-1.-")) << folder;
    EXPECT_EQ(test::read_file(fs::path(folder) / "step.sh"), files[0].bytes);
    struct stat facts {};
    ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
    // The mask takes in the set-id and sticky bits as well, so the folder must be open to its
    // owner and have no other bit set.
    EXPECT_EQ(facts.st_mode & 07777, 0700u);
    // Staging leaves the folder behind by design and it lies in /tmp, not in the sandbox, so the
    // test removes it.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qa::gateway
