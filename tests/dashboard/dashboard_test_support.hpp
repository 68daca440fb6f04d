// Shared pieces of the dashboard tests: a context with short bounds whose
// release check can never reach the network, and a loopback HTTPS server
// with a certificate made for the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/dashboard/context.hpp"
#include "support/eventually.hpp"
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
            (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        set_replies(nlohmann::json::array());
        const std::string script = std::string(QA_FIXTURES_DIR) + "/https_release_server.py";
        const std::vector<std::string> args{"python3",
                                            script,
                                            (folder_ / "cert.pem").string(),
                                            (folder_ / "key.pem").string(),
                                            (folder_ / "port").string(),
                                            (folder_ / "replies.json").string(),
                                            (folder_ / "requests.log").string()};
        // Built before fork: the child of a threaded process may not allocate.
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        test::eventually([&] { return std::filesystem::exists(folder_ / "port"); }, 5s, 25ms);
        const std::string port = test::read_file(folder_ / "port");
        if (!port.empty()) base_url_ = "https://127.0.0.1:" + port;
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
};

}  // namespace qa::dashboard::test_support
