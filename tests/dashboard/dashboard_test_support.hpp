// Shared pieces of the dashboard tests: a context with short bounds whose
// release check can never reach the network, and a loopback HTTPS server
// with a certificate made for the run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/dashboard/context.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::dashboard::test_support {

using namespace std::chrono_literals;

// Nothing listens on port 1 of the loopback: a release check fails at once.
inline constexpr const char* closed_release_url = "https://127.0.0.1:1";

inline std::shared_ptr<Timings> short_timings() {
    auto timings = std::make_shared<Timings>();
    // Short enough that a test that hangs by mistake fails soon, long enough
    // for the fakes to answer on a busy machine; tests of the bounds set their own.
    timings->gateway_status_timeout = 10s;
    timings->session_log_scan_timeout = 20s;
    timings->usage_cost_timeout = 10s;
    timings->security_repair_timeout = 10s;
    timings->release_request_timeout = 5s;
    timings->cpu_sample_interval = 20ms;
    return timings;
}

// Each context has a cache of its own, so no test sees another's release.
struct TestContext {
    std::shared_ptr<Timings> timings = short_timings();
    std::shared_ptr<LatestReleaseCache> cache = std::make_shared<LatestReleaseCache>();
    DashboardContext context{timings, system_clock(), ReleaseCheckSettings{closed_release_url, {}, cache.get()}};
};

// A loopback HTTPS server (tests/fixtures/https_release_server.py) with a
// self-signed certificate for 127.0.0.1, made in a temporary folder for this
// server alone and trusted through the release check's CA setting.
class ReleaseServer {
public:
    explicit ReleaseServer(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() + "' >'" +
            (folder_ / "openssl.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            why_not_ = "openssl could not make the certificate: " + test::read_file(folder_ / "openssl.log");
            return;
        }
        set_replies(nlohmann::json::array());
        // Run by its own first line (Debian's Python), not through a "python3" found
        // on PATH: a version manager's shim there costs seconds at every start.
        const std::string script = std::string(QA_FIXTURES_DIR) + "/https_release_server.py";
        const std::vector<std::string> args{script,
                                            (folder_ / "cert.pem").string(),
                                            (folder_ / "key.pem").string(),
                                            (folder_ / "port").string(),
                                            (folder_ / "replies.json").string(),
                                            (folder_ / "requests.log").string()};
        // Built before fork: the child of a threaded process may not allocate.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int log_fd = ::open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (log_fd >= 0) ::close(log_fd);
        if (pid_ < 0) {
            why_not_ = "fork failed";
            return;
        }
        // The server writes its port once it listens. A loaded machine can take
        // many seconds to start Python; a server that exits says why at once.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(folder_ / "port")) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                why_not_ = "the server exited at start: " + test::read_file(folder_ / "server.log");
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                why_not_ = "the server did not listen within 60 s: " + test::read_file(folder_ / "server.log");
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        base_url_ = "https://127.0.0.1:" + test::read_file(folder_ / "port");
    }
    ~ReleaseServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    bool ok() const { return !base_url_.empty(); }
    // Why the server is not there (empty when it is).
    const std::string& why_not() const { return why_not_; }
    const std::string& base_url() const { return base_url_; }
    std::string ca_file() const { return (folder_ / "cert.pem").string(); }

    void set_replies(const nlohmann::json& replies) const {
        test::write_file(folder_ / "replies.json", replies.dump());
    }
    void reply_with_release(const nlohmann::json& body, int status = 200) const {
        set_replies(nlohmann::json::array({{{"status", status}, {"body", body.dump()}}}));
    }
    // The requests so far: {"path", "headers"} each.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::string text = test::read_file(folder_ / "requests.log");
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string base_url_;
    std::string why_not_;
};

}  // namespace qa::dashboard::test_support
