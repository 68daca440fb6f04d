/*
 * Checks how the configuration document is changed in memory, turned into text and read back, then
 * how it is stored on a remote host. The remote part first reads sample outputs of the scripts,
 * then runs the scripts themselves with a real shell in a temporary home. A caller reads the
 * document, passes the read output back with the new text, and learns from the write script's
 * output whether it was stored or had changed in between. Reader and writer share one nesting
 * limit, and the remote writer respects the same lock file as local writers.
 */
#include "qa/gateway/config_document.hpp"
#include "qa/gateway/remote_scripts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qa/platform/process.hpp"
#include "support/fake_env.hpp"
#include "support/remote_script_here.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::mode_of;
using test::read_file;
using test::write_file;

TEST(ConfigDocument, EnsureNestedObject) {
    struct Case {
        // In these tables the text names the failure a case would reveal, so "a string member is
        // kept" is the wrong outcome.
        const char* what_goes_wrong;
        std::string document;
        std::string after;  // after setting "x": 1 in the member "m"
    };
    const std::vector<Case> cases = {
        {"a missing member is not created", R"({"a":1})", R"({"a":1,"m":{"x":1}})"},
        {"a string member is kept", R"({"m":"text"})", R"({"m":{"x":1}})"},
        {"a number member is kept", R"({"m":7})", R"({"m":{"x":1}})"},
        {"an array member is kept", R"({"m":[1]})", R"({"m":{"x":1}})"},
        {"a boolean member is kept", R"({"m":true})", R"({"m":{"x":1}})"},
        {"a null member is kept", R"({"m":null})", R"({"m":{"x":1}})"},
        {"an object member loses its members", R"({"m":{"y":2}})", R"({"m":{"x":1,"y":2}})"},
        {"a document that is not an object throws", "[1]", R"({"m":{"x":1}})"},
    };
    for (const auto& c : cases) {
        json document = json::parse(c.document);
        // The returned reference must point into the document itself: the member set through it
        // has to show up in the dump below.
        ensure_nested_object(document, "m")["x"] = 1;
        EXPECT_EQ(document.dump(), c.after) << c.what_goes_wrong;
    }

    // Each call returns the object the next one starts from, so a whole path is created in an
    // empty document.
    json document = json::object();
    ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "agents"), "defaults"),
                         "model")["primary"] = "p/m";
    EXPECT_EQ(document.dump(), R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})");
}

TEST(ConfigDocument, GatewayRuntimeDefaults) {
    struct Case {
        const char* what_goes_wrong;
        std::string document;
        std::string after;
        // The expected return value, which tells a caller whether the document differs from
        // before.
        bool changed;
    };
    // The mode is forced to "local" whatever it was, but bind and port are filled in only when
    // missing: a null bind or a text as port counts as present and stays. A gateway that is no
    // object is replaced as a whole, while a document that is no object is left alone and reported
    // as unchanged.
    const std::vector<Case> cases = {
        {"an empty document gets no defaults", "{}", R"({"gateway":{"bind":"loopback","mode":"local","port":18789}})",
         true},
        {"a non-object gateway survives", R"({"gateway":[1]})",
         R"({"gateway":{"bind":"loopback","mode":"local","port":18789}})", true},
        {"another mode survives", R"({"gateway":{"mode":"remote","bind":"lan","port":1}})",
         R"({"gateway":{"bind":"lan","mode":"local","port":1}})", true},
        {"a mode of another type survives", R"({"gateway":{"mode":1,"bind":"lan","port":1}})",
         R"({"gateway":{"bind":"lan","mode":"local","port":1}})", true},
        {"a present bind or port is replaced", R"({"gateway":{"mode":"local","bind":null,"port":"x"}})",
         R"({"gateway":{"bind":null,"mode":"local","port":"x"}})", false},
        {"only a missing port is not added", R"({"gateway":{"mode":"local","bind":"b"}})",
         R"({"gateway":{"bind":"b","mode":"local","port":18789}})", true},
        {"a non-object document is changed", "[1]", "[1]", false},
        {"a null document is changed", "null", "null", false},
    };
    for (const auto& c : cases) {
        json document = json::parse(c.document);
        EXPECT_EQ(ensure_gateway_runtime_defaults(document), c.changed) << c.what_goes_wrong;
        EXPECT_EQ(document.dump(), c.after) << c.what_goes_wrong;
    }
}

