/*
 * Routes one call to its row in the command table, prepares it, and sees that its answer goes out
 * through the responder. An unknown name returns false with the call unanswered; from there on the
 * result is true, even when the request cannot be decoded. Synchronous commands run and answer on
 * the calling thread, the others on the shared blocking pool, whose completion callback answers
 * later.
 */
#include "qa/app/dispatch.hpp"

#include "blocking_pool.hpp"
#include "command_table.hpp"
#include "qa/text.hpp"

namespace qa::app {

namespace {

void answer_with(Responder& answer, Result<std::string> outcome) {
    if (outcome) {
        answer.resolve(std::move(*outcome));
    } else {
        answer.reject(record_json::encode_text(outcome.error()));
    }
}

// Replaces only the first "{}"; a template without one comes back unchanged. For example "load
// failed: {}" with "timeout" gives "load failed: timeout".
std::string fill_placeholder(std::string_view text_template, std::string_view value) {
    std::string text(text_template);
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return "Command " + error_input(command) + " not found";
}

bool dispatch_command(Invocation invocation) { return dispatch_from(command_table(), std::move(invocation)); }

bool dispatch_from(std::span<const CommandRow> table, Invocation invocation) {
    const CommandRow* command = find_command(table, invocation.command);
    if (command == nullptr) return false;

    // Taken over only once the command is known. Shared ownership lets the pool's callback keep
    // the responder after this function has returned.
    std::shared_ptr<Responder> answer = std::move(invocation.answer);
    const RequestArgument argument = request_argument_for(*command, invocation.arguments);
    auto call = command->prepare(command->name, argument, invocation.app);
    if (!call) {
        answer->reject(record_json::encode_text(call.error()));
        return true;
    }

    if (command->mode == Mode::sync) {
        Result<std::string> outcome = fail("");
        try {
            outcome = (*call)();
        } catch (...) {
            // A synchronous command has no worker to catch a fault; answer it rather than lose the call.
            auto message = panic_message(std::current_exception());
            outcome = fail(std::string(command->name) + " failed: " + message.value_or("unexpected fault"));
        }
        answer_with(*answer, std::move(outcome));
        return true;
    }

    // The callback receives either the command's own outcome, which may itself be an error, or a
    // JoinFailure, whose text is put into the row's template.
    BlockingPool::shared().spawn<Result<std::string>>(
        std::move(*call),
        [answer, worker_text = command->failed_worker_text](std::variant<Result<std::string>, JoinFailure> joined) {
            if (auto* outcome = std::get_if<Result<std::string>>(&joined)) {
                answer_with(*answer, std::move(*outcome));
            } else {
                const auto& failure = std::get<JoinFailure>(joined);
                answer->reject(record_json::encode_text(fill_placeholder(worker_text, failure.text())));
            }
        });
    return true;
}

}  // namespace qa::app
