/*
 * Runs the config store's load, save, sanitise and rewrite functions against real files in a
 * sandboxed home folder. Most tests lay down a starting document, pass an edit callback to a save,
 * and then check the returned Result together with what is on disk: bytes, modes, backup copies
 * and hidden temporary files. Scoped helpers bring about failures by lowering capabilities,
 * limiting file size, killing a forked child or holding a file lock, and they undo their effect on
 * destruction. The order of steps inside a save is pinned by which traces a failure leaves: a
 * parse error or a busy lock leaves no copy, while a failed edit leaves one.
 */
#include "qa/gateway/config_store.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "support/fake_env.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::mode_of;
using test::read_file;
using test::write_file;

// Replacing a file by rename gives its path another inode, so an equal number before and after
// shows that the file was not replaced. The struct is zeroed first, so a failing stat does not
// yield leftover stack contents.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// A folder that cannot be opened gives an empty list, because the error code turns the iterator
// into the end iterator. The prefix "." finds hidden entries, since directory iteration skips "."
// and "..", and an empty prefix matches every name.
std::vector<std::string> names_in(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to give callers a stable result.
    std::sort(names.begin(), names.end());
    return names;
}

// Whole seconds since the epoch, the same unit that backup names carry, which lets a test predict
// the name a save will pick.
std::uint64_t unix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The returned edit owns its string and copies it into the document instead of moving it out. It
// can therefore run more than once, which matters because a save repeats its edit when the file
// changed underneath it.
ConfigEdit set_primary_model(std::string model) {
    return [model = std::move(model)](json& document) -> Result<void> {
        ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "agents"), "defaults"),
                             "model")["primary"] = model;
        return {};
    };
}

// GoogleTest builds a new fixture for each test, so every test starts with its own sandbox. The
// paths are computed from the sandbox's home at each call and touch nothing on disk.
class ConfigStoreTest : public ::testing::Test {
protected:
    fs::path config_path() const { return sandbox.home() / ".quorvane" / "quorvane.json"; }
    fs::path folder() const { return sandbox.home() / ".quorvane"; }
    // Gives bare file names, so callers join them with folder() before reading. The prefix has no
    // leading dot, which keeps half-written hidden copies out of the count.
    std::vector<std::string> backups() const { return names_in(folder(), "quorvane.backup-"); }

    test::FakeEnvironment sandbox;
};

TEST_F(ConfigStoreTest, ResolvesTheDocumentInTheHomeFolder) {
    auto path = resolve_quorvane_config_path(AppHandle{});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, config_path());
    EXPECT_FALSE(fs::exists(folder())) << "resolving creates nothing";

    // Without an absolute HOME, the home the system lists for the user, as
    // every other reader of the home folder finds it.
    const fs::path listed = getpwuid(getuid())->pw_dir;  // NOLINT(concurrency-mt-unsafe): one thread
    // Two ways for HOME to be unusable: no value at all, and a value that is a relative path. Both
    // must lead to the same listed home folder.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>(), std::optional<std::string>("relative/home")}) {
        sandbox.set_env("HOME", home);
        path = resolve_quorvane_config_path(AppHandle{});
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, listed / ".quorvane" / "quorvane.json");
    }
}

TEST_F(ConfigStoreTest, FirstSaveCreatesAPrivateFolderAndFile) {
    // The keys are inserted as b, a, text, agents, yet the expected text below has them sorted,
    // because nlohmann::json keeps object members in a sorted map by default.
    auto written = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
        document["b"] = 1;
        document["a"] = json::array();
        document["text"] = "caf\u00e9 \"q\"\n";
        ensure_nested_object(ensure_nested_object(document, "agents"), "defaults")["model"] = json::object();
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->config_path, config_path().string());
    // There was no earlier file to preserve, so the answer carries no backup path.
    EXPECT_EQ(written->backup_path, std::nullopt);
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(config_path()), 0600u);
    // Comparing the raw bytes pins the layout: two spaces of indent, empty containers on one line,
    // a newline at the end, and the accented letter written as UTF-8 while quotes and line breaks
    // are escaped.
    EXPECT_EQ(read_file(config_path()),
              "{\n"
              "  \"a\": [],\n"
              "  \"agents\": {\n"
              "    \"defaults\": {\n"
              "      \"model\": {}\n"
              "    }\n"
              "  },\n"
              "  \"b\": 1,\n"
              "  \"text\": \"caf\u00e9 \\\"q\\\"\\n\"\n"
              "}\n");
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(names_in(folder(), ".").empty()) << "no temporary file is left behind";
}

TEST_F(ConfigStoreTest, MissingAncestorsAreCreatedPrivate) {
    const fs::path deep = sandbox.home() / "x" / "y" / "quorvane.json";
    // A null edit is allowed and saves the document as it was read. A missing file reads as an
    // empty object, hence the "{}" and newline expected below.
    ASSERT_TRUE(save_local_quorvane_config(deep, nullptr));
    EXPECT_EQ(mode_of(sandbox.home() / "x"), 0700u);
    EXPECT_EQ(mode_of(sandbox.home() / "x" / "y"), 0700u);
    EXPECT_EQ(read_file(deep), "{}\n");
}

