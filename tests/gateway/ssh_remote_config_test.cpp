// The configuration document on a remote host and remote gateway calls,
// against a real sshd whose user runs the fake `quorvane`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_rpc.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"
#include "support/loopback.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Fixture for tests that write, read and edit the document over SSH and then check the result by
// opening the test user's files directly on the local disk. The checks therefore do not lean on
// the remote calls they judge.
class SshRemoteConfig : public ssh_test::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to ask before
        // it uses server_.
        if (IsSkipped()) return;
        connection_ = ssh_test::password_connection(*server_);
    }

    fs::path config_dir() const { return server_->user_home() / ".quorvane"; }
    fs::path config_file() const { return config_dir() / "quorvane.json"; }
    // Takes a path relative to the .quorvane folder. A file that cannot be read gives an empty
    // optional, which compares unequal to any text, so a missing document fails an EXPECT_EQ
    // without a dereference.
    std::optional<std::string> remote_file(const std::string& relative) const {
        return server_->read_user_file(fs::path(".quorvane") / relative);
    }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        std::error_code ec;
        // With the error code, a folder that does not exist yields no entries instead of an
        // exception, so "no backups" also holds before the first write. The order of the entries
        // is unspecified, and the tests rely on their number alone.
        for (const auto& entry : fs::directory_iterator(config_dir(), ec)) {
            if (entry.path().filename().string().rfind("quorvane.backup-", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    RemoteQuorvaneConnectionRequest connection_;
};

TEST_F(SshRemoteConfig, FirstWriteCreatesAPrivateFileWithoutBackup) {
    // The text is already in its final layout, because this call stores the bytes it is given. The
    // test compares them exactly, down to the last line feed.
    const std::string text = "{\n  \"gateway\": {\n    \"mode\": \"local\"\n  }\n}\n";
    auto written = write_remote_quorvane_config_json(connection_, text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->config_path, config_file().string());
    EXPECT_FALSE(written->backup_path);
    EXPECT_EQ(remote_file("quorvane.json"), text);
    EXPECT_TRUE(backups().empty());

    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat(config_dir().c_str(), &folder), 0);
    ASSERT_EQ(::stat(config_file().c_str(), &file), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions. Folder and
    // file must be closed to group and others from the first write on, as the document can hold
    // keys.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(file.st_uid, server_->uid());
}

TEST_F(SshRemoteConfig, SecondWriteKeepsTheFirstAsBackup) {
    const std::string first = "{\n  \"a\": 1\n}\n";
    const std::string second = "{\n  \"a\": 2\n}\n";
    ASSERT_TRUE(write_remote_quorvane_config_json(connection_, first));
    auto written = write_remote_quorvane_config_json(connection_, second);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(written->backup_path);
    // The backup path comes back absolute, with a number in the file name, and the next check
    // opens it as a local file. The regular expression covers the whole path, hence the leading
    // wildcard.
    EXPECT_THAT(*written->backup_path, testing::MatchesRegex(".*/\\.quorvane/quorvane\\.backup-[0-9]+\\.json"));
    EXPECT_EQ(test::read_file(*written->backup_path), first);
    EXPECT_EQ(remote_file("quorvane.json"), second);
}

TEST_F(SshRemoteConfig, TextHoldingTheEndMarkerArrivesWhole) {
    // Markers for every millisecond of the next few seconds, whichever one the write picks.
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string text = "{\n  \"note\": \"";
    // The loop covers 50 ms before to 4 s after the clock was read, 4050 markers in all. With a
    // 13-digit time each takes 40 bytes, so the note is about 162 kB, and a write that starts
    // within those seconds meets its own marker inside the text.
    for (long long ms = now - 50; ms < now + 4000; ++ms) {
        text += "__QUORVANE_REMOTE_CONFIG_" + std::to_string(ms) + "__";
    }
    // The doubled backslash puts the two characters \n into the document, not a line feed, so it
    // remains one JSON string. The near-marker with a third underscore, the variable and the
    // backquotes would come out changed if a shell expanded the text on its way.
    text += "\\n__QUORVANE_REMOTE_CONFIG_" + std::to_string(now) + "___X '$HOME' `id`\"\n}\n";
    auto written = write_remote_quorvane_config_json(connection_, text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(remote_file("quorvane.json"), text);
}

TEST_F(SshRemoteConfig, DocumentNeverAppearsInACommandLine) {
    const std::string secret = "sk-secret-" + std::to_string(::getpid()) + "-do-not-show";
    // Taken before the save, so the log text and the commands examined below belong to this save
    // and not to the fixture's earlier logins.
    const std::size_t log_before = server_->log_size();
    json document = {{"models", {{"providers", {{"openai", {{"apiKey", secret}}}}}}}};
    auto written = save_remote_quorvane_config(connection_, [&](json& doc) -> Result<void> {
        doc["models"] = document["models"];
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    ASSERT_THAT(*remote_file("quorvane.json"), HasSubstr(secret));

    // The server logs every command line a channel executes; none carries the document.
    const std::string log = server_->log_text().substr(log_before);
    const std::vector<std::string> commands = server_->executed_commands(log_before);
    ASSERT_EQ(commands.size(), 2u) << log;  // the read, then the write
    EXPECT_THAT(commands[0], StartsWith("if [ -f ~/.quorvane/quorvane.json ]"));
    // The shell reads its script from standard input, which is how the document reaches the host
    // without being an argument that a process list or the server's log would show.
    EXPECT_EQ(commands[1], "sh -s");
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(log, Not(HasSubstr("apiKey")));
}

TEST_F(SshRemoteConfig, ReadTellsMissingMarkerAndText) {
    auto missing = load_remote_quorvane_config_json_from_connection(connection_);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    // A document that consists of the reader's own "not found" marker is reported like a missing
    // one: success without a text. The same goes for the blank document below, so callers have one
    // empty case to handle.
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "__QUORVANE_CONFIG_NOT_FOUND__\n"));
    auto marker = load_remote_quorvane_config_json_from_connection(connection_);
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_FALSE(*marker);

    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", " \n\t\n"));
    auto blank = load_remote_quorvane_config_json_from_connection(connection_);
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_FALSE(*blank);

    // The expected text has lost the line feeds around it but kept the comment and the trailing
    // comma: the read trims and does not parse, leaving JSON5 to the caller.
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "\n{ a: 1, // five\n}\n"));
    auto text = load_remote_quorvane_config_json_from_connection(connection_);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "{ a: 1, // five\n}");
}

