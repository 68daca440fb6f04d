// The rules every backup operation applies: scope ids, file names, the order
// and filter of a listing, the remote listing's lines and the archive marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qa/gateway/scripts.hpp"
#include "qa/lifecycle/backups.hpp"
#include "support/fake_env.hpp"

namespace qa::lifecycle {
namespace {
namespace fs = std::filesystem;
using testing::ElementsAre;

// An absent id and a blank one are separate inputs here, which is why the field is optional: both
// must end in the shared folder, while an id that has text but nothing usable is refused instead
// of falling back to it.
struct ScopeCase {
    std::optional<std::string> instance_id;
    std::string expected;  // empty: refused
};

TEST(BackupScopeId, EachInstanceIdGivesItsFolderName) {
    // Blanks at the ends go first, then letters become lower case and each other character becomes
    // one dash, with no merging: "a..b" gives "a--b". The count is per character, not per byte, so
    // the two-byte "ï" in "Ünïcode-1" leaves a single dash. Dashes at the ends are dropped last,
    // which turns "../.." into nothing and so into a refusal.
    const ScopeCase cases[] = {
        {std::nullopt, "shared"},
        {"   ", "shared"},
        {"\u3000\t", "shared"},
        {"Inst_42", "inst_42"},
        {"Team A/1", "team-a-1"},
        {" --x.y-- ", "x-y"},
        {"a..b", "a--b"},
        {"a\\b", "a-b"},
        {"  Ünïcode-1", "n-code-1"},
        {"\xff"
         "x",
         "x"},
        {"\u00e4", ""},
        {"---", ""},
        {"../..", ""},
    };
    for (const auto& c : cases) {
        auto scope = backup_scope_id(c.instance_id);
        SCOPED_TRACE(c.instance_id.value_or("<absent>"));
        if (c.expected.empty()) {
            // A fatal assertion ends the test here, so error() is not read from a result that
            // holds a scope.
            ASSERT_FALSE(scope);
            EXPECT_EQ(scope.error(), "backup scope instanceId is invalid");
        } else {
            ASSERT_TRUE(scope) << scope.error();
            EXPECT_EQ(*scope, c.expected);
        }
    }
}

TEST(BackupScopeId, AControlCharacterInTheInstanceIdIsRefusedNotMapped) {
    // The explicit length 6 keeps the NUL and the letter after it; built from the bare literal,
    // the string would stop at "team". The tab stands inside the id, unlike the one in the blank
    // case above, which is trimmed away.
    for (const std::string& id : {std::string("team\0a", 6), std::string("team\ta")}) {
        auto scope = backup_scope_id(id);
        ASSERT_FALSE(scope) << *scope;
        EXPECT_THAT(scope.error(), testing::StartsWith("invalid instanceId 'team\\u00"));
        EXPECT_THAT(scope.error(), testing::EndsWith("a': must not contain control characters"));
    }
}

TEST(BackupFileName, TheRuleRefusesWhatCouldLeaveTheFolderAndKeepsEveryOtherCharacter) {
    // One field serves both outcomes: answer is the resulting name when accepted is true and the
    // whole error text when it is false.
    struct Case {
        std::string name, answer;
        bool accepted;
    };
    // The first two names differ in their end: "  x.tar.gz " lacks the suffix until it is trimmed,
    // while " lead.tar.gz" already has it and keeps its blank. The cases also pin which error is
    // given: ".." fails on the suffix, but "../x.tar.gz", which has the suffix, fails as a name.
    // U+FFFD is refused just like broken UTF-8. The length 17 counts the NUL between "notes.txt"
    // and ".tar.gz".
    const Case cases[] = {
        {"  x.tar.gz ", "x.tar.gz", true},
        // A name the folder can hold is taken as it is: the list shows it so.
        {" lead.tar.gz", " lead.tar.gz", true},
        {"a\\b.tar.gz", "a\\b.tar.gz", true},
        {".tar.gz", ".tar.gz", true},
        {"it's \"$HOME\" `id`.tar.gz", "it's \"$HOME\" `id`.tar.gz", true},
        {"", "backup file name is required", false},
        {" \t ", "backup file name is required", false},
        {"../x.tar.gz", "invalid backup file name", false},
        {"/etc/x.tar.gz", "invalid backup file name", false},
        {"a\xEF\xBF\xBD.tar.gz", "invalid backup file name", false},
        {"a\xE2\x82.tar.gz", "invalid backup file name", false},
        {"x.zip", "backup file must end with .tar.gz", false},
        {"x.TAR.GZ", "backup file must end with .tar.gz", false},
        {"..", "backup file must end with .tar.gz", false},
        {std::string("notes.txt\0.tar.gz", 17),
         "invalid fileName 'notes.txt\\u0000.tar.gz': must not contain control characters", false},
        {"a\nb.tar.gz", "invalid fileName 'a\\u000Ab.tar.gz': must not contain control characters", false},
        {"a\u0085b.tar.gz", "invalid fileName 'a\\u0085b.tar.gz': must not contain control characters", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto name = validate_backup_file_name(c.name);
        // This must be fatal, since the next line picks the value or the error by the expected
        // outcome, not by the actual one.
        ASSERT_EQ(bool(name), c.accepted);
        EXPECT_EQ(c.accepted ? *name : name.error(), c.answer);
    }
}

// googletest builds a new fixture for each test, so folders and variables set through env_ belong
// to one test.
class BackupFolderTest : public testing::Test {
protected:
    AppHandle app() const {
        AppHandle handle;
        handle.data_dir = env_.home() / ".local/share/app";
        return handle;
    }
    test::FakeEnvironment env_;
};

TEST_F(BackupFolderTest, AScopeFolderIsMadePrivateUnderTheDataFolder) {
    // The raw id goes in and the folder comes out under its mapped name. Listing also creates the
    // folder, so a first listing succeeds with no entries.
    auto listing = list_quorvane_backups_impl(app(), "Team A/1");
    ASSERT_TRUE(listing) << listing.error();
    fs::path dir = env_.home() / ".local/share/app/backups/team-a-1";
    EXPECT_EQ(listing->backup_dir, dir.string());
    EXPECT_TRUE(listing->backups.empty());
    // Both levels are checked because a private scope folder alone would still let others read the
    // scope names in its parent.
    for (const auto& folder : {dir, dir.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask 07777 also covers the set-id and sticky bits, so the mode has to be exactly
        // 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    // An existing folder that others could read is made private again.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(resolve_backup_dir(app(), "team-a-1"));
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

TEST_F(BackupFolderTest, TheFolderFailsWithItsPathWhenAFileStandsInItsPlace) {
    // The file takes the place of the parent, not of the scope folder, so making "shared" beneath
    // it fails with "Not a directory" rather than with an error that the path exists.
    test::write_file(env_.home() / ".local/share/app/backups", "not a folder");
    auto dir = resolve_backup_dir(app(), std::nullopt);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "failed to create backup directory '" +
                               (env_.home() / ".local/share/app/backups/shared").string() + "': Not a directory");
}

TEST_F(BackupFolderTest, ADevelopmentBuildKeepsBackupsInItsTreeUnlessToldToUseTheDataFolder) {
    auto in_data = backup_base_dir(app());
    ASSERT_TRUE(in_data) << in_data.error();
    EXPECT_EQ(*in_data, app().data_dir);

    // Nothing but this variable changes between the two lookups, so a different base can come from
    // it alone. Where there is no development tree, the expected base falls back to the data
    // folder.
    env_.set_env("QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR", std::nullopt);
    auto base = backup_base_dir(app());
    ASSERT_TRUE(base) << base.error();
    // Only resolved here, never created: the tree is no place for test archives.
    EXPECT_EQ(*base, gateway::development_tree_dir().value_or(app().data_dir));
}

TEST_F(BackupFolderTest, WithoutADataFolderTheBaseCannotBeResolved) {
    // The handle is left without a data_dir, so the failure comes from finding the base, before a
    // scope folder is involved.
    AppHandle handle;
    auto dir = resolve_backup_dir(handle, std::nullopt);
    ASSERT_FALSE(dir);
    EXPECT_THAT(dir.error(), testing::StartsWith("failed to resolve app local data directory: "));
}

// Splits milliseconds into the seconds and microseconds timeval wants: 1'700'000'000'123 becomes
// 1700000000 s and 123000 µs. The value must not be negative, or the microseconds would be too.
// lutimes changes a link itself rather than its target, so the target's path has to be passed to
// date a linked archive.
void set_mtime_ms(const fs::path& path, long long ms) {
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_usec = times[1].tv_usec = (ms % 1000) * 1000;
    // In a helper a fatal assertion returns from the helper only; the calling test is marked
    // failed but runs on.
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

TEST_F(BackupFolderTest, TheScanListsArchivesNewestFirstAndSkipsEverythingElse) {
    fs::path dir = *resolve_backup_dir(app(), std::nullopt);
    test::write_file(dir / "a.tar.gz", "aa");
    test::write_file(dir / "b.tar.gz", "bbb");
    test::write_file(dir / "later.tar.gz", "l");
    test::write_file(dir / "x.TAR.GZ", "upper-case suffix");
    test::write_file(dir / "notes.txt", "not an archive");
    // This folder and the dangling link below have fitting names, so the suffix alone cannot
    // decide what is listed.
    fs::create_directory(dir / "old.tar.gz");
    fs::create_symlink(env_.root() / "nowhere.tar.gz", dir / "dangling.tar.gz");
    test::write_file(env_.root() / "elsewhere.tar.gz", "linked archive");
    fs::create_symlink(env_.root() / "elsewhere.tar.gz", dir / "l.tar.gz");
    // The first two archives share a time, so their order rests on the name, and the third is one
    // millisecond newer, which a scan working in whole seconds would miss.
    set_mtime_ms(dir / "a.tar.gz", 1'700'000'000'123);
    set_mtime_ms(dir / "b.tar.gz", 1'700'000'000'123);
    set_mtime_ms(dir / "later.tar.gz", 1'700'000'000'124);
    // The link itself was made just now. Had its own time counted, it would come first instead of
    // last.
    set_mtime_ms(env_.root() / "elsewhere.tar.gz", 1'600'000'000'000);

    auto items = scan_backup_dir(dir);
    ASSERT_TRUE(items) << items.error();
    std::vector<std::string> names;
    for (const auto& item : *items) names.push_back(item.file_name);
    EXPECT_THAT(names, ElementsAre("later.tar.gz", "b.tar.gz", "a.tar.gz", "l.tar.gz"));
    EXPECT_EQ((*items)[1].created_at_ms, 1'700'000'000'123u);
    EXPECT_EQ((*items)[1].size_bytes, 3u);
    EXPECT_EQ((*items)[1].file_path, (dir / "b.tar.gz").string());
    // A link counts with what it points at.
    EXPECT_EQ((*items)[3].size_bytes, 14u);
    EXPECT_EQ((*items)[3].created_at_ms, 1'600'000'000'000u);
}

// Bytes that are not UTF-8 read by the one rule for paths, one U+FFFD each,
// in the folder and the path alike; an archive whose own name holds such
// bytes is not listed, since no request could name it back.
TEST_F(BackupFolderTest, BytesThatAreNotUtf8ReadOneReplacementEachInTheFolderAndThePath) {
    AppHandle handle = app();
    // These two bytes begin a three-byte sequence that never ends. Each byte is replaced
    // separately, giving two U+FFFD where many decoders give one.
    handle.data_dir = env_.home() / "data\xE2\x82";
    const fs::path dir = *resolve_backup_dir(handle, std::nullopt);
    test::write_file(dir / "a.tar.gz", "archive");
    test::write_file(dir / "a\xE2\x82.tar.gz", "archive");

    auto listing = list_quorvane_backups_impl(handle, std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    const std::string two = "\xEF\xBF\xBD\xEF\xBF\xBD";
    // This is the folder as text for display; the files above were written under the raw bytes, so
    // this path does not exist on disk.
    const std::string folder = (env_.home() / ("data" + two) / "backups/shared").string();
    EXPECT_EQ(listing->backup_dir, folder);
    ASSERT_EQ(listing->backups.size(), 1u);
    EXPECT_EQ(listing->backups[0].file_name, "a.tar.gz");
    EXPECT_EQ(listing->backups[0].file_path, folder + "/a.tar.gz");
}

TEST(BackupOrder, EqualTimesGoByNameDescendingAndOtherwiseKeepTheirOrder) {
    // The two items named "a" tie on time and name and show whether the sort is stable. "z" has
    // the highest ASCII name but the oldest time, so time must be compared first.
    std::vector<QuorvaneBackupItem> items = {
        {"a", "first", 5, 0}, {"ab", "", 5, 0}, {"a", "second", 5, 0}, {"z", "", 1, 0}, {"\xc3\xa4", "", 5, 0}};
    sort_backups(items);
    std::vector<std::string> order;
    order.reserve(items.size());
    // The path is joined on because the name alone cannot tell the two "a" items apart.
    for (const auto& item : items) order.push_back(item.file_name + "|" + item.file_path);
    // Bytes compare unsigned: the two-byte 'ä' sorts above every ASCII name.
    EXPECT_THAT(order, ElementsAre("\xc3\xa4|", "ab|", "a|first", "a|second", "z|"));
}

TEST(RemoteBackupLine, EachLineGivesAnItemOrNothing) {
    struct Case {
        std::string line;
        std::optional<QuorvaneBackupItem> item;
    };
    // Seconds become milliseconds rounded to the nearest, halves upward: 12.3456 gives 12346 and
    // 2.5e-3 gives 3. Times out of range are clamped, -3 to 0 and 1e30 to the 64-bit maximum,
    // whereas a size that is negative or one past that maximum drops the line. A tab inside a name
    // makes a fifth field, so that line is dropped as well.
    const Case cases[] = {
        {"a.tar.gz\t/h/.quorvane/backups/a.tar.gz\t12.3456\t42",
         QuorvaneBackupItem{"a.tar.gz", "/h/.quorvane/backups/a.tar.gz", 12346, 42}},
        // The name and the path as find printed them; blanks around the numbers go.
        {" a.tar.gz \t /p \t 0.0005 \t +12 ", QuorvaneBackupItem{" a.tar.gz ", " /p ", 1, 12}},
        {"a\tp\t2.5e-3\t0", QuorvaneBackupItem{"a", "p", 3, 0}},
        {"a\tp\t-3\t1", QuorvaneBackupItem{"a", "p", 0, 1}},
        {"a\tp\t1e30\t18446744073709551615",
         QuorvaneBackupItem{"a", "p", 18446744073709551615ull, 18446744073709551615ull}},
        {"tab\there.tar.gz\tp\t1\t1", std::nullopt},
        {"a\tp\t1", std::nullopt},
        {"a\tp\t1\t", std::nullopt},
        {"a\tp\tsoon\t1", std::nullopt},
        {"a\tp\t1\t-1", std::nullopt},
        {"a\tp\t1\t++1", std::nullopt},
        {"a\tp\t1\t18446744073709551616", std::nullopt},
        {"a\tp\t1\t1.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto item = parse_remote_backup_line(c.line);
        ASSERT_EQ(item.has_value(), c.item.has_value());
        // Presence already matched, so an empty item here means the line was rightly dropped and
        // there are no fields to compare.
        if (!item) continue;
        EXPECT_EQ(item->file_name, c.item->file_name);
        EXPECT_EQ(item->file_path, c.item->file_path);
        EXPECT_EQ(item->created_at_ms, c.item->created_at_ms);
        EXPECT_EQ(item->size_bytes, c.item->size_bytes);
    }
}

TEST(RemoteBackupMarker, TheFirstMarkerLineDecides) {
    struct Case {
        std::string output;
        std::optional<std::string> path;
    };
    // The marker counts only at the very start of a line. The first such line settles the result
    // even when its path is blank, so "/later" is not picked up. Trimming removes the "\r" and
    // outer blanks but keeps the blank inside "x y.tar.gz".
    const Case cases[] = {
        {"noise\n__BACKUP_FILE__/h/b/x.tar.gz\r\n__BACKUP_FILE__/other\n", "/h/b/x.tar.gz"},
        {"__BACKUP_FILE__  /h/b/x y.tar.gz  ", "/h/b/x y.tar.gz"},
        {"__BACKUP_FILE__ \n__BACKUP_FILE__/later", std::nullopt},
        {"  __BACKUP_FILE__/indented", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_remote_backup_file_path(c.output), c.path);
    }
}

}  // namespace
}  // namespace qa::lifecycle