TEST_F(ConfigStoreTest, EachSaveKeepsACopyOfThePreviousFile) {
    ASSERT_TRUE(save_local_quorvane_config(config_path(), set_primary_model("one/first")));
    // The bytes are captured before the second save replaces them, so the copy can be compared
    // with exactly what stood there.
    const std::string first = read_file(config_path());
    auto second = save_local_quorvane_config(config_path(), set_primary_model("two/second"));
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->backup_path);
    EXPECT_EQ(read_file(*second->backup_path), first);
    EXPECT_EQ(mode_of(*second->backup_path), 0600u);
    EXPECT_EQ(fs::path(*second->backup_path).parent_path(), folder());

    // A third save within the same second must not overwrite the second's copy.
    const std::string before_third = read_file(config_path());
    auto third = save_local_quorvane_config(config_path(), set_primary_model("three/third"));
    ASSERT_TRUE(third) << third.error();
    ASSERT_TRUE(third->backup_path);
    // Copy names carry whole seconds, so two saves in quick succession would want the same name.
    // The later one has to move on, and the earlier copy must still hold the first text.
    EXPECT_NE(*third->backup_path, *second->backup_path);
    EXPECT_EQ(read_file(*second->backup_path), first);
    EXPECT_EQ(read_file(*third->backup_path), before_third);
    // Three saves make two copies, because the first one found no file.
    EXPECT_EQ(backups().size(), 2u);
    EXPECT_EQ(json::parse(read_file(config_path()))["agents"]["defaults"]["model"]["primary"], "three/third");
}

TEST_F(ConfigStoreTest, ACopyNameAlreadyTakenMovesToTheNextFreeSecond) {
    write_file(config_path(), "{\"v\": 1}\n");
    const std::uint64_t now = unix_seconds();
    // Occupies three names in a row. With now = 1000, the names for 1000, 1001 and 1002 are taken,
    // so the copy lands on 1003. The result is the same if the clock ticks to 1001 before the
    // save, since the search then starts inside the occupied run.
    for (std::uint64_t s = now; s < now + 3; ++s) {
        write_file(folder() / ("quorvane.backup-" + std::to_string(s) + ".json"), "taken");
    }
    auto written = save_local_quorvane_config(config_path(), nullptr);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written->backup_path, (folder() / ("quorvane.backup-" + std::to_string(now + 3) + ".json")).string());
    EXPECT_EQ(read_file(*written->backup_path), "{\"v\": 1}\n");
    // The occupied files must keep their contents: moving to another name is of no use if a taken
    // one was overwritten on the way.
    for (std::uint64_t s = now; s < now + 3; ++s) {
        EXPECT_EQ(read_file(folder() / ("quorvane.backup-" + std::to_string(s) + ".json")), "taken");
    }
}

