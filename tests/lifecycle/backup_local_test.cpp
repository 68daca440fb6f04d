// Backups on this machine with the shipped scripts, run by `sh` (dash here)
// against a sandbox ~/.quorvane and the fake gateway tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lifecycle/backup_test_support.hpp"
#include "qa/gateway/scripts.hpp"
#include "qa/lifecycle/backups.hpp"
#include "qa/lifecycle/runtime.hpp"
#include "qa/lifecycle/uninstall.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::lifecycle {
namespace {
namespace fs = std::filesystem;
using backup_test::archive_members;
using backup_test::names_starting_with;
using backup_test::snapshot;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Gives each test a sandbox home with a small data folder and an application handle whose own
// folder lies in the same home. Two places hold archives and must be told apart: the
// application's, under `app_.data_dir` in one folder for each scope, and the gateway host's, in
// `backups` inside the data folder.
class LocalBackupTest : public testing::Test {
protected:
    void SetUp() override {
        app_.data_dir = env_.home() / ".local/share/app";
        data_ = env_.home() / ".quorvane";
        test::write_file(data_ / "quorvane.json", "{\"gateway\":{\"mode\":\"local\"}}\n");
        test::write_file(data_ / "workspace/AGENTS.md", "# Agents\n");
        test::write_file(data_ / "credentials/token", "secret");
        // These last three files are treated apart from the others in a round trip: the pid file
        // and the cached list do not come back, and the host's archives are taken from the current
        // data folder, not from the archive that is restored.
        test::write_file(data_ / "gateway.pid", "4242");
        test::write_file(data_ / "cache/models.json", "[]");
        test::write_file(data_ / "backups/host-archive.tar.gz", "an archive the gateway's host folder holds");
    }

    // Joins the arguments of each recorded call with blanks and leaves out index 0, the program's
    // own name: `{"quorvane", "gateway", "stop"}` becomes "gateway stop". The calls keep the order
    // of the record, so a test can check that a stop comes before a start.
    std::vector<std::string> gateway_calls() const {
        std::vector<std::string> out;
        for (const auto& call : env_.calls("quorvane")) {
            std::string text;
            for (std::size_t i = 1; i < call.size(); ++i) text += (i > 1 ? " " : "") + call[i];
            out.push_back(text);
        }
        return out;
    }

    static BackupScopeRequest scope(std::string id) { return BackupScopeRequest{std::move(id)}; }

    test::FakeEnvironment env_;
    AppHandle app_;
    fs::path data_;
};

TEST_F(LocalBackupTest, ARoundTripRestoresTheSameFilesAndKeepsEveryArchive) {
    CreateQuorvaneBackupRequest create;
    create.backup_scope = scope("Team A/1");
    auto made = create_quorvane_backup(app_, create);
    ASSERT_TRUE(made) << made.error();
    // The scope's id is turned into a folder name: "Team A/1" becomes `team-a-1`. The restore
    // below passes the second spelling and the deletion the first, and both have to reach this
    // folder.
    const fs::path dir = app_.data_dir / "backups/team-a-1";
    EXPECT_EQ(made->backup_dir, dir.string());
    EXPECT_EQ(made->message, "Backup completed successfully.");
    EXPECT_EQ(made->local_mirror_path, std::nullopt);
    EXPECT_TRUE(std::regex_match(made->backup.file_name, std::regex(R"(quorvane_full_backup_\d{8}_\d{6}\.tar\.gz)")))
        << made->backup.file_name;
    const fs::path archive = dir / made->backup.file_name;
    EXPECT_EQ(made->backup.file_path, archive.string());
    EXPECT_EQ(made->backup.size_bytes, fs::file_size(archive));
    EXPECT_EQ(test::mode_of(archive), 0600u);
    EXPECT_EQ(test::mode_of(dir), 0700u);
    // The whole list is compared, so a start that is missing or comes before the stop fails here.
    // Without the last two calls a backup would leave the user's gateway down.
    EXPECT_THAT(gateway_calls(), ElementsAre("stop", "gateway stop", "start", "gateway start"));

    // Neither the backups folder nor pid files nor the cache's contents go into the archive.
    for (const auto& member : archive_members(archive)) {
        EXPECT_THAT(member, StartsWith(".quorvane"));
        EXPECT_THAT(member, testing::Not(HasSubstr("backups")));
        EXPECT_THAT(member, testing::Not(HasSubstr(".pid")));
        // The file is looked for and not the folder, since an empty `cache` folder may be in the
        // archive.
        EXPECT_THAT(member, testing::Not(HasSubstr("cache/models.json")));
    }

    // Taken after the backup, while the data is still what the archive holds. The four changes
    // that follow cover the ways a folder can differ: a file changed, one added, one removed, and
    // a new archive in the host's own folder, which is the one change that has to survive the
    // restore.
    auto before = snapshot(data_);
    test::write_file(data_ / "quorvane.json", "{\"broken\":true}\n");
    test::write_file(data_ / "workspace/extra.md", "added later");
    fs::remove(data_ / "workspace/AGENTS.md");
    test::write_file(data_ / "backups/made-after.tar.gz", "a later archive");

    RestoreQuorvaneBackupRequest restore;
    // The blanks around the name are dropped: the answer below carries the name without them.
    restore.file_name = " " + made->backup.file_name + " ";
    restore.backup_scope = scope("team-a-1");
    auto restored = restore_quorvane_backup(app_, restore);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored_file_name, made->backup.file_name);
    EXPECT_EQ(restored->message, "Backup restored successfully.");

