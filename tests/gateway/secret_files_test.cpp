/*
 * Exercises the writing, naming and clearing of short-lived secret files in the temp folder. A
 * writer builds a name from a label, the process id and a millisecond number, creates a new file
 * with mode 0600, and gives back its path or an error text. A TempFileRemoval made from that path
 * deletes the file at the end of its scope. Files that outlive their process are left to the
 * sweep, which goes by name pattern, age, file type and owner. The tests point TMPDIR at a folder
 * that does not exist when they need creation to fail.
 */
#include "qa/gateway/secret_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "gateway/terminal_test_support.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is judged itself and not through its target. The mask drops the file
// type and keeps the permission and special bits: 0100600 becomes 0600. A failed lstat is reported
// and gives 0, because the struct starts zeroed.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Wall-clock milliseconds since the epoch, the same scale as the number in the file names, so a
// test can predict the names about to be tried.
std::uint64_t now_millis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The process id is part of every written name, so the tests need it to build patterns and to
// plant clashing names.
class SecretFiles : public ::testing::Test {
protected:
    std::string pid = std::to_string(::getpid());
    test::FakeEnvironment sandbox;
};

TEST_F(SecretFiles, NamedByLabelPidAndMillisecondsInTheTempFolder) {
    auto path = write_temp_secret_file("ssh-password", ".txt", "secret\n");
    ASSERT_TRUE(path.ok()) << path.error();
    TempFileRemoval cleanup(*path);
    EXPECT_EQ(path->parent_path(), sandbox.tmp());
    // A millisecond count since 1970 has 13 digits from 2001 until 2286, which is why the pattern
    // can fix the length.
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex("quorvane-assistant-ssh-password-" + pid + "-[0-9]{13}\\.txt")))
        << *path;
    EXPECT_EQ(test::read_file(*path), "secret\n");
    EXPECT_EQ(mode_of(*path), 0600);
}

TEST_F(SecretFiles, ModeIsExactly0600WhateverTheUmask) {
    // A file created with 0666 would end as 0666 under mask 0, as 0644 under 022 and as 0600 under
    // 0177, so the first two masks expose a mode that leans on the umask.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0177}}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process. It is put back before the assertion, which would
        // otherwise leave the test with the changed mask still set.
        mode_t previous = ::umask(mask);
        auto path = write_temp_secret_file("remote-ssh", ".expect", "spawn ssh\n");
        ::umask(previous);
        ASSERT_TRUE(path.ok()) << path.error();
        TempFileRemoval cleanup(*path);
        EXPECT_EQ(mode_of(*path), 0600);
    }
}

TEST_F(SecretFiles, NamesAlreadyTakenAreSkippedNotOverwritten) {
    // Plant a file or a link for every millisecond of the next fifth of a second.
    std::uint64_t start = now_millis();
    auto victim = sandbox.root() / "victim.txt";
    test::write_file(victim, "untouched");
    std::vector<fs::path> planted;
    // Even milliseconds get a plain file and odd ones a link to the victim. Overwriting would lose
    // the text "planted", and writing through a link would change "untouched", so each kind of
    // mistake leaves its own trace.
    for (std::uint64_t ms = start; ms < start + 200; ++ms) {
        auto name = sandbox.tmp() / ("quorvane-assistant-ssh-password-" + pid + "-" + std::to_string(ms) + ".txt");
        if (ms % 2 == 0) {
            test::write_file(name, "planted");
        } else {
            fs::create_symlink(victim, name);
        }
        planted.push_back(name);
    }
    auto path = write_temp_secret_file("ssh-password", ".txt", "mine\n");
    ASSERT_TRUE(path.ok()) << path.error();
    TempFileRemoval cleanup(*path);
    EXPECT_EQ(test::read_file(*path), "mine\n");
    EXPECT_EQ(test::read_file(victim), "untouched");
    for (const auto& name : planted) {
        if (name == *path) ADD_FAILURE() << "reused a planted name";
        // Links are not read here, since they would show the victim's text, which is checked
        // above.
        if (!fs::is_symlink(name)) {
            EXPECT_EQ(test::read_file(name), "planted");
        }
    }
}

