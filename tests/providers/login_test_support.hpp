// Shared pieces of the login tests: a sandbox whose terminal window is the
// recorder, handles with short bounds, and waits for what happens in the
// background.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qa/app_handle.hpp"
#include "qa/platform/terminal.hpp"
#include "support/eventually.hpp"
#include "support/fake_env.hpp"

namespace qa::providers::login_test {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

inline AppHandle handle_with(const std::function<void(Timings&)>& shorten) {
    auto timings = std::make_shared<Timings>();
    shorten(*timings);
    AppHandle app;
    app.timings = timings;
    return app;
}

// Waits (up to 20 s) until the fake `program` recorded `count` calls: the
// terminal window is started without anyone waiting for it.
inline Calls wait_for_calls(const test::FakeEnvironment& sandbox, std::string_view program, std::size_t count = 1) {
    Calls calls;
    test::eventually([&] {
        calls = sandbox.calls(program);
        return calls.size() >= count;
    });
    return calls;
}

// The recorder's argument vector for a window that runs `line`.
inline std::vector<std::string> window_running(const std::string& line) {
    return {"terminal-recorder", "-e", "sh", "-c", line};
}

class LoginSandbox : public testing::Test {
protected:
    LoginSandbox() { sandbox.set_env(std::string(platform::terminal_program_variable), "terminal-recorder"); }

    // A terminal program that cannot be started.
    void break_terminal() {
        sandbox.set_env(std::string(platform::terminal_program_variable), (sandbox.root() / "no-terminal").string());
    }

    test::FakeEnvironment sandbox;
};

}  // namespace qa::providers::login_test
