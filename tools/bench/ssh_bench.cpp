// What one remote operation pays before its work starts: TCP connect, SSH
// handshake, host-key check, key login and one trivial command ("true"),
// through our session against OpenSSH's own client (ssh -o BatchMode=yes) to
// the same test server with the same ed25519 key. Two series: in-process (a
// session opened by this process, as a command of the application does) and
// whole process (a fresh process that opens one session and exits, as
// qa-invoke does, against a fresh `ssh`). Printed as medians and their
// ratios, measured in this one run.
//
// Needs root (it starts the test sshd with its own user, as the SSH tests
// do); elsewhere it says so and exits 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "support/sshd_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int warm_up_rounds = 3;
constexpr int rounds = 25;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child of the whole-process series: one session, "true", exit status 0 on success.
int session_once(const char* host, const char* port, const char* user, const char* key_file) {
    qa::gateway::RemoteQuorvaneConnectionRequest connection;
    connection.host = host;
    connection.port = static_cast<std::uint16_t>(std::stoi(port));
    connection.username = user;
    connection.auth_method = "ssh";
    std::string key;
    if (FILE* file = std::fopen(key_file, "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) key.append(buffer, n);
        std::fclose(file);
    }
    connection.ssh_private_key = key;
    auto session = qa::gateway::open_ssh_session(connection, std::chrono::seconds(20));
    if (!session) return 1;
    auto capture = qa::gateway::ssh_exec_capture(*session, "true");
    return capture && capture->exit_status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 6 && std::string(argv[1]) == "--session-once") return session_once(argv[2], argv[3], argv[4], argv[5]);
    std::string why_not;
    auto server = qa::test::SshdServer::start(&why_not);
    if (!server) {
        std::printf("ssh_bench: %s\n", why_not.c_str());
        return 0;
    }

    // Both clients get a known_hosts of their own in a scratch folder, never the real home.
    char scratch_template[] = "/tmp/qa-ssh-bench-XXXXXX";
    if (!::mkdtemp(scratch_template)) return 1;
    const fs::path scratch = scratch_template;
    ::setenv("HOME", scratch.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet

    qa::gateway::RemoteQuorvaneConnectionRequest connection;
    connection.host = server->host();
    connection.port = server->port();
    connection.username = server->username();
    connection.auth_method = "ssh";
    connection.ssh_private_key = server->client_key().private_key_text;

    auto ours_once = [&]() -> bool {
        auto session = qa::gateway::open_ssh_session(connection, std::chrono::seconds(20));
        if (!session) {
            std::fprintf(stderr, "ssh_bench: %s\n", session.error().c_str());
            return false;
        }
        auto capture = qa::gateway::ssh_exec_capture(*session, "true");
        return capture && capture->exit_status == 0;
    };
    const std::vector<std::string> ssh_argv = {"ssh",
                                               "-F",
                                               "/dev/null",
                                               "-o",
                                               "BatchMode=yes",
                                               "-o",
                                               "StrictHostKeyChecking=accept-new",
                                               "-o",
                                               "UserKnownHostsFile=" + (scratch / "openssh_known_hosts").string(),
                                               "-o",
                                               "GlobalKnownHostsFile=/dev/null",
                                               "-o",
                                               "IdentitiesOnly=yes",
                                               "-i",
                                               server->client_key().private_key_path.string(),
                                               "-p",
                                               std::to_string(server->port()),
                                               server->username() + "@" + server->host(),
                                               "true"};
    auto openssh_once = [&]() { return run_quiet(ssh_argv) == 0; };
    const std::vector<std::string> child_argv = {fs::read_symlink("/proc/self/exe").string(),
                                                 "--session-once",
                                                 server->host(),
                                                 std::to_string(server->port()),
                                                 server->username(),
                                                 server->client_key().private_key_path.string()};
    auto process_once = [&]() { return run_quiet(child_argv) == 0; };

    auto measure = [](auto&& once, const char* name, std::vector<double>& times) {
        for (int i = 0; i < warm_up_rounds + rounds; ++i) {
            auto started = Clock::now();
            if (!once()) {
                std::fprintf(stderr, "ssh_bench: %s failed\n", name);
                return false;
            }
            if (i >= warm_up_rounds) times.push_back(Millis(Clock::now() - started).count());
        }
        return true;
    };

    // Interleaved halves, so drift on the machine weighs on every series alike.
    std::vector<double> ours, processes, openssh;
    bool ok = true;
    for (int half = 0; half < 2 && ok; ++half) {
        ok = measure(ours_once, "our session", ours) && measure(process_once, "our process", processes) &&
             measure(openssh_once, "ssh", openssh);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!ok) return 1;

    const double ours_median = median(ours);
    const double process_median = median(processes);
    const double openssh_median = median(openssh);
    std::printf("open + login + true, median of %zu rounds each\n", ours.size());
    std::printf("  our session, in-process:      %8.2f ms\n", ours_median);
    std::printf("  our session, whole process:   %8.2f ms\n", process_median);
    std::printf("  ssh -o BatchMode=yes:         %8.2f ms\n", openssh_median);
    std::printf("  ratio in-process / ssh:       %8.2f\n", ours_median / openssh_median);
    std::printf("  ratio whole process / ssh:    %8.2f\n", process_median / openssh_median);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "ssh_bench: %s\n", error.what());
    return 1;
}
