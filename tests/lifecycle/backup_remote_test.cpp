// Backups on a remote host: the real test sshd, its user's own ~/.quorvane,
// real tar and find there, and the fake gateway tool on the user's PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "lifecycle/backup_test_support.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/platform/process.hpp"
#include "support/files.hpp"

namespace qa::lifecycle {
namespace {
namespace fs = std::filesystem;
using backup_test::archive_members;
using backup_test::names_starting_with;
using backup_test::snapshot;
using gateway::ssh_test::password_connection;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

class RemoteBackupTest : public gateway::ssh_test::SshServerTest {
protected:
    // The base SetUp must run first because it provides env_ and server_. A skip raised there only
    // leaves the base function, so IsSkipped has to be asked before either is used.
    void SetUp() override {
        SshServerTest::SetUp();
        if (IsSkipped()) return;
        // The local side writes under data_dir and the host side under home_. Both are reachable
        // by plain file calls here, so tests can compare a mirror with its remote archive
        // directly.
        app_.data_dir = env_->home() / ".local/share/app";
        home_ = server_->user_home();
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"gateway\":{\"mode\":\"local\"}}\n"));
        ASSERT_TRUE(server_->write_user_file(".quorvane/workspace/AGENTS.md", "# Agents\n"));
        // The pid file is state of a running process: archives must leave it out, and a restored
        // folder must not have it.
        ASSERT_TRUE(server_->write_user_file(".quorvane/gateway.pid", "4242"));
    }

    // Gives each logged quorvane call as one string, in log order. Element 0 of a call is left out
    // and the rest joined by single spaces, so arguments "gateway" and "stop" become "gateway
    // stop".
    std::vector<std::string> gateway_calls() const {
        std::vector<std::string> out;
        for (const auto& call : server_->calls("quorvane")) {
            std::string text;
            for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
            out.push_back(text);
        }
        return out;
    }

    // The user's home as files, without what the fakes keep writing.
    std::map<std::string, std::string> home_snapshot() const {
        auto files = snapshot(home_);
        // Calls made between two snapshots would otherwise make them differ even when the
        // operation changed nothing.
        std::erase_if(files, [](const auto& entry) { return entry.first.starts_with("fake-log"); });
        return files;
    }

    // Builds a creation request for the test host. The scope decides the local mirror's folder,
    // not where the archive goes on the host.
    CreateQuorvaneBackupRequest create_request(std::string scope) const {
        CreateQuorvaneBackupRequest request;
        request.remote = password_connection(*server_);
        request.backup_scope = BackupScopeRequest{std::move(scope)};
        return request;
    }

    template <class Request>
    Request named_request(const std::string& file_name) const {
        // Works for request types that have file_name and remote, here deletion and restore. The
        // name is passed on unchanged, so tests can send spaces, quotes or a NUL byte.
        Request request;
        request.file_name = file_name;
        request.remote = password_connection(*server_);
        return request;
    }

    AppHandle app_;
    fs::path home_;
};

