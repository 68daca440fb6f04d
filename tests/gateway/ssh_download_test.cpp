// Downloading one remote file over SCP into a local path, against a real sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/remote_download.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StartsWith;

// Lists hidden names too, so a leftover partial file would show. The order is unspecified, which
// does not matter for the empty and one-entry folders compared here.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Gives each test an open session and an empty local folder of its own, so whatever is found in
// that folder afterwards came from the download.
class SshDownload : public ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the code
        // below would go on and use a server that may not be there.
        if (IsSkipped()) return;
        auto session = open_ssh_session(ssh_test::password_connection(*server_), 20s);
        ASSERT_TRUE(session) << session.error();
        session_.emplace(std::move(*session));
        target_folder_ = env_->tmp() / "mirror";
        fs::create_directories(target_folder_);
    }

    std::optional<SshSession> session_;
    fs::path target_folder_;
};

TEST_F(SshDownload, FiveMegabytesArriveByteForByteAndPrivate) {
    // The 17 extra bytes keep the size, 5242897, off any round block size, so the short last piece
    // is tested too. The fixed seed gives the same bytes on each run, with zeros and non-text
    // values among them.
    std::string bytes(5 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(42);
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    ASSERT_TRUE(server_->write_user_file("backups/archive.tar.gz", bytes, 0644));
    // An older file of the same name, readable by all, is replaced whole.
    const fs::path target = target_folder_ / "archive.tar.gz";
    test::write_file(target, "old contents");
    ::chmod(target.c_str(), 0644);

    const std::string remote = (server_->user_home() / "backups" / "archive.tar.gz").string();
    auto downloaded = download_remote_file(*session_, remote, target);
    ASSERT_TRUE(downloaded) << downloaded.error();

    const std::string received = test::read_file(target);
    ASSERT_EQ(received.size(), bytes.size());
    // Compared as a truth value so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(received == bytes) << "the contents differ";
    // The older file had 0644, so this shows that the new one does not inherit its mode.
    EXPECT_EQ(test::mode_of(target), 0600u);
    // A single entry means that no temporary or partial file stayed beside the target.
    EXPECT_EQ(entries_of(target_folder_), std::vector<std::string>{"archive.tar.gz"});
}

TEST_F(SshDownload, EmptyFileArrivesEmpty) {
    ASSERT_TRUE(server_->write_user_file("empty.txt", "", 0600));
    const fs::path target = target_folder_ / "empty.txt";
    auto downloaded = download_remote_file(*session_, (server_->user_home() / "empty.txt").string(), target);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_TRUE(fs::exists(target));
    // A transfer without any data must still create the file.
    EXPECT_EQ(fs::file_size(target), 0u);
}

// One case asks for a file that does not exist, the other for a folder. The text names the path
// twice, once from the downloader and once in the host's own scp message.
TEST_F(SshDownload, RefusedRemoteFileNamesThePathAndTheHostsReasonAndLeavesNothing) {
    struct Case {
        std::string remote, reason;
    };
    const std::string home = server_->user_home().string();
    for (const Case& c : {Case{home + "/backups/no such archive.tar.gz", "No such file or directory"},
                          Case{home + "/fixtures", "not a regular file"}}) {
        SCOPED_TRACE(c.remote);
        auto downloaded = download_remote_file(*session_, c.remote, target_folder_ / "copy.tar.gz");
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(),
                  "failed to download remote file '" + c.remote + "': scp: " + c.remote + ": " + c.reason);
        // Checked after each refusal, so a local file created before the host answered would be
        // noticed.
        EXPECT_TRUE(entries_of(target_folder_).empty());

        // The session is still good for the next command.
        auto capture = ssh_exec_capture(*session_, "echo still here");
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ(capture->stdout_text, "still here\n");
    }
}

TEST_F(SshDownload, LocalFolderThatCannotTakeTheFileLeavesNothing) {
    ASSERT_TRUE(server_->write_user_file("small.txt", "small", 0600));
    // The parent folder is absent and the downloader must not create it, so opening the local file
    // fails.
    const fs::path target = target_folder_ / "missing-folder" / "small.txt";
    auto downloaded = download_remote_file(*session_, (server_->user_home() / "small.txt").string(), target);
    ASSERT_FALSE(downloaded);
    EXPECT_THAT(downloaded.error(), StartsWith("failed to create local file '" + target.string() + "': "));
    EXPECT_TRUE(entries_of(target_folder_).empty());
    // Nothing was asked of the host, so the session goes on.
    auto capture = ssh_exec_capture(*session_, "echo still here");
    ASSERT_TRUE(capture) << capture.error();
}

}  // namespace
}  // namespace qa::gateway
