// Where home is and how a private folder is made, as every floor finds and
// makes them: the user's files must never land in the current folder, and a
// folder meant for secrets must never be readable by others or lead elsewhere.
#include "qa/user_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.hpp"

namespace qa {
namespace {
namespace fs = std::filesystem;

std::string password_database_home() {
    // The entry lives in storage that the next lookup may overwrite, so the folder is copied into
    // the returned string at once. A missing entry or a null folder gives an empty string, which
    // the absolute-path check in the test below rejects.
    const passwd* entry = ::getpwuid(::getuid());  // NOLINT(concurrency-mt-unsafe): one thread
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

uid_t user_without_entry() {
    // The start fits an unsigned 32-bit id but is beyond the signed range. Should the system list
    // this user after all, the loop walks up to the next id without an entry.
    uid_t user = 3'999'999'000;
    while (::getpwuid(user) != nullptr) ++user;  // NOLINT(concurrency-mt-unsafe): one thread
    return user;
}

TEST(HomeFolder, HomeWhenAbsoluteElseThePasswordDatabase) {
    const std::string listed = password_database_home();
    // The fallback rows expect exactly this folder, so without an absolute one they could prove
    // nothing; the test stops here with the reason.
    ASSERT_TRUE(fs::path(listed).is_absolute()) << "this user has no absolute home in the password database";
    struct Case {
        const char* what_goes_wrong;
        std::optional<std::string_view> home;
        std::string expected;
    };
    // Only a value that starts at the root counts as a home. Relative, empty and missing values
    // all end at the folder the password database lists for the id passed in.
    const Case cases[] = {
        {"an absolute HOME is passed over", "/srv/people/ana", "/srv/people/ana"},
        {"a relative HOME puts files in the current folder", "relative/home", listed},
        {"an empty HOME is taken as a folder", "", listed},
        {"a missing HOME fails where the system knows the home", std::nullopt, listed},
        {"a lone dot is taken as a folder", ".", listed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        auto home = home_folder_of(c.home, ::getuid());
        ASSERT_TRUE(home) << home.error();
        EXPECT_EQ(home->string(), c.expected);
    }
    // A user the password database does not list (a container's arbitrary id).
    const uid_t stranger = user_without_entry();
    // With neither source usable the result is an error, not a guess at a folder. The last check
    // shows that an absolute HOME is enough by itself, even for an id without an entry.
    EXPECT_EQ(home_folder_of(std::nullopt, stranger).error(), no_home_folder_text);
    EXPECT_EQ(home_folder_of("relative", stranger).error(), no_home_folder_text);
    EXPECT_EQ(home_folder_of("/home/x", stranger)->string(), "/home/x");
}

TEST(HomeFolder, TheEnvironmentAloneCountsOnlyAnAbsoluteHome) {
    test::FakeEnvironment sandbox;
    EXPECT_EQ(home_from_environment(), sandbox.home());
    EXPECT_EQ(home_folder()->string(), sandbox.home().string());
    // The two functions part here: the one that reads only the environment reports nothing, while
    // the full lookup goes on to the password database.
    sandbox.set_env("HOME", "relative/home");
    EXPECT_EQ(home_from_environment(), std::nullopt);
    EXPECT_EQ(home_folder()->string(), password_database_home());
    sandbox.set_env("HOME", std::nullopt);
    EXPECT_EQ(home_from_environment(), std::nullopt);
    EXPECT_EQ(home_folder()->string(), password_database_home());
}

class PrivateFolder : public ::testing::Test {
protected:
    // The fixture does not create "place" itself. Tests that plant a link there first create it
    // through at(""), since a symlink needs an existing parent.
    fs::path at(const std::string& name) const { return sandbox.root() / "place" / name; }
    static unsigned mode(const fs::path& path) { return test::mode_of(path); }

    test::FakeEnvironment sandbox;
};

TEST_F(PrivateFolder, MissingFoldersAreMadePrivateWhateverTheUmask) {
    // The umask belongs to the whole process, so it is put back before any assertion: a failing
    // ASSERT leaves the function at once and would otherwise carry the changed mask into later
    // tests.
    const mode_t previous = ::umask(0);  // would leave new folders open to everyone
    auto made = make_private_folder(at("a/b/c"));
    ::umask(previous);
    ASSERT_TRUE(made) << made.error();
    // The parents made on the way must be private too, not just the last folder.
    for (const auto& folder : {at("a"), at("a/b"), at("a/b/c")}) EXPECT_EQ(mode(folder), 0700u) << folder;

    ::umask(0277);  // would leave the new folder unwritable: 0500
    // Only "d" is new here. The mask takes the owner's write bit, so 0700 & ~0277 leaves 0500, and
    // the expected 0700 needs a mode set independently of the mask.
    made = make_private_folder(at("a/b/d"));
    ::umask(previous);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode(at("a/b/d")), 0700u);
    // Found the second time, nothing else changes.
    EXPECT_TRUE(make_private_folder(at("a/b/c")));
}

TEST_F(PrivateFolder, AFolderOfAnotherModeIsMadePrivateAgain) {
    struct Case {
        const char* what_goes_wrong;
        fs::perms before;
        unsigned after;
    };
    // Tightening removes the bits of group and others and leaves the owner's as they are: 0777 and
    // 0744 become 0700, while 0540 becomes 0500 and does not regain the write bit.
    const Case cases[] = {
        {"a folder open to everyone stays open", fs::perms::all, 0700},
        {"others may still list it", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, 0700},
        {"a folder its owner made read-only is made writable",
         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read, 0500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        // The same folder serves every row. Creating it again does nothing, and the permissions
        // call replaces whatever mode the previous row left.
        fs::create_directories(at("open"));
        fs::permissions(at("open"), c.before);
        ASSERT_TRUE(make_private_folder(at("open")));
        EXPECT_EQ(mode(at("open")), c.after);
    }
}

// A user who keeps `~/.quorvane` in a dotfiles checkout links it there.
TEST_F(PrivateFolder, TheUsersOwnLinkToAFolderIsFollowed) {
    const fs::path elsewhere = sandbox.root() / "dotfiles";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(at(""));
    fs::create_directory_symlink(elsewhere, at("linked"));
    auto made = make_private_folder(at("linked"));
    ASSERT_TRUE(made) << made.error();
    // The mode change reaches the folder behind the link, from 0775 to 0700, and the link itself
    // stays a link rather than being replaced by a folder.
    EXPECT_EQ(mode(elsewhere), 0700u);
    EXPECT_TRUE(fs::is_symlink(at("linked")));

    // A dangling link, as one planted before the folder is first made.
    fs::create_symlink(sandbox.root() / "nowhere", at("dangling"));
    // A link whose target is missing gets the same refusal as another user's link. The check after
    // it makes sure that the target was not created on the way to the error.
    EXPECT_EQ(make_private_folder(at("dangling")).error(), link_in_folder_place_text);
    EXPECT_FALSE(fs::exists(sandbox.root() / "nowhere")) << "the link was followed to make a folder";
}

TEST_F(PrivateFolder, AnotherUsersLinkInTheFolderPlaceIsRefusedAndNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    const unsigned before = mode(elsewhere);
    fs::create_directories(at(""));
    fs::create_directory_symlink(elsewhere, at("planted"));
    // lchown changes the owner of the link itself; chown would follow it and give away the target.
    // The target therefore still belongs to root, and the link's owner is what must cause the
    // refusal.
    ASSERT_EQ(::lchown(at("planted").c_str(), 65534, 65534), 0);
    auto made = make_private_folder(at("planted"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), link_in_folder_place_text);
    EXPECT_EQ(mode(elsewhere), before) << "the mode change went through the link";
}

TEST_F(PrivateFolder, AFileInThePathFailsWithTheSystemText) {
    test::write_file(at("file"), "not a folder");
    // mkdir on an existing file would say "File exists", so this text shows that a file in the
    // folder's place is reported for what it is, just like a file further up the path.
    EXPECT_EQ(make_private_folder(at("file")).error(), "Not a directory");
    EXPECT_EQ(make_private_folder(at("file/below")).error(), "Not a directory");
}

TEST_F(PrivateFolder, WritersMakingTheSameFolderAtOnceAllSucceed) {
    std::vector<std::thread> writers;
    // Each thread writes only its own element, and the vector is not resized while they run, so no
    // lock is needed. A vector of bool would pack neighbours into shared storage and make these
    // writes race.
    std::vector<int> failed(8, 0);
    for (std::size_t i = 0; i < failed.size(); ++i) {
        writers.emplace_back([&, i] { failed[i] = make_private_folder(at("shared/deep/folder")) ? 0 : 1; });
    }
    // All results are read after the joins, which also keeps the gtest checks on the main thread.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failed, std::vector<int>(8, 0));
    EXPECT_EQ(mode(at("shared/deep/folder")), 0700u);
}

// Root making a folder in a user's home finds it the user's: its mode is the user's choice.
TEST_F(PrivateFolder, AnotherUsersFolderKeepsItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a folder as another user";
    fs::create_directories(at("theirs"));
    fs::permissions(at("theirs"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(::chown(at("theirs").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(make_private_folder(at("theirs")));
    // The group bits of 0750 survive here, whereas the same bits on the caller's own folder would
    // be removed. The call still succeeds, so a foreign owner is no error for a real folder.
    EXPECT_EQ(mode(at("theirs")), 0750u);
}

}  // namespace
}  // namespace qa