TEST_F(ConfigStoreTest, Json5IsReadAndWrittenBackAsPlainJson) {
    // Packs many JSON5 liberties into one document: comments, bare keys, single quotes, trailing
    // commas, a hexadecimal number, a leading decimal point and a plus sign.
    const std::string original =
        "// hand-edited\n"
        "{\n"
        "  gateway: { port: 0x4965, mode: 'local', },  /* trailing comma */\n"
        "  agents: {defaults: {model: {primary: \"old/one\"}}},\n"
        "  zeta: [.5, +1,],\n"
        "}\n";
    write_file(config_path(), original);
    auto loaded = load_existing_quorvane_config(config_path());
    ASSERT_TRUE(loaded) << loaded.error();
    // 0x4965 is 4*4096 + 9*256 + 6*16 + 5 = 18789.
    EXPECT_EQ((*loaded)["gateway"]["port"], 18789);

    auto written = save_local_quorvane_config(config_path(), set_primary_model("new/one"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(*written->backup_path), original) << "the copy keeps the comments";
    // The rewrite keeps values but not notation: the hexadecimal port becomes decimal, .5 becomes
    // 0.5, +1 becomes 1, and the comments survive in the backup alone.
    EXPECT_EQ(read_file(config_path()),
              "{\n"
              "  \"agents\": {\n"
              "    \"defaults\": {\n"
              "      \"model\": {\n"
              "        \"primary\": \"new/one\"\n"
              "      }\n"
              "    }\n"
              "  },\n"
              "  \"gateway\": {\n"
              "    \"mode\": \"local\",\n"
              "    \"port\": 18789\n"
              "  },\n"
              "  \"zeta\": [\n"
              "    0.5,\n"
              "    1\n"
              "  ]\n"
              "}\n");
}

TEST_F(ConfigStoreTest, LenientReadTexts) {
    // The first field words the fault that a failing case would reveal, so the trace reads as a
    // diagnosis. It is not a description of the expected behaviour.
    struct Case {
        const char* what_goes_wrong;
        std::optional<std::string> content;  // none: no file
        std::string read_as;                 // compact JSON, or the error text
    };
    const std::string path = config_path().string();
    // Missing, empty and blank files count as an empty object, and blank includes the no-break
    // space and the byte order mark. A root that is no object is returned unchanged by a load. A
    // comment without any value is a parse error, not a blank file.
    const std::vector<Case> cases = {
        {"a missing file fails", std::nullopt, "{}"},
        {"an empty file fails", "", "{}"},
        {"a blank file fails", " \n\t\r\n\u00a0\ufeff", "{}"},
        {"an array root is turned into an object", "[1, 2]", "[1,2]"},
        {"a string root is refused", "'text'", "\"text\""},
        {"strict JSON is read differently", R"({"a": {"b": [true, null]}})", R"({"a":{"b":[true,null]}})"},
        {"broken text is accepted",
         "{a: ", "failed to parse existing config '" + path + "': unsupported JSON/JSON5 format"},
        {"a comment alone is accepted", "// nothing",
         "failed to parse existing config '" + path + "': unsupported JSON/JSON5 format"},
        {"bytes that are not UTF-8 are read", "{\"a\": \"\xff\"}",
         "failed to read config '" + path + "': the file is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        std::error_code ignored;
        // Clears the previous case's file, so the case without content really meets a missing one.
        fs::remove(config_path(), ignored);
        if (c.content) write_file(config_path(), *c.content);
        auto loaded = load_existing_quorvane_config(config_path());
        // Value and error are folded into one string, so a case that succeeds where it should fail
        // shows what was read instead.
        EXPECT_EQ(loaded ? loaded->dump() : loaded.error(), c.read_as);
    }

    fs::remove(config_path());
    // Puts a directory where the document belongs: the path exists but cannot be read as a file,
    // which must be reported and not taken for a missing document.
    fs::create_directories(config_path());
    EXPECT_EQ(load_existing_quorvane_config(config_path()).error(),
              "failed to read config '" + path + "': Is a directory");
}

TEST_F(ConfigStoreTest, ANonObjectDocumentIsReplacedAndItsCopyKept) {
    write_file(config_path(), "[\"old\"]");
    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"));
    ASSERT_TRUE(written) << written.error();
    // The edit needs an object, so the array root is discarded from the document. The copy is then
    // the one place where the user's old content remains.
    EXPECT_EQ(read_file(*written->backup_path), "[\"old\"]");
    EXPECT_EQ(json::parse(read_file(config_path())),
              json::parse(R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})"));
}

TEST_F(ConfigStoreTest, AnOpenDocumentAndItsCopyArePrivateOnceAKeyIsWrittenIntoThem) {
    // The last mode, 0400, denies writing even to the owner, and the save must still succeed:
    // replacing a file by rename needs write permission on the folder, not on the file.
    for (const mode_t before : {0644, 0640, 0666, 0400}) {
        // The trace prints the mode in decimal, so 0644 shows up as 420.
        SCOPED_TRACE(before);
        write_file(config_path(), "{\"models\": {}}");
        ::chmod(config_path().c_str(), before);
        ::chmod(folder().c_str(), 0755);
        auto written = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
            ensure_nested_object(document, "env")["OPENAI_API_KEY"] = "sk-secret";
            return {};
        });
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(mode_of(config_path()), 0600u);
        EXPECT_EQ(mode_of(*written->backup_path), 0600u);
        // The message names the fault, not the expectation: a folder opened to 0755 above has to
        // be narrowed to 0700 by the save.
        EXPECT_EQ(mode_of(folder()), 0700u) << "an existing folder stays open to others";
    }
}

TEST_F(ConfigStoreTest, UnparsableFileStopsTheSaveBeforeAnyCopy) {
    write_file(config_path(), "{broken");
    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "failed to parse existing config '" + config_path().string() + "': unsupported JSON/JSON5 format");
    EXPECT_EQ(read_file(config_path()), "{broken");
    // Parsing comes before copying. Were the order reversed, every retry on a broken file would
    // add another backup.
    EXPECT_TRUE(backups().empty());
}

TEST_F(ConfigStoreTest, AFailedEditWritesNothingButKeepsTheCopy) {
    write_file(config_path(), "{\"keep\": true}");
    auto refused = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
        // The edit changes the document before it refuses, which shows that the half-made change
        // stays in memory and is dropped with it.
        document["half"] = "done";
        return fail("providerId is required");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "providerId is required");
    EXPECT_EQ(read_file(config_path()), "{\"keep\": true}");
    // The copy is made before the edit runs, so a refused edit still leaves one behind.
    EXPECT_EQ(backups().size(), 1u);

    auto thrown = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
        document["keep"].push_back(1);  // a boolean cannot take elements
        return {};
    });
    ASSERT_FALSE(thrown);
    // An exception thrown by an edit comes back as an error Result and does not escape the save.
    // Just the start is compared, because the rest is the library's own wording.
    EXPECT_TRUE(thrown.error().starts_with("failed to update config: [json.exception.type_error")) << thrown.error();
    EXPECT_EQ(read_file(config_path()), "{\"keep\": true}");
}