    auto expected = before;
    // The restored folder takes the place of the whole old one, so what the archive left out is
    // gone afterwards and does not linger from before.
    expected.erase("gateway.pid");
    expected.erase("cache/models.json");
    // The host folder's archives are the current ones, a later one included.
    expected["backups/made-after.tar.gz"] = "a later archive";
    EXPECT_EQ(snapshot(data_), expected);

    // The data folder as it was before the restore stays beside it.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(env_.home()))
        if (entry.path().filename().string().starts_with(".quorvane_old_")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    // The broken document shows that this copy is the state right before the restore, not a second
    // copy of the archive's content.
    EXPECT_EQ(test::read_file(kept[0] / "quorvane.json"), "{\"broken\":true}\n");

    DeleteQuorvaneBackupRequest remove;
    remove.file_name = made->backup.file_name;
    remove.backup_scope = scope("Team A/1");
    auto deleted = delete_quorvane_backup(app_, remove);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->deleted_file_name, made->backup.file_name);
    EXPECT_EQ(deleted->message, "Backup deleted successfully.");
    // A scope whose last archive was deleted gives an empty list and not an error.
    auto listing = list_quorvane_backups(app_, ListQuorvaneBackupsRequest{std::nullopt, scope("Team A/1")});
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_THAT(listing->backups, IsEmpty());
}

