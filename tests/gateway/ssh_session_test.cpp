// Opening SSH sessions: input checks, the port search, the host-key check
// against ~/.ssh/known_hosts and both ways of logging in, against a real sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/ssh_test_support.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/fake_env.hpp"
#include "support/loopback.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ssh_test::key_connection;
using ssh_test::LoopbackListener;
using ssh_test::password_connection;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr std::string_view hint =
    " Verify that the saved port is the SSH port and that the server is exposing OpenSSH on that port.";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string known_hosts_text(const test::FakeEnvironment& env) {
    return test::read_file(env.home() / ".ssh" / "known_hosts");
}

std::string known_host_name(const test::SshdServer& server) {
    return "[" + server.host() + "]:" + std::to_string(server.port());
}

// "TYPE BASE64" of a key, as a known_hosts line carries it (without the comment).
std::string recorded_key(const test::SshClientKey& key) {
    std::istringstream words(key.public_key_line);
    std::string type, blob;
    words >> type >> blob;
    return type + " " + blob;
}

// `ssh-keygen -l` of a public key line: "SHA256:...".
std::string openssh_fingerprint(const test::FakeEnvironment& env, const std::string& public_key_line) {
    const fs::path file = env.tmp() / "fingerprint.pub";
    test::write_file(file, public_key_line + "\n");
    std::string output;
    if (FILE* pipe = ::popen(("ssh-keygen -l -f '" + file.string() + "'").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    fs::remove(file);
    std::istringstream words(output);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

// --- Rules that need no server ---

TEST(SshCandidatePorts, SavedPortFirstThenTheUsualOnesWithoutRepeats) {
    struct Case {
        std::uint16_t saved;
        std::vector<std::uint16_t> expected;
    };
    for (const Case& c : {Case{22, {22, 2222, 22022}}, Case{2222, {2222, 22, 22022}},
                          Case{2200, {2200, 22, 2222, 22022}}, Case{22022, {22022, 22, 2222}}}) {
        EXPECT_EQ(ssh_candidate_ports(c.saved), c.expected) << "saved port " << c.saved;
    }
}

TEST(SshSessionInput, BlankHostOrUserFailsBeforeAnyConnection) {
    test::FakeEnvironment env;
    // Port 9 on a host that does not exist: any network use would give another text.
    struct Case {
        std::string host, user, expected;
    };
    for (const Case& c :
         {Case{"", "someone", "remote host is required"}, Case{" \t\n", "someone", "remote host is required"},
          Case{"no-such-host.invalid", "", "remote username is required"},
          Case{"no-such-host.invalid", " \u3000 ", "remote username is required"},
          // The names a local ssh launch refuses (argument_names.hpp).
          Case{"no-such-host.invalid", "-oProxyCommand=touch x",
               "invalid remote username '-oProxyCommand=touch x': must not begin with '-'"},
          Case{"-oProxyCommand=touch x", "someone",
               "invalid remote host '-oProxyCommand=touch x': must not begin with '-'"},
          Case{"no-such host.invalid", "someone",
               "invalid remote host 'no-such host.invalid': must not contain white space"},
          Case{"no-such-host.invalid", std::string("some\0one", 8),
               "invalid remote username 'some\\u0000one': must not contain control characters"}}) {
        auto session = open_ssh_session_with_auth_timeout(c.host, 9, c.user, std::nullopt, "pw", std::nullopt, 2s);
        ASSERT_FALSE(session) << c.host << "/" << c.user;
        EXPECT_EQ(session.error(), c.expected);
    }
    EXPECT_FALSE(fs::exists(env.home() / ".ssh"));
}

// The fallback ports the opener tries must be free on this machine for the port tests to mean anything.
std::optional<std::uint16_t> busy_loopback_port(std::initializer_list<std::uint16_t> ports) {
    for (std::uint16_t port : ports) {
        if (test::loopback_port_accepts(port)) return port;
    }
    return std::nullopt;
}

TEST(SshSessionPorts, NothingListeningNamesEveryTriedPortAndTheHint) {
    test::FakeEnvironment env;
    if (auto busy = busy_loopback_port({22, 2222, 22022})) GTEST_SKIP() << "something listens on 127.0.0.1:" << *busy;
    std::uint16_t saved;
    {
        LoopbackListener probe;  // a port that was free a moment ago, closed again
        saved = probe.port();
    }
    auto session =
        open_ssh_session_with_auth_timeout("127.0.0.1", saved, "someone", std::nullopt, "pw", std::nullopt, 5s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("failed to connect to 127.0.0.1:22022: "));
    EXPECT_THAT(session.error(),
                EndsWith(" Tried SSH ports: " + std::to_string(saved) + ", 22, 2222, 22022." + std::string(hint)));
}

TEST(SshSessionPorts, HostThatDropsPacketsCostsTheTimeOutNotMinutes) {
    test::FakeEnvironment env;
    if (auto busy = busy_loopback_port({22, 2222, 22022})) GTEST_SKIP() << "something listens on 127.0.0.1:" << *busy;
    LoopbackListener silent(0, 0);
    ASSERT_TRUE(silent.ok());
    silent.fill_queue(3);
    auto started = std::chrono::steady_clock::now();
    auto session =
        open_ssh_session_with_auth_timeout("127.0.0.1", silent.port(), "someone", std::nullopt, "pw", std::nullopt, 1s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), HasSubstr("Tried SSH ports: " + std::to_string(silent.port()) + ", 22, 2222, 22022."));
    EXPECT_LT(took, 10s);
}

TEST(SshSessionPorts, ServerThatNeverSpeaksCostsTheTimeOutNotMinutes) {
    test::FakeEnvironment env;
    if (auto busy = busy_loopback_port({22, 2222, 22022})) GTEST_SKIP() << "something listens on 127.0.0.1:" << *busy;
    // Connections complete in the kernel's queue, but nobody ever sends a banner.
    LoopbackListener mute;
    ASSERT_TRUE(mute.ok());
    auto started = std::chrono::steady_clock::now();
    auto session =
        open_ssh_session_with_auth_timeout("127.0.0.1", mute.port(), "someone", std::nullopt, "pw", std::nullopt, 1s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), HasSubstr("Tried SSH ports: " + std::to_string(mute.port()) + ", 22, 2222, 22022."));
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
}

TEST(SshSessionPorts, ServerThatIsNotSshFailsTheHandshakeAndTheSearchGoesOn) {
    test::FakeEnvironment env;
    if (auto busy = busy_loopback_port({22, 22022})) GTEST_SKIP() << "something listens on 127.0.0.1:" << *busy;
    // Saved port 22022 makes 2222 the last one tried, where the impostor listens.
    LoopbackListener impostor(2222);
    if (!impostor.ok()) GTEST_SKIP() << "127.0.0.1:2222 is taken";
    impostor.answer_with("HTTP/1.1 400 Bad Request\r\n\r\n");
    auto session =
        open_ssh_session_with_auth_timeout("127.0.0.1", 22022, "someone", std::nullopt, "pw", std::nullopt, 3s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("ssh handshake failed for 127.0.0.1:2222: "));
    EXPECT_THAT(session.error(), EndsWith(" Tried SSH ports: 22022, 22, 2222." + std::string(hint)));
}

// --- Against the fixture server ---

TEST(SshSessionLogin, PasswordLoginRunsACommand) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto session = open_ssh_session(password_connection(*server), 20s);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->address(), server->host() + ":" + std::to_string(server->port()));
    auto capture = ssh_exec_capture(*session, "id -un");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->stdout_text, server->username() + "\n");
}

