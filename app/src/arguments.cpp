#include "arguments.hpp"

#include <set>
#include <vector>

#include "qa/json_bounds.hpp"
#include "qa/text.hpp"

namespace qa::app {

namespace {

using json = record_json::json;

// Ends the reading of arguments that pass a bound, before the rest is read.
struct OutOfBounds {
    std::string text;
};

// Watches the arguments while they are read. The JSON reader keeps the last
// of two equal member names; a record reader must refuse them instead, so
// repeats inside `request` are noted. Nesting and texts are bounded here, at
// the door, before any value is built whole: nothing after the reader may
// meet a value deeper than the gateway's document may be.
class ArgumentsWatch {
public:
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                // `depth` counts the containers around the one that opens.
                if (depth + 1 > max_json_depth) throw OutOfBounds{too_deep_text()};
                open_.emplace_back();
                break;
            case json::parse_event_t::array_start:
                if (depth + 1 > max_json_depth) throw OutOfBounds{too_deep_text()};
                break;
            case json::parse_event_t::object_end:
                if (!open_.empty()) open_.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (key.size() > max_request_text_bytes) {
                    throw OutOfBounds{"a member name of " + std::to_string(key.size()) + " bytes, " +
                                      more_than_a_text_may_have()};
                }
                if (depth == 1) in_request_ = key == "request";
                if (!open_.empty() && !open_.back().insert(key).second && depth > 1 && in_request_ &&
                    repeated.empty()) {
                    repeated = key;
                }
                last_key_ = key;
                break;
            }
            case json::parse_event_t::value:
                if (parsed.is_string() && parsed.get_ref<const std::string&>().size() > max_request_text_bytes) {
                    throw OutOfBounds{"`" + error_input(last_key_) + "` holds a text of " +
                                      std::to_string(parsed.get_ref<const std::string&>().size()) + " bytes, " +
                                      more_than_a_text_may_have()};
                }
                break;
            default: break;
        }
        return true;
    }

    std::string repeated;

private:
    static std::string more_than_a_text_may_have() {
        return "more than the " + std::to_string(max_request_text_bytes) + " bytes a text may have";
    }

    std::vector<std::set<std::string>> open_;
    bool in_request_ = false;
    std::string last_key_;  // the member a string value belongs to (an array's own member for its elements)
};

}  // namespace

RequestArgument find_request_argument(const Arguments& arguments) {
    RequestArgument argument;
    if (std::holds_alternative<ByteArguments>(arguments)) {
        argument.state = RequestArgument::State::bytes;
        return argument;
    }
    const auto& text = std::get<JsonArguments>(arguments).text;
    if (text.size() > max_request_bytes) {
        argument.state = RequestArgument::State::unreadable;
        argument.problem = "arguments of " + std::to_string(text.size()) + " bytes, more than the " +
                           std::to_string(max_request_bytes) + " bytes a call may carry";
        return argument;
    }
    ArgumentsWatch watch;
    json parsed;
    try {
        parsed = json::parse(text, std::ref(watch));
    } catch (const json::parse_error& error) {
        argument.state = RequestArgument::State::unreadable;
        argument.problem = error_input(error.what());
        return argument;
    } catch (const OutOfBounds& refused) {
        argument.state = RequestArgument::State::unreadable;
        argument.problem = refused.text;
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