TEST_F(SshRemoteConfig, ReadFromAFlatRequest) {
    // The type is local to this test and has nothing but a `connection` member, so the loader has
    // to accept a request type it has never seen and take the connection from that member.
    struct FlatRequest {
        RemoteQuorvaneConnectionRequest connection;
    } request{connection_};
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}"));
    auto text = load_remote_quorvane_config_json(request);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "{}");
}

TEST_F(SshRemoteConfig, UnreadableFileFailsWithTheRemoteError) {
    // Mode 0000 shuts out the file's owner too, but would not stop root, so the expected refusal
    // depends on the login being an ordinary user. The file exists, which is why this is a failure
    // and not the "missing" answer.
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}", 0000));
    auto text = load_remote_quorvane_config_json_from_connection(connection_);
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), StartsWith("remote command failed with exit code 1: "));
    EXPECT_THAT(text.error(), HasSubstr("Permission denied"));
}

TEST_F(SshRemoteConfig, WriteFailureOnTheHostIsReported) {
    // A plain file takes the folder's name, so the host can neither create the folder nor put a
    // document in it. The last check reads that same path as a file to show that the failed write
    // left it as it was.
    ASSERT_TRUE(server_->write_user_file(".quorvane", "a file where the folder belongs"));
    auto written = write_remote_quorvane_config_json(connection_, "{}\n");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), StartsWith("failed to write remote quorvane config (exit code: 1): "));
    EXPECT_EQ(test::read_file(config_dir()), "a file where the folder belongs");
}

