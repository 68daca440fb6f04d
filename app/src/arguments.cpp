#include "arguments.hpp"

#include <set>
#include <vector>
#include "qa/text.hpp"

namespace qa::app {

namespace {

using json = record_json::json;

// The JSON reader keeps the last of two equal member names; a record reader
// must refuse them instead, so repeats inside `request` are noted while parsing.
class RepeatedMemberWatch {
public:
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_.empty()) open_.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1) in_request_ = key == "request";
                if (!open_.empty() && !open_.back().insert(key).second && depth > 1 && in_request_ &&
                    repeated.empty()) {
                    repeated = key;
                }
                break;
            }
            default: break;
        }
        return true;
    }

    std::string repeated;

private:
    std::vector<std::set<std::string>> open_;
    bool in_request_ = false;
};

}  // namespace

RequestArgument find_request_argument(const Arguments& arguments) {
    RequestArgument argument;
    if (std::holds_alternative<ByteArguments>(arguments)) {
        argument.state = RequestArgument::State::bytes;
        return argument;
    }
    const auto& text = std::get<JsonArguments>(arguments).text;
    RepeatedMemberWatch watch;
    json parsed;
    try {
        parsed = json::parse(text, std::ref(watch));
    } catch (const json::parse_error& error) {
        argument.state = RequestArgument::State::unreadable;
        argument.problem = error_input(error.what());
        return argument;
    }
    if (!parsed.is_object()) return argument;
    auto member = parsed.find("request");
    if (member == parsed.end()) return argument;
    argument.state = RequestArgument::State::present;
    argument.value = std::move(*member);
    if (!watch.repeated.empty()) argument.problem = "duplicate field `" + error_input(watch.repeated) + "`";
    return argument;
}

std::string invalid_request_text(std::string_view command, std::string_view failure) {
    std::string text = "invalid args `request` for command `";
    text += command;
    text += "`: ";
    text += failure;
    return text;
}

}  // namespace qa::app
