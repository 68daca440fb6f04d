// Remote uninstallation against the real test sshd: the fixture uninstall
// script (and the shipped one) travels inside the wrapper and runs on the
// host as the test user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "lifecycle/backup_test_support.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "support/fake_env.hpp"
#include "support/manual_clock.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gateway::ssh_test::password_connection;

const fs::path fixture_root = fs::path(QA_FIXTURES_DIR) / "script_resources";

class RemoteUninstallTest : public gateway::ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        app_.clock = std::make_shared<test::ManualClock>();
        app_.timings = timings_;
        request_.connection = password_connection(*server_);
        request_.target_os = "Ubuntu 24.04";
        // The script notes the file it ran from and that file's mode.
        server_->write_user_file("scenario/scripts/uninstall_quorvane.sh", "stat -c '%n %a' \"$0\" > ~/ran-from\n");
    }

    // The temporary file the script ran from, and its mode then.
    std::string ran_from() const { return server_->read_user_file("ran-from").value_or(""); }

    void script_does(const std::string& bash) const {
        server_->write_user_file("scenario/scripts/uninstall_quorvane.sh",
                                 "stat -c '%n %a' \"$0\" > ~/ran-from\n" + bash + "\n");
    }

    std::shared_ptr<Timings> timings_ = std::make_shared<Timings>();
    AppHandle app_;
    UninstallRemoteQuorvaneRequest request_;
};

TEST_F(RemoteUninstallTest, AScriptExitingFiveFailsWithItsOutputAndLeavesNoFileBehind) {
    script_does("echo 'stopping'; echo 'npm: cannot remove' >&2; exit 5");
    auto answer = uninstall_quorvane_remote_from(app_, request_, fixture_root);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "remote uninstall failed (exit code: 5). stopping\nnpm: cannot remove");

    const std::string file = ran_from();
    ASSERT_EQ(file.rfind("/tmp/quorvane-assistant-uninstall-", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.find(' ') + 1), "700\n") << "the script file is private to the user";
    EXPECT_FALSE(fs::exists(file.substr(0, file.find(' '))));
}

TEST_F(RemoteUninstallTest, ASilentScriptAnswersWithoutOutput) {
    auto answer = uninstall_quorvane_remote_from(app_, request_, fixture_root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->message, "Quorvane uninstalled successfully on remote host.");
    EXPECT_EQ(answer->output, std::nullopt);
    const std::string file = ran_from();
    EXPECT_FALSE(fs::exists(file.substr(0, file.find(' '))));
}

TEST_F(RemoteUninstallTest, AScriptHoldingItsMarkerArrivesWhole) {
    // The manual clock fixes the milliseconds of the marker.
    const std::string marker = "__QUORVANE_UNINSTALL_SCRIPT_" + std::to_string(unix_millis(*app_.clock)) + "__";
    const fs::path root = env_->root() / "scripts";
    test::write_file(root / "install/linux/uninstall_quorvane.sh",
                     "cat <<'" + marker + "'\nline one $HOME\n" + marker + "\necho \"it's $((6 * 7))\"\n");
    auto answer = uninstall_quorvane_remote_from(app_, request_, root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->output, "line one $HOME\nit's 42");
}

TEST_F(RemoteUninstallTest, TheBoundOnSilenceIsTheUninstallsOwn) {
    timings_->remote_uninstall_silence_limit = 300ms;
    script_does("sleep 3");
    auto answer = uninstall_quorvane_remote_from(app_, request_, fixture_root);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("nothing arrived from the remote command within 300 ms"), std::string::npos)
        << answer.error();
}

struct GivenUpCase {
    const char* name;
    std::string script;
    const char* error;
};
void PrintTo(const GivenUpCase& c, std::ostream* out) { *out << c.name; }

class GivenUpRemoteUninstall : public RemoteUninstallTest, public testing::WithParamInterface<GivenUpCase> {};