// A restore keeps the data folder it replaced beside the new one, keys and
// all, and the repair of a restore that was cut short may leave another
// (with the backups of its time). The uninstaller removes both and names
// each, the archives among them join the backups that stay, and no file of
// the home outside the kept backups still holds a key.
TEST_F(LocalBackupTest, AnUninstallAfterARestoreLeavesNoKeyOutsideTheKeptBackups) {
    // Each copy of the document gets a key of its own, so a leftover tells where it came from:
    // `sk-backed-up` goes into the archive, `sk-replaced` into the folder that the restore moves
    // aside, and `sk-aside` into the one made by hand below.
    test::write_file(data_ / "quorvane.json", R"({"models":{"providers":{"a":{"apiKey":"sk-backed-up"}}}})");
    auto made = create_quorvane_backup(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    test::write_file(data_ / "quorvane.json", R"({"models":{"providers":{"a":{"apiKey":"sk-replaced"}}}})");
    RestoreQuorvaneBackupRequest restore;
    restore.file_name = made->backup.file_name;
    auto restored = restore_quorvane_backup(app_, restore);
    ASSERT_TRUE(restored) << restored.error();
    const auto replaced = names_starting_with(env_.home(), ".quorvane_old_");
    ASSERT_EQ(replaced.size(), 1u);
    const fs::path safety_copy = env_.home() / replaced[0];
    // This folder has another layout than the safety copy. There the data folder itself was
    // renamed, so `quorvane.json` lies at its top; here the data folder sits one level down, in
    // `.quorvane`, and has an archive of its own. The uninstaller must recognize both.
    const fs::path aside = env_.home() / ".quorvane_old_Xy12Zq";
    test::write_file(aside / ".quorvane/quorvane.json", R"({"models":{"providers":{"a":{"apiKey":"sk-aside"}}}})");
    test::write_file(aside / ".quorvane/backups/quorvane_full_backup_20240101_000000.tar.gz", "an archive of then");
    // The uninstaller's npm and node, as the installer's tests give them.
    for (const char* program : {"npm", "node"}) {
        fs::create_symlink(fs::path(QA_FIXTURES_DIR) / "install-bin" / program, env_.bin_dir() / program);
    }

    auto answer = uninstall_quorvane_local_from(app_, fs::path(QA_SOURCE_DIR) / "scripts");
    ASSERT_TRUE(answer) << answer.error();
    const std::string output = answer->output.value_or("");
    const fs::path backups = data_ / "backups";
    // Each folder has to be named twice, once in a line of its own and once in the closing line
    // that starts with "Removed: ", so that neither the log nor the summary hides it.
    for (const auto& copy : {safety_copy, aside}) {
        EXPECT_THAT(output, HasSubstr("Removed the data folder that a restore replaced, " + copy.string() + "\n"));
        EXPECT_THAT(backup_test::line_starting_with(output, "Removed: "),
                    HasSubstr("the data folder that a restore replaced, " + copy.string()));
    }
    EXPECT_THAT(output, HasSubstr("Moved the backup archive quorvane_full_backup_20240101_000000.tar.gz from " +
                                  aside.string() + " into " + backups.string()));
    // The two archives are `host-archive.tar.gz` from the set-up, which the restore carried over,
    // and the one moved out of `aside`. The archive made at the start of this test lies in the
    // application's folder and is not counted here.
    EXPECT_THAT(backup_test::line_starting_with(output, "Kept: "),
                StartsWith("Kept: " + backups.string() + " (2 backup archives)"));
    EXPECT_THAT(output, EndsWith("\nQuorvane has been uninstalled."));
    EXPECT_THAT(names_starting_with(env_.home(), ".quorvane_old_"), IsEmpty());
    EXPECT_EQ(test::read_file(backups / "quorvane_full_backup_20240101_000000.tar.gz"), "an archive of then");
    // The application's own backups stay as well.
    EXPECT_THAT(backup_test::files_holding(env_.home(), {"sk-backed-up", "sk-replaced", "sk-aside"},
                                           {backups, app_.data_dir / "backups"}),
                IsEmpty());
}

TEST_F(LocalBackupTest, WithoutARequestTheSharedScopeIsUsed) {
    auto made = create_quorvane_backup(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->backup_dir, (app_.data_dir / "backups/shared").string());
    auto listing = list_quorvane_backups(app_, std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    // Both calls have to fall back to the same folder. If just one of them did, the backup would
    // be made and the list would stay empty.
    ASSERT_EQ(listing->backups.size(), 1u);
    EXPECT_EQ(listing->backups[0].file_name, made->backup.file_name);
}

// Archives a user renamed, or copied in from elsewhere: each name the list
// shows is one that restore and delete take as it is, and a name they could
// never reach is not listed.
TEST_F(LocalBackupTest, EveryListedNameCanBeRestoredAndDeletedAndNoOtherIsListed) {
    auto made = create_quorvane_backup(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    const fs::path dir = app_.data_dir / "backups/shared";
    // The first name begins with a blank, although a request's surrounding blanks are dropped
    // elsewhere. A restore therefore has to find the file under its exact name as well, or this
    // entry of the list would lead nowhere.
    const std::vector<std::string> usable = {" lead.tar.gz", "back\\slash.tar.gz", "-dash 'q' $x.tar.gz"};
    const std::vector<std::string> unreachable = {
        "line\nfeed.tar.gz",     // a control character
        "a\xE2\x82.tar.gz",      // bytes that are not UTF-8
        "a\xEF\xBF\xBD.tar.gz",  // U+FFFD, which the list shows in their place
        "trailing.tar.gz ",      // not an archive's ending
    };
    // Every file is a copy of one valid archive, so its name alone decides whether it is listed.
    // The original is removed afterwards to leave just the copies in the folder.
    for (const auto& name : usable) fs::copy_file(dir / made->backup.file_name, dir / name);
    for (const auto& name : unreachable) fs::copy_file(dir / made->backup.file_name, dir / name);
    fs::remove(dir / made->backup.file_name);

    auto listing = list_quorvane_backups(app_, std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> listed;
    for (const auto& item : listing->backups) {
        listed.push_back(item.file_name);
        EXPECT_EQ(item.file_path, (dir / item.file_name).string());
    }
    EXPECT_THAT(listed, testing::UnorderedElementsAreArray(usable));

    for (const auto& name : listed) {
        SCOPED_TRACE(name);
        // The document is damaged again before each restore; otherwise the success of the round
        // before would pass for this one. Deleting as the loop goes is no trouble, because
        // `listed` holds copies of the names.
        test::write_file(data_ / "quorvane.json", "{\"changed\":true}\n");
        RestoreQuorvaneBackupRequest restore;
        restore.file_name = name;
        auto restored = restore_quorvane_backup(app_, restore);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(restored->restored_file_name, name);
        EXPECT_EQ(test::read_file(data_ / "quorvane.json"), "{\"gateway\":{\"mode\":\"local\"}}\n");

        DeleteQuorvaneBackupRequest remove;
        remove.file_name = name;
        auto deleted = delete_quorvane_backup(app_, remove);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted->deleted_file_name, name);
        EXPECT_FALSE(fs::exists(dir / name));
    }
    // None of the deletions above may have hit a neighbour, such as the file whose name ends in a
    // blank.
    for (const auto& name : unreachable) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(LocalBackupTest, AFailingTarFailsTheBackupLeavesNoFileAndRestartsTheGateway) {
    // This tar writes a few bytes to the file named after `-czf` and then fails, as a full disk
    // would make it do. Had it failed without writing, the check for an empty folder would pass
    // with no clean-up at all.
    env_.add_program("tar",
                     "#!/bin/sh\n"
                     "while [ $# -gt 0 ]; do case $1 in -czf) echo partial > \"$2\"; shift ;; esac; shift; done\n"
                     "echo 'tar: disk full' >&2\n"
                     "exit 2\n");
    auto made = create_quorvane_backup_impl(app_, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error(), StartsWith("backup/restore script '"));
    EXPECT_THAT(made.error(), HasSubstr("backup_quorvane.sh' failed (exit code: 2). tar: disk full"));
    // `is_empty` counts names that begin with a dot too, so a partial archive under a hidden name
    // would also fail this.
    EXPECT_TRUE(fs::is_empty(app_.data_dir / "backups/shared"));
    // The two starts are due even though the backup failed: the script had already stopped the
    // gateway, and the user would be left without it.
    EXPECT_THAT(gateway_calls(), ElementsAre("stop", "gateway stop", "start", "gateway start"));
}

TEST_F(LocalBackupTest, AScriptThatMadeNoNewArchiveIsAFailureNotTheOlderArchive) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    // The name has the form of a real backup, so code that simply took the newest archive in the
    // folder would report this one as the result. The answer has to be an archive that was not
    // there before the script ran.
    test::write_file(dir / "quorvane_full_backup_20200101_000000.tar.gz", "older");
    // The archive is written but never takes its name, and the script still exits 0.
    env_.add_program("mv", "#!/bin/sh\nexit 0\n");
    auto made = create_quorvane_backup_impl(app_, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "backup script completed but no backup file was found");
}

TEST_F(LocalBackupTest, ACraftedArchiveIsRefusedBeforeAnythingIsTouched) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    const fs::path keys = env_.home() / ".ssh/authorized_keys";
    test::write_file(keys, "ssh-ed25519 AAAA the owner's key\n");
    // Each crafted archive gets past one simple check. This one begins with `.quorvane/` and
    // climbs out only through the `..` behind it; the next names an absolute path and so has no
    // such beginning at all.
    backup_test::write_crafted_archive(
        dir / "dotdot.tar.gz", {{".quorvane/quorvane.json", "{}"}, {".quorvane/../.ssh/authorized_keys", "attacker"}});
    backup_test::write_crafted_archive(dir / "absolute.tar.gz", {{keys.string(), "attacker"}});
    // `.quorvane-evil` begins with the same nine characters as the data folder. A comparison that
    // does not ask for the end of the name or a slash behind them would let it in.
    backup_test::write_crafted_archive(dir / "sibling.tar.gz", {{".quorvane-evil/x", "attacker"}});
    // The first member is a proper one, so looking at the start of the archive is not enough:
    // every entry has to be checked.
    backup_test::write_crafted_archive(dir / "beside.tar.gz",
                                       {{".quorvane/quorvane.json", "{}"}, {".ssh/authorized_keys", "attacker"}});
    // Covers the whole home, not just the data folder, since these archives aim at files beside
    // it. It is taken once the archives are in place, so they count as part of the expected state.
    const auto before = snapshot(env_.home());

    for (std::string name : {"dotdot.tar.gz", "absolute.tar.gz", "sibling.tar.gz", "beside.tar.gz"}) {
        SCOPED_TRACE(name);
        RestoreQuorvaneBackupRequest restore;
        restore.file_name = name;
        auto restored = restore_quorvane_backup_impl(app_, restore);
        ASSERT_FALSE(restored);
        EXPECT_THAT(restored.error(), EndsWith("refusing backup archive: it holds entries outside .quorvane"));
    }
    EXPECT_EQ(snapshot(env_.home()), before);
    // The refusal comes before the gateway is stopped; a bad archive costs the user no downtime.
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

TEST_F(LocalBackupTest, AnArchiveWhoseLinksLeadOutOfTheDataFolderIsRefusedBeforeAnythingStops) {
    using Kind = backup_test::CraftedMember::Kind;
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    // Lies in the home but outside the data folder, so the links can reach it both by its absolute
    // path and by `../elsewhere/victim.json`.
    const fs::path victim = env_.home() / "elsewhere/victim.json";
    test::write_file(victim, "{\"victim\": true}\n");
    ::chmod(victim.c_str(), 0644);
    const std::string links_out = "refusing backup archive: it holds links that lead outside .quorvane";
    struct Case {
        std::string what_goes_wrong;
        std::vector<backup_test::CraftedMember> members;
        std::string error_end;
        // Puts the test support's tar before the system's for this case. With the system's tar a
        // hard link to the outside already fails the extraction; with the other one the extraction
        // goes through, and the refusal has to come from the link check, as the expected error
        // shows.
        bool link_trusting_tar = false;
    };
    // The case with the inner link needs following, not reading. As text,
    // `l/l/../elsewhere/victim.json` comes to `.quorvane/l/elsewhere/victim.json`, which is
    // inside. But `l` points to `.`, so `l/l` is `.quorvane` itself, `..` is the home, and the
    // path ends at the victim.
    const Case cases[] = {
        {"a link to an absolute path is followed by the next start",
         {{".quorvane/quorvane.json", victim.string(), Kind::symlink}},
         links_out},
        {"a relative link climbs out",
         {{".quorvane/quorvane.json", "../elsewhere/victim.json", Kind::symlink}},
         links_out},
        {"a link through an inner link climbs out where its text seems to stay in",
         {{".quorvane/l", ".", Kind::symlink},
          {".quorvane/quorvane.json", "l/l/../elsewhere/victim.json", Kind::symlink}},
         links_out},
        {"a linked folder leads out", {{".quorvane/workspace", "../elsewhere", Kind::symlink}}, links_out},
        {"a hard link reaches a file outside",
         {{".quorvane/quorvane.json", victim.string(), Kind::hardlink}},
         "Failed to extract backup archive."},
        {"a hard link climbs out",
         {{".quorvane/quorvane.json", ".quorvane/../elsewhere/victim.json", Kind::hardlink}},
         "Failed to extract backup archive."},
        {"a tar that trusts link targets links a file from outside in",
         {{".quorvane/quorvane.json", victim.string(), Kind::hardlink}},
         links_out,
         true},
        {"a tar that trusts link targets links a file from beside the data folder in",
         {{".quorvane/quorvane.json", "../elsewhere/victim.json", Kind::hardlink}},
         links_out,
         true},
    };
    const auto before = snapshot(env_.home());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what_goes_wrong);
        const std::string name = "crafted-" + std::to_string(i) + ".tar.gz";
        backup_test::write_crafted_archive(dir / name, c.members);
        const fs::path tar = c.link_trusting_tar ? env_.add_program("tar", backup_test::link_trusting_tar) : fs::path();
        RestoreQuorvaneBackupRequest restore;
        restore.file_name = name;
        auto restored = restore_quorvane_backup_impl(app_, restore);
        // `before` was taken without this archive, and the archives' folder lies in the same home,
        // so it has to go before the comparison. The replaced tar goes as well, so that it serves
        // its own case alone.
        fs::remove(dir / name);
        if (!tar.empty()) fs::remove(tar);
        ASSERT_FALSE(restored);
        EXPECT_THAT(restored.error(), EndsWith(c.error_end));
        EXPECT_EQ(snapshot(env_.home()), before) << "the data folder or its surroundings changed";
        // A mode changed through a link leaves the target's content as it was, so it is checked
        // apart from the snapshot's contents.
        EXPECT_EQ(test::mode_of(victim), 0644u);
        EXPECT_THAT(gateway_calls(), IsEmpty()) << "the gateway was stopped for an archive that is refused";
    }
}

TEST_F(LocalBackupTest, LinksThatStayInsideTheDataFolderAreRestored) {
    test::write_file(data_ / "workspace/tool/node_modules/tool/bin.js", "#!/usr/bin/env node\n");
    fs::create_directories(data_ / "workspace/tool/node_modules/.bin");
    // Followed from `.bin`, this target is `node_modules/tool/bin.js`, well inside the data
    // folder. Package managers lay out their folders like this, so a restore that refused every
    // `..` would turn down ordinary backups.
    fs::create_symlink("../tool/bin.js", data_ / "workspace/tool/node_modules/.bin/tool");
    fs::create_symlink("workspace", data_ / "current");
    test::write_file(data_ / "workspace/notes.md", "notes\n");
    fs::create_hard_link(data_ / "workspace/notes.md", data_ / "workspace/notes-again.md");
    auto made = create_quorvane_backup_impl(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();

    for (const bool link_trusting_tar : {false, true}) {
        SCOPED_TRACE(link_trusting_tar ? "a tar that trusts link targets" : "the system's tar");
        // The linked files are removed before each round, so that what is checked below comes from
        // the archive. `fs::remove` takes away the link `current` itself, whose target is already
        // gone by then.
        fs::remove_all(data_ / "workspace");
        fs::remove(data_ / "current");
        const fs::path tar = link_trusting_tar ? env_.add_program("tar", backup_test::link_trusting_tar) : fs::path();
        RestoreQuorvaneBackupRequest restore;
        restore.file_name = made->backup.file_name;
        auto restored = restore_quorvane_backup_impl(app_, restore);
        if (!tar.empty()) fs::remove(tar);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(fs::read_symlink(data_ / "workspace/tool/node_modules/.bin/tool"), "../tool/bin.js");
        EXPECT_EQ(fs::read_symlink(data_ / "current"), "workspace");
        EXPECT_EQ(test::read_file(data_ / "current/AGENTS.md"), "# Agents\n");
        // Two names for one file: a restore that wrote the pair as separate copies would give a
        // count of 1 with the same text in both.
        EXPECT_EQ(fs::hard_link_count(data_ / "workspace/notes-again.md"), 2u);
        EXPECT_EQ(test::read_file(data_ / "workspace/notes-again.md"), "notes\n");
    }
}

// What comes after an operation that was cut short.
enum class NextStep { backup, restore, start };

// GoogleTest finds this through the argument's namespace and uses it to show the parameter;
// without it a failing case would be shown by the enum's raw value.
void PrintTo(NextStep step, std::ostream* os) {
    *os << (step == NextStep::backup ? "backup" : step == NextStep::restore ? "restore" : "start");
}

class CutShortTest : public LocalBackupTest {
protected:
    // The next operation of the user, as the application runs it.
    void run_next_step(NextStep step, const std::string& archive) {
        // Failures are recorded with `EXPECT_TRUE`, which does not leave the test, so the caller's
        // checks of the folders still run and show what state was reached.
        switch (step) {
            case NextStep::backup: {
                auto made = create_quorvane_backup_impl(app_, std::nullopt);
                EXPECT_TRUE(made) << made.error();
                break;
            }
            case NextStep::restore: {
                RestoreQuorvaneBackupRequest restore;
                restore.file_name = archive;
                auto restored = restore_quorvane_backup_impl(app_, restore);
                EXPECT_TRUE(restored) << restored.error();
                break;
            }
            case NextStep::start: {
                // A start asks the tool for its status. The fake has to answer that the gateway is
                // reachable, or the readiness check could not succeed however well the data folder
                // was repaired.
                env_.set_rules("quorvane", R"([{"args": ["status", "--all", "--json"],
                                           "stdout": "{\"gateway\": {\"reachable\": true}}"}])");
                auto ready = ensure_quorvane_runtime_ready(true, runtime_readiness_options(app_));
                EXPECT_TRUE(ready) << ready.error();
                break;
            }
        }
    }
};