TEST_F(RemoteBackupTest, CreationWritesAPrivateArchiveAndMirrorsItIntoTheScopeFolder) {
    // One file with an archive's ending and one without, so the listing below can show that it
    // keeps the first and drops the second.
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/older.tar.gz", "an earlier archive"));
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/notes.txt", "not an archive"));

    auto made = create_quorvane_backup(app_, create_request("Team A/1"));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->backup_dir, "~/.quorvane/backups");
    // regex_match has to cover the whole name: the fixed prefix, eight digits, an underscore, six
    // digits and the ending. Extra text before or after would fail.
    EXPECT_TRUE(std::regex_match(made->backup.file_name, std::regex(R"(quorvane_full_backup_\d{8}_\d{6}\.tar\.gz)")))
        << made->backup.file_name;
    const fs::path remote_archive = home_ / ".quorvane/backups" / made->backup.file_name;
    EXPECT_EQ(made->backup.file_path, remote_archive.string());
    // The archive holds the user's configuration, so only its owner may read it. The folder was
    // there before the creation, so its 0700 is checked on a folder that was found, not freshly
    // made.
    EXPECT_EQ(test::mode_of(remote_archive), 0600u);
    EXPECT_EQ(test::mode_of(home_ / ".quorvane/backups"), 0700u);

    // The scope becomes a folder name: "Team A/1" is put in lower case and its space and slash
    // turn into hyphens, giving team-a-1. The slash therefore makes no second folder level.
    const fs::path mirror = app_.data_dir / "backups/team-a-1" / made->backup.file_name;
    EXPECT_EQ(made->local_mirror_path, mirror.string());
    EXPECT_EQ(made->message, "Remote backup completed successfully. Local mirror saved to: " + mirror.string());
    EXPECT_EQ(test::read_file(mirror), test::read_file(remote_archive));
    EXPECT_EQ(test::mode_of(mirror), 0600u);
    // Both command forms are expected for stopping and for starting, and both stops come before
    // the first start.
    EXPECT_THAT(gateway_calls(), ElementsAre("stop", "gateway stop", "start", "gateway start"));

    // Earlier archives must stay out of a new one, or each backup would contain all those before
    // it. The checks look for substrings, so they apply at any depth of a member's path.
    for (const auto& member : archive_members(mirror)) {
        EXPECT_THAT(member, StartsWith(".quorvane"));
        EXPECT_THAT(member, testing::Not(HasSubstr("backups")));
        EXPECT_THAT(member, testing::Not(HasSubstr(".pid")));
    }

    // The host lists archives only; the mirror shows in the scope's local listing.
    auto host = list_quorvane_backups(app_, ListQuorvaneBackupsRequest{password_connection(*server_), std::nullopt});
    ASSERT_TRUE(host) << host.error();
    std::vector<std::string> names;
    for (const auto& item : host->backups) names.push_back(item.file_name);
    // ElementsAre also fixes the order: the new archive comes before older.tar.gz.
    EXPECT_THAT(names, ElementsAre(made->backup.file_name, "older.tar.gz"));
    // Without a remote connection the listing reads the local mirrors. The unconverted scope text
    // must lead to the same folder the creation used.
    auto local = list_quorvane_backups(app_, ListQuorvaneBackupsRequest{std::nullopt, BackupScopeRequest{"Team A/1"}});
    ASSERT_TRUE(local) << local.error();
    ASSERT_EQ(local->backups.size(), 1u);
    EXPECT_EQ(local->backups[0].file_path, mirror.string());
}

TEST_F(RemoteBackupTest, AFailingTarFailsTheCreationWithTarsStatusAndRestartsTheGateway) {
    // The test user cannot read this file, so tar fails on it.
    ASSERT_TRUE(server_->write_user_file(".quorvane/unreadable", "x", 0000));
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_FALSE(made);
    // Exit code 2 is tar's own status for a fatal error, so it must reach the caller unchanged and
    // not be replaced by that of a later gateway start.
    EXPECT_THAT(made.error(), StartsWith("failed to create remote backup (exit code: 2): "));
    EXPECT_THAT(made.error(), HasSubstr("Permission denied"));
    // is_empty throws when the folder is missing, so this expects the folder to exist with no
    // partial archive in it. No mirror folder may appear either.
    EXPECT_TRUE(fs::is_empty(home_ / ".quorvane/backups"));
    EXPECT_FALSE(fs::exists(app_.data_dir / "backups/shared"));
    EXPECT_THAT(gateway_calls(), ElementsAre("stop", "gateway stop", "start", "gateway start"));
}

TEST_F(RemoteBackupTest, CreationWaitsForASilentHostOnlyAsLongAsItsBound) {
    // The stop call stays quiet for 1500 ms, five times the 300 ms limit set below, so the limit
    // must run out while the gateway command is still working.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"args": ["stop"], "delay_ms": 1500}])"));
    auto timings = std::make_shared<Timings>();
    timings->remote_backup_silence_limit = std::chrono::milliseconds(300);
    app_.timings = timings;
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error(), HasSubstr("nothing arrived from the remote command within 300 ms"));
    // Given up is ended: no archive or gateway start can follow the answer.
    EXPECT_THAT(server_->user_processes(), IsEmpty());
    // Each also accepts an empty list, so this holds whether or not the stop was logged before its
    // process was ended. What it rules out is a later command such as a start.
    EXPECT_THAT(gateway_calls(), testing::Each(testing::Eq("stop")));
    EXPECT_TRUE(fs::is_empty(home_ / ".quorvane/backups"));
}

