/*
 * Checks the path of a command call from its name and raw arguments to one settled answer. The
 * call helper dispatches against a table, waits on a capturing responder and returns the reply or
 * rejection, or nullopt for an unknown name. The first tests use the application's own table with
 * fake tools, and pin its rows, its decoding texts and its size limits. Later tests pass a small
 * table of test operations to provoke failures, blocking and overlap, and the last ones drive the
 * worker pool directly. Operations that block share file-level promises or a mutex-guarded
 * meeting, which a test must set up or feed in the right order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "blocking_pool.hpp"
#include "command_table.hpp"
#include "qa/app/dispatch.hpp"
#include "qa/app/request_decoding.hpp"
#include "qa/json_bounds.hpp"
#include "support/fake_env.hpp"

namespace qa::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MatchesRegex;

// One settled outcome. The default is a rejection with empty text, so a success has to be stated
// explicitly.
struct Answer {
    bool resolved = false;
    std::string text;  // reply body, or the rejection value as sent (a JSON string)
};

// Turns the dispatcher's callback into a future that a test can wait on with a time limit. Further
// answers are counted but do not replace the first.
class CapturingResponder : public Responder {
public:
    void resolve(std::string body) override { settle({true, std::move(body)}); }
    void reject(std::string value) override { settle({false, std::move(value)}); }

    // May be called once per responder, because a promise hands out its future a single time and
    // throws on a second request.
    std::future<Answer> future() { return promise_.get_future(); }
    int answers() const { return answers_; }

private:
    // The old count decides: the first answer sees 0 and fulfils the promise, a second sees 1 and
    // is merely counted. Setting the promise twice would throw inside the code that delivers the
    // answer.
    void settle(Answer answer) {
        if (answers_++ == 0) promise_.set_value(std::move(answer));
    }
    std::promise<Answer> promise_;
    // Atomic because a worker thread may settle the answer while the test thread reads the count.
    std::atomic<int> answers_{0};
};

// Invokes `command` and waits for its answer; nullopt when the name is unknown.
// Some commands do real work against the fake tools (the runtime readiness
// runs the tool fifteen times before it gives up), which a loaded machine
// makes slow: the bound only catches a call that is never answered.
std::optional<Answer> call(std::string command, Arguments arguments,
                           std::span<const CommandRow> table = command_table()) {
    auto responder = std::make_shared<CapturingResponder>();
    // Taken before dispatching, since a synchronous command may settle the responder before
    // dispatch_from returns.
    auto future = responder->future();
    // A false return means the name is not in the table. The responder must then still be
    // untouched, because reporting the unknown name is left to whoever called the dispatcher.
    if (!dispatch_from(table, Invocation{std::move(command), std::move(arguments), responder, AppHandle{}})) {
        EXPECT_EQ(responder->answers(), 0) << "an unknown command must stay unanswered by the dispatcher";
        return std::nullopt;
    }
    // After a timeout the failure is recorded and a rejected placeholder goes back. Calling get()
    // instead would block for good, and returning nullopt would look like an unknown command.
    if (future.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 120 s";
        return Answer{false, "<no answer>"};
    }
    return future.get();
}

// Shorthand for the application's own table with JSON arguments. Leaving the arguments out sends
// an empty object, in which the request key is missing.
std::optional<Answer> call(std::string command, std::string arguments_json = "{}") {
    return call(std::move(command), JsonArguments{std::move(arguments_json)});
}

// Rejections travel as JSON strings, so an expected text has to be encoded before it is compared
// with the answer.
std::string json_string(std::string_view text) { return record_json::encode_text(text); }

// ---- the table ---------------------------------------------------------------

struct ExpectedRow {
    // The expected values of one table row. The worker text is empty for synchronous rows; for
    // asynchronous rows it has a {} where the cause of a failed worker goes.
    std::string_view name;
    RequestKind request;
    bool handle;
    Mode mode;
    std::string_view worker_text;
};

// Short aliases keep the rows below readable as a table: request kind, handle, mode, worker text.
constexpr auto N = RequestKind::none;
constexpr auto R = RequestKind::required;
constexpr auto O = RequestKind::optional;
constexpr auto S = Mode::sync;
constexpr auto A = Mode::async;

// Written out by hand rather than derived from the real table, so an accidental change there shows
// up as a difference. A new command needs a row here and new numbers in the totals tests. Row
// order does not matter to the lookup, but names must stay distinct for the size comparison to
// rule out extras.
const std::vector<ExpectedRow> expected_rows = {
    {"start_install", R, true, S, ""},
    {"start_remote_install", R, true, S, ""},
    {"uninstall_quorvane_local", N, true, A, "failed to uninstall local Quorvane: {}"},
    {"uninstall_quorvane_remote", R, true, A, "failed to uninstall remote Quorvane: {}"},
    {"prepare_quorvane_runtime", O, true, A, "failed to prepare Quorvane runtime: {}"},
    {"prepare_quorvane_provider", R, true, S, ""},
    {"install_weixin_channel_plugin", R, true, S, ""},
    {"list_quorvane_backups", O, true, A, "failed to list Quorvane backups: {}"},
    {"create_quorvane_backup", O, true, A, "failed to create Quorvane backup: {}"},
    {"restore_quorvane_backup", R, true, A, "failed to restore Quorvane backup: {}"},
    {"delete_quorvane_backup", R, true, A, "failed to delete Quorvane backup: {}"},
    {"save_quorvane_models_config", R, true, S, ""},
    {"save_quorvane_primary_model", R, true, S, ""},
    {"save_quorvane_channel_config", R, true, S, ""},
    {"save_quorvane_tools_config", R, true, S, ""},
    {"load_quorvane_local_setup_snapshot", R, true, S, ""},
    {"load_quorvane_remote_setup_snapshot", R, false, A, "failed to join remote setup snapshot task: {}"},
    {"load_quorvane_local_provider_status", R, true, S, ""},
    {"run_model_auth_login", R, true, S, ""},
    {"check_model_auth_status", R, true, S, ""},
    {"run_quorvane_channel_login", R, true, S, ""},
    {"logout_quorvane_channel", R, true, S, ""},
    {"start_quorvane_channel_qr_login", R, true, S, ""},
    {"wait_quorvane_channel_qr_login", R, true, S, ""},
    {"start_weixin_inline_login", R, true, S, ""},
    {"get_weixin_inline_login_status", R, false, S, ""},
    {"apply_quorvane_skill", R, true, A, "failed to apply Quorvane skill: {}"},
    {"load_quorvane_skills_status", R, true, A, "failed to load Quorvane skills status: {}"},
    {"load_quorvane_remote_skills_status", R, false, A, "failed to load remote Quorvane skills status: {}"},
    {"load_quorvane_agents_list", N, true, A, "failed to load Quorvane agents list: {}"},
    {"load_quorvane_remote_agents_list", R, false, A, "failed to load remote Quorvane agents list: {}"},
    {"create_quorvane_agent", R, true, A, "failed to create Quorvane agent: {}"},
    {"delete_quorvane_agent", R, true, A, "failed to delete Quorvane agent: {}"},
    {"load_quorvane_local_role_profile", N, true, S, ""},
    {"load_quorvane_remote_role_profile", R, false, S, ""},
    {"get_local_system_info", N, false, S, ""},
    {"load_quorvane_dashboard_overview", N, true, A, "failed to load Quorvane dashboard overview: {}"},
    {"load_quorvane_remote_dashboard_overview", R, true, A, "failed to load remote Quorvane dashboard overview: {}"},
    {"load_quorvane_dashboard_service_status", N, false, A, "failed to load Quorvane dashboard service status: {}"},
    {"load_quorvane_remote_dashboard_service_status", R, false, A,
     "failed to load remote Quorvane dashboard service status: {}"},
    {"load_quorvane_dashboard_token_stats", N, false, A, "failed to load Quorvane dashboard token stats: {}"},
    {"load_quorvane_remote_dashboard_token_stats", R, false, A,
     "failed to load remote Quorvane dashboard token stats: {}"},
    {"load_quorvane_dashboard_security_alerts", N, false, A, "failed to load Quorvane dashboard security alerts: {}"},
    {"load_quorvane_remote_dashboard_security_alerts", R, false, A,
     "failed to load remote Quorvane dashboard security alerts: {}"},
    {"load_quorvane_system_health", N, false, A, "failed to load Quorvane system health: {}"},
    {"load_quorvane_remote_system_health", R, false, A, "failed to load remote Quorvane system health: {}"},
    {"repair_quorvane_security_config", N, false, A, "failed to repair Quorvane security config: {}"},
    {"repair_quorvane_security_config_with_request", O, false, A, "failed to repair Quorvane security config: {}"},
    {"store_instance_credential", R, false, S, ""},
    {"read_instance_credential", R, false, S, ""},
    {"remove_instance_credential", R, false, S, ""},
};

// The front end's credential-store commands sit beside the command surface and
// are counted apart from it.
bool is_credential_command(std::string_view name) {
    // Splits the table for the two totals tests: names listed here are counted as credentials, the
    // rest as command surface. A credential command left out of this list would shift both sets of
    // totals.
    return name == "store_instance_credential" || name == "read_instance_credential" ||
           name == "remove_instance_credential";
}

TEST(CommandTable, EveryRowHasItsRequestKindHandleModeAndWorkerText) {
    // Equal sizes, together with finding each distinct expected name below, leave no room for an
    // unexpected or repeated row.
    ASSERT_EQ(command_table().size(), expected_rows.size());
    for (const auto& expected : expected_rows) {
        SCOPED_TRACE(std::string(expected.name));
        const CommandRow* found = nullptr;
        for (const auto& row : command_table()) {
            if (row.name == expected.name) found = &row;
        }
        // Stops before the null pointer would be read by the comparisons that follow.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->request, expected.request);
        EXPECT_EQ(found->takes_handle, expected.handle);
        EXPECT_EQ(found->mode, expected.mode);
        EXPECT_EQ(found->failed_worker_text, expected.worker_text);
        // Both sides are booleans: a row without a request must have an empty record name, and a
        // row with a required or optional request must name its record.
        EXPECT_EQ(found->request_record.empty(), expected.request == RequestKind::none);
    }
}

// Tallies rows by property. Each comparison adds 0 or 1, so a required synchronous row with a
// handle raises commands, sync, required and handle by one and leaves the other counters alone.
struct Totals {
    int commands = 0, sync = 0, async = 0, required = 0, optional = 0, none = 0, handle = 0;
    void count(const CommandRow& row) {
        ++commands;
        sync += row.mode == Mode::sync;
        async += row.mode == Mode::async;
        required += row.request == RequestKind::required;
        optional += row.request == RequestKind::optional;
        none += row.request == RequestKind::none;
        handle += row.takes_handle;
    }
};

TEST(CommandTable, TotalsOfTheCommandSurface) {
    Totals surface;
    for (const auto& row : command_table()) {
        if (!is_credential_command(row.name)) surface.count(row);
    }
    // The figures cross-check each other: 21 synchronous and 27 asynchronous rows make 48, and so
    // do 34 required, 4 optional and 10 without a request. Changing one row's mode or kind
    // therefore has to move two figures.
    EXPECT_EQ(surface.commands, 48);
    EXPECT_EQ(surface.sync, 21);
    EXPECT_EQ(surface.async, 27);
    EXPECT_EQ(surface.required, 34);
    EXPECT_EQ(surface.optional, 4);
    EXPECT_EQ(surface.none, 10);
    EXPECT_EQ(surface.handle, 32);
}

TEST(CommandTable, CredentialCommandsAreSynchronousWithARequiredRequestAndNoHandle) {
    Totals credentials;
    for (const auto& row : command_table()) {
        if (is_credential_command(row.name)) credentials.count(row);
    }
    EXPECT_EQ(credentials.commands, 3);
    EXPECT_EQ(credentials.sync, 3);
    EXPECT_EQ(credentials.required, 3);
    EXPECT_EQ(credentials.handle, 0);
    // Appended after the command surface, so its rows keep their places.
    ASSERT_EQ(command_table().size(), 51u);
    // The command surface fills indexes 0 to 47, so the credential rows start at 48. The size is
    // asserted first because these accesses would otherwise run past the end of a shorter table.
    EXPECT_EQ(command_table()[48].name, "store_instance_credential");
    EXPECT_EQ(command_table()[48].request_record, "StoreInstanceCredentialRequest");
    EXPECT_EQ(command_table()[49].name, "read_instance_credential");
    EXPECT_EQ(command_table()[49].request_record, "ReadInstanceCredentialRequest");
    EXPECT_EQ(command_table()[50].name, "remove_instance_credential");
    EXPECT_EQ(command_table()[50].request_record, "RemoveInstanceCredentialRequest");
}

TEST(CommandTable, EveryNameIsFoundAndAnswered) {
    // Commands without a request do their work here: against the fake tools
    // in a temporary HOME, never the real gateway or home folder.
    test::FakeEnvironment sandbox;
    // Going through the table itself, not the expected list, means a newly added command is
    // exercised here without further edits.
    for (const auto& row : command_table()) {
        // A required request that is missing is answered with the decoding failure: found, no work done.
        const auto answer =
            call(std::string(row.name), row.request == RequestKind::required ? "{}" : "{\"request\":null}");
        // Whether the answer is a reply or a rejection does not matter here; an empty optional
        // would mean that the name was not found.
        ASSERT_TRUE(answer.has_value()) << row.name;
    }
}

// ---- names -------------------------------------------------------------------

TEST(Dispatch, NamesMatchExactlyOrNotAtAll) {
    // Near misses of one valid name: other case, trailing and leading space, one letter short, a
    // longer name and the empty name. They guard against trimming, case folding and prefix
    // matching in the lookup.
    for (std::string name :
         {"start_Install", "start_install ", " start_install", "start_instal", "start_install_x", ""}) {
        EXPECT_FALSE(call(name).has_value()) << '"' << name << '"';
    }
    // The text is checked through its own function because the dispatcher leaves an unknown
    // command unanswered. It repeats the name exactly as it was given.
    EXPECT_EQ(command_not_found_text("start_Install"), "Command start_Install not found");
}

// ---- decoding ----------------------------------------------------------------

struct DecodingCase {
    // One faulty call and the reason expected for it. The command name is kept apart from the
    // reason because it is also built into the common prefix of the answer.
    std::string what;
    std::string command;
    std::string arguments;
    std::string failure;  // what follows "invalid args `request` for command `<command>`: "
};

TEST(Dispatch, DecodingFailuresAreAnsweredWithTheReaderText) {
    // The cases fix several reading rules. Arguments that are not an object count as lacking the
    // key. A request may also be an array of field values, but its length has to match: one or
    // four values fail where three are expected. A port must be a whole number up to 65535, so
    // 70000, -1 and even 22.0 are refused. A repeated member is an error, not a last-one-wins
    // overwrite.
    const std::vector<DecodingCase> cases = {
        {"missing key", "start_install", "{}", "command start_install missing required key request"},
        {"arguments not an object", "start_install", "[1]", "command start_install missing required key request"},
        {"number", "start_install", R"({"request":5})",
         "invalid type: integer `5`, expected struct StartInstallRequest"},
        {"text", "start_install", R"({"request":"linux"})",
         "invalid type: string \"linux\", expected struct StartInstallRequest"},
        {"null for a required request", "start_install", R"({"request":null})",
         "invalid type: null, expected struct StartInstallRequest"},
        {"flag", "start_install", R"({"request":true})",
         "invalid type: boolean `true`, expected struct StartInstallRequest"},
        {"field of the wrong type", "start_install", R"({"request":{"targetOs":7}})",
         "invalid type: integer `7`, expected a string"},
        {"array too short", "start_install", R"({"request":["linux"]})",
         "invalid length 1, expected struct StartInstallRequest with 3 elements"},
        {"array too long", "start_install", R"({"request":["linux","real",null,1]})",
         "invalid length 4, expected fewer elements in array"},
        {"missing host", "start_remote_install", R"({"request":{"username":"u"}})", "missing field `host`"},
        {"missing username", "start_remote_install", R"({"request":{"host":"h"}})", "missing field `username`"},
        {"port too large", "start_remote_install", R"({"request":{"host":"h","username":"u","port":70000}})",
         "invalid value: integer `70000`, expected u16"},
        {"negative port", "start_remote_install", R"({"request":{"host":"h","username":"u","port":-1}})",
         "invalid value: integer `-1`, expected u16"},
        {"fractional port", "start_remote_install", R"({"request":{"host":"h","username":"u","port":22.5}})",
         "invalid type: floating point `22.5`, expected u16"},
        {"whole float port", "start_remote_install", R"({"request":{"host":"h","username":"u","port":22.0}})",
         "invalid type: floating point `22.0`, expected u16"},
        {"port as text", "start_remote_install", R"({"request":{"host":"h","username":"u","port":"22"}})",
         "invalid type: string \"22\", expected u16"},
        {"repeated member", "start_remote_install", R"({"request":{"host":"a","host":"b","username":"u"}})",
         "duplicate field `host`"},
        {"nested remote without host", "list_quorvane_backups", R"({"request":{"remote":{"username":"u"}}})",
         "missing field `host`"},
        {"nested remote of the wrong type", "list_quorvane_backups", R"({"request":{"remote":"h"}})",
         "invalid type: string \"h\", expected struct RemoteQuorvaneConnectionRequest"},
        {"text with quotes", "start_install", R"({"request":"a\"b\\c\nd"})",
         "invalid type: string \"a\\\"b\\\\c\\nd\", expected struct StartInstallRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = call(c.command, c.arguments);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        // Two layers of escaping meet here. The reason already shows quoted input with its own
        // escapes, as in the last case, and json_string then escapes the whole sentence again for
        // transport.
        EXPECT_EQ(answer->text, json_string("invalid args `request` for command `" + c.command + "`: " + c.failure));
    }
}

// A long request field (a paste gone wrong, a page that misbehaves) must
// not come back as an error text as long: the quoted input is cut.
TEST(Dispatch, HugeInputIsCutWhereAnErrorQuotesIt) {
    test::FakeEnvironment sandbox;
    const std::string huge(60'000, 'w');
    // Three different routes by which input ends up in an error text: a provider id, a login mode,
    // and a port that has the wrong type. Each must shorten what it quotes.
    const std::vector<std::pair<std::string, nlohmann::json>> cases = {
        {"start_quorvane_channel_qr_login", {{"providerId", huge}}},
        {"run_model_auth_login", {{"providerId", "p"}, {"loginMode", huge}}},
        {"start_remote_install", {{"host", "h"}, {"username", "u"}, {"port", huge}}},
    };
    for (const auto& [command, request] : cases) {
        SCOPED_TRACE(command);
        const auto answer = call(command, nlohmann::json{{"request", request}}.dump());
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        // The limit covers the complete answer, including the command prefix and the JSON quotes,
        // so a second uncut copy of the input anywhere in the text would fail.
        EXPECT_LT(answer->text.size(), 1000u) << answer->text.substr(0, 300);
        // The first 200 bytes are kept and the rest is reported as a number: 60,000 minus 200
        // gives "(59800 more bytes)". Matching the ellipsis straight after the letters also shows
        // that the cut comes at the end of the quoted part.
        EXPECT_THAT(answer->text,
                    testing::HasSubstr("wwww\u2026 (" + std::to_string(huge.size() - 200) + " more bytes)"))
            << answer->text.substr(0, 300);
    }
    // The not-found text quotes the caller's input as well, so a huge command name has to be
    // shortened in the same way.
    EXPECT_LT(command_not_found_text(huge).size(), 1000u);
}

// Past the door's bounds a request is refused before it is read whole, with
// the bound it passed; nothing after the door meets a value deeper than the
// gateway's document may be, or a text of megabytes.
TEST(Dispatch, RequestsPastTheBoundsAreRefusedBeforeAnythingRuns) {
    // If a refusal failed to happen, the save would land in the temporary home, where the check
    // after the loop looks for it.
    test::FakeEnvironment sandbox;
    // Builds balanced arrays, so depth is the sole problem with the value: nested(2) gives "[[]]".
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The extras' value sits three levels down: the arguments, the request, the extras.
    auto models_save = [](const std::string& extras_value, const std::string& credential = "sk-1") {
        return R"({"request":{"providerId":"acme","providerLabel":"Acme","authMode":"api-key","credential":")" +
               credential + R"(","baseUrl":"http://127.0.0.1:9/v1","writeProviderConfig":true,)" +
               R"("providerConfigExtras":{"e":)" + extras_value + R"(},"models":[{"id":"m","name":"M"}]}})";
    };
    // These objects are never closed, so the text is malformed as well as too deep. Expecting the
    // depth message shows that reading stops at the depth limit and does not get as far as the
    // missing end.
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    // Many short members in a shallow object, so neither the depth limit nor the text limit can be
    // what refuses it. The loop stops as soon as the size exceeds max_request_bytes, and the
    // closing member makes the result valid JSON.
    std::string many_members = R"({"request":{"providerId":"acme","providerConfigExtras":{)";
    for (int i = 0; many_members.size() <= max_request_bytes; ++i) many_members += "\"k" + std::to_string(i) + "\":1,";
    many_members += R"("last":1}}})";
    // Inputs are built from the limit constants, while the expected texts spell the numbers out.
    // Changing a limit therefore fails here until the wording is updated on purpose.
    const std::string deeper = "nesting deeper than 512 levels";
    const std::string long_text = "more than the 65536 bytes a text may have";
    struct Case {
        std::string what_goes_wrong;
        std::string arguments;
        std::string failure;
    };
    // Each input goes just past one limit or far past it. With the limit of 512, max_json_depth -
    // 2 is 510 nested arrays, and the three levels around them make 513. One character more than
    // 65536 gives the 65537 bytes named for both the credential and the member name.
    const Case cases[] = {
        {"a request one level deeper than the document may be", models_save(nested(max_json_depth - 2)), deeper},
        {"600 levels", models_save(nested(600)), deeper},
        {"100,000 levels of arrays", models_save(nested(100'000)), deeper},
        {"100,000 levels of objects, never closed", objects, deeper},
        {"a text past its bound", models_save("1", std::string(max_request_text_bytes + 1, 'k')),
         "`credential` holds a text of 65537 bytes, " + long_text},
        {"a member name past its bound", models_save("{\"" + std::string(max_request_text_bytes + 1, 'n') + "\":1}"),
         "a member name of 65537 bytes, " + long_text},
        {"arguments past their bound", many_members,
         "arguments of " + std::to_string(many_members.size()) +
             " bytes, more than the 1048576 bytes a call may carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        const auto answer = call("save_quorvane_models_config", c.arguments);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        // The complete text is compared, so the answer must name the limit and the measured size
        // without quoting the oversized input.
        EXPECT_EQ(answer->text,
                  json_string("invalid args `request` for command `save_quorvane_models_config`: " + c.failure));
    }
    // Checked once after the loop, since a write by any of the refused requests would have left
    // this folder behind.
    EXPECT_FALSE(fs::exists(sandbox.home() / ".quorvane")) << "a refused request wrote the document";

    // At the bounds, what users send passes: the deepest request, and a key or
    // a certificate chain of several kilobytes.
    const std::string certificate_chain = "-----BEGIN CERTIFICATE-----\\n" + std::string(12'000, 'c');
    // The accepted side of the same limits: 509 nested arrays plus the three outer levels make
    // exactly 512, and the last credential is exactly as long as a text may be. Together with the
    // cases above, this catches a limit that is off by one.
    for (const auto& arguments : {models_save(nested(max_json_depth - 3)), models_save("1", certificate_chain),
                                  models_save("1", std::string(max_request_text_bytes, 'k'))}) {
        // Decodes without dispatching, so these acceptable save requests are checked but not
        // carried out. The outer value must be present before the inner result and its error can
        // be read.
        auto decoded = decode_command_request("save_quorvane_models_config", JsonArguments{arguments});
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded) << decoded->error();
    }
}

TEST(Dispatch, BytesArgumentsAreRefusedForARequest) {
    // A byte payload has no keys to look up, so it needs its own text, distinct from that of a
    // missing key.
    const auto answer = call("start_install", ByteArguments{{1, 2, 3}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, json_string("invalid args `request` for command `start_install`: command start_install "
                                        "expected a value for key request but the IPC call used a bytes payload"));
}

TEST(Dispatch, ValidRequestsReachTheirOperation) {
    // The backup operations (in a sandbox, with no data folder in the handle)
    // answer their data-folder failure before anything is read or written,
    // which shows that decoding let the call through.
    test::FakeEnvironment sandbox;
    const std::string no_data_folder = "failed to resolve app local data directory: no absolute data folder is known";
    // For an optional request, a missing key, null and an empty object must all decode. Reaching
    // the same data-folder failure each time shows that none of them is stopped earlier.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"list_quorvane_backups", "{}"},
        {"list_quorvane_backups", R"({"request":null})"},
        {"list_quorvane_backups", R"({"request":{}})"},
        {"create_quorvane_backup", R"({"request":{}})"},
    };
    for (const auto& [command, arguments] : cases) {
        SCOPED_TRACE(command + " " + arguments);
        const auto answer = call(command, arguments);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->text, json_string(no_data_folder));
    }
}

TEST(Dispatch, SecurityRepairTakesAnAbsentOrNullRequestAsThisMachine) {
    test::FakeEnvironment sandbox;
    // The audit reply gives a warn count and leaves critical and info out, which the message must
    // then report as 0.
    sandbox.set_rules("quorvane", R"([{"prefix":["security","audit"],"stdout":"{\"summary\":{\"warn\":1}}"}])");
    for (std::string arguments : {"{}", R"({"request":null})", R"({"request":{}})", R"({"request":{"remote":null}})"}) {
        SCOPED_TRACE(arguments);
        const auto answer = call("repair_quorvane_security_config_with_request", arguments);
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->resolved) << answer->text;
        // The output member carries the tool's text unchanged as a string, so its quotes are
        // escaped once more inside the reply.
        EXPECT_EQ(answer->text,
                  R"({"success":true,"message":"Security repair applied. Remaining findings: critical=0, )"
                  R"(warn=1, info=0.","output":"{\"summary\":{\"warn\":1}}"})");
    }
    // Four argument forms and four recorded calls in total: with every form answered successfully,
    // the tool ran no more often than there were forms.
    EXPECT_EQ(sandbox.calls("quorvane").size(), 4u);
}

TEST(Dispatch, InstallationRequestsReachTheirOperation) {
    // Answers that change nothing on this machine: a real run for another
    // system and a remote run on Windows are refused, and the runtime without
    // the gateway touches nothing.
    const std::string refused = "real mode only supports host-matched target currently (host=linux, target=macos)";
    // The inputs also cover lenient reading. Unknown members are ignored, both inside the request
    // and beside it. "Darwin" is reported as macos and "Win" is taken as windows. A null mode in
    // the array form still gives the real-mode refusal, and a null port is accepted.
    const std::vector<std::tuple<std::string, std::string, bool, std::string>> cases = {
        {"start_install", R"({"request":{"targetOs":"macos","mode":"real","unknown":[1,2]}})", false,
         json_string(refused)},
        {"start_install", R"({"request":["Darwin",null,null]})", false, json_string(refused)},
        {"start_remote_install",
         R"({"request":{"targetOs":"Win","host":"h","username":"u","port":null,"password":"p"}})", false,
         json_string("remote windows install is not supported in this flow")},
        {"prepare_quorvane_runtime", R"({"request":{"ensureGateway":false},"other":1})", true,
         R"({"runtimeReady":true,"gatewayReady":false,"message":"Quorvane runtime is ready."})"},
    };
    for (const auto& [command, arguments, resolved, text] : cases) {
        SCOPED_TRACE(command + " " + arguments);
        const auto answer = call(command, arguments);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->resolved, resolved);
        EXPECT_EQ(answer->text, text);
    }
}

TEST(Dispatch, CommandsWithoutArgumentsNeverLookAtThem) {
    test::FakeEnvironment sandbox;
    // The rule names no arguments, so the fake tool's empty list does not depend on how the
    // command calls it.
    sandbox.set_rules("quorvane", R"([{"stdout":"[]"}])");
    // The first text would fail decoding for a command that takes a request, and the second is not
    // even JSON. Success with both shows that the arguments are not parsed.
    for (std::string arguments : {R"({"request":5})", "not json at all"}) {
        SCOPED_TRACE(arguments);
        const auto answer = call("load_quorvane_agents_list", arguments);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->resolved) << answer->text;
        EXPECT_EQ(answer->text, R"({"agents":[]})");
    }
}

TEST(Dispatch, LocalSystemInfoAnswersItsRecordWhateverTheArguments) {
    for (std::string arguments : {"{}", R"({"request":{"x":1}})", "garbage"}) {
        const auto answer = call("get_local_system_info", arguments);
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->resolved) << answer->text;
        // The values depend on the machine and may be empty, so the pattern fixes just the member
        // names, their order and the compact layout. MatchesRegex has to match the whole text,
        // which rules out extra members before or after.
        EXPECT_THAT(answer->text, MatchesRegex(R"(\{"computerName":".*","operatingSystem":".*","cpu":".*",)"
                                               R"("memory":".*","availableStorage":".*"\})"));
    }
}

// ---- asynchronous bodies, with a table of test operations ----------------------

struct Ping {
    // Request record of the test operations. Its text is required and is what the operations echo,
    // fail with or throw, so each test chooses its outcome through the request.
    static constexpr std::string_view record_name = "Ping";
    std::string text;
    std::optional<std::uint32_t> delay_ms;
    template <class V>
    void visit(V& v) {
        // Connects JSON member names to the fields. The names may differ, as delayMs and delay_ms
        // do, and a missing `text` is reported under the name given here.
        v("text", text);
        v("delayMs", delay_ms);
    }
};

struct Pong {
    static constexpr std::string_view record_name = "Pong";
    std::string text;
    std::optional<std::string> note;
    template <class V>
    void visit(V& v) {
        // The reply lists members as they are visited here, text before note, so swapping these
        // lines would change the exact reply texts that the tests compare.
        v("text", text);
        v("note", note);
    }
};

// Listed in the table both as a synchronous and as an asynchronous row, which lets one test
// compare the replies of the two modes.
Result<Pong> echo(const Ping& ping) {
    if (ping.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(*ping.delay_ms));
    return Pong{ping.text, std::nullopt};
}
// Fails in the ordinary way, by returning an error. The throwing operations below end the worker
// abnormally and are answered with a different text.
Result<Pong> refuse(const Ping& ping) { return fail(ping.text); }
Result<Pong> throw_text(const Ping& ping) { throw std::runtime_error(ping.text); }
// Throws something that is not a std::exception, so there is no message to report and the answer
// has to do without one.
Result<Pong> throw_other(const Ping&) { throw 42; }
// Answers "none" for an absent request, so the reply shows whether the operation received a value.
Result<Pong> echo_optional(std::optional<Ping> ping) { return Pong{ping ? ping->text : "none", std::nullopt}; }

// Holds its worker until the test lets it go.
std::promise<void> release_held;
// Must be given a valid future before "held" is dispatched, because waiting on an empty
// shared_future is undefined. The test renews the promise and this future together.
std::shared_future<void> held_released;
Result<Pong> held(const Ping& ping) {
    held_released.wait();
    return Pong{ping.text, std::nullopt};
}

// Calls of "meet" wait inside the operation until `meeting_size` of them are
// inside at once, and fail when a bound counted from the first arrival passes
// first. The one named "0" then also waits until every other call is answered.
constexpr int meeting_size = 16;
// The mutex guards the other members. The count of arrivals is not lowered when a call leaves, so
// a worker that wakes late still sees the full number and does not miss the moment when everyone
// was inside.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<std::string> answered;  // the callers' answers in the order they came
} meeting;

Result<Pong> meet(const Ping& ping) {
    std::unique_lock lock(meeting.mutex);
    // The first arrival sets one deadline for the whole meeting. Both waits use it, so the meeting
    // cannot stretch to 15 seconds for each step.
    if (!meeting.deadline) meeting.deadline = std::chrono::steady_clock::now() + 15s;
    ++meeting.inside;
    meeting.changed.notify_all();
    // Waiting releases the mutex, which lets the other calls enter and raise the count. The wait
    // gives false if the deadline passes first; with room for eight calls at once, the first to
    // give up would report "met 8 of 16 calls".
    if (!meeting.changed.wait_until(lock, *meeting.deadline, [] { return meeting.inside == meeting_size; }))
        return fail("met " + std::to_string(meeting.inside) + " of " + std::to_string(meeting_size) + " calls");
    // Call "0" waits for 15 recorded answers, which the caller threads add after receiving them.
    // This fixes which call finishes last without relying on sleeps.
    if (ping.text == "0" && !meeting.changed.wait_until(lock, *meeting.deadline,
                                                        [] { return meeting.answered.size() == meeting_size - 1; }))
        return fail("the other calls were not answered while this one ran");
    return Pong{ping.text, std::nullopt};
}

// Atomic because it is raised on a worker thread and read by the test. It shows whether the
// operation was entered at all, which the answer text alone could not prove.
std::atomic<int> handle_calls{0};
Result<Pong> with_handle(const AppHandle&, const Ping& ping) {
    ++handle_calls;
    return Pong{ping.text, "handled"};
}

// Rows built with the same template as a real command table: request kind, request record, handle,
// mode and operation, then the name. Asynchronous rows also give the text for a failed worker,
// with {} for the cause. Several operations appear in both modes so that their answers can be
// compared.
constexpr std::array test_table{
    row<RequestKind::required, Ping, false, Mode::async, &echo>("echo", "failed to echo: {}"),
    row<RequestKind::required, Ping, false, Mode::sync, &echo>("echo_sync"),
    row<RequestKind::required, Ping, false, Mode::async, &refuse>("refuse", "failed to refuse: {}"),
    row<RequestKind::required, Ping, false, Mode::sync, &refuse>("refuse_sync"),
    row<RequestKind::required, Ping, false, Mode::async, &throw_text>("throw_text",
                                                                      "failed to apply Quorvane skill: {}"),
    row<RequestKind::required, Ping, false, Mode::async, &throw_other>("throw_other", "failed to throw: {}"),
    row<RequestKind::optional, Ping, false, Mode::async, &echo_optional>("optional", "failed to echo: {}"),
    row<RequestKind::required, Ping, true, Mode::async, &with_handle>("handle", "failed to handle: {}"),
    row<RequestKind::required, Ping, false, Mode::async, &held>("held", "failed to hold: {}"),
    row<RequestKind::required, Ping, false, Mode::async, &meet>("meet", "failed to meet: {}"),
};

// Goes through the same dispatching and waiting as the application's commands, with just the table
// exchanged.
std::optional<Answer> test_call(std::string command, std::string arguments) {
    return call(std::move(command), JsonArguments{std::move(arguments)}, test_table);
}

TEST(AsyncCommand, RepliesAreCompactInDeclarationOrderWithNullForAbsentOptionals) {
    for (std::string command : {"echo", "echo_sync"}) {
        const auto answer = test_call(command, R"({"request":{"text":"hi"}})");
        ASSERT_TRUE(answer && answer->resolved);
        EXPECT_EQ(answer->text, R"({"text":"hi","note":null})");
    }
}

TEST(AsyncCommand, OperationErrorTextsPassUnchanged) {
    // Quotes, a line break and a backslash would reveal double escaping or trimming. The
    // comparison also shows that the asynchronous row does not put its worker text in front of an
    // ordinary error.
    const std::string text = "remote said \"no\"\nsecond line \\ end";
    for (std::string command : {"refuse", "refuse_sync"}) {
        const auto answer = test_call(command, nlohmann::json{{"request", {{"text", text}}}}.dump());
        ASSERT_TRUE(answer && !answer->resolved);
        EXPECT_EQ(answer->text, json_string(text));
    }
}

TEST(AsyncCommand, AFailedWorkerIsAnsweredWithTheCommandsWorkerText) {
    const auto with_message = test_call("throw_text", R"({"request":{"text":"boom"}})");
    ASSERT_TRUE(with_message && !with_message->resolved);
    // Parsing first removes the transport encoding. The task number varies from run to run, so it
    // is matched as digits and the rest is fixed.
    EXPECT_THAT(nlohmann::json::parse(with_message->text).get<std::string>(),
                MatchesRegex(R"(failed to apply Quorvane skill: task [0-9]+ panicked with message "boom")"));

    // The thrown message appears in escaped form inside its quotes, so its line break comes out as
    // a backslash and an n and the answer stays on one line.
    const auto quoted = test_call("throw_text", R"({"request":{"text":"say \"x\"\n"}})");
    EXPECT_THAT(nlohmann::json::parse(quoted->text).get<std::string>(),
                MatchesRegex(R"(failed to apply Quorvane skill: task [0-9]+ panicked with message "say \\"x\\"\\n")"));

    // A thrown int carries no text, so the answer ends after "panicked" with no message part.
    const auto without_message = test_call("throw_other", R"({"request":{"text":""}})");
    EXPECT_THAT(nlohmann::json::parse(without_message->text).get<std::string>(),
                MatchesRegex(R"(failed to throw: task [0-9]+ panicked)"));

    // The pool survives and serves the next call.
    EXPECT_TRUE(test_call("echo", R"({"request":{"text":"after"}})")->resolved);
}

TEST(AsyncCommand, OptionalRequestAbsentNullOrEmpty) {
    EXPECT_EQ(test_call("optional", "{}")->text, R"({"text":"none","note":null})");
    EXPECT_EQ(test_call("optional", R"({"request":null})")->text, R"({"text":"none","note":null})");
    EXPECT_EQ(test_call("optional", R"({"request":{"text":"t"}})")->text, R"({"text":"t","note":null})");
    EXPECT_FALSE(test_call("optional", R"({"request":{}})")->resolved);  // `text` is required
}

TEST(AsyncCommand, DecodingFailureStartsNoWorker) {
    // Cleared here because the counter is shared by the whole file and would otherwise carry over
    // earlier calls.
    handle_calls = 0;
    const auto answer = test_call("handle", R"({"request":{"delayMs":1}})");
    EXPECT_EQ(answer->text, json_string("invalid args `request` for command `handle`: missing field `text`"));
    EXPECT_EQ(handle_calls, 0);
    // A valid request raises the counter to 1, which proves that the zero before it came from the
    // refusal and not from a counter that does not work.
    EXPECT_EQ(test_call("handle", R"({"request":{"text":"x"}})")->text, R"({"text":"x","note":"handled"})");
    EXPECT_EQ(handle_calls, 1);
}

TEST(AsyncCommand, TheDispatcherReturnsBeforeTheOperationHasEnded) {
    // Has to happen before dispatching: the operation waits on this future, and a promise can be
    // fulfilled just once, so each run needs a new one.
    release_held = std::promise<void>();
    held_released = release_held.get_future().share();
    auto responder = std::make_shared<CapturingResponder>();
    auto answer = responder->future();
    // Dispatching on a separate thread keeps a dispatcher that waits for the operation from
    // hanging the test; the bounded wait below reports it instead.
    auto dispatched = std::async(std::launch::async, [responder] {
        return dispatch_from(test_table,
                             Invocation{"held", JsonArguments{R"({"request":{"text":"x"}})"}, responder, AppHandle{}});
    });
    const bool returned = dispatched.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the delivering thread waited for the operation";
    // A zero wait merely looks at the state. The operation is still held at this point, so an
    // answer already present could not have come from its result.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the operation ended";
    // Reached even if the checks above failed, since they do not abort the test. Leaving early
    // without this would block, because the future from std::async waits for its thread when it is
    // destroyed.
    release_held.set_value();
    EXPECT_TRUE(dispatched.get());
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().text, R"({"text":"x","note":null})");
}

TEST(AsyncCommand, ConcurrentCallsRunInParallelAndAnswerInFinishingOrder) {
    // All the calls are inside their operation at once, and the one that
    // finishes last, after the others were answered, is answered last.
    std::vector<std::thread> callers;
    callers.reserve(meeting_size);
    for (int i = 0; i < meeting_size; ++i) {
        // Each call needs its own thread because test_call blocks until its answer arrives. Made
        // one after another, the first would wait in the meeting for partners that could not
        // arrive.
        callers.emplace_back([i] {
            auto answer = test_call("meet", nlohmann::json{{"request", {{"text", std::to_string(i)}}}}.dump());
            // The lock is taken after the answer has come. Holding it during the call would keep
            // the operations from entering the meeting.
            std::lock_guard lock(meeting.mutex);
            // A failure is recorded by its error text instead of a number, so the digit check
            // below fails and shows the reason.
            meeting.answered.push_back(answer->resolved ? nlohmann::json::parse(answer->text)["text"].get<std::string>()
                                                        : answer->text);
            // Wakes call "0", which looks again at how many answers have been recorded.
            meeting.changed.notify_all();
        });
    }
    // After the joins no caller thread can change the list, so it is read below without the lock.
    for (auto& caller : callers) caller.join();
    const auto& answered = meeting.answered;
    ASSERT_EQ(answered.size(), static_cast<std::size_t>(meeting_size));
    for (const auto& text : answered) EXPECT_THAT(text, MatchesRegex("[0-9]+")) << "a call failed";
    EXPECT_EQ(answered.back(), "0") << "the call that finished last was not answered last";
}

// ---- the pool ------------------------------------------------------------------

TEST(BlockingPool, QueuedWorkIsCancelledAtShutdown) {
    // With a single worker, the second task has to queue behind the first, which is the state this
    // test needs.
    BlockingPool pool(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> running;
    std::promise<std::variant<int, JoinFailure>> first, second;
    pool.spawn<int>(
        [released, &running] {
            running.set_value();
            released.wait();
            return 1;
        },
        [&](std::variant<int, JoinFailure> r) { first.set_value(std::move(r)); });
    pool.spawn<int>([] { return 2; }, [&](std::variant<int, JoinFailure> r) { second.set_value(std::move(r)); });
    running.get_future().wait();  // the single worker is busy, so the second task is still queued
    // Shutdown runs on its own thread because the first task is still blocked, and it is released
    // only further down. If shutdown waits for running work, calling it here would never return.
    std::thread stopper([&] { pool.shutdown(); });
    // Read before the first task is released, so the queued task must be told of its cancellation
    // while the worker is still busy. Releasing first could let the worker pick up the second
    // task.
    auto cancelled = second.get_future().get();
    release.set_value();
    stopper.join();
    EXPECT_EQ(std::get<int>(first.get_future().get()), 1) << "running work completes";
    // The cancelled task's callback still runs, with a JoinFailure in place of the number 2, so
    // whoever waits for it is not left without an answer.
    ASSERT_TRUE(std::holds_alternative<JoinFailure>(cancelled));
    EXPECT_THAT(std::get<JoinFailure>(cancelled).text(), MatchesRegex("task [0-9]+ was cancelled"));
}

TEST(BlockingPool, IdleWorkersLeave) {
    // The short idle time of 50 ms keeps the test quick, since the worker is expected to leave
    // soon after its one task.
    BlockingPool pool(8, 50ms);
    std::promise<void> done;
    pool.spawn<int>([] { return 0; }, [&](const std::variant<int, JoinFailure>&) { done.set_value(); });
    done.get_future().wait();
    // A worker's departure is not signalled, so the count is polled, 1000 times 10 ms or about ten
    // seconds at most. The loop ends as soon as the count reaches 0.
    for (int i = 0; i < 1000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace qa::app