// Sets up and checks the gap between a restore's two moves: the old data folder already has its
// `.quorvane_old_` name, the restored one still waits in a staging folder, and `~/.quorvane` does
// not exist. A test first makes that state, then lets something run, then looks at the result.
class RestoreCutShort : public CutShortTest {
protected:
    // A backup of the complete document, then a restore of it killed once the
    // old data folder has moved aside, before the restored one takes its place.
    std::string restore_killed_between_its_moves() {
        // The two documents tell the folders apart later on. This one is in the archive; the
        // broken one is written after the backup and goes aside with the old data folder.
        test::write_file(data_ / "quorvane.json", complete_);
        auto made = create_quorvane_backup_impl(app_, std::nullopt);
        EXPECT_TRUE(made) << made.error();
        // An `EXPECT` does not end the helper, so it has to return before it reads the missing
        // result. The empty name tells the caller, which asserts on it.
        if (!made) return {};
        test::write_file(data_ / "quorvane.json", "{\"broken\":true}\n");
        // The first argument of `mv` is what gets moved. When it is the `.quorvane` inside a
        // staging folder, this is the second move, and the script that called it is killed with a
        // signal it cannot catch, so none of its clean-up runs. Every other move goes to the real
        // `mv`.
        const fs::path mv = env_.add_program(
            "mv",
            "#!/bin/sh\ncase \"$1\" in */.quorvane_restore.*/.quorvane) kill -KILL \"$PPID\"; exit 1 ;; esac\n"
            "exec /bin/mv \"$@\"\n");
        RestoreQuorvaneBackupRequest restore;
        restore.file_name = made->backup.file_name;
        auto killed = restore_quorvane_backup_impl(app_, restore);
        // The step that finishes the restore needs the very move this program kills, so it must be
        // gone before anything else runs.
        fs::remove(mv);
        EXPECT_FALSE(killed);
        if (!killed) {
            // A script ended by a signal has no exit code to report.
            EXPECT_THAT(killed.error(), HasSubstr("failed (exit code: unknown)"));
        }
        EXPECT_FALSE(fs::exists(data_)) << "the kill did not come between the two moves";
        return made->backup.file_name;
    }