// The host freezes while the gateway is stopped for the archive: the
// operation fails within the unanswered bound, not its 30 minutes of silence,
// and nothing of its line goes on there.
class FrozenRemoteBackupTest : public RemoteBackupTest, public testing::WithParamInterface<bool> {};

// Runs once as a creation and once as a restore. A helper thread freezes the host's sessions as
// soon as the first gateway call is logged, while the operation under test runs on the main
// thread.
TEST_P(FrozenRemoteBackupTest, FailsWithinTheUnansweredBoundAndLeavesTheHostAsItWas) {
    const bool restoring = GetParam();
    if (restoring) {
        // Writing the empty file through the server first creates it and its folder for the host
        // user. The crafted archive then fills that same path.
        ASSERT_TRUE(server_->write_user_file(".quorvane/backups/kept.tar.gz", ""));
        backup_test::write_crafted_archive(home_ / ".quorvane/backups/kept.tar.gz",
                                           {{".quorvane/quorvane.json", "{}"}});
    }
    // The stop would take 300000 ms, or five minutes. It is therefore still running when the
    // freeze comes, and a result within 45 s cannot come from waiting it out.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"args": ["stop"], "delay_ms": 300000}])"));
    auto timings = std::make_shared<Timings>();
    // Keepalives go out every second, so a healthy but quiet host would answer several times
    // within the 4 s limit. Only a host that answers nothing can reach it.
    timings->ssh_keepalive_interval = std::chrono::seconds(1);
    timings->ssh_unanswered_limit = std::chrono::seconds(4);
    timings->remote_group_end_timeout = std::chrono::seconds(15);
    app_.timings = timings;
    const auto before = home_snapshot();
    std::optional<test::FrozenSessions> frozen;
    // Ends the polling if the operation returns without ever calling the gateway. Otherwise the
    // thread would loop forever and join would hang.
    std::atomic<bool> answered{false};
    std::thread freezer([&] {
        while (!answered && gateway_calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The main thread reads frozen only after join, so the optional needs no lock of its own.
        if (!answered) frozen.emplace(*server_);
    });

    // An outer limit of 90 s, twice the 45 s allowed below, so that a hanging operation fails the
    // test instead of blocking the run.
    gateway::ssh_test::Watchdog watchdog(*server_, std::chrono::seconds(90));
    const auto began = std::chrono::steady_clock::now();
    std::string error;
    if (restoring) {
        auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>("kept.tar.gz"));
        // A success leaves the text empty, which then fails the comparison with the expected
        // error.
        error = restored ? "" : restored.error();
    } else {
        auto made = create_quorvane_backup(app_, create_request("shared"));
        error = made ? "" : made.error();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    // This must be set before the join, because the thread may still be polling for a first
    // gateway call.
    answered = true;
    freezer.join();

    EXPECT_FALSE(watchdog.fired()) << "the operation waited for the frozen host until the test ended it";
    ASSERT_TRUE(frozen) << "the gateway was never stopped";
    EXPECT_EQ(error,
              "failed to read remote stdout: the host stopped answering: nothing arrived from it within 4 s, "
              "keepalives included");
    EXPECT_LT(took, std::chrono::seconds(45));
    EXPECT_THAT(server_->user_processes(), IsEmpty());
    // The single "stop" shows that neither the second stop form nor a start ran after the
    // operation gave up.
    EXPECT_THAT(gateway_calls(), ElementsAre("stop"));
    // A creation makes its (empty) folder for the archive before it stops the gateway.
    auto expected = before;
    // A restore already has this folder, because its archive lies there. For a creation it is the
    // one new entry, and a snapshot shows a folder as "<dir>".
    if (!restoring) expected[".quorvane/backups"] = "<dir>";
    EXPECT_EQ(home_snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Operations, FrozenRemoteBackupTest, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Restore" : "Creation"); });

TEST_F(RemoteBackupTest, DeletionTakesTheNameLiterally) {
    // The quotes, variable and backticks would change meaning in a shell line that did not quote
    // them. The neighbour, it's.tar.gz, must survive.
    const std::string name = "it's \"a\" $HOME `id`.tar.gz";
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/" + name, "archive"));
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/it's.tar.gz", "neighbour"));

    // The request pads the name with a space on each side. No file has the padded name, and the
    // answer is expected to give the name without the padding.
    auto deleted = delete_quorvane_backup(app_, named_request<DeleteQuorvaneBackupRequest>(" " + name + " "));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->deleted_file_name, name);
    EXPECT_EQ(deleted->message, "Remote backup deleted successfully.");
    EXPECT_FALSE(fs::exists(home_ / ".quorvane/backups" / name));
    EXPECT_TRUE(fs::exists(home_ / ".quorvane/backups/it's.tar.gz"));

    // A missing file is an error and not a silent success, and the message carries the full path
    // on the host.
    auto missing = delete_quorvane_backup(app_, named_request<DeleteQuorvaneBackupRequest>("gone.tar.gz"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to delete remote Quorvane backup (exit code: 1): backup file not found: " +
                                   (home_ / ".quorvane/backups/gone.tar.gz").string());
}

TEST_F(RemoteBackupTest, ANameThatCouldLeaveTheFolderIsRefusedBeforeAnySession) {
    // One name climbs out of the folder and the other is absolute. Both end in .tar.gz, so the
    // refusal cannot come from a wrong ending.
    for (std::string name : {"../x.tar.gz", "/etc/x.tar.gz"}) {
        auto request = named_request<DeleteQuorvaneBackupRequest>(name);
        // A session would fail with the host's text instead.
        request.remote->host = " ";
        auto deleted = delete_quorvane_backup(app_, request);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), "invalid backup file name");
        auto restore = named_request<RestoreQuorvaneBackupRequest>(name);
        restore.remote->host = " ";
        auto restored = restore_quorvane_backup(app_, restore);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), "invalid backup file name");
    }
}