TEST_F(SecretFiles, ConcurrentWritersNeverShareAFile) {
    // All writers share one process id and one label, so only the number can tell their names
    // apart. With 400 files written at once, many calls fall in the same millisecond and must
    // still end with different files.
    std::vector<std::future<std::vector<std::pair<fs::path, std::string>>>> writers;
    writers.reserve(16);
    for (int w = 0; w < 16; ++w) {
        writers.push_back(std::async(std::launch::async, [w] {
            std::vector<std::pair<fs::path, std::string>> written;
            for (int i = 0; i < 25; ++i) {
                std::string content = "writer " + std::to_string(w) + " file " + std::to_string(i) + "\n";
                auto path = write_temp_secret_file("remote-ssh-inline", ".expect", content);
                // A failed write is left out here and shows up later as a count below 400.
                if (path) written.emplace_back(*path, content);
            }
            return written;
        }));
    }
    std::set<fs::path> seen;
    for (auto& writer : writers) {
        for (const auto& [path, content] : writer.get()) {
            EXPECT_TRUE(seen.insert(path).second) << "shared " << path;
            // Comparing the contents as well catches two writers that mixed their text in one
            // file.
            EXPECT_EQ(test::read_file(path), content);
        }
    }
    EXPECT_EQ(seen.size(), 16u * 25u);
    // No removal guard was made for these files, so they are deleted by hand.
    for (const auto& path : seen) fs::remove(path);
}

TEST_F(SecretFiles, UnusableTempFolderNamesTheFileThatWasToBeMade) {
    auto missing = sandbox.root() / "no-such-tmp";
    sandbox.set_env("TMPDIR", missing.string());
    auto path = write_temp_secret_file("ssh-password", ".txt", "x");
    ASSERT_FALSE(path.ok());
    std::string prefix =
        "failed to create temp file '" + missing.string() + "/quorvane-assistant-ssh-password-" + pid + "-";
    // The number in the name cannot be known beforehand, so the text is checked up to it and then
    // again from the extension onwards.
    EXPECT_TRUE(path.error().starts_with(prefix)) << path.error();
    EXPECT_NE(path.error().find(".txt': "), std::string::npos) << path.error();
    // The writer must not fall back to another folder when TMPDIR is unusable.
    EXPECT_TRUE(fs::is_empty(sandbox.tmp()));
}

TEST_F(SecretFiles, PrivateKeyIsTrimmedWithOneLineFeed) {
    // White space is cut at both ends only, the inner line breaks stay, and one line feed is
    // added: three at the end become one.
    auto path = write_temp_ssh_private_key_file("\n  -----BEGIN KEY-----\nabc\n-----END KEY-----   \n\n\n");
    ASSERT_TRUE(path.ok()) << path.error();
    TempFileRemoval cleanup(*path);
    EXPECT_EQ(test::read_file(*path), "-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex("quorvane-assistant-oauth-ssh-" + pid + "-[0-9]{13}\\.pem")))
        << *path;
    EXPECT_EQ(mode_of(*path), 0600);
}

// A key that is blank after trimming is refused before any file is created.
TEST_F(SecretFiles, BlankPrivateKeyMakesNoFile) {
    auto path = write_temp_ssh_private_key_file(" \n\t ");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "ssh private key is empty");
    EXPECT_TRUE(fs::is_empty(sandbox.tmp()));
}

TEST_F(SecretFiles, PrivateKeyCreateFailureCarriesOnlyTheCause) {
    sandbox.set_env("TMPDIR", (sandbox.root() / "no-such-tmp").string());
    auto path = write_temp_ssh_private_key_file("key");
    ASSERT_FALSE(path.ok());
    // Unlike the general secret writer's text, this one names no path.
    EXPECT_EQ(path.error(), "failed to create temp ssh key file: No such file or directory");
}