    void expect_restored_data_in_place() {
        EXPECT_EQ(test::read_file(data_ / "quorvane.json"), complete_);
        EXPECT_EQ(test::read_file(data_ / "workspace/AGENTS.md"), "# Agents\n");
        EXPECT_EQ(test::read_file(data_ / "backups/host-archive.tar.gz"), "an archive the gateway's host folder holds")
            << "the data folder's own archives stayed in the safety copy";
        EXPECT_THAT(names_starting_with(env_.home(), ".quorvane_restore"), IsEmpty());
        // Any one of the folders may hold the old data. When the next step is itself a restore, it
        // moves the repaired folder aside too, so a second copy with the complete document can lie
        // beside the first.
        bool old_data_kept = false;
        for (const auto& kept : names_starting_with(env_.home(), ".quorvane_old_"))
            old_data_kept =
                old_data_kept || test::read_file(env_.home() / kept / "quorvane.json") == "{\"broken\":true}\n";
        EXPECT_TRUE(old_data_kept) << "the data folder as it was before the restore is gone";
    }

    const std::string complete_ = "{\"gateway\":{\"bind\":\"loopback\",\"mode\":\"local\",\"port\":18789}}\n";
};

// The parameter is added here and not in the base class, because the base also serves a plain test
// and one whose parameter has another type.
class RestoreCutShortTest : public RestoreCutShort, public testing::WithParamInterface<NextStep> {};