TEST_F(RemoteBackupTest, ANameCutShortByANulGetsTheRefusalAndTouchesNothingOnTheHost) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/notes.txt", "not an archive"));
    // The length must be given, since a constructor taking only the literal would stop at the NUL.
    // It is 9 for notes.txt, 1 for the NUL and 7 for .tar.gz, so 17. Cut at the NUL, the name
    // would be that of the existing notes.txt.
    const std::string name("notes.txt\0.tar.gz", 17);
    const std::string refusal = "invalid fileName 'notes.txt\\u0000.tar.gz': must not contain control characters";

    auto deleted = delete_quorvane_backup(app_, named_request<DeleteQuorvaneBackupRequest>(name));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), refusal);
    auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(name));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), refusal);

    EXPECT_TRUE(fs::exists(home_ / ".quorvane/backups/notes.txt"));
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

TEST_F(RemoteBackupTest, ARoundTripRestoresTheDataAndKeepsEveryArchiveListed) {
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_TRUE(made) << made.error();
    // Taken after the creation, so the expected state includes the new archive itself.
    auto before = snapshot(home_ / ".quorvane");
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"broken\":true}\n"));
    ASSERT_TRUE(server_->write_user_file(".quorvane/workspace/extra.md", "added later"));
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/later.tar.gz", "a later archive"));
    // Clears the calls logged by the creation, so the list checked below belongs to the restore
    // alone.
    server_->reset_fakes();

    auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(made->backup.file_name));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored_file_name, made->backup.file_name);
    EXPECT_EQ(restored->message, "Remote backup restored successfully.");

    // The restored folder equals the earlier one with two differences: the pid file was never
    // archived, and the archive added later is kept. The changed configuration and extra.md must
    // be gone.
    auto expected = before;
    expected.erase("gateway.pid");
    expected["backups/later.tar.gz"] = "a later archive";
    EXPECT_EQ(snapshot(home_ / ".quorvane"), expected);
    // The repair commands run on the restored data between the stops and the starts, so the
    // gateway does not start before they are done.
    EXPECT_THAT(gateway_calls(), ElementsAre("stop", "gateway stop", "doctor --fix", "security audit --fix --json",
                                             "start", "gateway start"));

    // The data replaced by the restore is not deleted but kept beside the new folder under a
    // .quorvane_old_ name, here with the broken configuration still in it.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(home_))
        if (entry.path().filename().string().starts_with(".quorvane_old_")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0] / "quorvane.json"), "{\"broken\":true}\n");
}