TEST_F(SshRemoteConfig, BlankHostOrUserFailBeforeConnecting) {
    auto blank_host = connection_;
    // A host made of spaces counts as absent, like the empty user name below. Both errors name the
    // missing field, where an attempt to connect would have given a connection error.
    blank_host.host = "  ";
    auto text = load_remote_quorvane_config_json_from_connection(blank_host);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "remote host is required");
    auto blank_user = connection_;
    blank_user.username = "";
    auto written = write_remote_quorvane_config_json(blank_user, "{}\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "remote username is required");
}

TEST_F(SshRemoteConfig, SaveReadsJson5AndWritesSortedPrettyJsonWithBackup) {
    const std::string before = "// hand-edited\n{ zeta: 1, alpha: { b: 2, a: 'x', }, }\n";
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", before));
    auto written = save_remote_quorvane_config(connection_, [](json& document) -> Result<void> {
        // Each call returns a reference to the child object and creates it when absent, so the
        // chain builds agents.defaults.model in place and the last index sets the value in the
        // document itself.
        ensure_nested_object(ensure_nested_object(ensure_nested_object(document, "agents"), "defaults"),
                             "model")["primary"] = "openai/gpt";
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(written->backup_path);
    EXPECT_EQ(test::read_file(*written->backup_path), before);
    // The document goes through a parse and a fresh print, so keys come out sorted ("agents"
    // before "alpha", as g precedes l), quotes become double and the comment is gone. The user's
    // own layout survives in the backup, compared just above.
    EXPECT_EQ(remote_file("quorvane.json"), R"({
  "agents": {
    "defaults": {
      "model": {
        "primary": "openai/gpt"
      }
    }
  },
  "alpha": {
    "a": "x",
    "b": 2
  },
  "zeta": 1
}
)");
}

// The gateway's own tool (or any writer that knows no lock) writes the
// host's document after a save read it: the save reads again and makes its
// change on the new text.
TEST_F(SshRemoteConfig, AForeignWriteBetweenReadAndWriteIsKept) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"v\": 1}\n"));
    const std::string foreign = "{\"v\": 1, \"written\": \"by the gateway\"}\n";
    int edits = 0;
    auto written = save_remote_quorvane_config(connection_, [&](json& document) -> Result<void> {
        // The edit runs between the read and the write, which makes it the place to slip in a
        // foreign write. It happens on the first call alone; repeated on later calls, it would
        // make the document newer again after each fresh read.
        if (++edits == 1) EXPECT_TRUE(server_->write_user_file(".quorvane/quorvane.json", foreign));
        document["ours"] = true;
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    // The first edit worked on text that was out of date by the time of the write, the second on
    // the foreign text. An edit may therefore run more than once and must not count on being
    // called a single time.
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(json::parse(remote_file("quorvane.json").value_or("")),
              json({{"v", 1}, {"written", "by the gateway"}, {"ours", true}}));
    ASSERT_TRUE(written->backup_path);
    // The copy holds what the successful write replaced, which is the foreign text and not the one
    // read first.
    EXPECT_EQ(test::read_file(*written->backup_path), foreign);
    EXPECT_EQ(backups().size(), 1u) << "a write given up for a newer document left a copy";
}

TEST_F(SshRemoteConfig, SaveOfUnreadableTextWritesNothing) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{ not json"));
    // This edit changes nothing and succeeds, so the failure can only come from reading the text,
    // and the broken document must stay for its user to repair.
    auto written = save_remote_quorvane_config(connection_, [](json&) -> Result<void> { return {}; });
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), StartsWith("failed to parse remote quorvane config: "));
    EXPECT_EQ(remote_file("quorvane.json"), "{ not json");
    EXPECT_TRUE(backups().empty());
}