TEST_P(RestoreCutShortTest, ARestoreKilledBetweenItsTwoMovesIsFinishedByTheNextBackupRestoreOrStart) {
    const std::string archive = restore_killed_between_its_moves();
    ASSERT_FALSE(archive.empty());
    run_next_step(GetParam(), archive);
    expect_restored_data_in_place();
}

// A process that carries the id of a restore that was killed: the restore
// itself, killed and not yet reaped by its parent, or a later process that
// got the same id.
class Impostor {
public:
    // A `zombie` has ended but has not been waited for, so its id is still taken; a
    // `later_process` is alive and sleeps until it is killed.
    enum class Kind { zombie, later_process };

    // The child calls nothing but `pause` and `_exit`. A plain `exit` would run the test program's
    // own clean-up a second time and could write out its buffered output twice.
    explicit Impostor(Kind kind) : pid_(::fork()) {
        if (pid_ == 0) {
            if (kind == Kind::later_process) ::pause();
            ::_exit(0);
        }
        if (kind == Kind::zombie) {
            // The child needs a moment to end, so its state is polled. In `/proc/PID/stat` the
            // state letter follows the program's name in parentheses, as in `4321 (name) Z 1`. The
            // name may itself hold parentheses or blanks, hence the search for the last `) ` and a
            // look two characters further on.
            ready_ = test::eventually([&] {
                const std::string stat = test::read_file("/proc/" + std::to_string(pid_) + "/stat");
                const auto after_name = stat.rfind(") ");
                return after_name != std::string::npos && stat.compare(after_name + 2, 1, "Z") == 0;
            });
        } else {
            ready_ = pid_ > 0;
        }
    }
    ~Impostor() {
        // A failed `fork` leaves -1 here, and `kill` with -1 would signal every process the user
        // may signal. For a real child, the wait after the kill also clears away a zombie.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same id a second time, when it may already belong to
    // another process.
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }

private:
    pid_t pid_;
    bool ready_ = false;
};

void PrintTo(Impostor::Kind kind, std::ostream* os) {
    *os << (kind == Impostor::Kind::zombie ? "zombie" : "later_process");
}

class RestoreKnownByMoreThanItsIdTest : public RestoreCutShort, public testing::WithParamInterface<Impostor::Kind> {};

// A start must never make a fresh data folder while the real one sits aside
// because the killed restore's id now names another process.
TEST_P(RestoreKnownByMoreThanItsIdTest, AKilledRestoreWhoseIdNamesAnotherProcessIsStillFinished) {
    const std::string archive = restore_killed_between_its_moves();
    ASSERT_FALSE(archive.empty());
    const Impostor impostor(GetParam());
    ASSERT_TRUE(impostor.ready());
    const auto stages = names_starting_with(env_.home(), ".quorvane_restore.");
    ASSERT_EQ(stages.size(), 1u);
    // The file goes along when the folder is renamed and still describes the killed restore. That
    // is what lets the repair see that the process now carrying the id is a different one.
    ASSERT_TRUE(fs::exists(env_.home() / stages[0] / "owner")) << "the restore did not say who it is";
    // The folder's name is the prefix of 18 characters, the restore's id, and a rest that begins
    // with a dot. For `.quorvane_restore.4242.ab` the search from index 18 finds the dot at 22,
    // and `.ab` is kept. Without a second dot `substr` would throw and fail the test.
    const std::string rest = stages[0].substr(stages[0].find('.', std::string(".quorvane_restore.").size()));
    // Only the id in the name changes. From here on a check by id alone would find a process and
    // take the restore for one that is still running.
    fs::rename(env_.home() / stages[0], env_.home() / (".quorvane_restore." + std::to_string(impostor.pid()) + rest));

    run_next_step(NextStep::start, archive);
    expect_restored_data_in_place();
}