// The host's folder holds archives a user renamed, or copied in from
// elsewhere: each name the list shows is one that restore and delete take as
// it is, and no name, not even one made to look like more entries of the
// listing, shows what they could never reach.
TEST_F(RemoteBackupTest, EveryListedNameCanBeRestoredAndDeletedAndNoOtherIsListed) {
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_TRUE(made) << made.error();
    const fs::path folder = home_ / ".quorvane/backups";
    // The archive's bytes are copied under each test name. The original is removed afterwards, so
    // the listing can only show names chosen here.
    const std::string archive = test::read_file(folder / made->backup.file_name);
    // The first name really begins with a space. Restore and delete must find that file as named,
    // although padding around a name without such a file is dropped, as the deletion test expects.
    const std::vector<std::string> usable = {" lead.tar.gz", "back\\slash.tar.gz", "-dash 'q' $x.tar.gz"};
    // In the second name, E2 announces a three-byte UTF-8 character, but only 82 follows before
    // the dot, so the sequence is incomplete.
    const std::vector<std::string> unreachable = {
        "x.tar.gz\t/elsewhere/x.tar.gz\t1700000000\t9\nforged.tar.gz",  // a name and a line feed
        "a\xE2\x82.tar.gz",                                             // bytes that are not UTF-8
        "a\xEF\xBF\xBD.tar.gz",                                         // U+FFFD, which a listing shows in their place
    };
    for (const auto& name : usable) ASSERT_TRUE(server_->write_user_file(".quorvane/backups/" + name, archive));
    for (const auto& name : unreachable) ASSERT_TRUE(server_->write_user_file(".quorvane/backups/" + name, archive));
    fs::remove(folder / made->backup.file_name);

    auto listing = list_quorvane_backups(app_, ListQuorvaneBackupsRequest{password_connection(*server_), std::nullopt});
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> listed;
    for (const auto& item : listing->backups) {
        listed.push_back(item.file_name);
        EXPECT_EQ(item.file_path, (folder / item.file_name).string());
        EXPECT_EQ(item.size_bytes, archive.size());
    }
    EXPECT_THAT(listed, testing::UnorderedElementsAreArray(usable));

    // The configuration is changed before each restore, so an unchanged file cannot pass for a
    // restored one. Each round also relies on the previous restore having kept the other archives
    // in the folder.
    for (const auto& name : listed) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"changed\":true}\n"));
        auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(name));
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(restored->restored_file_name, name);
        EXPECT_EQ(test::read_file(home_ / ".quorvane/quorvane.json"), "{\"gateway\":{\"mode\":\"local\"}}\n");

        auto deleted = delete_quorvane_backup(app_, named_request<DeleteQuorvaneBackupRequest>(name));
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted->deleted_file_name, name);
        EXPECT_FALSE(fs::exists(folder / name));
    }
    for (const auto& name : unreachable) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(RemoteBackupTest, ARestoreTakesTheNameLiterally) {
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_TRUE(made) << made.error();
    const std::string name = "it's \"a\" $HOME `id`.tar.gz";
    const fs::path folder = home_ / ".quorvane/backups";
    // Renaming keeps the content, so the restore works on a valid archive and only the name is
    // unusual.
    fs::rename(folder / made->backup.file_name, folder / name);
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"broken\":true}\n"));

    auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(name));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored_file_name, name);
    EXPECT_EQ(test::read_file(home_ / ".quorvane/quorvane.json"), "{\"gateway\":{\"mode\":\"local\"}}\n");
    EXPECT_TRUE(fs::exists(folder / name));
}

TEST_F(RemoteBackupTest, ACorruptArchiveFailsAndLeavesTheOldDataInPlace) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/broken.tar.gz", "this is not gzip data"));
    // The snapshot covers the whole home, so a working folder left behind by the failed restore
    // would show up too.
    const auto before = home_snapshot();
    auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>("broken.tar.gz"));
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error(), StartsWith("failed to restore remote Quorvane backup (exit code: 1): "));
    EXPECT_THAT(restored.error(), EndsWith("Failed to extract backup archive."));
    EXPECT_EQ(home_snapshot(), before);
    // Extraction has to fail before the gateway is stopped, so a bad archive causes no
    // interruption.
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

