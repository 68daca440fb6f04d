// Shared pieces of the SSH tests of this folder: a fixture for tests against
// the shared server, connection records for it and small listeners that play
// broken servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qa/gateway/remote_connection.hpp"
#include "support/fake_env.hpp"
#include "support/loopback.hpp"
#include "support/sshd_fixture.hpp"

namespace qa::gateway::ssh_test {

// Tests on the shared server start from forgotten remote calls and rules, a
// host user without any gateway data (~/.quorvane and what a restore kept
// beside it) and a local sandbox. GTEST_SKIP leaves only this SetUp, so a
// subclass's SetUp calls it first and returns when IsSkipped().
class SshServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why_not;
        server_ = test::shared_sshd(&why_not);
        if (!server_) GTEST_SKIP() << why_not;
        server_->reset_fakes();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(server_->user_home(), ignored))
            if (entry.path().filename().string().starts_with(".quorvane")) std::filesystem::remove_all(entry.path(), ignored);
        env_.emplace();
    }

    test::SshdServer* server_ = nullptr;
    std::optional<test::FakeEnvironment> env_;
};

// Frees a remote run that would never end, so that a test of a bound fails
// instead of hanging: after `patience`, everything the test user runs on the
// host (a frozen session included) is ended, and the run sees its channel go.
class Watchdog {
public:
    Watchdog(const test::SshdServer& server, std::chrono::seconds patience)
        : thread_([this, &server, patience] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, patience, [this] { return done_; })) {
                  fired_ = true;
                  server.reset_fakes();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

inline RemoteQuorvaneConnectionRequest connection_to(const test::SshdServer& server, std::string auth_method) {
    RemoteQuorvaneConnectionRequest connection;
    connection.host = server.host();
    connection.port = server.port();
    connection.username = server.username();
    connection.auth_method = std::move(auth_method);
    return connection;
}

inline RemoteQuorvaneConnectionRequest password_connection(const test::SshdServer& server) {
    RemoteQuorvaneConnectionRequest connection = connection_to(server, "password");
    connection.password = server.password();
    return connection;
}

inline RemoteQuorvaneConnectionRequest key_connection(const test::SshdServer& server) {
    RemoteQuorvaneConnectionRequest connection = connection_to(server, "ssh");
    connection.ssh_private_key = server.client_key().private_key_text;
    return connection;
}

// A TCP listener on 127.0.0.1; port 0 picks a free one. `backlog` 0 with one
// queued connection makes the kernel drop further SYNs: a host that drops packets.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port = 0, int backlog = 16) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = test::loopback_address(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
        for (int fd : clients_) ::close(fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Connects to itself `count` times without accepting, filling the queue.
    void fill_queue(int count) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address = test::loopback_address(port_);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            clients_.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Answers every connection with `reply` and closes it: a server that is not SSH.
    void answer_with(std::string reply) {
        server_ = std::thread([this, reply = std::move(reply)] {
            while (!stop_) {
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                (void)!::write(client, reply.data(), reply.size());
                ::close(client);
            }
        });
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::vector<int> clients_;
};

}  // namespace qa::gateway::ssh_test