// The wrapper's script file and every process of it are gone by the time
// the command answers, as after a script that ended on its own.
TEST_P(GivenUpRemoteUninstall, LeavesNothingOnTheHost) {
    const GivenUpCase& c = GetParam();
    timings_->remote_uninstall_silence_limit = 1500ms;
    script_does(c.script);
    gateway::ssh_test::Watchdog watchdog(*server_, 90s);
    auto answer = uninstall_quorvane_remote_from(app_, request_, fixture_root);
    EXPECT_FALSE(watchdog.fired());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);

    const std::string file = ran_from();
    ASSERT_EQ(file.rfind("/tmp/quorvane-assistant-uninstall-", 0), 0u) << file;
    EXPECT_FALSE(fs::exists(file.substr(0, file.find(' '))));
    EXPECT_THAT(server_->user_processes(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenUpRemoteUninstall,
    testing::Values(GivenUpCase{"Silent", "sleep 300 & sleep 300",
                                "failed to read remote stdout: timed out: nothing arrived from the remote command "
                                "within 1500 ms"},
                    GivenUpCase{"PrintingWithoutEnd", "yes 'removing files'",
                                "failed to read remote stdout: the command printed more than 16777216 bytes without "
                                "ending"}),
    [](const auto& info) { return std::string(info.param.name); });

// The block the installer writes into a startup file, putting `folder` first on PATH.
std::string startup_block(const std::string& folder) {
    return "# >>> Quorvane Assistant >>>\n"
           "# Written by the Quorvane Assistant installer, which puts these folders first\n"
           "# on the search path; its uninstaller removes this block.\n"
           "PATH='" +
           folder +
           "':\"$PATH\"\n"
           "export PATH\n"
           "# <<< Quorvane Assistant <<<\n";
}

// The shipped uninstaller, with the file it shares with the install steps
// sent along, on a host whose user has the installer's fake npm and node.
class ShippedRemoteUninstall : public testing::Test {
protected:
    void SetUp() override {
        std::string why_not;
        test::SshdOptions options;
        options.extra_fixture_path = {"install-bin"};
        server_ = test::SshdServer::start(&why_not, options);
        if (!server_) GTEST_SKIP() << why_not;
        // A home of its own here: the host's key is recorded in its known hosts.
        env_.emplace();
        app_.clock = std::make_shared<test::ManualClock>();
        app_.timings = std::make_shared<Timings>();
        app_.data_dir = env_->home() / ".local/share/app";
        request_.connection = password_connection(*server_);
        request_.target_os = "linux";
        prefix_ = (server_->user_home() / "npm-global").string();
    }

    // Installed as the installer leaves it: the package in npm's prefix, the
    // block in the startup files, the gateway's data with a backup.
    void install_as_the_installer_leaves_it(unsigned bashrc_mode = 0600) const {
        ASSERT_TRUE(server_->write_user_file("npm-global/lib/node_modules/quorvane/package.json", "{}\n"));
        ASSERT_TRUE(server_->write_user_file("npm-global/bin/quorvane", "#!/bin/sh\n", 0755));
        ASSERT_TRUE(server_->write_user_file(
            ".bashrc", "export EDITOR=vi\n" + startup_block(prefix_ + "/bin") + "alias ll='ls -l'\n", bashrc_mode));
        ASSERT_TRUE(server_->write_user_file(".zshenv", startup_block(prefix_ + "/bin")));
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json",
                                             R"({"models":{"providers":{"a":{"apiKey":"sk-installed"}}}})"));
        ASSERT_TRUE(server_->write_user_file(".quorvane/agents/main/AGENTS.md", "# role\n"));
        ASSERT_TRUE(
            server_->write_user_file(".quorvane/backups/quorvane_full_backup_20250101_120000.tar.gz", "archive"));
    }

    Result<UninstallQuorvaneResponse> uninstall() const {
        return uninstall_quorvane_remote_from(app_, request_, fs::path(QA_SOURCE_DIR) / "scripts");
    }

    // The entries of the user's ~/.quorvane.
    std::vector<std::string> kept_in_data_folder() const {
        std::vector<std::string> kept;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(server_->user_home() / ".quorvane", ignored))
            kept.push_back(entry.path().filename().string());
        return kept;
    }

    std::unique_ptr<test::SshdServer> server_;
    std::optional<test::FakeEnvironment> env_;
    AppHandle app_;
    UninstallRemoteQuorvaneRequest request_;
    std::string prefix_;
};

// Of the installation the host keeps only the backups.
TEST_F(ShippedRemoteUninstall, LeavesTheHostAsItWasFoundButForTheBackups) {
    install_as_the_installer_leaves_it();
    auto answer = uninstall();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "Quorvane uninstalled successfully on remote host.");
    const std::string backups = (server_->user_home() / ".quorvane" / "backups").string();
    EXPECT_THAT(answer->output.value_or(""), testing::HasSubstr("Kept " + backups + " (1 backup archive)"));

    EXPECT_THAT(server_->calls("npm"),
                testing::Contains(testing::ElementsAre("npm", "uninstall", "--global", "--no-fund", "--no-audit",
                                                       "--loglevel=warn", "quorvane")));
    EXPECT_FALSE(fs::exists(prefix_ + "/lib/node_modules/quorvane"));
    EXPECT_EQ(server_->read_user_file(".bashrc"), "export EDITOR=vi\nalias ll='ls -l'\n");
    EXPECT_EQ(server_->read_user_file(".zshenv"), std::nullopt) << "a file that held only the block goes";
    EXPECT_THAT(kept_in_data_folder(), testing::ElementsAre("backups"));
    EXPECT_EQ(server_->read_user_file(".quorvane/backups/quorvane_full_backup_20250101_120000.tar.gz"), "archive");
    // The staging folder of this host's user is gone.
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        struct stat facts {};
        if (entry.path().filename().string().starts_with("quorvane-assistant-uninstall-") &&
            ::lstat(entry.path().c_str(), &facts) == 0) {
            EXPECT_NE(facts.st_uid, server_->uid()) << entry.path();
        }
    }
}