TEST_F(RemoteBackupTest, ACraftedArchiveCannotWriteOutsideTheDataFolder) {
    const fs::path keys = home_ / ".ssh/authorized_keys";
    ASSERT_TRUE(fs::exists(keys));
    const fs::path folder = home_ / ".quorvane/backups";
    fs::create_directories(folder);
    // The second member starts with .quorvane/ but resolves to .ssh/authorized_keys, so comparing
    // prefixes alone would let it through. The other two archives use an absolute path, and a
    // plain entry beside the data folder.
    backup_test::write_crafted_archive(folder / "dotdot.tar.gz", {{".quorvane/quorvane.json", "{}"},
                                                                  {".quorvane/../.ssh/authorized_keys", "attacker"}});
    backup_test::write_crafted_archive(folder / "absolute.tar.gz", {{keys.string(), "attacker"}});
    backup_test::write_crafted_archive(folder / "beside.tar.gz",
                                       {{".quorvane/quorvane.json", "{}"}, {".ssh/authorized_keys", "attacker"}});
    // The crafted files were written by the test process, so they and their folder are handed to
    // the host user, as whom the restore runs.
    for (const auto& entry : fs::directory_iterator(folder))
        ::chown(entry.path().c_str(), server_->uid(), server_->gid());
    ::chown(folder.c_str(), server_->uid(), server_->gid());
    const auto before = home_snapshot();

    for (std::string name : {"dotdot.tar.gz", "absolute.tar.gz", "beside.tar.gz"}) {
        SCOPED_TRACE(name);
        auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(name));
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(),
                  "failed to restore remote Quorvane backup (exit code: 1): "
                  "refusing backup archive: it holds entries outside .quorvane");
    }
    EXPECT_EQ(home_snapshot(), before);
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

