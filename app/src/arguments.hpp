// The `request` argument of one call, found in the call's arguments and
// decoded into a record with the bridge's failure texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qa/app/dispatch.hpp"
#include "qa/record_json.hpp"

namespace qa::app {

// The JSON library's null value holds a throw on a branch no null reaches;
// the library marks its own constructor the same way.
// NOLINTNEXTLINE(bugprone-exception-escape): that throw cannot happen.
struct RequestArgument {
    enum class State { missing, present, bytes, unreadable };
    State state = State::missing;
    record_json::json value;
    // For `unreadable`: why the arguments could not be read; for `present`:
    // a member repeated inside the request, which the reader refuses.
    std::string problem;
};

RequestArgument find_request_argument(const Arguments& arguments);

std::string invalid_request_text(std::string_view command, std::string_view failure);

template <Record T>
Result<T> decode_required_request(std::string_view command, const RequestArgument& argument) {
    using State = RequestArgument::State;
    switch (argument.state) {
        case State::bytes:
            return fail(invalid_request_text(
                command, "command " + std::string(command) +
                             " expected a value for key request but the IPC call used a bytes payload"));
        case State::unreadable: return fail(invalid_request_text(command, argument.problem));
        case State::missing:
            return fail(
                invalid_request_text(command, "command " + std::string(command) + " missing required key request"));
        case State::present: break;
    }
    if (!argument.problem.empty()) return fail(invalid_request_text(command, argument.problem));
    auto record = record_json::decode_record<T>(argument.value);
    if (!record) return fail(invalid_request_text(command, record.error()));
    return std::move(*record);
}

template <Record T>
Result<std::optional<T>> decode_optional_request(std::string_view command, const RequestArgument& argument) {
    if (argument.state == RequestArgument::State::missing ||
        (argument.state == RequestArgument::State::present && argument.value.is_null())) {
        return std::optional<T>{};
    }
    auto record = decode_required_request<T>(command, argument);
    if (!record) return std::move(record).take_error();
    return std::optional<T>{std::move(*record)};
}

}  // namespace qa::app