TEST(SshSessionLogin, PasswordAndUserAreTrimmed) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto connection = password_connection(*server);
    connection.host = "  " + connection.host + "\t";
    connection.username = " " + connection.username + " ";
    connection.password = "  " + *connection.password + " \n";
    connection.auth_method = std::nullopt;
    auto session = open_ssh_session(connection, 20s);
    EXPECT_TRUE(session) << session.error();
}

TEST(SshSessionLogin, Ed25519KeyLoginWithAnyCaseMethodAndLooseWhiteSpace) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto connection = key_connection(*server);
    connection.auth_method = "  SSH ";
    connection.ssh_private_key = "\n  " + server->client_key().private_key_text + "   \n\n";
    auto session = open_ssh_session(connection, 20s);
    ASSERT_TRUE(session) << session.error();
    // The key went to libssh from memory: no key file was left in the temp folder.
    EXPECT_TRUE(fs::is_empty(env.tmp()));
}

TEST(SshSessionLogin, KeyWithoutFinalLineFeedStillWorks) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto connection = key_connection(*server);
    std::string key = server->client_key().private_key_text;
    while (!key.empty() && key.back() == '\n') key.pop_back();
    connection.ssh_private_key = key;
    EXPECT_TRUE(open_ssh_session(connection, 20s));
}

