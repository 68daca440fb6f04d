#include "qa/app/request_decoding.hpp"

#include "command_table.hpp"

namespace qa::app {

std::optional<Result<void>> decode_command_request(std::string_view command, const Arguments& arguments) {
    const CommandRow* row = find_command(command_table(), command);
    if (row == nullptr) return std::nullopt;
    const RequestArgument argument = request_argument_for(*row, arguments);
    // Preparing a call only decodes; the operation runs when the prepared call is called, which it never is here.
    auto prepared = row->prepare(row->name, argument, AppHandle{});
    if (!prepared) return Result<void>(fail(prepared.error()));
    // The dispatcher ignores members its records do not read; for the two sides' contract they are a slip.
    if (row->unknown_members != nullptr) {
        const auto unknown = row->unknown_members(argument);
        if (!unknown.empty()) {
            std::string text = "the request of `" + std::string(command) + "` has members that its record `" +
                               std::string(row->request_record) + "` does not read:";
            for (const auto& member : unknown) text += " `" + member + "`";
            return Result<void>(fail(text));
        }
    }
    return Result<void>{};
}

}  // namespace qa::app