TEST_F(ConfigStoreTest, SerialisingTextThatIsNotUtf8Fails) {
    auto written = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
        // The json value accepts any bytes in a string. The check for UTF-8 happens on dumping, so
        // this fails after the edit has succeeded, and the document must not have been created by
        // then.
        document["bad"] = std::string("\xff");
        return {};
    });
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("failed to serialize config: [json.exception.type_error.316]"))
        << written.error();
    EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(ConfigStoreTest, FolderThatCannotBeCreatedIsReported) {
    // A regular file takes the folder's name, so no directory can be made there and the system's
    // "Not a directory" text ends up in the error.
    write_file(sandbox.home() / ".quorvane", "a file where the folder belongs");
    auto written = save_local_quorvane_config(config_path(), nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "failed to create config directory: '" + folder().string() + "': Not a directory");
}

// Root writes into a read-only folder through its capabilities to override
// file permissions. Without them in this thread's effective set, root meets
// the folder's mode as any user does; the next test sees them again.
class FilePermissionsApply {
public:
    // Version 3 of the capability interface spreads the bits over two 32-bit words, hence the
    // arrays of two. If they cannot be read, lowered_ stays false and the destructor changes
    // nothing.
    FilePermissionsApply() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            // CAP_TO_INDEX picks the word and CAP_TO_MASK the bit within it: CAP_DAC_OVERRIDE is
            // 1, so it is mask 0x2 in word 0. The permitted set is left alone, because the
            // destructor could not raise the effective bits again without it.
            lowered[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        }
        // Clearing bits that are already clear is permitted, so this also succeeds for a user
        // without privileges.
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~FilePermissionsApply() {
        // Capabilities belong to a thread, so the object has to be destroyed on the thread that
        // built it for the restore to reach the right one.
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the saved set a second time, possibly while another guard still relies
    // on the lowered one.
    FilePermissionsApply(const FilePermissionsApply&) = delete;
    FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

    // False where the capabilities could not be lowered; for anyone but root
    // the folder's mode applies anyway.
    bool apply() const { return lowered_ || ::geteuid() != 0; }

private:
    // The pid 0 stands for the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

TEST_F(ConfigStoreTest, AWriteThatFailsLeavesTheOldFileWhole) {
    const FilePermissionsApply permissions_apply;
    ASSERT_TRUE(permissions_apply.apply()) << "could not give up the right to write into a read-only folder";
    write_file(config_path(), "{\"old\": 1}");
    ::chmod(folder().c_str(), 0500);
    // Mode 0500 lets the old document be read but no entry be created, so the copy is the step
    // that is reported. The folder is opened again straight after the call, before an assertion
    // can end the test and leave it read-only.
    auto written = save_local_quorvane_config(config_path(), nullptr);
    ::chmod(folder().c_str(), 0700);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("failed to create config backup")) << written.error();
    EXPECT_EQ(read_file(config_path()), "{\"old\": 1}");

    // Without a document there is nothing to copy, so the same obstacle now shows up as a failure
    // to write the document itself.
    fs::remove(config_path());
    ::chmod(folder().c_str(), 0500);
    written = save_local_quorvane_config(config_path(), nullptr);
    ::chmod(folder().c_str(), 0700);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "failed to write config '" + config_path().string() + "': Permission denied");
    // The empty prefix matches everything, so the failed save may not leave a single entry in the
    // folder.
    EXPECT_TRUE(names_in(folder(), "").empty());
}

// A file-size limit stops writes for root too, which the read-only folder
// above does not; restored when the test ends.
class FileSizeLimit {
public:
    // The limit holds for the whole process and for each file it writes, so the object should live
    // no longer than the call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the default end of the process
        rlimit limited = saved_;
        // Lowering the soft limit alone keeps the hard one as it was, which allows an unprivileged
        // process to raise it again in the destructor.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_signal_);
    }
    // A copy would put back the old limit and signal handler early, while the original still
    // counts on its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_signal_ = SIG_DFL;
};

TEST_F(ConfigStoreTest, AWriteCutShortLeavesTheOldFileWholeAndNoTemporaryFile) {
    write_file(config_path(), "{\"old\": 1}");
    // Starts as an error because the value is assigned inside the inner scope. The exact text
    // compared below would expose a save that did not run.
    Result<WrittenConfigPaths> written = fail("not run");
    {
        // 64 bytes let the copy of the 10-byte old document through, but not a new text with 200
        // letters in it. The failure thus falls on the document, after the backup is complete. The
        // scope ends before the checks, so the limit is lifted by then.
        FileSizeLimit limit(64);
        written = save_local_quorvane_config(config_path(), [](json& document) -> Result<void> {
            document["long"] = std::string(200, 'x');
            return {};
        });
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "failed to write config '" + config_path().string() + "': File too large");
    EXPECT_EQ(read_file(config_path()), "{\"old\": 1}");
    ASSERT_EQ(backups().size(), 1u) << "the copy made before the failed write stays";
    EXPECT_EQ(read_file(folder() / backups()[0]), "{\"old\": 1}");
    EXPECT_TRUE(names_in(folder(), ".").empty()) << "the temporary file was left behind";
}