TEST(SshSessionLogin, EcdsaKeyWorks) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto key = server->add_client_key("ecdsa");
    ASSERT_TRUE(key);
    auto connection = key_connection(*server);
    connection.ssh_private_key = key->private_key_text;
    auto session = open_ssh_session(connection, 20s);
    EXPECT_TRUE(session) << session.error();
}

// RSA is still the key most people have; OpenSSH 8.8 and later take its
// signatures only with SHA-2 (rsa-sha2-512, rsa-sha2-256).
TEST(SshSessionLogin, RsaKeyLogsInInEitherFormat) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    struct Case {
        const char* what;
        test::KeyFormat format;
        const char* first_line;
    };
    for (const Case& c : {Case{"PEM", test::KeyFormat::pem, "-----BEGIN RSA PRIVATE KEY-----"},
                          Case{"OpenSSH format", test::KeyFormat::openssh, "-----BEGIN OPENSSH PRIVATE KEY-----"}}) {
        SCOPED_TRACE(c.what);
        auto key = server->add_client_key("rsa", c.format);
        ASSERT_TRUE(key);
        ASSERT_THAT(key->private_key_text, StartsWith(c.first_line));
        auto connection = key_connection(*server);
        connection.ssh_private_key = key->private_key_text;
        const std::size_t log_before = server->log_size();
        auto session = open_ssh_session(connection, 20s);
        ASSERT_TRUE(session) << session.error();
        auto capture = ssh_exec_capture(*session, "id -un");
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ(capture->stdout_text, server->username() + "\n");
        const std::string log = server->log_text().substr(log_before);
        EXPECT_THAT(log, HasSubstr("Accepted publickey for " + server->username()));
        EXPECT_THAT(log, testing::ContainsRegex("userauth_pubkey: authenticated 1 pkalg rsa-sha2-(512|256)"));
        EXPECT_TRUE(fs::is_empty(env.tmp()));
    }
}

TEST(SshSessionLogin, TextThatIsNoKeyFailsTheKeyLoginWithoutTryingOtherPorts) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto connection = key_connection(*server);
    connection.ssh_private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----";
    auto session = open_ssh_session(connection, 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("ssh key auth failed: "));
    EXPECT_THAT(session.error(), Not(HasSubstr("Tried SSH ports")));
}

TEST(SshSessionLogin, WrongPasswordFailsAtOnceWithoutTryingOtherPorts) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto connection = password_connection(*server);
    connection.password = "not-the-password";
    auto session = open_ssh_session(connection, 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("ssh password auth failed: "));
    EXPECT_THAT(session.error(), Not(HasSubstr("Tried SSH ports")));
    EXPECT_THAT(session.error(), Not(HasSubstr(std::string(hint))));
}

