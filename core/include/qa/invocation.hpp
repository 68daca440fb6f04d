// One call of a named command, as the window host (or qa-invoke, or a test)
// hands it to the command surface: the name, the arguments, the means to
// answer and the application handle. The host knows no command; it receives
// an InvocationHandler from the top floor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qa/app_handle.hpp"

namespace qa {

// The means to answer one call. Exactly one of the two is called, once.
class Responder {
public:
    virtual ~Responder() = default;
    // `body` is the compact JSON text of the reply record.
    virtual void resolve(std::string body) = 0;
    // `value` is a JSON value, for every failure of this program a JSON string.
    virtual void reject(std::string value) = 0;
};

// The arguments of a call: the JSON text of one object, or raw bytes, which
// no command accepts as its request.
struct JsonArguments {
    std::string text;
};
struct ByteArguments {
    std::vector<std::uint8_t> bytes;
};
using Arguments = std::variant<JsonArguments, ByteArguments>;

struct Invocation {
    std::string command;
    Arguments arguments = JsonArguments{"{}"};
    std::shared_ptr<Responder> answer;
    AppHandle app;
};

// Takes one call. Answers the call (now or later, from any thread) and
// returns true when the command exists; returns false and leaves the call
// unanswered for any other name, which the caller then rejects.
using InvocationHandler = std::function<bool(Invocation)>;

}  // namespace qa