TEST_F(SshRemoteConfig, AFailedEditWritesNothing) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{\"keep\": true}"));
    auto refused = save_remote_quorvane_config(connection_, [](json& document) -> Result<void> {
        // The change is made in memory before the edit reports its failure. The file checks at the
        // end show that such a half-done document is dropped, and the error reaches the caller
        // word for word.
        document["half"] = "done";
        return fail("providerId is required");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "providerId is required");

    auto thrown = save_remote_quorvane_config(connection_, [](json& document) -> Result<void> {
        document["keep"].push_back(1);  // a boolean cannot take elements
        return {};
    });
    ASSERT_FALSE(thrown);
    // An exception thrown by the edit is turned into a failed result with this prefix, unlike the
    // plain error above, so callers have one way to learn of a failed edit.
    EXPECT_THAT(thrown.error(), StartsWith("failed to update config: [json.exception.type_error"));
    EXPECT_EQ(remote_file("quorvane.json"), "{\"keep\": true}");
    EXPECT_TRUE(backups().empty());
}

TEST_F(SshRemoteConfig, SanitiseWritesOnlyWhenSomethingChanged) {
    ASSERT_TRUE(server_->write_user_file(
        ".quorvane/quorvane.json",
        R"({"accept_tos": true, "gateway": {"mode": "remote", "port": 9000}, "skip_onboarding": true})"));
    ASSERT_TRUE(sanitize_remote_quorvane_config(connection_));
    auto document = json::parse(*remote_file("quorvane.json"));
    // Two top-level keys go, the mode turns from remote to local and a loopback bind is added,
    // while port 9000 stays as the user chose it.
    EXPECT_EQ(document, json::parse(R"({"gateway": {"bind": "loopback", "mode": "local", "port": 9000}})"));
    ASSERT_EQ(backups().size(), 1u);

    // Already clean: no second write, so no second copy and the same file.
    const std::string clean = *remote_file("quorvane.json");
    const std::size_t log_before = server_->log_size();
    ASSERT_TRUE(sanitize_remote_quorvane_config(connection_));
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(remote_file("quorvane.json"), clean);
    // The read of the second pass may appear among these commands; `sh -s` is what a write runs,
    // so its absence shows that nothing was sent.
    EXPECT_THAT(server_->executed_commands(log_before), Not(testing::Contains("sh -s")));
}

TEST_F(SshRemoteConfig, SanitiseReportsTheParseFailure) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "[1, 2"));
    auto result = sanitize_remote_quorvane_config(connection_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("failed to parse remote quorvane config: "));
}

TEST_F(SshRemoteConfig, ALinkedDocumentKeepsItsLinkAndTheFileItLeadsToGetsTheText) {
    ASSERT_TRUE(server_->write_user_file("dotfiles/q.json", "{\"old\": true}\n", 0644));
    // Writing a placeholder gets the .quorvane folder made; it is removed again so that the link
    // is the folder's one entry when the save starts.
    ASSERT_TRUE(server_->write_user_file(".quorvane/placeholder", ""));
    fs::remove(config_dir() / "placeholder");
    // The relative target is resolved from the link's own folder, so it leads from .quorvane up to
    // the home folder and into dotfiles. A save that resolved it from elsewhere would miss the
    // file.
    fs::create_symlink("../dotfiles/q.json", config_file());
    // lchown changes the link itself, where chown would follow it to the target. The test process
    // made the link, so it has to be handed to the login user.
    ASSERT_EQ(::lchown(config_file().c_str(), server_->uid(), server_->gid()), 0);

    auto written = save_remote_quorvane_config(connection_, [](json& document) -> Result<void> {
        ensure_nested_object(document, "env")["OPENAI_API_KEY"] = "sk-secret";
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    const fs::path target = server_->user_home() / "dotfiles/q.json";
    EXPECT_TRUE(fs::is_symlink(config_file())) << "the link was replaced by a plain file";
    EXPECT_EQ(json::parse(test::read_file(target)),
              json::parse(R"({"env": {"OPENAI_API_KEY": "sk-secret"}, "old": true})"));
    EXPECT_EQ(test::mode_of(target), 0600u);
    ASSERT_TRUE(written->backup_path);
    EXPECT_EQ(test::read_file(*written->backup_path), "{\"old\": true}\n");
    // A temporary file could lie beside the link or beside the file it leads to, so both folders
    // are searched for names that begin with a dot.
    for (const fs::path& folder : {config_dir(), server_->user_home() / "dotfiles"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
        }
    }
}

TEST_F(SshRemoteConfig, AWorldReadableDocumentAndItsCopyArePrivateOnceAKeyIsWritten) {
    // The old document is readable by all. The save must tighten the document and also the copy,
    // which would otherwise keep the mode of the file it was made from.
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}\n", 0644));
    auto written = save_remote_quorvane_config(connection_, [](json& document) -> Result<void> {
        ensure_nested_object(document, "env")["OPENAI_API_KEY"] = "sk-secret";
        return {};
    });
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(written->backup_path);
    EXPECT_EQ(test::mode_of(config_file()), 0600u);
    EXPECT_EQ(test::mode_of(*written->backup_path), 0600u);
}

// The processes the host runs for the test user whose command line is `argv`.
std::vector<pid_t> host_user_processes(uid_t uid, const std::vector<std::string>& argv) {
    std::vector<pid_t> found;
    std::string wanted;
    // /proc gives a command line as its arguments with a zero byte after each, so {"sh", "-s"}
    // becomes six bytes: s, h, 0, -, s, 0. Comparing the whole keeps out a shell with further
    // arguments.
    for (const auto& part : argv) wanted += part + '\0';
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        // A process can end between the listing and this call; it is then passed over like another
        // user's process.
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
        if (test::read_file(entry.path() / "cmdline") == wanted) found.push_back(std::stoi(name));
    }
    return found;
}