TEST(SshSessionLogin, MissingCredentialsAreNamed) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    auto no_password = password_connection(*server);
    no_password.password = "   ";
    auto session = open_ssh_session(no_password, 20s);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "password is required for password auth");

    auto no_key = key_connection(*server);
    no_key.ssh_private_key = std::nullopt;
    session = open_ssh_session(no_key, 20s);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "ssh private key is required for ssh auth");
}

TEST(SshSessionLogin, AnyOtherMethodMeansPassword) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    for (const char* method : {"key", "", "Password"}) {
        auto connection = password_connection(*server);
        connection.auth_method = method;
        connection.ssh_private_key = "not a key";
        auto session = open_ssh_session(connection, 20s);
        EXPECT_TRUE(session) << method << ": " << session.error();
    }
}

// --- Host keys ---

TEST(SshKnownHosts, FirstContactAppendsOneLineAndKeepsTheRest) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    fs::create_directories(env.home() / ".ssh");
    auto other = server->add_client_key("ecdsa");
    ASSERT_TRUE(other);
    // A comment, a certificate authority's line, another host, and no final line feed.
    const std::string before = "# kept as it is\n@cert-authority *.example.org " + other->public_key_line +
                               "\nother.example.org " + other->public_key_line;
    test::write_file(env.home() / ".ssh" / "known_hosts", before);

    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    const std::string after = known_hosts_text(env);
    ASSERT_THAT(after, StartsWith(before + "\n"));
    const std::string added = after.substr(before.size() + 1);
    EXPECT_EQ(added, known_host_name(*server) + " " + server->host_public_key() + "\n");

    // Known now: a second login adds nothing.
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    EXPECT_EQ(known_hosts_text(env), after);
}

TEST(SshKnownHosts, MissingFolderAndFileAreCreatedPrivate) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat((env.home() / ".ssh").c_str(), &folder), 0);
    ASSERT_EQ(::stat((env.home() / ".ssh" / "known_hosts").c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(lines_of(known_hosts_text(env)).size(), 1u);
}

TEST(SshKnownHosts, ChangedHostKeyIsRefusedBeforeAnyCredentialIsSent) {
    std::string why_not;
    auto server = test::SshdServer::start(&why_not);
    if (!server) GTEST_SKIP() << why_not;
    test::FakeEnvironment env;
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    const std::string recorded = known_hosts_text(env);

    ASSERT_TRUE(server->restart_with_new_host_key(&why_not)) << why_not;
    const std::size_t log_before = server->log_size();
    auto session = open_ssh_session(password_connection(*server), 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("ssh host key verification failed for " + known_host_name(*server)));
    EXPECT_THAT(session.error(), HasSubstr("does not match the key recorded"));
    EXPECT_THAT(session.error(), Not(HasSubstr("Tried SSH ports")));

    const std::string log = server->log_text().substr(log_before);
    EXPECT_THAT(log, HasSubstr("Connection from"));  // the attempt did reach this server
    EXPECT_THAT(log, Not(HasSubstr("userauth")));
    EXPECT_THAT(log, Not(HasSubstr(server->password())));
    EXPECT_EQ(known_hosts_text(env), recorded);
}

// The host (ed25519 only) no longer offers the type recorded for it: told
// apart from a changed key by what was recorded, what it presented and that
// key's fingerprint, before the word of interception; nothing is sent.
TEST(SshKnownHosts, HostKnownUnderAnotherKeyTypeIsRefused) {
    QA_REQUIRE_SSHD(server);
    const std::string name = known_host_name(*server);
    for (const char* type : {"ecdsa", "rsa"}) {
        SCOPED_TRACE(type);
        test::FakeEnvironment env;
        auto other = server->add_client_key(type);
        ASSERT_TRUE(other);
        const std::string recorded = recorded_key(*other);
        const std::string before = name + " " + recorded + "\n";
        const fs::path file = env.home() / ".ssh" / "known_hosts";
        test::write_file(file, before);
        const std::string fingerprint = openssh_fingerprint(env, server->host_public_key("ed25519"));
        ASSERT_THAT(fingerprint, StartsWith("SHA256:"));

        const std::size_t log_before = server->log_size();
        auto session = open_ssh_session(password_connection(*server), 20s);
        ASSERT_FALSE(session);
        const std::string& text = session.error();
        EXPECT_THAT(text, HasSubstr("does not match the key recorded"));
        EXPECT_THAT(text, StartsWith("ssh host key verification failed for " + name + ": it is recorded in " +
                                     file.string() + " with a key of type " + recorded.substr(0, recorded.find(' ')) +
                                     ", and it offers none of that type: it presented an ssh-ed25519 key with the "
                                     "fingerprint " +
                                     fingerprint));
        EXPECT_LT(text.find(fingerprint), text.find("intercepting"));
        EXPECT_THAT(server->log_text().substr(log_before), Not(HasSubstr("userauth")));
        EXPECT_EQ(known_hosts_text(env), before);
    }
}

TEST(SshKnownHosts, RevokedHostKeyIsRefusedAndNotRecorded) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    // Revoked under a pattern that does not even name the host: a revoked key is never accepted.
    const std::string before = "@revoked other.example.org " + server->host_public_key() + "\n";
    test::write_file(env.home() / ".ssh" / "known_hosts", before);
    auto session = open_ssh_session(password_connection(*server), 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), HasSubstr("is marked as revoked in"));
    EXPECT_EQ(known_hosts_text(env), before);
}