// The same id with the same start is the restore itself, still at work: its
// staging folder is left to it.
TEST_F(RestoreCutShort, ARestoreStillAtWorkIsLeftToIt) {
    ASSERT_FALSE(restore_killed_between_its_moves().empty());
    const Impostor still_at_work(Impostor::Kind::later_process);
    ASSERT_TRUE(still_at_work.ready());
    std::string stat = test::read_file("/proc/" + std::to_string(still_at_work.pid()) + "/stat");
    // Cutting behind the last `) ` drops fields 1 and 2, the id and the name, which may hold
    // blanks. The stream then begins at field 3, so the twenty reads from 3 to 22 leave the start
    // time in `started`.
    std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
    std::string started;
    for (int field = 3; field <= 22; ++field) fields >> started;  // the 22nd field: its start
    const auto stages = names_starting_with(env_.home(), ".quorvane_restore.");
    ASSERT_EQ(stages.size(), 1u);
    const std::string rest = stages[0].substr(stages[0].find('.', std::string(".quorvane_restore.").size()));
    const fs::path stage = env_.home() / (".quorvane_restore." + std::to_string(still_at_work.pid()) + rest);
    fs::rename(env_.home() / stages[0], stage);
    // Now both the id in the folder's name and the recorded start belong to the living process,
    // the reverse of the test before, where just the id did.
    test::write_file(stage / "owner", started + "\n");

    repair_interrupted_backup_work(gateway::scripts_root(app_), std::nullopt, Timings{});
    EXPECT_TRUE(fs::exists(stage / ".quorvane" / "quorvane.json"));
    // The missing data folder is the right state here. The restore at work will make the second
    // move itself, and a repair that did it first would pull the staging folder from under it.
    EXPECT_FALSE(fs::exists(data_)) << "the repair took over a restore still at work";
}

// Builds on the class with the next step alone, since no half-finished restore is needed here.
class PartialArchiveTest : public CutShortTest, public testing::WithParamInterface<NextStep> {};

TEST_P(PartialArchiveTest, APartialArchiveOfAKilledBackupIsRemovedByTheNextBackupOrRestore) {
    // Made in the shared scope before the tar is replaced, because a restore as the next step
    // needs a complete archive to work on.
    auto made = create_quorvane_backup_impl(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    // Killed while tar writes, in another scope's folder.
    const fs::path tar = env_.add_program(
        "tar",
        "#!/bin/sh\nwhile [ $# -gt 0 ]; do case $1 in -czf) echo partial > \"$2\"; shift ;; esac; shift; done\n"
        "kill -KILL \"$PPID\"\n");
    auto killed = create_quorvane_backup_impl(app_, "team-a");
    fs::remove(tar);
    ASSERT_FALSE(killed);
    const fs::path killed_dir = *resolve_backup_dir(app_, "team-a");
    // Confirms that the kill came early enough. The script is ended by SIGKILL and cannot clean
    // up, so exactly one partial file must be left; with none, the check at the end would prove
    // nothing.
    ASSERT_EQ(names_starting_with(killed_dir, ".quorvane_backup.").size(), 1u) << "the kill left no partial archive";

    // This step works in the shared scope, while the leftover lies in the folder of `team-a`. The
    // clean-up therefore has to look into the folders of other scopes as well.
    run_next_step(GetParam(), made->backup.file_name);
    EXPECT_THAT(names_starting_with(killed_dir, ".quorvane_backup."), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(NextSteps, RestoreCutShortTest,
                         testing::Values(NextStep::backup, NextStep::restore, NextStep::start));
// A start is not among the values: this test asks for the removal of partial archives from a
// backup and a restore only.
INSTANTIATE_TEST_SUITE_P(NextSteps, PartialArchiveTest, testing::Values(NextStep::backup, NextStep::restore));
INSTANTIATE_TEST_SUITE_P(Impostors, RestoreKnownByMoreThanItsIdTest,
                         testing::Values(Impostor::Kind::zombie, Impostor::Kind::later_process));

TEST_F(LocalBackupTest, ACorruptArchiveFailsAndLeavesTheDataFolderAsItWas) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    test::write_file(dir / "broken.tar.gz", "this is not gzip data");
    const auto before = snapshot(env_.home());
    RestoreQuorvaneBackupRequest restore;
    restore.file_name = "broken.tar.gz";
    auto restored = restore_quorvane_backup_impl(app_, restore);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error(), EndsWith("Failed to extract backup archive."));
    EXPECT_EQ(snapshot(env_.home()), before);
    // The gateway was never stopped, so it still runs on the old data.
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

// Runs `sh SCRIPT ARGUMENTS...` in this process's environment, as the
// application does, but with a standard error whose reader is gone (the
// application quit, the connection to a host dropped). Answers its wait status.
int run_with_its_reader_gone(const fs::path& script, const std::vector<std::string>& arguments) {
    int ends[2];
    // The -1 cannot pass for a normal end: its low seven bits are set, so `WIFEXITED` is false on
    // Linux and the caller's check fails.
    if (::pipe(ends) != 0) return -1;
    ::close(ends[0]);
    // The pipe's reading end is closed before the script starts, so its first write to standard
    // error already meets a pipe without a reader. The writing end is first copied to descriptor 2
    // and then closed under its old number.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // An ignored or blocked signal stays so in a new program. If this process ignores SIGPIPE, the
    // script would just see a failed write, and the sudden end this test is about could not occur.
    // An empty mask and the default action rule that out; they take effect through the flags set
    // below.
    sigset_t none, pipe_signal;
    ::sigemptyset(&none);
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words{"sh", script.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `words`, so that vector has to be complete before the
    // first one is taken and must live until the spawn. The null pointer marks the end of the
    // list.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The call returns an error number and does not set `errno`. Passing on `environ` hands the
    // script this process's variables, with the search path and the `BACKUP_DIR` that the test
    // sets.
    const int spawned = ::posix_spawnp(&pid, "sh", &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A script that fails once its reader is gone still removes what it made,
// instead of being ended by SIGPIPE before its clean-up.
TEST_F(LocalBackupTest, AScriptWhoseReaderIsGoneStillRemovesWhatItMade) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    const fs::path scripts = gateway::scripts_root(app_) / "backup_restore/linux";
    // The script is run directly and not through the application, so the test has to name the
    // folder for the archive itself.
    env_.set_env("BACKUP_DIR", dir.string());

    env_.add_program("tar",
                     "#!/bin/sh\n"
                     "while [ $# -gt 0 ]; do case $1 in -czf) echo partial > \"$2\"; shift ;; esac; shift; done\n"
                     "exit 2\n");
    const int backup = run_with_its_reader_gone(scripts / "backup_quorvane.sh", {});
    // The restore below has to read its archive with the real tar.
    fs::remove(env_.bin_dir() / "tar");
    // Both halves matter: the script must end by its own exit, and with a failure. An end by
    // SIGPIPE is not an exit and would mean that the clean-up was skipped.
    EXPECT_TRUE(WIFEXITED(backup) && WEXITSTATUS(backup) != 0) << "wait status " << backup;
    EXPECT_THAT(names_starting_with(dir, ".quorvane_backup."), IsEmpty());

    // The link leads out of the data folder, so the restore refuses the archive and has a message
    // to write into the same dead pipe. Its staging folder must be gone all the same.
    backup_test::write_crafted_archive(dir / "links-out.tar.gz", {{".quorvane/quorvane.json", "/etc/passwd",
                                                                   backup_test::CraftedMember::Kind::symlink}});
    const int restore =
        run_with_its_reader_gone(scripts / "restore_quorvane.sh", {(dir / "links-out.tar.gz").string()});
    EXPECT_TRUE(WIFEXITED(restore) && WEXITSTATUS(restore) != 0) << "wait status " << restore;
    EXPECT_THAT(names_starting_with(env_.home(), ".quorvane_restore."), IsEmpty());
}

TEST_F(LocalBackupTest, DeletingNeedsAnExistingFileAndNeverEmptiesAFolder) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    DeleteQuorvaneBackupRequest remove;
    remove.file_name = "missing.tar.gz";
    auto missing = delete_quorvane_backup(app_, remove);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "backup file '" + (dir / "missing.tar.gz").string() + "' was not found.");

    // `std::filesystem::remove` also takes away a folder when it is empty, as this one is. The
    // deletion has to turn folders down by itself, whatever their name ends in.
    fs::create_directory(dir / "folder.tar.gz");
    remove.file_name = "folder.tar.gz";
    auto folder = delete_quorvane_backup(app_, remove);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(),
              "failed to delete backup file '" + (dir / "folder.tar.gz").string() + "': Is a directory");
    EXPECT_TRUE(fs::is_directory(dir / "folder.tar.gz"));
}

TEST_F(LocalBackupTest, ANameCutShortByANulReachesNoFileWithoutTheSuffix) {
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    test::write_file(dir / "notes.txt", "not an archive");
    // The length is given because the text holds a NUL: 9 characters of `notes.txt`, 1 NUL and 7
    // of `.tar.gz` make 17. Without it the string would stop at 9. The whole name passes a check
    // of its ending, while a system call would read it as `notes.txt`.
    const std::string name("notes.txt\0.tar.gz", 17);
    const std::string refusal = "invalid fileName 'notes.txt\\u0000.tar.gz': must not contain control characters";

    DeleteQuorvaneBackupRequest remove;
    remove.file_name = name;
    auto deleted = delete_quorvane_backup(app_, remove);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), refusal);
    RestoreQuorvaneBackupRequest restore;
    restore.file_name = name;
    auto restored = restore_quorvane_backup(app_, restore);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), refusal);

    EXPECT_EQ(test::read_file(dir / "notes.txt"), "not an archive");
    EXPECT_THAT(gateway_calls(), IsEmpty());
}

