// The configuration document's lock as a user meets it: one run of the
// gateway's tool under sudo leaves the lock file beside the document owned by
// root, and the application goes on running as the user. Its saves run
// through qa-invoke, each a process of its own, as that user (the test sshd's,
// a real account of this machine) with only what a login session gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/ssh_test_support.hpp"
#include "qa/platform/process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace qa::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string qa_invoke = std::string(QA_BINARY_DIR) + "/qa-invoke";

class DocumentLockAsAUser : public gateway::ssh_test::SshServerTest {
protected:
    // qa-invoke COMMAND PAYLOAD as the server's user, in its home folder.
    Result<platform::ProcessOutcome> invoke_as_user(const std::string& command, const json& request) const {
        const fs::path home = server_->user_home();
        platform::ProcessRequest run;
        run.argv = {"/usr/bin/setpriv",
                    "--reuid=" + std::to_string(server_->uid()),
                    "--regid=" + std::to_string(server_->gid()),
                    "--clear-groups",
                    "--",
                    "/usr/bin/env",
                    "-i",
                    "HOME=" + home.string(),
                    "USER=" + server_->username(),
                    "LOGNAME=" + server_->username(),
                    "PATH=/usr/local/bin:/usr/bin:/bin",
                    "LANG=C.UTF-8",
                    qa_invoke,
                    command,
                    json{{"request", request}}.dump()};
        run.working_dir = home;
        // A hundred readers on a busy machine: the answer is read to its end, however late.
        run.drain_timeout = std::chrono::minutes(1);
        return platform::run_process(run);
    }
};

// The writers that hold `file` open: while the test holds its lock, each of
// them waits for its turn.
int writers_holding_open(const fs::path& file, uid_t uid) {
    int writers = 0;
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored)) {
        struct stat info {};
        if (::stat(process.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
            if (fs::read_symlink(fd.path(), ignored) == file) {
                ++writers;
                break;
            }
        }
    }
    return writers;
}

TEST_F(DocumentLockAsAUser, ConcurrentSavesBesideALockFileTheUserMayNotWriteTakeTurnsAndAreAllKept) {
    ASSERT_TRUE(server_->write_user_file(".quorvane/quorvane.json", "{}\n"));
    const fs::path folder = server_->user_home() / ".quorvane";
    const fs::path lock_file = folder / "quorvane.json.lock";
    test::write_file(lock_file, "");
    fs::permissions(lock_file, static_cast<fs::perms>(0644));
    // Another writer has the lock when the saves begin.
    const int held = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    constexpr int writers = 100;
    std::vector<std::string> providers;
    providers.reserve(writers);
    for (int n = 0; n < writers; ++n) providers.push_back("p" + std::to_string(100 + n));
    std::vector<Result<platform::ProcessOutcome>> answers(writers, fail("not run"));
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    threads.reserve(writers);
    for (int n = 0; n < writers; ++n) {
        threads.emplace_back([&, n] {
            answers[n] = invoke_as_user("save_quorvane_models_config",
                                        {{"providerId", providers[n]},
                                         {"providerLabel", "P"},
                                         {"authMode", "api-key"},
                                         {"credential", "sk-" + providers[n]},
                                         {"baseUrl", "http://127.0.0.1:9/v1"},
                                         {"writeProviderConfig", true},
                                         {"models", json::array({{{"id", "m"}, {"name", "M"}}})}});
            ++answered;
        });
    }
    const bool waiting =
        test::eventually([&] { return answered > 0 || writers_holding_open(lock_file, server_->uid()) >= 10; });
    EXPECT_TRUE(waiting && answered == 0) << "a save went on while another writer held the lock";
    EXPECT_EQ(test::read_file(folder / "quorvane.json"), "{}\n");
    ::close(held);
    for (auto& thread : threads) thread.join();

    for (int n = 0; n < writers; ++n) {
        SCOPED_TRACE(providers[n]);
        ASSERT_TRUE(answers[n]) << answers[n].error();
        EXPECT_TRUE(answers[n]->succeeded()) << answers[n]->stderr_text;
        EXPECT_EQ(answers[n]->stdout_text.rfind("RESOLVE ", 0), 0u) << answers[n]->stdout_text;
    }
    const json document = json::parse(test::read_file(folder / "quorvane.json"));
    const json saved = document.value(json::json_pointer("/models/providers"), json::object());
    std::vector<std::string> kept;
    for (const auto& [provider, entry] : saved.items()) kept.push_back(provider);
    EXPECT_EQ(kept, providers) << kept.size() << " of " << writers << " saves kept";
}

}  // namespace
}  // namespace qa::app