TEST(SshKnownHosts, UnreadableFileFailsInsteadOfTrusting) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    // Root reads any file, so a folder in the file's place plays the unreadable file.
    fs::create_directories(env.home() / ".ssh" / "known_hosts");
    auto session = open_ssh_session(password_connection(*server), 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("failed to read known hosts file '" +
                                            (env.home() / ".ssh" / "known_hosts").string() + "': "));
}

TEST(SshKnownHosts, UnwritableFileFailsInsteadOfTrusting) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    // A plain file where the .ssh folder belongs: nothing can be recorded.
    test::write_file(env.home() / ".ssh", "not a folder");
    auto session = open_ssh_session(password_connection(*server), 20s);
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error(), StartsWith("failed to "));
    EXPECT_THAT(session.error(), HasSubstr(known_host_name(*server)));
}

TEST(SshKnownHosts, HashedEntryOfTheHostCounts) {
    QA_REQUIRE_SSHD(server);
    test::FakeEnvironment env;
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    // ssh-keygen -H rewrites the file with hashed host names, as HashKnownHosts does.
    const fs::path file = env.home() / ".ssh" / "known_hosts";
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
    const std::string hashed = known_hosts_text(env);
    ASSERT_THAT(hashed, StartsWith("|1|"));
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    EXPECT_EQ(known_hosts_text(env), hashed);
}

// --- A server with the host keys of a stock OpenSSH server (RSA, ECDSA, ed25519) ---

// One such server for the tests of this file, started on first use.
test::SshdServer* stock_sshd(std::string* why_not) {
    static std::unique_ptr<test::SshdServer> server;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        test::SshdOptions options;
        options.host_key_types = {"rsa", "ecdsa", "ed25519"};
        server = test::SshdServer::start(&reason, options);
    }
    *why_not = reason;
    return server.get();
}

