// A real OpenSSH server on 127.0.0.1 for the remote tests of every subsystem.
//
// Each server gets a fresh system user (created with useradd, a random
// password, an authorised ed25519 key and a home folder under /tmp) and its
// own sshd with its own host keys (ed25519 unless asked for more) and
// config. The user's PATH, for plain `sh -c` commands and for login shells
// alike, starts with a copy of tests/fixtures/bin, so the remote side runs
// the same fake `quorvane` that local tests use; QA_FAKE_LOG_DIR and
// QA_FAKE_SCENARIO point into the user's home (see fake_log_dir and
// fake_scenario_dir).
//
// Creating users and running sshd needs root (as on CI); elsewhere the tests
// skip with the reason. Users and folders left by a run that was killed are
// removed by the next run.
//
// No GoogleTest in here (only in the QA_REQUIRE_SSHD macro): the SSH
// benchmark in tools/bench uses it too.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qa::test {

struct SshClientKey {
    std::filesystem::path private_key_path;  // root-owned, 0600
    std::string private_key_text;            // PEM (OpenSSH format unless asked for another)
    std::string public_key_line;             // "ssh-ed25519 AAAA... comment"
};

// How ssh-keygen writes a private key: its own format ("-----BEGIN OPENSSH
// PRIVATE KEY-----", its default since OpenSSH 7.8), or the older PEM one
// ("-----BEGIN RSA PRIVATE KEY-----" and the like), which many hosting
// panels still hand out.
enum class KeyFormat { openssh, pem };

struct SshdOptions {
    // The host key types the server holds and offers, as ssh-keygen names
    // them ("ed25519", "ecdsa", "rsa"). A stock OpenSSH server has ecdsa and
    // ed25519 (and rsa).
    std::vector<std::string> host_key_types{"ed25519"};
    // Folders of the fixtures copy (relative to it, e.g. "install-bin") put on
    // the user's PATH right after the fakes of bin/, for tests that run the
    // installer's own tools on the host.
    std::vector<std::string> extra_fixture_path;
    // Fakes of bin/ kept off the user's PATH (the gateway tool, before an
    // installation on the host puts it in place); they stay in the copy, so
    // an installer's fake can still link them.
    std::vector<std::string> fakes_left_out;
    // ~/.local/bin on the user's PATH after the fakes, as Debian's profile
    // puts it there, where an installer links the programs it installs.
    bool local_bin_on_path = false;
    // Where the fake package managers put what they install on the host
    // (QA_FAKE_PACKAGE_BIN), relative to the user's home; unset when empty.
    std::string fake_package_bin;
};

class SshdServer {
public:
    // Starts a new server with its own user. Answers nullptr and the reason
    // (for a skip message) when this machine cannot run one.
    static std::unique_ptr<SshdServer> start(std::string* why_not, const SshdOptions& options = {});

    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;
    // Stops sshd, ends what the test user still runs, removes user and folder.
    ~SshdServer();

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // An ed25519 key listed in the user's authorized_keys.
    const SshClientKey& client_key() const { return client_key_; }

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& user_home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Where the remote fake programs record their calls and read their rules.
    std::filesystem::path fake_log_dir() const { return home_ / "fake-log"; }
    std::filesystem::path fake_scenario_dir() const { return home_ / "scenario"; }
    // Writes <scenario>/<program>.json on the server side: a JSON list of
    // rules (see tests/fixtures/fakelib.py), readable by the test user.
    bool set_rules(const std::string& program, const std::string& rules_json) const;
    // The argument vectors the remote fake `program` recorded, one per call,
    // in order (program name first).
    std::vector<std::vector<std::string>> calls(const std::string& program) const;
    // Ends what the test user still runs (a remote command that went on after
    // its session gave up), then forgets the recorded calls and the rules of
    // every remote fake program: nothing of one test lands in the next one's.
    void reset_fakes() const;

    // What the test user still runs besides the server's own session
    // processes, the dead waiting to be reaped left out: the commands a
    // remote run left behind, as "PID NAME" texts.
    std::vector<std::string> user_processes() const;
    // The server's session processes that serve the user (one per open
    // connection): stopping them freezes the host as the client sees it.
    std::vector<pid_t> session_processes() const;

    // Writes a file below the user's home (relative path), owned by the user.
    bool write_user_file(const std::filesystem::path& relative, const std::string& text, unsigned mode = 0600) const;
    std::optional<std::string> read_user_file(const std::filesystem::path& relative) const;

    // The server's log (LogLevel DEBUG3: it shows every command line that a
    // channel executes and every authentication request).
    std::string log_text() const;
    std::size_t log_size() const;
    // The command lines that channels executed since the log had `log_offset`
    // bytes, as their callers wrote them: the first statement the remote
    // runners put before each (it reports the command's process group) is
    // left out.
    std::vector<std::string> executed_commands(std::size_t log_offset) const;

    // The server's host public key of `type` (one of its host key types), as
    // "ssh-ed25519 AAAA..." or "ecdsa-sha2-nistp256 AAAA...".
    std::string host_public_key(const std::string& type = "ed25519") const;

    // Generates a new client key of `type` ("ed25519", "ecdsa", "rsa"; ssh-keygen's
    // default size) and adds it to authorized_keys.
    std::optional<SshClientKey> add_client_key(const std::string& type, KeyFormat format = KeyFormat::openssh);

    // Stops sshd, gives it new host keys (every type it holds) and starts it
    // again on the same port.
    bool restart_with_new_host_key(std::string* why_not = nullptr);

private:
    explicit SshdServer(SshdOptions options) : options_(std::move(options)) {}
    bool setup(std::string* why_not);
    bool launch(std::string* why_not);
    std::filesystem::path host_key_path(const std::string& type) const;
    void stop_daemon();

    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    std::string username_;
    std::string password_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool user_created_ = false;
    pid_t daemon_pid_ = -1;
    std::filesystem::path folder_;
    std::filesystem::path home_;
    SshClientKey client_key_;
    int key_counter_ = 0;
    SshdOptions options_;
};

// A host that froze: the user's open sessions stopped (SIGSTOP) while it
// lives, going on again (SIGCONT) when it goes. Connections made meanwhile
// are served by new session processes, as a frozen one leaves them alone.
class FrozenSessions {
public:
    explicit FrozenSessions(const SshdServer& server);
    FrozenSessions(const FrozenSessions&) = delete;
    FrozenSessions& operator=(const FrozenSessions&) = delete;
    ~FrozenSessions();
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// One server per test process, started on first use and stopped at exit.
// nullptr and the reason when none can run here.
SshdServer* shared_sshd(std::string* why_not);

}  // namespace qa::test

// Skips the current test with the reason when no sshd can run here; else
// declares `var` as the process's shared server.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` is the name being declared.
#define QA_REQUIRE_SSHD(var)                                               \
    std::string var##_why_not;                                             \
    ::qa::test::SshdServer* var = ::qa::test::shared_sshd(&var##_why_not); \
    if (var == nullptr) GTEST_SKIP() << var##_why_not
// NOLINTEND(bugprone-macro-parentheses)
