// The table of the named commands: the only place that knows command names.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "qa/app_handle.hpp"
#include "qa/record_json.hpp"
#include "qa/result.hpp"

namespace qa::app {

enum class RequestKind { none, required, optional };
enum class Mode { sync, async };

// A call whose arguments are decoded: running it runs the operation and gives
// the reply record's JSON text or the operation's error text.
using PreparedCall = std::function<Result<std::string>()>;
using Prepare = Result<PreparedCall> (*)(std::string_view command, const RequestArgument&, const AppHandle&);
// Members of the request that its record does not read ("request.hostName");
// the dispatcher ignores them, the contract replay reports them.
using UnknownMembers = std::vector<std::string> (*)(const RequestArgument&);

struct CommandRow {
    std::string_view name;
    RequestKind request;
    std::string_view request_record;  // empty when the command takes no request
    bool takes_handle;
    Mode mode;
    std::string_view failed_worker_text;  // asynchronous commands: a template with one "{}"
    Prepare prepare;
    UnknownMembers unknown_members = nullptr;  // none for a command without a request
};

std::span<const CommandRow> command_table();

// The row named `command`, or null when the table has none.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view command);
// What a call to `row` takes as its request: nothing for a command without one.
RequestArgument request_argument_for(const CommandRow& row, const Arguments& arguments);

// dispatch_command over another table (tests use small tables of their own).
bool dispatch_from(std::span<const CommandRow> table, Invocation invocation);

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class R>
Result<std::string> reply_text(R&& outcome) {
    using Outcome = std::remove_cvref_t<R>;
    if constexpr (is_result<Outcome>::value) {
        if (!outcome) return std::forward<R>(outcome).take_error();
        return record_json::encode_record(*outcome);
    } else {
        return record_json::encode_record(outcome);
    }
}

template <bool Handle, auto Op, class... Args>
Result<std::string> run_operation(const AppHandle& app, Args&&... args) {
    if constexpr (Handle) {
        static_assert(std::is_invocable_v<decltype(Op), const AppHandle&, Args...>,
                      "the operation of a row with the handle takes it first");
        return reply_text(Op(app, std::forward<Args>(args)...));
    } else {
        static_assert(std::is_invocable_v<decltype(Op), Args...>, "operation does not fit the row");
        return reply_text(Op(std::forward<Args>(args)...));
    }
}

template <RequestKind Kind, class Request, bool Handle, auto Op>
Result<PreparedCall> prepare_call(std::string_view command, const RequestArgument& argument, const AppHandle& app) {
    if constexpr (Kind == RequestKind::none) {
        return PreparedCall([app] { return run_operation<Handle, Op>(app); });
    } else if constexpr (Kind == RequestKind::required) {
        auto request = decode_required_request<Request>(command, argument);
        if (!request) return std::move(request).take_error();
        return PreparedCall([app, request = std::move(*request)]() mutable {
            return run_operation<Handle, Op>(app, std::move(request));
        });
    } else {
        auto request = decode_optional_request<Request>(command, argument);
        if (!request) return std::move(request).take_error();
        return PreparedCall([app, request = std::move(*request)]() mutable {
            return run_operation<Handle, Op>(app, std::move(request));
        });
    }
}

template <class Request>
std::vector<std::string> unknown_request_members(const RequestArgument& argument) {
    if (argument.state != RequestArgument::State::present) return {};
    return record_json::unknown_members<Request>(argument.value, "request");
}

template <class Request>
constexpr UnknownMembers unknown_members_of() {
    if constexpr (std::is_void_v<Request>) return nullptr;
    else return &unknown_request_members<Request>;
}

template <class Request>
constexpr std::string_view record_name_of() {
    if constexpr (std::is_void_v<Request>) return {};
    else return Request::record_name;
}

template <RequestKind Kind, class Request, bool Handle, Mode RunMode, auto Op>
constexpr CommandRow row(std::string_view name, std::string_view failed_worker_text = {}) {
    static_assert((Kind == RequestKind::none) == std::is_void_v<Request>);
    return {name,
            Kind,
            record_name_of<Request>(),
            Handle,
            RunMode,
            failed_worker_text,
            &prepare_call<Kind, Request, Handle, Op>,
            unknown_members_of<Request>()};
}

}  // namespace qa::app
