/*
 * Checks the search path made for the gateway tool in two ways. The first test compares it with
 * results written out by hand and answers the question of which folders exist from a set, so the
 * disk plays no part. The second makes real folders in a sandbox home, asks the disk, and holds
 * the answer against what the shell script prints for the same input under two shells. Both label
 * a case with the damage it would reveal, so a failing trace says what a user would meet.
 */
#include "qa/gateway/tool_search_path.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qa/platform/process.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

TEST(QuorvaneSearchPath, FoldersComeFirstInTheStartupBlocksOrder) {
    struct Case {
        const char* what_goes_wrong;
        // No value means that the variable is not set, which is a different input from an empty
        // string, though both give the same result in the table.
        std::optional<std::string> inherited;
        std::set<std::string> existing;
        std::string expected;
        std::string_view target_os = "linux";
        std::optional<std::string> home = "/home/ann";
    };
    // The folders below `/home/a:b` and `relative/ann` count as existing on purpose: those cases
    // can then pass just because the home itself is turned down, not because its folder is absent.
    const std::set<std::string> every_folder = {
        "/home/ann/.local/bin", "/home/ann/bin",        "/home/ann/.npm-global/bin", "/opt/homebrew/bin",
        "/usr/local/bin",       "/home/a:b/.local/bin", "relative/ann/.local/bin",
    };
    // In the case of the relative entries, `bin:/usr/bin::./:.` splits into `bin`, `/usr/bin`, an
    // empty entry, `./` and `.`. The last three all mean the current folder, so one of them stays,
    // written as the empty entry behind the final colon.
    const std::vector<Case> cases = {
        {"the folder made after the session began is not searched",
         "/usr/local/bin:/usr/bin:/bin",
         {"/home/ann/.local/bin"},
         "/home/ann/.local/bin:/usr/local/bin:/usr/bin:/bin"},
        {"a folder that does not exist goes on the search path", "/usr/bin:/bin", {}, "/usr/bin:/bin"},
        {"an older tool earlier on the inherited path still comes first",
         "/usr/local/bin:/usr/bin:/home/ann/.local/bin:/bin",
         {"/home/ann/.local/bin", "/usr/local/bin"},
         "/home/ann/.local/bin:/usr/local/bin:/usr/bin:/bin"},
        {"the folders are not in the start-up block's order", "/usr/bin:/bin", every_folder,
         "/home/ann/.local/bin:/home/ann/bin:/home/ann/.npm-global/bin:/usr/local/bin:/usr/bin:/bin"},
        {"a folder written twice, or with a slash at its end, stays twice",
         "/usr/bin:/usr/bin/:/bin:/usr/bin:/home/ann/.local/bin/",
         {"/home/ann/.local/bin"},
         "/home/ann/.local/bin:/usr/bin:/bin"},
        {"without PATH the child loses the system's folders",
         std::nullopt,
         {"/home/ann/.local/bin"},
         "/home/ann/.local/bin:/bin:/usr/bin"},
        {"an empty PATH leaves the child nothing but the tool's folder",
         "",
         {"/home/ann/.local/bin"},
         "/home/ann/.local/bin:/bin:/usr/bin"},
        {"a relative entry or the current folder is dropped or moved",
         "bin:/usr/bin::./:.",
         {"/home/ann/.local/bin"},
         "/home/ann/.local/bin:bin:/usr/bin:"},
        {"without HOME a folder of no one's home comes first", "/usr/bin:/bin", every_folder,
         "/usr/local/bin:/usr/bin:/bin", "linux", std::nullopt},
        {"a relative HOME puts a folder of the current one first", "/usr/bin:/bin", every_folder,
         "/usr/local/bin:/usr/bin:/bin", "linux", "relative/ann"},
        {"a home folder with a colon splits the search path", "/usr/bin:/bin", every_folder,
         "/usr/local/bin:/usr/bin:/bin", "linux", "/home/a:b"},
        {"Homebrew's folder counts on Linux", "/usr/bin:/bin", {"/opt/homebrew/bin"}, "/usr/bin:/bin"},
        {"a Mac misses Homebrew's folders, or has Intel's before Apple silicon's", "/usr/bin:/bin:/usr/sbin:/sbin",
         every_folder,
         "/home/ann/.local/bin:/home/ann/bin:/home/ann/.npm-global/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:"
         "/usr/sbin:/sbin",
         "macos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        // The views point into the strings of `c`, which outlives the call. One that is left
        // without a value passes on that the variable is not set.
        std::optional<std::string_view> inherited, home;
        if (c.inherited) inherited = *c.inherited;
        if (c.home) home = *c.home;
        EXPECT_EQ(quorvane_search_path(inherited, c.target_os, home,
                                       [&](const std::string& folder) { return c.existing.contains(folder); }),
                  c.expected);
    }
}

// The scripts source the same list and follow the same rule: on a host they
// find the tool where the application finds it here.
TEST(QuorvaneSearchPath, TheScriptsFindTheToolWhereTheApplicationDoes) {
    test::FakeEnvironment sandbox({.with_fixture_programs = false});
    const std::string home = sandbox.home().string();
    const fs::path script = fs::path(QA_SOURCE_DIR) / "scripts" / "common" / "gateway_tool_path.sh";
    // A Mac's `uname`, for the Mac's list.
    const fs::path mac_bin = sandbox.root() / "mac-bin";
    test::write_file(mac_bin / "uname", "#!/bin/sh\necho Darwin\n");
    // Without the execute permission the shell would pass this `uname` over and run the system's.
    fs::permissions(mac_bin / "uname", fs::perms::owner_all);

    struct Case {
        const char* what_goes_wrong;
        std::string inherited;
        std::vector<std::string> made;  // under HOME
        std::string_view target_os = "linux";
    };
    const std::vector<Case> cases = {
        {"the folder made after start-up is missed", "/usr/bin:/bin", {".local/bin"}},
        {"the user's folders come in another order",
         "/usr/local/bin:/usr/bin:" + home + "/bin",
         {".local/bin", "bin", ".npm-global/bin"}},
        {"duplicates and slashes are told apart otherwise",
         "/usr/bin/:/usr/bin:" + home + "/.local/bin//:/bin",
         {".local/bin"}},
        {"relative and empty entries are treated otherwise", "bin:/usr/bin::.:./", {".local/bin"}},
        {"an empty search path stands for another default", "", {".local/bin"}},
        {"a Mac's list differs", "/usr/bin:/bin:/usr/sbin:/sbin", {".local/bin", "bin"}, "macos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        // Each case starts from an empty home. Otherwise the second case's `bin` would still exist
        // in the third, and its folder would join a result that is meant to hold `.local/bin`
        // alone.
        fs::remove_all(sandbox.home());
        fs::create_directories(sandbox.home());
        for (const auto& folder : c.made) fs::create_directories(sandbox.home() / folder);
        const std::string native = quorvane_search_path(c.inherited, c.target_os, home, [](const std::string& folder) {
            std::error_code ignored;
            return fs::is_directory(folder, ignored);
        });
        for (const char* shell : {"/bin/sh", "/bin/bash"}) {
            SCOPED_TRACE(shell);
            // After `-c`, the word `sh` becomes `$0`, so the script's path is `$1` and the search
            // path under test is `$2`. A script that cannot be sourced ends the line at `&&`.
            platform::ProcessRequest request;
            // The shell looks its own programs up on the search path it was started with.
            request.argv = {shell, "-c", ". \"$1\" && gateway_tool_path \"$2\"", "sh", script.string(), c.inherited};
            request.env = {{"HOME", home},
                           {"PATH", (c.target_os == "macos" ? mac_bin.string() + ":" : "") + "/usr/bin:/bin"}};
            auto outcome = platform::run_process(request);
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            ASSERT_TRUE(outcome->succeeded()) << outcome->stderr_text;
            EXPECT_EQ(outcome->stdout_text, native + "\n");
        }
    }
}

}  // namespace
}  // namespace qa::gateway