TEST(ConfigDocument, SanitizeRemovesOnlyTheOnboardingFlags) {
    // The gateway member is already complete, so the two flags are the only reason for the first
    // call to report a change.
    json document = json::parse(
        R"({"accept_tos":true,"skip_onboarding":false,"gateway":{"mode":"local","bind":"b","port":1},"other":1})");
    EXPECT_TRUE(sanitize_config_document(document));
    EXPECT_EQ(document.dump(), R"({"gateway":{"bind":"b","mode":"local","port":1},"other":1})");
    // A second run finds nothing to do, so cleaning a clean document causes no further write.
    EXPECT_FALSE(sanitize_config_document(document));
    // Flags inside the elements of an array are not searched for.
    json array = json::parse(R"([{"accept_tos":true}])");
    EXPECT_FALSE(sanitize_config_document(array));
}

TEST(ConfigDocument, BlankText) {
    // Besides the ASCII blanks, Unicode spaces, line separators and the byte order mark count as
    // blank.
    for (std::string blank : {"", " \t\r\n\v\f", "\u00a0\u2003\u3000\u2028\u2029\u202f\u205f\u1680\u0085\ufeff"}) {
        EXPECT_TRUE(is_blank_config_text(blank)) << blank;
    }
    // The zero-width space U+200B is not blank, nor is a byte that is invalid as UTF-8: such a
    // file has content and must not pass for an empty one.
    for (std::string text : {"{}", " x ", "//", "\u200b", "\xff"}) EXPECT_FALSE(is_blank_config_text(text)) << text;
}

TEST(ConfigDocument, FileTextIsNeverDeeperThanTheReadersTake) {
    // Built and dropped without recursion, as the JSON library does both.
    auto nested = [](int levels) {
        json value = json::object();
        // Wraps the value one level further out each round. The empty object is level 1, so
        // nested(512) has exactly 512 levels. Moving avoids copying the whole nest each time.
        for (int level = 1; level < levels; ++level) value = json{{"k", std::move(value)}};
        return value;
    };
    auto deepest = config_file_text(nested(512));
    ASSERT_TRUE(deepest);
    // The deepest text the writer produces must still be accepted by the reader, or a saved file
    // could not be loaded again.
    EXPECT_TRUE(parse_strict_json(*deepest));
    // One level too many checks the exact limit; 100000 checks that a very deep document gets an
    // error too and does not exhaust the stack.
    for (const int levels : {513, 100000}) {
        auto text = config_file_text(nested(levels));
        ASSERT_FALSE(text) << levels;
        EXPECT_EQ(text.error(), "the document would be nesting deeper than 512 levels");
    }
}

TEST(ConfigDocument, FileTextIsPrettyWithOneFinalLineFeed) {
    const json document = json::parse(R"({"z":{"b":[1,{"c":"\u00e9\u0001"}],"a":{}},"a":[],"m":1.5})");
    EXPECT_EQ(*config_file_text(document),
              "{\n  \"a\": [],\n  \"m\": 1.5,\n  \"z\": {\n    \"a\": {},\n    \"b\": [\n      1,\n      {\n"
              "        \"c\": \"\u00e9\\u0001\"\n      }\n    ]\n  }\n}\n");
    // The byte begins a two-byte character that never ends. Such a string can't be written as JSON
    // and gives an error value instead of an exception.
    EXPECT_FALSE(config_file_text(json("\xc3")));
}

