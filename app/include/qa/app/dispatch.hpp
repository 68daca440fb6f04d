// The one entry of the command surface: a named command invoked by the front
// end (or by qa-invoke) is handed to dispatch_command together with the means
// to answer it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qa/app_handle.hpp"

namespace qa::app {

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

// Answers the call when `command` is a command of the table (now, or later
// from a worker) and returns true; returns false and leaves the call
// unanswered for any other name, which the caller then rejects with
// command_not_found_text.
bool dispatch_command(Invocation invocation);

std::string command_not_found_text(std::string_view command);

}  // namespace qa::app
