// qa-test-sshd [--path-fixture FOLDER]... [--without FAKE]... [--local-bin-on-path]
//              [--package-bin RELATIVE]
//
// For tests only, never shipped or installed: starts the test sshd of the
// C++ suites (tests/support/sshd_fixture.hpp: its own user, host key and
// fakes on the user's PATH) for the browser tests, which cannot link it.
// Prints its facts as one JSON line:
//   {"host","port","username","password","uid","gid","clientKeyPath",
//    "hostPublicKey","userHome","fakeLogDir","scenarioDir"}
// and keeps the server until its standard input reaches its end (the test
// that started it is gone) or SIGTERM/SIGINT arrives; then sshd stops and the
// user and its folder are removed. Needs root; without it, prints
// {"skip": reason} and exits 0, so a caller can skip with the reason.
//
// --path-fixture FOLDER  a folder of tests/fixtures (e.g. install-bin) put on
//                        the user's PATH after the fakes of bin/
// --without FAKE         a fake of bin/ kept off the user's PATH (quorvane,
//                        for an installation that puts it in place)
// --local-bin-on-path    ~/.local/bin on the user's PATH after the fakes, where
//                        an installation links what it installed
// --package-bin RELATIVE where the fake package managers put what they install
//                        (QA_FAKE_PACKAGE_BIN), below the user's home
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/sshd_fixture.hpp"

namespace {

volatile std::sig_atomic_t stop_asked = 0;

void ask_stop(int) { stop_asked = 1; }

// Waits for the end of standard input or a stop signal; input itself is ignored.
void wait_until_released() {
    char buffer[256];
    while (!stop_asked) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

}  // namespace

int main(int argc, char** argv) try {
    qa::test::SshdOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--path-fixture" && i + 1 < argc) {
            options.extra_fixture_path.emplace_back(argv[++i]);
        } else if (argument == "--without" && i + 1 < argc) {
            options.fakes_left_out.emplace_back(argv[++i]);
        } else if (argument == "--local-bin-on-path") {
            options.local_bin_on_path = true;
        } else if (argument == "--package-bin" && i + 1 < argc) {
            options.fake_package_bin = argv[++i];
        } else {
            std::cerr
                << "usage: qa-test-sshd [--path-fixture FOLDER]... [--without FAKE]... [--local-bin-on-path] [--package-bin RELATIVE]\n";
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = ask_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string why_not;
    auto server = qa::test::SshdServer::start(&why_not, options);
    if (!server) {
        std::cout << nlohmann::json{{"skip", why_not}}.dump() << std::endl;
        return 0;
    }
    nlohmann::ordered_json facts = {
        {"host", server->host()},
        {"port", server->port()},
        {"username", server->username()},
        {"password", server->password()},
        {"uid", server->uid()},
        {"gid", server->gid()},
        {"clientKeyPath", server->client_key().private_key_path.string()},
        {"hostPublicKey", server->host_public_key()},
        {"userHome", server->user_home().string()},
        {"fakeLogDir", server->fake_log_dir().string()},
        {"scenarioDir", server->fake_scenario_dir().string()},
    };
    std::cout << facts.dump() << std::endl;
    wait_until_released();
    // The destructor stops sshd, ends the user's processes and removes user and folder.
    server.reset();
    return 0;
} catch (const std::exception& error) {
    // The test that started it reads why from its standard error.
    std::cerr << "qa-test-sshd: " << error.what() << "\n";
    return 1;
}