TEST_F(ConfigStoreTest, ALinkedDocumentKeepsItsLink) {
    const fs::path dotfiles = sandbox.home() / "dotfiles";
    const fs::path real = dotfiles / "q.json";
    write_file(real, "{\"linked\": 1}");
    ::chmod(real.c_str(), 0644);
    fs::create_directories(folder());
    // A relative link target is resolved from the folder that holds the link, so this leads from
    // .quorvane up to the home folder and down into dotfiles.
    fs::create_symlink("../dotfiles/q.json", config_path());
    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"));
    ASSERT_TRUE(written) << written.error();
    // Renaming a new file onto the link's own path would turn it into a regular file and leave the
    // user's dotfile outdated. The new text has to go to the target.
    EXPECT_TRUE(fs::is_symlink(config_path()));
    EXPECT_EQ(json::parse(read_file(real))["linked"], 1);
    EXPECT_EQ(json::parse(read_file(real))["agents"]["defaults"]["model"]["primary"], "p/m");
    // Tightening the mode applies to the file behind the link, which started at 0644.
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(read_file(*written->backup_path), "{\"linked\": 1}");
    EXPECT_TRUE(names_in(dotfiles, ".").empty()) << "a temporary file was left beside the linked file";
}

TEST_F(ConfigStoreTest, ConcurrentSavesLeaveAValidFile) {
    constexpr int writers = 8;
    constexpr int saves_each = 25;
    std::vector<std::thread> threads;
    threads.reserve(writers);
    // Both outer vectors get their full size before any thread starts. Each thread touches just
    // its own slot, so no reallocation and no lock is involved.
    std::vector<std::vector<WrittenConfigPaths>> results(writers);
    std::vector<std::string> failures(writers);
    for (int w = 0; w < writers; ++w) {
        // w is captured by value because the loop goes on changing it while the threads run; the
        // other names outlive the threads through the join below.
        threads.emplace_back([&, w] {
            for (int n = 0; n < saves_each; ++n) {
                auto written = save_local_quorvane_config(config_path(), [&](json& document) -> Result<void> {
                    document["writer" + std::to_string(w)] = n;
                    // About 4 KB of one letter per writer makes each write long enough for
                    // overlapping saves to damage the file if they did not take turns.
                    document["filler"] = std::string(4096, static_cast<char>('a' + w));
                    return {};
                });
                if (written) {
                    results[w].push_back(*written);
                } else {
                    failures[w] = written.error();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The results are checked here, after the join, so no assertion runs in a worker thread.
    for (const auto& failure : failures) EXPECT_EQ(failure, "");

    const json final_document = json::parse(read_file(config_path()));
    EXPECT_TRUE(final_document.contains("filler"));
    std::vector<std::string> copies;
    for (const auto& writer : results) {
        for (const auto& written : writer) {
            if (written.backup_path) copies.push_back(*written.backup_path);
        }
    }
    // adjacent_find compares neighbours, so duplicates have to be brought together by sorting
    // first.
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(std::adjacent_find(copies.begin(), copies.end()), copies.end()) << "two saves shared one copy";
    // Equal counts mean that each copy on disk was reported by some save, with none left over and
    // none lost.
    EXPECT_EQ(copies.size(), backups().size());
    for (const auto& copy : copies) EXPECT_TRUE(json::accept(read_file(copy))) << copy;
    EXPECT_TRUE(names_in(folder(), ".").empty()) << "no temporary file is left behind";
}

// A writer that knows no lock (the gateway's own tool, an editor) writes
// the document after a save read it: the save reads again and makes its
// change on the new text, so neither change is lost.
TEST_F(ConfigStoreTest, AForeignWriteBetweenReadAndRenameIsKept) {
    write_file(config_path(), "{\"v\": 1}\n");
    const std::string foreign = "{\"v\": 1, \"written\": \"by the gateway\"}\n";
    int edits = 0;
    auto written = save_local_quorvane_config(config_path(), [&](json& document) -> Result<void> {
        // The edit runs after the save has read the document and before it is replaced, so writing
        // from inside it places the foreign change exactly in that gap. The counter limits this to
        // the first pass.
        if (++edits == 1) write_file(config_path(), foreign);
        document["ours"] = true;
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    // One run on the outdated text and one on the text read again. An edit must therefore tolerate
    // being called more than once.
    EXPECT_EQ(edits, 2);
    // The foreign key and ours are both present, so the second pass started from the new text and
    // not from the earlier result.
    EXPECT_EQ(json::parse(read_file(config_path())), json({{"v", 1}, {"written", "by the gateway"}, {"ours", true}}));
    ASSERT_TRUE(written->backup_path);
    EXPECT_EQ(read_file(*written->backup_path), foreign) << "the answered copy is not of the file the save replaced";

    // One that never stops writing is given up, and its last text stays.
    int rounds = 0;
    auto given_up = save_local_quorvane_config(config_path(), [&](json& document) -> Result<void> {
        // The number makes the text differ in each round, so every pass finds a changed file.
        // After the eighth the save gives up, and the file still reads round 8, without our key.
        write_file(config_path(), "{\"round\": " + std::to_string(++rounds) + "}");
        document["ours"] = false;
        return {};
    });
    ASSERT_FALSE(given_up);
    EXPECT_THAT(given_up.error(), testing::EndsWith("another program changed it 8 times while it was being written"));
    EXPECT_EQ(read_file(config_path()), "{\"round\": 8}");
}

// The lock file beside the document is what writers in other processes
// (a second window, qa-invoke, a user's script under flock(1)) take turns
// on: a save waits for it, and gives up at its bound without writing.
TEST_F(ConfigStoreTest, ASaveWaitsForTheLockFileAndGivesUpAtItsBound) {
    write_file(config_path(), "{}");
    const fs::path lock_file = folder() / "quorvane.json.lock";
    // A flock belongs to the open file description, so a save that opens the lock file for itself
    // is blocked even though the holder is in the same process.
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Timings short_wait;
    short_wait.config_document_lock_wait = std::chrono::milliseconds(50);
    // The 50 ms in the message is the bound set above, so the error tells how long the save really
    // waited.
    const std::string expected_failure =
        "failed to write config '" + config_path().string() + "': another writer held its lock for 50 ms";
    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"), short_wait);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), expected_failure);
    // Sanitising waits on the same lock with the same bound and reports the same text.
    auto cleaned = sanitize_local_quorvane_config(config_path(), short_wait);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), expected_failure);
    EXPECT_EQ(read_file(config_path()), "{}");
    // The lock is taken before anything is copied, so a save that gives up leaves no backup.
    EXPECT_TRUE(backups().empty());

    ::close(held);  // as the kernel does for a holder that dies
    // Closing the one descriptor frees the lock while its file stays in place. An existing lock
    // file therefore does not mean that somebody holds it.
    written = save_local_quorvane_config(config_path(), set_primary_model("p/m"), short_wait);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(lock_file), 0600u);
}

TEST_F(ConfigStoreTest, SanitisingRemovesOnboardingFlagsAndSetsRuntimeDefaults) {
    struct Case {
        const char* what_goes_wrong;
        std::string content;
        std::optional<std::string> rewritten_as;  // none: the file is not rewritten
    };
    // The mode is forced to "local", while bind and port are added only where absent: null and "x"
    // count as present and stay. So a remote gateway with port 1234 becomes local, gains bind
    // "loopback" and keeps 1234. A document needing no change, or one with an array root, is not
    // written.
    const std::vector<Case> cases = {
        {"another mode is kept, bind not added, or the own port replaced",
         R"({"gateway": {"mode": "remote", "port": 1234}})",
         R"({"gateway":{"bind":"loopback","mode":"local","port":1234}})"},
        {"onboarding flags survive",
         R"({"accept_tos": true, "skip_onboarding": 1, "gateway": {"mode": "local", "bind": "lan", "port": 1}})",
         R"({"gateway":{"bind":"lan","mode":"local","port":1}})"},
        {"a sane document is rewritten", R"({"gateway": {"mode": "local", "bind": null, "port": "x"}, "z": 1})",
         std::nullopt},
        {"an array is touched", "[1, 2]", std::nullopt},
        {"a blank file is left without defaults", "  \n",
         R"({"gateway":{"bind":"loopback","mode":"local","port":18789}})"},
        {"a mode of another case is accepted", "{gateway: {mode: 'LOCAL', bind: 'x', port: 2}, // c\n}",
         R"({"gateway":{"bind":"x","mode":"local","port":2}})"},
        {"a gateway that is not an object is kept", R"({"gateway": "on"})",
         R"({"gateway":{"bind":"loopback","mode":"local","port":18789}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        write_file(config_path(), c.content);
        ::chmod(config_path().c_str(), 0640);
        // Taken after the test's own write, so a difference later on can come from the sanitising
        // alone.
        const ino_t before = inode_of(config_path());
        auto done = sanitize_local_quorvane_config(config_path());
        ASSERT_TRUE(done) << done.error();
        if (c.rewritten_as) {
            EXPECT_EQ(json::parse(read_file(config_path())).dump(), *c.rewritten_as);
            // The first comparison is about content and this one about layout, which is the same
            // two-space form with a closing newline that a save writes.
            EXPECT_EQ(read_file(config_path()), json::parse(*c.rewritten_as).dump(2) + "\n");
            EXPECT_EQ(mode_of(config_path()), 0600u);
        } else {
            EXPECT_EQ(read_file(config_path()), c.content);
            // A temporary file and the old document exist side by side until the rename, so they
            // cannot share an inode. An equal number rules out a replacement even by identical
            // text.
            EXPECT_EQ(inode_of(config_path()), before);
        }
    }
    EXPECT_TRUE(backups().empty()) << "sanitising keeps no copy";
}

TEST_F(ConfigStoreTest, SanitisingTexts) {
    // A missing file is a success without effect, unlike a blank one, which receives the defaults.
    auto missing = sanitize_local_quorvane_config(config_path());
    EXPECT_TRUE(missing) << missing.error();
    EXPECT_FALSE(fs::exists(config_path())) << "a missing file stays missing";

    write_file(config_path(), "{oops");
    auto broken = sanitize_local_quorvane_config(config_path());
    ASSERT_FALSE(broken);
    // The parser's own message is passed on here, with the position: the brace is column 1 and the
    // bare letter after it column 2. A save gives a general message for such a file.
    EXPECT_TRUE(broken.error().starts_with("failed to parse config '" + config_path().string() +
                                           "': [json.exception.parse_error.101] parse error at line 1, column 2"))
        << broken.error();

    // The byte 0xfe cannot occur in UTF-8.
    write_file(config_path(), "\xfe");
    EXPECT_EQ(sanitize_local_quorvane_config(config_path()).error(),
              "failed to read config '" + config_path().string() + "': the file is not valid UTF-8 text");
}

// A process id that no process has any more.
// A save in another process that the kernel ends half-way through a write
// (SIGXFSZ at `limit` bytes), as a kill at that moment would; answers how
// the child ended.
int save_killed_at(const fs::path& path, rlim_t limit, const ConfigEdit& edit) {
    // The signal handling and the limit are changed in the child, so the test process keeps its
    // own settings.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // Crossing the soft limit raises SIGXFSZ, whose default action ends the child inside the
        // write. No destructor or clean-up code runs, so its temporary file stays.
        rlimit limited{limit, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limited);
        (void)save_local_quorvane_config(path, edit);
        ::_exit(0);
    }
    // This is the raw wait status. A plain 0 means that the save finished within the limit, so
    // callers have to test WIFSIGNALED before they trust the scenario.
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Both parts of the name count: ".quorvane.json.tmp-4242-0-17" is kept, ".quorvane.json.backup" is
// dropped, and the lock file falls out because it has no leading dot.
std::vector<std::string> our_temporaries(const fs::path& folder) {
    std::vector<std::string> names = names_in(folder, ".quorvane.");
    std::erase_if(names, [](const std::string& name) { return name.find(".tmp-") == std::string::npos; });
    return names;
}

TEST_F(ConfigStoreTest, KilledSavesLeaveNoMoreThanTheLastOnesTemporaryFile) {
    // 4000 characters against a limit of 1000 bytes guarantee that a text holding this key is cut
    // off.
    const std::string key_filler(4000, 'k');
    auto with_key = [&](json& document) -> Result<void> {
        ensure_nested_object(document, "env")["OPENAI_API_KEY"] = key_filler;
        return {};
    };
    // Killed while the copy is written: the document is larger than the limit.
    write_file(config_path(), "{\"env\": {\"OPENAI_API_KEY\": \"" + key_filler + "\"}}");
    // Each save first removes what the killed one before it left and then leaves its own, so the
    // count stays at 1 instead of climbing to 4. The kernel drops a dead writer's file lock, which
    // is how its file can be told from one in use.
    for (int kill = 0; kill < 4; ++kill) {
        const int status = save_killed_at(config_path(), 1000, with_key);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_EQ(our_temporaries(folder()).size(), 1u) << "killed saves pile up their copies";
    }
    // Killed while the document is written: the copy is small, the new text is not.
    write_file(config_path(), "{}");
    // The 2-byte copy now fits under the limit, so the child gets past the backup and dies while
    // writing the new document.
    for (int kill = 0; kill < 4; ++kill) {
        const int status = save_killed_at(config_path(), 1000, with_key);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_EQ(our_temporaries(folder()).size(), 1u) << "killed saves pile up their documents";
    }
    EXPECT_EQ(read_file(config_path()), "{}") << "the document was touched by a killed save";

    // A save that runs to its end clears the last leftover and leaves no temporary file of its
    // own.
    auto written = save_local_quorvane_config(config_path(), with_key);
    ASSERT_TRUE(written) << written.error();
    EXPECT_THAT(our_temporaries(folder()), testing::IsEmpty());
}

// A file of ours whose writer is still at work: it holds the file's lock.
class TemporaryInUse {
public:
    // The file has contents, so it is spared because of the lock and not as a file just created. A
    // read-only descriptor is enough, since flock does not depend on the open mode.
    explicit TemporaryInUse(const fs::path& path) {
        write_file(path, "{\"apiKey\": \"being writ");
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd_, LOCK_EX);
    }
    ~TemporaryInUse() { ::close(fd_); }
    // A copy would close the same descriptor number twice, and the second close could hit an
    // unrelated file.
    TemporaryInUse(const TemporaryInUse&) = delete;
    TemporaryInUse& operator=(const TemporaryInUse&) = delete;

private:
    int fd_ = -1;
};

TEST_F(ConfigStoreTest, EveryWriteFirstRemovesTheStaleTemporaryFilesOfOurs) {
    const fs::path dotfiles = sandbox.home() / "dotfiles";
    // The names cover a document's temporary file, a backup's with its second in the name, and one
    // in the linked document's folder, so a clean-up has to look in both folders.
    const std::vector<fs::path> stale = {
        folder() / ".quorvane.json.tmp-4242-0-17", folder() / ".quorvane.backup-1767323045.json.tmp-4242-3-18",
        dotfiles / ".quorvane.json.tmp-4242-1-19",  // where the linked document lives
    };
    const fs::path in_use = folder() / ".quorvane.json.tmp-1-0-17";
    const fs::path just_made = folder() / ".quorvane.json.tmp-4243-0-20";  // empty: its writer may not hold it yet
    const fs::path long_empty = folder() / ".quorvane.json.tmp-4244-0-21";
    // Near misses: another program's name, no leading dot, a backup name without a number, and a
    // name without a temporary suffix. Matching too loosely would delete files that belong to the
    // user.
    const std::vector<fs::path> kept = {
        folder() / ".other.json.tmp-4242-0-17",    // not a file of ours
        folder() / "quorvane.json.tmp-4242-0-17",  // not hidden, so not ours either
        folder() / ".quorvane.backup-x.json.tmp-4242-0-17",
        folder() / ".quorvane.json.backup",
    };
    // Brings the three writing functions to one signature, so the same set of files is tried
    // against each.
    struct Writer {
        std::string what_goes_wrong;
        std::function<Result<void>(const fs::path&)> write;
    };
    const Writer writers[] = {
        {"a save leaves them",
         [](const fs::path& path) -> Result<void> {
             auto written = save_local_quorvane_config(path, set_primary_model("p/m"));
             if (!written) return fail(written.error());
             return {};
         }},
        {"the clean-up leaves them", [](const fs::path& path) { return sanitize_local_quorvane_config(path); }},
        {"another writer (a skill switch) leaves them",
         [](const fs::path& path) {
             return rewrite_local_quorvane_config(path,
                                                  [](const LocalConfigFile&) -> Result<std::optional<std::string>> {
                                                      return std::optional<std::string>("{}\n");
                                                  });
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what_goes_wrong);
        // Each writer needs the full set again, since the one before it deleted part. Removing the
        // folder removes the link but not its target, so dotfiles is cleared separately.
        fs::remove_all(folder());
        fs::remove_all(dotfiles);
        // The flag gives sanitising something to remove. Without it that writer might find nothing
        // to change, and the case would not test a write.
        write_file(dotfiles / "q.json", "{\"accept_tos\": true}");
        fs::create_directories(folder());
        fs::create_symlink(dotfiles / "q.json", config_path());
        // These are recent, but they have contents and nobody holds their lock, which is enough to
        // make them stale.
        for (const auto& path : stale) write_file(path, "{\"apiKey\": \"half a docu");
        for (const auto& path : kept) write_file(path, "x");
        write_file(just_made, "");
        write_file(long_empty, "");
        // An empty file is spared while it is new, so this one is dated five minutes back to lose
        // that protection.
        const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
        fs::last_write_time(long_empty, long_ago);
        // Declared inside the loop, so the lock is released at the end of each round, before the
        // next one deletes and recreates the file.
        const TemporaryInUse writing(in_use);

        auto done = writer.write(config_path());
        ASSERT_TRUE(done) << done.error();
        for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_FALSE(fs::exists(long_empty));
        for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::exists(in_use)) << "the file of a save in progress was removed";
        EXPECT_TRUE(fs::exists(just_made)) << "a file a moment old was removed";
    }
}

TEST_F(ConfigStoreTest, ABackupAppearsUnderItsNameOnlyWhenWhole) {
    write_file(config_path(), "{\"old\": 1}");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the test's own write, so the events come from the save. IN_CREATE
    // reports a name that appears by creating a file, IN_MOVED_TO one that appears by a rename.
    ASSERT_GE(::inotify_add_watch(watch, folder().c_str(), IN_CREATE | IN_MOVED_TO), 0);

    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"));
    ASSERT_TRUE(written) << written.error();
    const std::string backup = fs::path(*written->backup_path).filename().string();

    std::vector<std::string> created, moved_in;
    // The buffer is read as inotify_event structs, which a plain char array need not be aligned
    // for.
    alignas(inotify_event) char buffer[8192];
    // The descriptor is non-blocking, so once the queue is drained the read returns -1 and the
    // loop ends instead of waiting.
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            if (event->mask & IN_CREATE) created.push_back(name);
            if (event->mask & IN_MOVED_TO) moved_in.push_back(name);
            // Records vary in length, because len counts the name with its padding. A 31-character
            // backup name with its terminator takes 32 bytes, so with the 16-byte header the next
            // record starts 48 bytes on.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // Someone listing the folder must not find a partial backup under a name that looks finished.
    // The name may therefore arrive by one rename and not by creation.
    EXPECT_EQ(std::count(created.begin(), created.end(), backup), 0) << "the copy was written under its final name";
    EXPECT_EQ(std::count(moved_in.begin(), moved_in.end(), backup), 1);
    EXPECT_EQ(read_file(*written->backup_path), "{\"old\": 1}");
    EXPECT_TRUE(names_in(folder(), ".").empty()) << "a temporary file was left behind";
}

TEST_F(ConfigStoreTest, ADocumentThatCannotBeReachedIsAnErrorNotAnEmptyOne) {
    fs::create_directories(folder());
    // The link names itself, so following it fails with ELOOP. Taking every failed open for a
    // missing file would lead the save to start from an empty object and replace the user's entry.
    fs::create_symlink("quorvane.json", config_path());  // a loop: there, but never readable
    auto written = save_local_quorvane_config(config_path(), set_primary_model("p/m"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "failed to read config '" + config_path().string() + "': Too many levels of symbolic links");
    // is_symlink examines the link itself without following it, so it works on the loop and shows
    // that the entry was left in place.
    EXPECT_TRUE(fs::is_symlink(config_path())) << "the unreadable document was replaced";
    EXPECT_FALSE(load_existing_quorvane_config(config_path()));
}

}  // namespace
}  // namespace qa::gateway
