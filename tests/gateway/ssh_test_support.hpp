// Shared pieces of the SSH tests of this folder: a fixture for tests against
// the shared server, connection records for it and small listeners that play
// broken servers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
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
            if (entry.path().filename().string().starts_with(".quorvane"))
                std::filesystem::remove_all(entry.path(), ignored);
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
        : Watchdog(patience, [&server] { server.reset_fakes(); }) {}
    // The same with another way to free the run.
    Watchdog(std::chrono::seconds patience, std::function<void()> release)
        : thread_([this, release = std::move(release), patience] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, patience, [this] { return done_; })) {
                  fired_ = true;
                  release();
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
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
                throw std::system_error(errno, std::generic_category(), "connect to the full listener");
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

// A TCP relay on 127.0.0.1 to a port of this machine that can turn into a
// silent partition: from `partition()` on, every byte either way is dropped
// and nothing is closed or reset, and connections made meanwhile are taken
// and never answered. What a network that loses packets looks like to both ends.
class PartitionRelay {
public:
    explicit PartitionRelay(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = test::loopback_address(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(wake_.data(), O_CLOEXEC) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PartitionRelay() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "q", 1);
            thread_.join();
        }
        for (int fd : {listener_, wake_[0], wake_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    PartitionRelay(const PartitionRelay&) = delete;
    PartitionRelay& operator=(const PartitionRelay&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    void partition() { partitioned_ = true; }
    // Closes every relayed connection, the partition's too: the client sees its connection end.
    void sever() { (void)!::write(wake_[1], "s", 1); }

private:
    // The two sockets of one relayed connection; -1 once closed.
    struct Link {
        std::array<int, 2> ends{-1, -1};
    };

    int connect_target() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = test::loopback_address(target_);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void close_link(Link& link) {
        for (int& fd : link.ends) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    void serve() {
        std::vector<Link> links;
        std::array<char, 65536> buffer{};
        for (;;) {
            std::vector<pollfd> waiting{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Link& link : links) {
                for (int fd : link.ends) waiting.push_back({fd, POLLIN, 0});
            }
            if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
            if (waiting[0].revents != 0) {
                char order = 'q';
                if (::read(wake_[0], &order, 1) != 1 || order == 'q') break;
                for (Link& link : links) close_link(link);
            }
            if (waiting[1].revents & POLLIN) {
                Link link;
                link.ends[0] = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (link.ends[0] >= 0 && !partitioned_) link.ends[1] = connect_target();
                if (link.ends[0] >= 0) links.push_back(link);
            }
            for (std::size_t i = 0; i < links.size() && 2 + 2 * i < waiting.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    int& from = links[i].ends[side];
                    const int to = links[i].ends[1 - side];
                    if (from < 0 || !(waiting[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t got = ::read(from, buffer.data(), buffer.size());
                    if (got <= 0) {
                        // A partition carries no close either.
                        if (partitioned_) {
                            ::close(from);
                            from = -1;
                        } else {
                            close_link(links[i]);
                        }
                        break;
                    }
                    if (partitioned_ || to < 0) continue;
                    for (ssize_t sent = 0; sent < got;) {
                        const ssize_t n = ::write(to, buffer.data() + sent, static_cast<std::size_t>(got - sent));
                        if (n <= 0) break;
                        sent += n;
                    }
                }
            }
            std::erase_if(links, [](const Link& link) { return link.ends[0] < 0 && link.ends[1] < 0; });
        }
        for (Link& link : links) close_link(link);
    }

    std::uint16_t target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::array<int, 2> wake_{-1, -1};
    std::atomic<bool> partitioned_{false};
    std::thread thread_;
};

}  // namespace qa::gateway::ssh_test