// A program of the host user's PATH for the rest of one test.
class HostProgram {
public:
    // Puts an executable script in fixtures/bin under the host user's home, where it takes the
    // place of the real program of that name. Whatever file is at that path is overwritten, and
    // later removed.
    HostProgram(const fs::path& home, const std::string& name, const std::string& text)
        : path_(home / "fixtures/bin" / name) {
        test::write_file(path_, text);
        fs::permissions(path_, static_cast<fs::perms>(0755));
    }
    ~HostProgram() { remove(); }
    // A copy would delete the script in its destructor while the first object still needs it.
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;
    // May be called early to bring the real program back. The destructor then calls it again,
    // which does no harm: removing a missing file is no error, and other errors are ignored.
    void remove() const {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

private:
    fs::path path_;
};

TEST_F(RemoteBackupTest, AnArchiveWhoseLinksLeadOutOfTheDataFolderIsRefusedBeforeAnythingStops) {
    using Kind = backup_test::CraftedMember::Kind;
    const fs::path keys = home_ / ".ssh/authorized_keys";
    const fs::path folder = home_ / ".quorvane/backups";
    fs::create_directories(folder);
    backup_test::write_crafted_archive(folder / "absolute.tar.gz",
                                       {{".quorvane/quorvane.json", keys.string(), Kind::symlink}});
    // A symbolic link's target counts from the folder that holds the link. From .quorvane,
    // "../.ssh" is the .ssh folder of the home.
    backup_test::write_crafted_archive(folder / "relative.tar.gz", {{".quorvane/workspace", "../.ssh", Kind::symlink}});
    backup_test::write_crafted_archive(folder / "hard.tar.gz",
                                       {{".quorvane/quorvane.json", keys.string(), Kind::hardlink}});
    // A hard link's target in a tar archive counts from the extraction root and not from the
    // link's folder, so this one climbs above that root.
    backup_test::write_crafted_archive(folder / "climbing.tar.gz",
                                       {{".quorvane/quorvane.json", "../.ssh/authorized_keys", Kind::hardlink}});
    for (const auto& entry : fs::directory_iterator(folder))
        ::chown(entry.path().c_str(), server_->uid(), server_->gid());
    ::chown(folder.c_str(), server_->uid(), server_->gid());
    ASSERT_TRUE(fs::exists(keys)) << "the host user's keys, which a hard link could reach";
    const auto before = home_snapshot();

    const std::string links_out = "refusing backup archive: it holds links that lead outside .quorvane";
    // One restore to try: the archive, the end of the expected error, and whether tar is replaced.
    // hard.tar.gz appears twice, because the real tar fails to extract it while the replacement
    // lets it get as far as the link check.
    struct Case {
        std::string archive;
        std::string error_end;
        bool link_trusting_tar = false;
    };
    const Case cases[] = {{"absolute.tar.gz", links_out},
                          {"relative.tar.gz", links_out},
                          {"hard.tar.gz", "Failed to extract backup archive."},
                          {"hard.tar.gz", links_out, true},
                          {"climbing.tar.gz", links_out, true}};
    for (const auto& [name, error_end, link_trusting_tar] : cases) {
        SCOPED_TRACE(name + (link_trusting_tar ? " with a tar that trusts link targets" : ""));
        std::optional<HostProgram> tar;
        if (link_trusting_tar) tar.emplace(home_, "tar", std::string(backup_test::link_trusting_tar));
        auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(name));
        // The script must be gone before the next case, which may need the real tar. Left in
        // place, it would also show up in the final home snapshot.
        tar.reset();
        ASSERT_FALSE(restored);
        EXPECT_THAT(restored.error(), StartsWith("failed to restore remote Quorvane backup (exit code: 1): "));
        EXPECT_THAT(restored.error(), EndsWith(error_end));
    }
    EXPECT_EQ(home_snapshot(), before);
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

TEST_F(RemoteBackupTest, ABackupKilledOnTheHostLeavesNoArchiveUnderItsNameAndTheNextRemovesItsPart) {
    const fs::path folder = home_ / ".quorvane/backups";
    // The script looks for -czf, writes "partial" to the file named after it, and then kills its
    // parent shell. KILL cannot be trapped, so the shell gets no chance to clean up.
    HostProgram tar(
        home_, "tar",
        "#!/bin/sh\nwhile [ $# -gt 0 ]; do case $1 in -czf) echo partial > \"$2\"; shift ;; esac; shift; done\n"
        "kill -KILL \"$PPID\"\n");
    auto killed = create_quorvane_backup(app_, create_request("shared"));
    tar.remove();
    ASSERT_FALSE(killed);
    EXPECT_THAT(names_starting_with(folder, "quorvane_full_backup_"), IsEmpty())
        << "a partial archive carries an archive's name";
    // Unfinished archives carry a dotted name of their own. This also proves that the script got
    // as far as writing, without which the later check for removal would mean nothing.
    ASSERT_EQ(names_starting_with(folder, ".quorvane_backup.").size(), 1u) << "the kill left no partial archive";

    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_TRUE(made) << made.error();
    EXPECT_THAT(names_starting_with(folder, ".quorvane_backup."), IsEmpty());
    EXPECT_THAT(names_starting_with(folder, "quorvane_full_backup_"), ElementsAre(made->backup.file_name));
}

TEST_F(RemoteBackupTest, ARestoreKilledBetweenItsTwoMovesIsFinishedByTheNextBackupRestoreOrStart) {
    // Each round archives a configuration marked "restored" and then breaks the live one. Finding
    // the mark at the end means the interrupted restore was completed, not undone.
    for (const std::string next : {"backup", "restore", "start"}) {
        SCOPED_TRACE(next);
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"restored\":true}\n"));
        auto made = create_quorvane_backup(app_, create_request("shared"));
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"broken\":true}\n"));

        // Killed once the old data folder has moved aside, before the restored one takes its place.
        HostProgram mv(
            home_, "mv",
            "#!/bin/sh\ncase \"$1\" in */.quorvane_restore.*/.quorvane) kill -KILL \"$PPID\"; exit 1 ;; esac\n"
            "exec /bin/mv \"$@\"\n");
        // The mv script kills its parent only when the first argument is the unpacked .quorvane
        // inside a .quorvane_restore folder. Other moves go on to /bin/mv, so the old data folder
        // is moved aside first.
        auto killed =
            restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(made->backup.file_name));
        mv.remove();
        ASSERT_FALSE(killed);
        // With the data folder missing, the host is in the state the next operation has to repair.
        // If the folder were there, the round would prove nothing.
        ASSERT_FALSE(fs::exists(home_ / ".quorvane")) << "the kill did not come between the two moves";

        if (next == "backup") {
            auto again = create_quorvane_backup(app_, create_request("shared"));
            EXPECT_TRUE(again) << again.error();
        } else if (next == "restore") {
            auto again =
                restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(made->backup.file_name));
            EXPECT_TRUE(again) << again.error();
        } else {
            // Preparing the runtime is the third way in: it must also finish the pending restore,
            // with no backup or restore being asked for.
            PrepareQuorvaneRuntimeRequest start;
            start.remote = password_connection(*server_);
            auto again = prepare_quorvane_runtime_with(start, runtime_readiness_options(app_));
            EXPECT_TRUE(again) << again.error();
        }
        // The start also cleans the restored document, so its text may be rewritten.
        EXPECT_EQ(nlohmann::json::parse(test::read_file(home_ / ".quorvane/quorvane.json"))["restored"], true);
        EXPECT_TRUE(fs::exists(home_ / ".quorvane/backups" / made->backup.file_name))
            << "the host's archives stayed in the safety copy";
        // The prefix covers every working folder of a restore, so finishing the job includes
        // clearing what the killed run left.
        EXPECT_THAT(names_starting_with(home_, ".quorvane_restore"), IsEmpty());
    }
}