// The readers and the writer share one depth: the deepest document written
// is the deepest read; one deeper is refused by each, whatever its depth,
// instead of recursing through the stack.
TEST(ConfigDocument, StrictJsonKeepsTheNestingLimit) {
    EXPECT_TRUE(parse_strict_json("[[1]]"));
    // Arrays nested to the given depth, built as text so that no JSON value is needed first.
    const auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(parse_strict_json(arrays(512)));
    EXPECT_EQ(parse_strict_json(arrays(513)).error(), "nesting deeper than 512 levels");
    EXPECT_EQ(parse_strict_json(std::string(100000, '[') + std::string(100000, ']')).error(),
              "nesting deeper than 512 levels");
    // A key without quotes is refused, and the library's own message is passed on.
    EXPECT_TRUE(parse_strict_json("{a:1}").error().starts_with("[json.exception.parse_error.101]"));
    // The length 10 is given because a plain C string would end at the NUL. The JSON library takes
    // a NUL for the end of its input, so without this check the garbage behind "{}" would go
    // unnoticed. Positions count from 1, hence byte 3.
    EXPECT_EQ(parse_strict_json(std::string("{}\0garbage", 10)).error(),
              "parse error at byte 3: a NUL byte is not allowed in JSON text");
}

TEST(RemoteConfigTexts, ReadOutput) {
    struct Case {
        const char* what_goes_wrong;
        std::string output;
        std::optional<std::string> text;
    };
    // The marker means a missing document only when it is the whole trimmed output; inside a
    // document it is ordinary text. Blank output also counts as no document.
    const std::vector<Case> cases = {
        {"an empty output is a document", "", std::nullopt},
        {"a blank output is a document", " \n\t\n", std::nullopt},
        {"the marker is a document", "__QUORVANE_CONFIG_NOT_FOUND__\n", std::nullopt},
        {"a document is not trimmed", "\n {\"a\":1}\n\n", "{\"a\":1}"},
        {"a document mentioning the marker is lost", "{\"m\":\"__QUORVANE_CONFIG_NOT_FOUND__\"}",
         "{\"m\":\"__QUORVANE_CONFIG_NOT_FOUND__\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_config_text_from_output(c.output), c.text) << c.what_goes_wrong;
}

TEST(RemoteConfigTexts, WrittenPathsFromOutput) {
    struct Case {
        const char* what_goes_wrong;
        std::string output;
        std::string config_path;
        std::optional<std::string> backup_path;
    };
    // Each path follows its marker on the same line and is trimmed. A blank backup path means that
    // no backup was made, a missing path line gives the default location, and of repeated lines
    // the first counts.
    const std::vector<Case> cases = {
        {"both lines are not read", "__CONFIG_PATH__/h/.quorvane/quorvane.json\n__BACKUP_PATH__/h/b.json\n",
         "/h/.quorvane/quorvane.json", "/h/b.json"},
        {"carriage returns and blanks stay", "noise\r\n__CONFIG_PATH__ /h/c.json \r\n__BACKUP_PATH__  \r\n",
         "/h/c.json", std::nullopt},
        {"missing lines give no default", "something else\n", "~/.quorvane/quorvane.json", std::nullopt},
        {"the last line wins instead of the first",
         "__CONFIG_PATH__/first\n__CONFIG_PATH__/second\n__BACKUP_PATH__/b1\n__BACKUP_PATH__/b2", "/first", "/b1"},
    };
    for (const auto& c : cases) {
        const WrittenConfigPaths paths = written_paths_from_remote_output(c.output);
        EXPECT_EQ(paths.config_path, c.config_path) << c.what_goes_wrong;
        EXPECT_EQ(paths.backup_path, c.backup_path) << c.what_goes_wrong;
    }
}

// The document carries keys: it travels on the command's standard input,
// never on the command line, which every user of the host may read.
TEST(RemoteConfigTexts, TheDocumentStaysOffTheCommandLine) {
    const std::string text = "{\"apiKey\": \"sk-secret-4242\"}\n";
    // The secret is passed both as the new text and as the text read before, so a leak of either
    // one would show.
    const RemoteScript script = remote_config_write_script(text, std::chrono::seconds(30), text);
    EXPECT_EQ(remote_script_command(script).find("sk-secret-4242"), std::string::npos);
    // Shows that the secret does travel; without this the check above would also pass for a script
    // that dropped the document.
    EXPECT_NE(remote_script_input(script).find("sk-secret-4242"), std::string::npos);
}

// The write script run by a real POSIX shell in a temporary HOME, fed on
// standard input as the remote store feeds it.
class RemoteWriteScriptTest : public ::testing::Test {
protected:
    struct Run {
        // Stays -1 when the process gave no exit status, which no expected status matches.
        int exit_code = -1;
        std::string out;
        std::string err;
    };
    // Runs the write script and collects its result. Without as_read the script has nothing to
    // compare with and replaces whatever is there.
    Run write(std::string_view text, std::optional<std::string_view> as_read = {},
              std::chrono::milliseconds lock_wait = std::chrono::seconds(30)) {
        auto run = test::run_remote_script_here(remote_config_write_script(text, lock_wait, as_read));
        if (!run) {
            // The ASSERT macros return without a value and can't be used in a function that
            // returns a Run, so the failure is recorded and an empty Run handed back.
            ADD_FAILURE() << run.error();
            return {};
        }
        return Run{run->exit_code.value_or(-1), run->stdout_text, run->stderr_text};
    }
    fs::path folder() const { return sandbox.home() / ".quorvane"; }
    fs::path config() const { return folder() / "quorvane.json"; }
    // What the read command prints now.
    std::string as_read() {
        auto run = test::run_remote_script_here(remote_config_read_script());
        if (!run) ADD_FAILURE() << run.error();
        return run ? run->stdout_text : std::string();
    }

    test::FakeEnvironment sandbox;
};

TEST_F(RemoteWriteScriptTest, WritesTheTextAndKeepsEveryCopy) {
    // Holds what a shell would expand or swallow: a variable, both forms of command substitution,
    // backslashes and quotes.
    const std::string awkward = "{\"s\": \"$HOME `id` $(id) \\\\ ' \\\"\"}\n";
    Run first = write(awkward);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(read_file(config()), awkward) << "exactly the text, one final line feed";
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(config()), 0600u);
    WrittenConfigPaths paths = written_paths_from_remote_output(first.out);
    EXPECT_EQ(paths.config_path, config().string());
    // There was no document before the first write, so there is nothing to back up.
    EXPECT_EQ(paths.backup_path, std::nullopt);

    ::chmod(config().c_str(), 0644);
    // The text has no final line feed and gets one; the first text had one and got no second.
    Run second = write("{\"n\": 2}");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(read_file(config()), "{\"n\": 2}\n");
    EXPECT_EQ(mode_of(config()), 0600u) << "a world-readable file stayed so with a key in it";
    paths = written_paths_from_remote_output(second.out);
    ASSERT_TRUE(paths.backup_path);
    // The backup holds the document as it was before this write, and is readable by the owner
    // only, since it can hold the same keys.
    EXPECT_EQ(read_file(*paths.backup_path), awkward);
    EXPECT_EQ(mode_of(*paths.backup_path), 0600u);

    Run third = write("{\"n\": 3}\n");
    ASSERT_EQ(third.exit_code, 0) << third.err;
    const WrittenConfigPaths third_paths = written_paths_from_remote_output(third.out);
    ASSERT_TRUE(third_paths.backup_path);
    EXPECT_NE(*third_paths.backup_path, *paths.backup_path) << "a second write in the same second kept one copy";
    // The older backup must survive the later write unchanged, next to the newer one.
    EXPECT_EQ(read_file(*paths.backup_path), awkward);
    EXPECT_EQ(read_file(*third_paths.backup_path), "{\"n\": 2}\n");

    // A name with a leading dot would be a temporary file left over. The lock file is named after
    // the document and may remain.
    for (const auto& entry : fs::directory_iterator(folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
    }
}

TEST_F(RemoteWriteScriptTest, TextHoldingTheMarkerIsWrittenWhole) {
    // The text has a line that looks like an end marker of the script, with more text behind it.
    // If the script took it for its own marker, the file would stop there.
    const std::string text = "{\"a\": \"x\\n__QUORVANE_REMOTE_CONFIG_7__\"}\n__QUORVANE_REMOTE_CONFIG_7__\n{}\n";
    Run run = write(text);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(config()), text);
}

TEST_F(RemoteWriteScriptTest, ADocumentChangedSinceItWasReadIsLeftForTheCallerToReadAgain) {
    struct Case {
        std::string what_goes_wrong;
        std::optional<std::string> before;   // none: no document
        std::optional<std::string> foreign;  // what another writer left after the read; none: nothing happened
        bool written;
    };
    // The comparison is exact to the byte: a final line feed added in between is a change. For a
    // missing document, the output read is passed back as it is, so still missing counts as
    // unchanged.
    const Case cases[] = {
        {"an unchanged document is not written", "{\"a\": 1}\n", std::nullopt, true},
        {"a missing document that is still missing is not written", std::nullopt, std::nullopt, true},
        {"a write in between is lost", "{\"a\": 1}\n", "{\"a\": 1, \"tool\": 2}\n", false},
        {"a document made in between is lost", std::nullopt, "{\"tool\": 2}\n", false},
        {"a final line feed added in between is lost", "{\"a\": 1}", "{\"a\": 1}\n", false},
        {"a document that holds the end marker is misread", "{\"m\": \"__QUORVANE_REMOTE_CONFIG_5__\"}\n", std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        // Removes the document, backups and lock of the case before, so that "no document" is
        // really true.
        fs::remove_all(folder());
        if (c.before) write_file(config(), *c.before);
        // The order is the point: read first, then let the other writer change the file, then
        // write with the text that was read.
        const std::string read = as_read();
        if (c.foreign) write_file(config(), *c.foreign);
        Run run = write("{\"ours\": true}\n", read);
        // A changed document is no failure: the script ends with status 0 and reports the change
        // in its output, so a caller must look there and not only at the status.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(remote_config_changed(run.out), !c.written) << run.out;
        if (c.written) {
            EXPECT_EQ(read_file(config()), "{\"ours\": true}\n");
        } else {
            // Every case that is not written has a foreign text, so the dereference holds. That
            // text must be untouched.
            EXPECT_EQ(read_file(config()), *c.foreign);
            EXPECT_EQ(run.out.find("__CONFIG_PATH__"), std::string::npos);
        }
    }
}

// A writer on this machine holds the lock beside the document: the host's
// writer waits the same bound as this machine's and says so in the same words.
TEST_F(RemoteWriteScriptTest, ALockHeldTooLongFailsAsThisMachinesWritersDo) {
    write_file(config(), "{}\n");
    // The lock is on a file of its own beside the document. O_CLOEXEC keeps the descriptor out of
    // the shell started below, which would otherwise share this lock.
    const int held = ::open((config().string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A bound of 300 ms instead of the default 30 seconds keeps the test short, and the message
    // names it.
    Run run = write("{\"n\": 1}\n", std::nullopt, std::chrono::milliseconds(300));
    ::close(held);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "another writer held its lock for 300 ms\n");
    // Without the lock nothing is written.
    EXPECT_EQ(read_file(config()), "{}\n");
}

TEST_F(RemoteWriteScriptTest, AFailingStepEndsTheScriptWithItsStatus) {
    // A plain file stands where the folder should be, so the document can't be created below it.
    write_file(folder(), "a file where the folder belongs");
    Run run = write("{}\n");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(run.err.empty());
    // The path line stands for a finished write, so a script that failed must not print it.
    EXPECT_EQ(run.out.find("__CONFIG_PATH__"), std::string::npos);
}

}  // namespace
}  // namespace qa::gateway
