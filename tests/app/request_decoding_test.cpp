/*
 * Feeds command names and raw JSON argument text to decode_command_request and checks its three
 * outcomes: no value for a name it does not know, a successful result, or a failed one that
 * carries a text. A table drives the known commands, and one loop tells accepted rows from refused
 * ones; unknown names have a test of their own.
 */
#include "qa/app/request_decoding.hpp"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    // Names the fault a row guards against, not what the row expects: "a request the screens send
    // is refused" labels a row that must decode.
    const char* what_goes_wrong;
    const char* command;
    const char* args;
    // Empty: decoded; otherwise a piece of the failure text.
    const char* failure;
};

TEST(RequestDecoding, TheReplayRefusesWhatTheDispatcherWouldAndFieldsNoRecordReads) {
    const DecodeCase cases[] = {
        {"a request the screens send is refused", "start_install", R"({"request":{"targetOs":"linux","mode":"real"}})",
         ""},
        {"a command without a request refuses arguments it ignores", "get_local_system_info", R"({})", ""},
        {"an absent optional request is refused", "list_quorvane_backups", R"({})", ""},
        {"a missing required request passes", "start_install", R"({})",
         "invalid args `request` for command `start_install`: command start_install missing required key request"},
        {"a missing required field passes", "start_remote_install", R"({"request":{"username":"u"}})",
         "missing field `host`"},
        {"a field of the wrong type passes", "start_install", R"({"request":{"targetOs":7}})",
         "invalid type: integer `7`, expected a string"},
        {"a misspelt optional field is dropped unnoticed", "start_install", R"({"request":{"targetOS":"linux"}})",
         "`request.targetOS`"},
        {"a misspelt field inside a nested record is dropped unnoticed", "list_quorvane_backups",
         R"({"request":{"remote":{"host":"h","username":"u","hostPort":22}}})", "`request.remote.hostPort`"},
    };
    for (const auto& entry : cases) {
        auto decoded = qa::app::decode_command_request(entry.command, qa::JsonArguments{entry.args});
        ASSERT_TRUE(decoded.has_value()) << entry.what_goes_wrong;
        if (std::string(entry.failure).empty()) {
            // error() is evaluated only if this expectation fails, since gtest builds the streamed
            // message on failure alone.
            EXPECT_TRUE(decoded->ok()) << entry.what_goes_wrong << ": " << decoded->error();
        } else {
            ASSERT_FALSE(decoded->ok()) << entry.what_goes_wrong;
            // A piece is enough: request.targetOS pins the path of the unread field, whatever
            // words surround it.
            EXPECT_NE(decoded->error().find(entry.failure), std::string::npos)
                << entry.what_goes_wrong << ": " << decoded->error();
        }
    }
}

TEST(RequestDecoding, ACommandTheNativeSideLacksIsNoneOfItsCommands) {
    EXPECT_FALSE(qa::app::decode_command_request("load_quorvane_everything", qa::JsonArguments{"{}"}).has_value());
    EXPECT_FALSE(qa::app::decode_command_request("plugin:app|version", qa::JsonArguments{"{}"}).has_value());
}

}  // namespace
