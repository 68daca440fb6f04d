// A call through the dispatcher whose one answer a test waits for, as text:
// "RESOLVE <reply body>" or "REJECT <rejection value>".
#pragma once

#include <future>
#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "command_table.hpp"

namespace qa::app::test_support {

class PromisedAnswer : public Responder {
public:
    void resolve(std::string body) override { promise_.set_value("RESOLVE " + body); }
    void reject(std::string value) override { promise_.set_value("REJECT " + value); }
    std::future<std::string> future() { return promise_.get_future(); }

private:
    std::promise<std::string> promise_;
};

// Invokes `command` of `table`; the answer comes later, on a worker for an
// asynchronous row. A name the table lacks fails the test.
inline std::future<std::string> invoke(std::span<const CommandRow> table, std::string command,
                                       std::string arguments_json = "{}", AppHandle app = {}) {
    auto answer = std::make_shared<PromisedAnswer>();
    auto answered = answer->future();
    EXPECT_TRUE(dispatch_from(
        table, Invocation{std::move(command), JsonArguments{std::move(arguments_json)}, answer, std::move(app)}))
        << "no such command";
    return answered;
}

}  // namespace qa::app::test_support
