// A responder whose one answer a test waits for: "RESOLVE <body>" or
// "REJECT <value>", as the window would be given it.
#pragma once

#include <future>
#include <string>

#include "qa/invocation.hpp"

namespace qa::test {

class PromisedAnswer : public Responder {
public:
    void resolve(std::string body) override { promise_.set_value("RESOLVE " + body); }
    void reject(std::string value) override { promise_.set_value("REJECT " + value); }
    std::future<std::string> future() { return promise_.get_future(); }

private:
    std::promise<std::string> promise_;
};

}  // namespace qa::test