// A relay between the client and the test sshd that cuts the connection
// with a reset, as a dropped link does, once `cut_after` bytes have gone
// from the client towards the server.
class CuttingRelay {
public:
    CuttingRelay(std::uint16_t server_port, std::size_t cut_after) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = test::loopback_address(0);
        socklen_t length = sizeof address;
        // Port 0 lets the kernel pick a free one, and getsockname tells which, so it has to follow
        // bind. If a step fails, port_ stays 0 and no thread is started, which the destructor
        // allows for by asking joinable.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        relay_ = std::thread([this, server_port, cut_after] { run(server_port, cut_after); });
    }
    ~CuttingRelay() {
        // The flag ends the copying loop at its next poll time-out, and the shutdown wakes a
        // thread still waiting in accept. The listener is closed after the join, so its number
        // cannot be reused while the thread may still use it.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (relay_.joinable()) relay_.join();
        ::close(listener_);
    }
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // True only when the byte bound was passed, not when either end closed by itself, so a test
    // can tell its own cut from another failure.
    bool has_cut() const { return cut_; }

private:
    static void reset(int fd) {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset
        // instead of the orderly end of a connection.
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }

    // Serves a single connection: it accepts one client, connects to the server and copies both
    // ways until an end closes, the bound is passed or the destructor asks it to stop.
    void run(std::uint16_t server_port, std::size_t cut_after) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = test::loopback_address(server_port);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            reset(client);
            ::close(server);
            return;
        }
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        std::size_t towards_server = 0;
        char buffer[65536];
        while (!stop_) {
            // The 100 ms limit is what lets an idle relay notice stop_. A time-out and an
            // interrupted poll both go back to the loop's condition.
            if (::poll(ends, 2, 100) <= 0) continue;
            for (int from = 0; from < 2; ++from) {
                // Any event counts, not just readable data: a hang-up or an error shows in the
                // read below as zero or a negative count and ends the relay.
                if (ends[from].revents == 0) continue;
                const ssize_t count = ::read(ends[from].fd, buffer, sizeof buffer);
                if (count <= 0) {
                    stop_ = true;
                    break;
                }
                // Bytes from the server are not counted, as the addition is reached for the
                // client's end alone. The piece that passes the bound is not forwarded: with a
                // bound of 1048576 and 1040000 bytes counted, a read of 16384 makes 1056384, and
                // the server never sees those 16384.
                if (from == 0 && (towards_server += static_cast<std::size_t>(count)) > cut_after) {
                    cut_ = true;
                    // The break leaves just the loop over the two ends; the flag is what ends the
                    // outer loop, after which both sockets are reset.
                    stop_ = true;
                    break;
                }
                // A socket may take less than it is offered, so the rest of the piece is offered
                // again from where the last write stopped.
                for (ssize_t sent = 0; sent < count;) {
                    const ssize_t step =
                        ::write(ends[1 - from].fd, buffer + sent, static_cast<std::size_t>(count - sent));
                    if (step <= 0) break;
                    sent += step;
                }
            }
        }
        reset(client);
        reset(server);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Both flags are shared between the test's thread and the relay's, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread relay_;
};