// A restore on the host keeps the data folder it replaced beside it, keys
// and all. The uninstaller removes that copy too and names it, and no file
// of the host's home outside the kept backups still holds a key.
TEST_F(ShippedRemoteUninstall, AfterARestoreNoKeyStaysOutsideTheKeptBackups) {
    install_as_the_installer_leaves_it();
    CreateQuorvaneBackupRequest create;
    create.remote = request_.connection;
    auto made = create_quorvane_backup(app_, create);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json",
                                         R"({"models":{"providers":{"a":{"apiKey":"sk-replaced"}}}})"));
    RestoreQuorvaneBackupRequest restore;
    restore.file_name = made->backup.file_name;
    restore.remote = request_.connection;
    auto restored = restore_quorvane_backup(app_, restore);
    ASSERT_TRUE(restored) << restored.error();
    const auto safety_copies = backup_test::names_starting_with(server_->user_home(), ".quorvane_old_");
    ASSERT_EQ(safety_copies.size(), 1u) << "the restore keeps the data folder it replaced";
    const std::string safety_copy = (server_->user_home() / safety_copies[0]).string();

    auto answer = uninstall();
    ASSERT_TRUE(answer) << answer.error();
    const std::string output = answer->output.value_or("");
    EXPECT_THAT(output, testing::HasSubstr("Removed the data folder that a restore replaced, " + safety_copy + "\n"));
    // The closing lines name it among what went, and the backups among what stayed.
    EXPECT_THAT(backup_test::line_starting_with(output, "Removed: "),
                testing::HasSubstr("the data folder that a restore replaced, " + safety_copy));
    EXPECT_THAT(
        backup_test::line_starting_with(output, "Kept: "),
        testing::StartsWith("Kept: " + (server_->user_home() / ".quorvane/backups").string() + " (2 backup archives)"));
    EXPECT_THAT(backup_test::names_starting_with(server_->user_home(), ".quorvane_old_"), testing::IsEmpty());
    EXPECT_THAT(kept_in_data_folder(), testing::ElementsAre("backups"));
    EXPECT_THAT(backup_test::files_holding(server_->user_home(), {"sk-installed", "sk-replaced"},
                                           {server_->user_home() / ".quorvane/backups"}),
                testing::IsEmpty());
}

// A ~/.bashrc that its owner made read-only (the host's user is not root,
// so the mode holds): the uninstaller removes everything else and answers
// failure naming the file that still holds the block, which stays as it was.
TEST_F(ShippedRemoteUninstall, AReadOnlyStartupFileFailsItNamingTheFile) {
    install_as_the_installer_leaves_it(0444);
    const auto before = server_->read_user_file(".bashrc");
    auto answer = uninstall();
    ASSERT_FALSE(answer);
    const std::string bashrc = (server_->user_home() / ".bashrc").string();
    EXPECT_THAT(answer.error(), testing::StartsWith("remote uninstall failed (exit code: 1). "));
    EXPECT_THAT(answer.error(),
                testing::EndsWith("\nerror: " + bashrc +
                                  " still holds the Quorvane Assistant block: it is read-only; make it writable "
                                  "(chmod u+w '" +
                                  bashrc +
                                  "') and run the uninstaller again, or delete its lines from '# >>> Quorvane "
                                  "Assistant >>>' to '# <<< Quorvane Assistant <<<' yourself"));
    EXPECT_THAT(answer.error(), testing::Not(testing::HasSubstr("uninstalled")));
    EXPECT_EQ(server_->read_user_file(".bashrc"), before);
    EXPECT_EQ(test::mode_of(bashrc), 0444u);
    EXPECT_EQ(server_->read_user_file(".zshenv"), std::nullopt);
    EXPECT_THAT(kept_in_data_folder(), testing::ElementsAre("backups"));
}

struct RefusedCase {
    const char* name;
    const char* host;
    const char* username;
    std::optional<std::string> target_os;
    const char* error;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RemoteUninstallRefusal : public RemoteUninstallTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RemoteUninstallRefusal, IsRefusedBeforeAnyConnection) {
    const auto& c = GetParam();
    request_.connection.host = c.host;
    request_.connection.username = c.username;
    request_.target_os = c.target_os;
    const std::size_t log_before = server_->log_size();
    auto answer = uninstall_quorvane_remote_from(app_, request_, env_->root());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(server_->log_size(), log_before) << "the server saw a connection";
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RemoteUninstallRefusal,
    testing::Values(RefusedCase{"BlankHost", "  \t", "someone", "linux", "remote host is required"},
                    RefusedCase{"BlankUser", "127.0.0.1", " ", "linux", "remote username is required"},
                    RefusedCase{"Windows", "127.0.0.1", "someone", "WINDOWS Server",
                                "remote windows uninstall is not supported in this flow"},
                    RefusedCase{"MissingScript", "127.0.0.1", "someone", "macOS",
                                "missing uninstall script for target 'macos'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qa::lifecycle