// The host user's login shell for the rest of one test.
class HostLoginShell {
public:
    // A constructor cannot return the result of the change, so it is kept in changed_ and callers
    // must check changed() before relying on the shell.
    HostLoginShell(std::string username, const std::string& shell) : username_(std::move(username)) {
        changed_ = set(shell);
    }
    ~HostLoginShell() {
        // The previous shell is not read or stored. /bin/bash is put back, so that has to be the
        // user's usual shell, and nothing is done if the change failed.
        if (changed_) set("/bin/bash");
    }
    HostLoginShell(const HostLoginShell&) = delete;
    HostLoginShell& operator=(const HostLoginShell&) = delete;
    bool changed() const { return changed_; }

private:
    bool set(const std::string& shell) const {
        platform::ProcessRequest request;
        // The arguments go to usermod as a list, so no shell parses the user name or the path.
        request.argv = {"/usr/sbin/usermod", "-s", shell, username_};
        request.timeout = std::chrono::seconds(30);
        auto outcome = platform::run_process(request);
        // True needs both: the program could be run, and it ended successfully.
        return outcome && outcome->succeeded();
    }

    std::string username_;
    bool changed_ = false;
};

TEST_F(RemoteBackupTest, AHostWhoseLoginShellIsZshBacksUpRestoresAndRepairs) {
    if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh, the login shell of macOS hosts, is not installed here";
    // Must live to the end of the test, because each operation opens its session with the login
    // shell set at that time.
    const HostLoginShell zsh(server_->username(), "/usr/bin/zsh");
    ASSERT_TRUE(zsh.changed());
    // Left by a backup killed earlier; zsh would end a line at a pattern that matches none.
    ASSERT_TRUE(server_->write_user_file(".quorvane/backups/.quorvane_backup.999999999.AbC123", "partial"));
    auto made = create_quorvane_backup(app_, create_request("shared"));
    ASSERT_TRUE(made) << made.error();
    // The leftover partial archive must be found and removed under zsh too, just as under the
    // default shell.
    EXPECT_THAT(names_starting_with(home_ / ".quorvane/backups", ".quorvane_backup."), IsEmpty());
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"broken\":true}\n"));
    auto restored = restore_quorvane_backup(app_, named_request<RestoreQuorvaneBackupRequest>(made->backup.file_name));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(test::read_file(home_ / ".quorvane/quorvane.json"), "{\"gateway\":{\"mode\":\"local\"}}\n");
}

TEST_F(RemoteBackupTest, AHostWithoutGnuFindSaysSoInsteadOfListingNothing) {
    // Imitates a find that does not know -printf: it complains on stderr and exits with 1. Without
    // a check, such a host could look like one with no backups.
    HostProgram find(home_, "find", "#!/bin/sh\necho \"find: unknown predicate '-printf'\" >&2\nexit 1\n");
    auto listing = list_quorvane_backups(app_, ListQuorvaneBackupsRequest{password_connection(*server_), std::nullopt});
    find.remove();
    ASSERT_FALSE(listing);
    // The whole message is compared, so it must name the requirement and leave out find's own
    // complaint.
    EXPECT_EQ(
        listing.error(),
        "failed to list remote backups (exit code: 1): listing backups needs GNU find (with -printf) on the host");
}

}  // namespace
}  // namespace qa::lifecycle