// Names beginning with a dot, which is how the writes name their temporary files. The iterator
// itself leaves out the entries "." and "..".
std::vector<std::string> hidden_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) names.push_back(name);
    }
    return names;
}

TEST_F(SshRemoteConfig, AConnectionCutDuringAWriteLeavesNoPartialDocument) {
    const std::string before = "{\"kept\": true}\n";
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", before));
    const std::string text = "{\"filler\": \"" + std::string(4 << 20, 'x') + "\"}\n";
    for (int cut = 0; cut < 3; ++cut) {
        SCOPED_TRACE(cut);
        // The cuts come after 1, 1.5 and 2 MiB towards the server, encryption and login included,
        // so each falls inside the 4 MiB document: after the write has begun and well before its
        // end.
        CuttingRelay relay(server_->port(), (1 << 20) + cut * (1 << 19));
        auto through_relay = connection_;
        through_relay.port = relay.port();
        auto written = write_remote_quorvane_config_json(through_relay, text);
        ASSERT_FALSE(written) << "the write went through before the cut";
        ASSERT_TRUE(relay.has_cut());
        // The client learns of the reset at once, while the shell on the host needs a moment to
        // see its input end and tidy up. Looking at the folder earlier could find a file that is
        // about to go.
        ASSERT_TRUE(test::eventually([&] {
            return host_user_processes(server_->uid(), {"sh", "-s"}).empty();
        })) << "the host's shell did not end after the cut";
        EXPECT_THAT(hidden_names(config_dir()), testing::IsEmpty()) << "a partial document was left on the host";
        EXPECT_EQ(remote_file("quorvane.json"), before);
    }
}