TEST(SshKnownHostsStockServer, TheRecordedKeyIsTheOneAskedFor) {
    std::string why_not;
    test::SshdServer* server = stock_sshd(&why_not);
    if (!server) GTEST_SKIP() << why_not;
    const std::string name = known_host_name(*server);
    const std::string ed25519 = name + " " + server->host_public_key("ed25519") + "\n";
    const std::string ecdsa = name + " " + server->host_public_key("ecdsa") + "\n";
    const std::string rsa = name + " " + server->host_public_key("rsa") + "\n";
    ASSERT_THAT(ecdsa, HasSubstr(" ecdsa-sha2-nistp256 "));
    ASSERT_THAT(rsa, HasSubstr(" ssh-rsa "));
    struct Case {
        const char* what;
        std::string recorded;
        // The host key algorithm the server then uses, as its log names it.
        std::string algorithm;
        bool hashed = false;
    };
    for (const Case& c :
         {Case{"ed25519 only", ed25519, "ssh-ed25519"}, Case{"ecdsa only", ecdsa, "ecdsa-sha2-nistp256"},
          Case{"both", ecdsa + ed25519, "ssh-ed25519"},
          Case{"ed25519 among other hosts' keys",
               "other.example.org " + server->host_public_key("ecdsa") + "\n" + ed25519, "ssh-ed25519"},
          Case{"ed25519 only, hashed", ed25519, "ssh-ed25519", true},
          // RSA host keys sign with SHA-2: OpenSSH 8.8 and later offer nothing else.
          Case{"RSA only", rsa, "rsa-sha2-512"}, Case{"RSA only, hashed", rsa, "rsa-sha2-512", true},
          Case{"RSA and ECDSA", rsa + ecdsa, "ecdsa-sha2-nistp256"}}) {
        SCOPED_TRACE(c.what);
        test::FakeEnvironment env;
        const fs::path file = env.home() / ".ssh" / "known_hosts";
        test::write_file(file, c.recorded);
        if (c.hashed) {
            ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
            ASSERT_THAT(known_hosts_text(env), StartsWith("|1|"));
        }
        const std::string before = known_hosts_text(env);
        const std::size_t log_before = server->log_size();
        auto session = open_ssh_session(password_connection(*server), 20s);
        EXPECT_TRUE(session) << session.error();
        EXPECT_EQ(known_hosts_text(env), before);
        EXPECT_THAT(server->log_text().substr(log_before), HasSubstr("kex: host key algorithm: " + c.algorithm + " "));
    }
}

TEST(SshKnownHostsStockServer, FirstContactRecordsTheEd25519Key) {
    std::string why_not;
    test::SshdServer* server = stock_sshd(&why_not);
    if (!server) GTEST_SKIP() << why_not;
    test::FakeEnvironment env;
    ASSERT_TRUE(open_ssh_session(password_connection(*server), 20s));
    EXPECT_EQ(known_hosts_text(env), known_host_name(*server) + " " + server->host_public_key("ed25519") + "\n");
}

TEST(SshKnownHostsStockServer, ARecordedKeyThatReallyDiffersIsRefusedBeforeAnyCredentialIsSent) {
    std::string why_not;
    test::SshdServer* server = stock_sshd(&why_not);
    if (!server) GTEST_SKIP() << why_not;
    auto stranger = server->add_client_key("ed25519");
    ASSERT_TRUE(stranger);
    struct Case {
        const char* what;
        std::string recorded;
    };
    const std::string name = known_host_name(*server);
    for (const Case& c :
         {Case{"another ed25519 key", name + " " + recorded_key(*stranger) + "\n"},
          Case{"another ed25519 key beside the right ecdsa one",
               name + " " + recorded_key(*stranger) + "\n" + name + " " + server->host_public_key("ecdsa") + "\n"}}) {
        SCOPED_TRACE(c.what);
        test::FakeEnvironment env;
        test::write_file(env.home() / ".ssh" / "known_hosts", c.recorded);
        const std::size_t log_before = server->log_size();
        auto session = open_ssh_session(password_connection(*server), 20s);
        ASSERT_FALSE(session);
        EXPECT_THAT(session.error(), StartsWith("ssh host key verification failed for " + name));
        EXPECT_THAT(session.error(), HasSubstr("(ssh-ed25519) does not match the key recorded"));
        const std::string log = server->log_text().substr(log_before);
        EXPECT_THAT(log, HasSubstr("Connection from"));
        EXPECT_THAT(log, Not(HasSubstr("userauth")));
        EXPECT_EQ(known_hosts_text(env), c.recorded);
    }
}

}  // namespace
}  // namespace qa::gateway