TEST_F(SecretFiles, GeneralWriterReportsTheFailedStep) {
    sandbox.set_env("TMPDIR", (sandbox.root() / "no-such-tmp").string());
    SecretFileFailure failure;
    // This writer takes the whole name prefix, not just a label, and fills the failure record with
    // the step and the bare cause, so a caller can word its own message.
    auto path = write_new_secret_file("quorvane-assistant-ssh", ".pem", "k\n", &failure);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(failure.step, SecretFileFailure::Step::Create);
    EXPECT_EQ(failure.cause, "No such file or directory");
}

TEST_F(SecretFiles, TheSweepRemovesOnlyOurOwnStaleSecretFiles) {
    using std::chrono::hours;
    const fs::path tmp = sandbox.tmp();
    // One file for each label and extension the sweep knows. The youngest is 11 minutes old, just
    // past the limit of 10 minutes used below.
    const std::vector<fs::path> stale = {
        terminal_test::aged_file(tmp / "quorvane-assistant-ssh-password-4242-1700000000000.txt", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-remote-ssh-4242-1700000000001.expect", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-remote-ssh-inline-4242-1700000000002.expect", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-oauth-ssh-4242-1700000000003.pem", hours(24)),
        terminal_test::aged_file(tmp / "quorvane-assistant-ssh-4242-1700000000004.pem", std::chrono::minutes(11)),
    };
    // Each name breaks one part of the pattern: something after the extension, a process id that
    // is not a number, a missing number, the wrong extension for the label, an unknown label, or
    // text before the prefix.
    std::vector<fs::path> kept = {
        // Ours, but still young enough to be in use.
        terminal_test::aged_file(tmp / ("quorvane-assistant-ssh-password-" + pid + "-1.txt"), std::chrono::minutes(9)),
        // Names that are not ours, however old.
        terminal_test::aged_file(tmp / "quorvane-assistant-ssh-password-4242-1700000000000.txt.bak", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-ssh-password-x-1700000000000.txt", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-ssh-password-1700000000000.txt", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-remote-ssh-4242-1700000000000.pem", hours(1)),
        terminal_test::aged_file(tmp / "quorvane-assistant-install-4242-1700000000000.txt", hours(1)),
        terminal_test::aged_file(tmp / "my-quorvane-assistant-ssh-4242-1700000000000.pem", hours(1)),
    };
    // Our names on what is not a plain file of ours.
    const fs::path target = terminal_test::aged_file(sandbox.root() / "elsewhere", hours(1));
    fs::create_symlink(target, tmp / "quorvane-assistant-oauth-ssh-4242-1700000000010.pem");
    // A new link or folder carries the current time. It is aged itself so that its type, and not
    // its youth, is what keeps it.
    terminal_test::age_entry(tmp / "quorvane-assistant-oauth-ssh-4242-1700000000010.pem", hours(1));
    fs::create_directory(tmp / "quorvane-assistant-ssh-4242-1700000000011.pem");
    terminal_test::age_entry(tmp / "quorvane-assistant-ssh-4242-1700000000011.pem", hours(1));
    kept.push_back(tmp / "quorvane-assistant-oauth-ssh-4242-1700000000010.pem");
    kept.push_back(tmp / "quorvane-assistant-ssh-4242-1700000000011.pem");
    // Only root can give a file to another user, so this case is left out for ordinary users.
    if (::geteuid() == 0) {
        // Another user's file of our name (root could remove it; it must not).
        const fs::path foreign = terminal_test::aged_file(tmp / "quorvane-assistant-ssh-password-77-1.txt", hours(1));
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
        terminal_test::age_entry(foreign, hours(1));
        kept.push_back(foreign);
    }

    EXPECT_EQ(sweep_stale_secret_files(std::chrono::minutes(10)), stale.size());
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    // symlink_status looks at the link itself, so the check would not be fooled by a link whose
    // target had gone.
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(SecretFiles, RemovalGuardRemovesTheFile) {
    auto path = write_temp_secret_file("ssh-password", ".txt", "x");
    ASSERT_TRUE(path.ok());
    { TempFileRemoval cleanup(*path); }
    EXPECT_FALSE(fs::exists(*path));
}

}  // namespace
}  // namespace qa::gateway