TEST_F(SshRemoteConfig, AWriteKilledOnTheHostLeavesNothingForTheNextWriteAndOneStillRunningKeepsItsFile) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}\n"));
    // A hidden file of the user's whose name resembles a temporary one. The clean-up of later
    // writes has to spare it, which the last listing checks.
    ASSERT_TRUE(server_->write_user_file(".quorvane/.quorvane.json.backup", "the user's own copy"));
    // A `mv` that never returns: the write stops right before its file takes the document's place.
    const fs::path blocking_mv = server_->user_home() / "fixtures/bin/mv";
    // The script notes its parent, the shell doing the write, and itself. As exec keeps the
    // process number, the second number also names the sleep that follows, so both can be killed
    // later.
    test::write_file(blocking_mv, "#!/bin/sh\necho \"$PPID $$\" > \"$HOME/blocked-mv\"\nexec sleep 60\n");
    fs::permissions(blocking_mv, static_cast<fs::perms>(0755));
    Result<WrittenConfigPaths> first = fail("not run");
    std::thread first_write([&] { first = write_remote_quorvane_config_json(connection_, "{\"first\": 1}\n"); });
    const fs::path blocked = server_->user_home() / "blocked-mv";
    const bool stopped = test::eventually([&] { return !test::read_file(blocked).empty(); });
    // Removed once the first write is caught in it, so that the second and third writes find the
    // real mv. The process already sleeping is not affected.
    fs::remove(blocking_mv);
    pid_t shell = 0, mover = 0;
    std::istringstream(test::read_file(blocked)) >> shell >> mover;
    auto first_temporaries = [&] {
        std::vector<std::string> names = hidden_names(config_dir());
        // Keeps the files whose name carries the first shell's process number. The dash after the
        // number matters: without it, 123 would also match a file of process 1234.
        std::erase_if(names, [&](const std::string& name) {
            return !name.starts_with(".quorvane.json.tmp-" + std::to_string(shell) + "-");
        });
        return names;
    };
    // The second write clears what killed writes left, then waits for the
    // first one's turn on the host's lock file; once the first is killed,
    // the kernel ends its lock and the second goes on.
    Result<WrittenConfigPaths> second = fail("not run");
    std::thread second_write;
    if (stopped) {
        second_write =
            std::thread([&] { second = write_remote_quorvane_config_json(connection_, "{\"second\": 2}\n"); });
        // A `flock 9` process of the test user is a write waiting for its turn. Seeing it means
        // the second write is past its clearing step, so the check that follows can judge whether
        // that step spared the first one's file.
        EXPECT_TRUE(test::eventually([&] {
            return !host_user_processes(server_->uid(), {"flock", "9"}).empty();
        })) << "the second write did not wait for the first one's lock";
        EXPECT_EQ(first_temporaries().size(), 1u) << "the file of a write still running was removed";
    }
    // The numbers stay 0 when the fake mv was never reached, and kill with 0 would signal the
    // test's own process group. SIGKILL cannot be caught, so the shell gets no chance to remove
    // its temporary file.
    if (shell > 0) ::kill(shell, SIGKILL);
    // The sleep is ended too: a flock lock lasts until the last process sharing the open file lets
    // go of it, and a child may have inherited it from the shell.
    if (mover > 0) ::kill(mover, SIGKILL);
    // Both threads are joined before the first ASSERT that could return, because destroying a
    // joinable thread ends the whole program. The results they fill in are read only after this.
    first_write.join();
    if (second_write.joinable()) second_write.join();
    ASSERT_TRUE(stopped) << "the write never reached its mv";
    EXPECT_FALSE(first);
    EXPECT_TRUE(second) << second.error();
    EXPECT_EQ(remote_file("quorvane.json"), "{\"second\": 2}\n");
    // The second write did its clearing while the first was still alive, so the file outlives it.
    // The third write finds its owner dead and removes it.
    ASSERT_EQ(first_temporaries().size(), 1u) << "a killed write leaves its temporary file";

    auto third = write_remote_quorvane_config_json(connection_, "{\"third\": 3}\n");
    ASSERT_TRUE(third) << third.error();
    EXPECT_THAT(hidden_names(config_dir()), testing::ElementsAre(".quorvane.json.backup"));
    EXPECT_EQ(remote_file("quorvane.json"), "{\"third\": 3}\n");
}

// One run of the gateway's tool under sudo leaves the lock file beside the
// document owned by root: the user may read it but not write it. A write
// still waits for the writer that holds it.
TEST_F(SshRemoteConfig, ALockFileTheUserMayNotWriteStillMakesAWriteWaitForItsTurn) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}\n"));
    const fs::path lock_file = config_dir() / "quorvane.json.lock";
    test::write_file(lock_file, "");
    fs::permissions(lock_file, static_cast<fs::perms>(0644));
    // A descriptor opened for reading is enough to take an exclusive flock, which is also what
    // lets a user without write permission queue on this file.
    const int held = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::atomic<bool> done{false};
    Result<WrittenConfigPaths> written = fail("not run");
    std::thread writer([&] {
        written = write_remote_quorvane_config_json(connection_, "{\"mine\": 1}\n");
        done = true;
    });
    // Stops at whichever comes first, the waiting flock or a finished write, so a write that
    // ignores the lock fails the next check at once instead of using up the whole wait.
    const bool waits = test::eventually([&] {
        return done || !host_user_processes(server_->uid(), {"flock", "9"}).empty();
    });
    EXPECT_TRUE(waits && !done) << "the write went on while another writer held the lock";
    // Has to be checked before the descriptor is closed: the close releases the lock and lets the
    // writer go on.
    EXPECT_EQ(remote_file("quorvane.json"), "{}\n");
    ::close(held);
    writer.join();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(remote_file("quorvane.json"), "{\"mine\": 1}\n");
}

// --- Gateway calls on the host ---