TEST_F(LocalBackupTest, TheScriptsFailureTextCarriesItsExitCodeAndOutput) {
    const fs::path root = env_.root() / "scripts";
    const fs::path script = root / "backup_restore/linux/backup_quorvane.sh";
    const fs::path dir = *resolve_backup_dir(app_, std::nullopt);
    struct Case {
        std::string body, expected;
    };
    // The third case shows how the output is put together. Standard output holds the folder with
    // blanks around it and a line end, which are trimmed; standard error follows on a new line,
    // without its own line end. With no output at all, the text stops after the exit code and has
    // no full stop.
    const Case cases[] = {
        {"echo 'disk full' >&2; exit 3",
         "backup/restore script '" + script.string() + "' failed (exit code: 3). disk full"},
        {"exit 3", "backup/restore script '" + script.string() + "' failed (exit code: 3)"},
        {"echo \"  $BACKUP_DIR \"; echo warn >&2; exit 1",
         "backup/restore script '" + script.string() + "' failed (exit code: 1). " + dir.string() + "\nwarn"},
        {"kill -KILL $$", "backup/restore script '" + script.string() + "' failed (exit code: unknown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        test::write_file(script, "#!/bin/sh\n" + c.body + "\n");
        auto ran = run_backup_restore_script_in(root, dir, backup_script_name, {}, *app_.timings);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.expected);
    }

    // With no script under this root there is nothing to run, so the error names the script and
    // the target system instead of a path and an exit code.
    auto missing = run_backup_restore_script_in(env_.root() / "nothing", dir, backup_script_name, {}, *app_.timings);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing backup/restore script 'backup_quorvane' for target 'linux'");
}

TEST_F(LocalBackupTest, AScriptThatDoesNotFinishIsEndedAtItsBound) {
    const fs::path root = env_.root() / "scripts";
    const fs::path script = root / "backup_restore/linux/restore_quorvane.sh";
    test::write_file(script, "#!/bin/sh\nsleep 30\n");
    Timings timings;
    // Far below the script's 30 seconds, so the call can come back early only by ending the
    // script. The error repeats this bound and not the time that really passed.
    timings.backup_script_timeout = std::chrono::milliseconds(200);
    auto ran = run_backup_restore_script_in(root, env_.root(), restore_script_name, {"x"}, timings);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "backup/restore script '" + script.string() + "' did not finish within 200 ms");
}

}  // namespace
}  // namespace qa::lifecycle