class SshRemoteGatewayCall : public SshRemoteConfig {};

TEST_F(SshRemoteGatewayCall, ReplyIsReadPastLogLinesAndUnwrapped) {
    // In the raw string, \n and \" are JSON escapes that are decoded when the rules are parsed.
    // The fake thus prints three lines, with the reply between two log lines.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix": ["gateway", "call"],
        "stdout": "[plugins] loaded 3\n{\"result\": {\"ok\": true}}\ntrailing log\n"}])"));
    auto session = open_ssh_session(connection_, 20s);
    ASSERT_TRUE(session) << session.error();
    json params = {{"account", "it's me"}, {"timeoutMs", 5000}};
    auto payload = run_gateway_call_remote(*session, "channels.logout", params);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(*payload, json({{"ok", true}}));
    // No bound was passed to the call, so it hands on the session's 20 s as 20000 ms. The
    // apostrophe in the account shows that the parameters survive the remote shell's quoting as
    // one argument.
    EXPECT_THAT(server_->calls("quorvane"),
                ElementsAre(ElementsAre("quorvane", "gateway", "call", "--json", "--timeout", "20000", "--params",
                                        R"({"account":"it's me","timeoutMs":5000})", "channels.logout")));
}

TEST_F(SshRemoteGatewayCall, FailureKeepsTheTellingLines) {
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix": ["gateway", "call"],
        "stderr": "[plugins] x: Registered y\nGateway call failed: no session\n    at stack (x.js:1)\n", "exit": 1}])"));
    auto session = open_ssh_session(connection_, 20s);
    ASSERT_TRUE(session) << session.error();
    auto payload = run_gateway_call_remote(*session, "web.login.start", json::object());
    ASSERT_FALSE(payload);
    // Of the three lines on stderr, the plugin's log line and the stack line are dropped, leaving
    // the one that tells a user what went wrong.
    EXPECT_EQ(payload.error(), "Gateway call failed: no session");
}

TEST_F(SshRemoteGatewayCall, ReplyLaterThanTheSessionTimeOutArrivesWithinTheCallsOwnBound) {
    // A QR wait whose scan comes after the connection's time-out has passed.
    // The session's time-out leaves room for a handshake on a busy machine;
    // the reply comes well after it.
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix": ["gateway", "call"], "delay_ms": 5000,
        "stdout": "{\"result\": {\"connected\": true}}"}])"));
    auto session = open_ssh_session(connection_, 2500ms);
    ASSERT_TRUE(session) << session.error();
    // The reply takes 5 s, twice the session's 2.5 s, but lies within the 15 s given here. The
    // call's own bound replaces the session's for this wait.
    auto payload = run_gateway_call_remote(*session, "web.login.wait", json{{"timeoutMs", 120000}}, 15s);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(*payload, json({{"connected", true}}));

    auto cut_off = open_ssh_session(connection_, 2500ms);
    ASSERT_TRUE(cut_off) << cut_off.error();
    // The same call without a bound falls back to the session's 2.5 s and fails before the reply
    // at 5 s. The timeoutMs among the parameters is meant for the gateway and does not lengthen
    // the wait.
    auto unbounded = run_gateway_call_remote(*cut_off, "web.login.wait", json{{"timeoutMs", 120000}});
    EXPECT_FALSE(unbounded) << "the session's own time-out no longer cuts such a reply off";
}

TEST_F(SshRemoteGatewayCall, SilentFailureNamesTheStatus) {
    ASSERT_TRUE(server_->set_rules("quorvane", R"([{"prefix": ["gateway", "call"], "exit": 124}])"));
    auto session = open_ssh_session(connection_, 20s);
    ASSERT_TRUE(session) << session.error();
    auto payload = run_gateway_call_remote(*session, "health", json::object());
    ASSERT_FALSE(payload);
    // With nothing on either output there is no line to quote, so the message falls back to the
    // exit status.
    EXPECT_EQ(payload.error(), "remote gateway call failed (exit code: 124)");
}

}  // namespace
}  // namespace qa::gateway
