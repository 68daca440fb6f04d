/*
 * Checks the rules of the bridge between page and native code as plain functions, with no window
 * and no threads. The tests follow a message inward, from token and page through parsing to typed
 * arguments, and then outward through string literals, event batches and reply envelopes. The rest
 * covers which links may be opened and which navigations may load or leave. Results are mostly
 * parsed as JSON again before they are compared, so key order and spacing do not matter there; the
 * script literals are compared character by character.
 */
#include "bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "navigation_policy.hpp"

namespace qa::platform::window {
namespace {

using nlohmann::json;

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string app_page = "app://localhost/index.html";

std::string message(const json& fields) { return fields.dump(); }

// A message that is accepted as it stands. Tests change or remove one field of a new copy, so a
// refusal can have only that one cause.
json valid_message() {
    return json{{"token", token}, {"command", "get_local_system_info"}, {"args", "{}"}, {"bytes", false}};
}

TEST(BridgeToken, IsFreshAndCarriesAtLeast128Bits) {
    std::set<std::string> seen;
    // Collected in a set, where a repeated token would leave fewer than sixteen entries. A hex
    // digit carries four bits, so 128 bits take 32 digits.
    for (int i = 0; i < 16; ++i) {
        const auto fresh = new_bridge_token();
        EXPECT_GE(fresh.size(), 32u) << "128 bits need 32 hex digits";
        EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
        seen.insert(fresh);
    }
    EXPECT_EQ(seen.size(), 16u) << "two launches must never share a token";
}

TEST(BridgeToken, MatchesOnlyTheSameText) {
    EXPECT_TRUE(token_matches(token, token));
    EXPECT_FALSE(token_matches(token, token.substr(0, 63)));
    EXPECT_FALSE(token_matches(token, token + "0"));
    EXPECT_FALSE(token_matches(token, ""));
    // Same length and equal up to the last character, f against e, so a comparison that stopped
    // early would accept it.
    std::string last_differs = token;
    last_differs.back() = 'e';
    EXPECT_FALSE(token_matches(token, last_differs));
    EXPECT_FALSE(token_matches("", "")) << "an empty expected token would let every message in";
}

// The first field says what would be happening if the message were accepted, so a failing case
// prints its own explanation.
struct RefusalCase {
    const char* what_goes_wrong;
    std::string page;
    std::string message;
};

TEST(BridgeMessageAcceptance, RefusesEveryMessageThatIsNotTheApplicationsOwn) {
    // Takes any JSON value, so a field can be given the wrong type as well as the wrong content.
    auto with = [](const char* key, json value) {
        auto fields = valid_message();
        fields[key] = std::move(value);
        return message(fields);
    };
    auto without = [](const char* key) {
        auto fields = valid_message();
        fields.erase(key);
        return message(fields);
    };
    const std::vector<RefusalCase> cases = {
        {"a wrong token reaches a command", app_page, with("token", std::string(64, 'f'))},
        {"a message without a token reaches a command", app_page, without("token")},
        {"an empty token is accepted", app_page, with("token", "")},
        {"a numeric token is accepted", app_page, with("token", 1)},
        {"a page of another site may call", "https://example.com/", message(valid_message())},
        {"a page on another host of the scheme may call", "app://evil/index.html", message(valid_message())},
        {"a page on a look-alike host may call", "app://localhost.evil/index.html", message(valid_message())},
        {"a blank page may call", "about:blank", message(valid_message())},
        {"a call without a page may call", "", message(valid_message())},
        {"a message that is not an object is taken", app_page, "[1,2]"},
        {"a message that is not JSON is taken", app_page, "{token"},
        {"a message without a command is taken", app_page, without("command")},
        {"a message with an empty command is taken", app_page, with("command", "")},
        {"arguments that are not JSON text are taken", app_page, with("args", "{not json")},
        {"arguments given as an object instead of text are taken", app_page, with("args", json::object())},
        {"a bytes flag that is no boolean is taken", app_page, with("bytes", "yes")},
    };
    for (const auto& refusal : cases) {
        const auto accepted = accept_bridge_message(refusal.page, refusal.message, token);
        EXPECT_FALSE(accepted.ok()) << refusal.what_goes_wrong;
        // The error text is read only when there is one; an accepted message has already been
        // reported as a failure above.
        if (!accepted) {
            EXPECT_EQ(accepted.error().rfind("bridge call refused: ", 0), 0u) << accepted.error();
        }
    }
}

TEST(BridgeMessageAcceptance, TakesTheApplicationsOwnMessage) {
    // Scheme and host match in any letter case, while path, query and fragment are free.
    for (const std::string page : {"app://localhost/", "app://localhost/index.html#/wizard", "APP://LOCALHOST/x",
                                   "app://localhost", "app://localhost/?q=1"}) {
        const auto accepted = accept_bridge_message(page, message(valid_message()), token);
        ASSERT_TRUE(accepted.ok()) << page << ": " << accepted.error();
        EXPECT_EQ(accepted->command, "get_local_system_info");
        // Has to be an ASSERT, since std::get throws when the variant holds the other type.
        ASSERT_TRUE(std::holds_alternative<qa::JsonArguments>(accepted->arguments));
        EXPECT_EQ(std::get<qa::JsonArguments>(accepted->arguments).text, "{}");
    }
}

TEST(BridgeMessageParsing, KeepsTheArgumentTextAsSent) {
    auto fields = valid_message();
    fields["args"] = R"({"request":{"host":"h","port":22,"note":"\u2028 </script>"}})";
    // Without the flag the arguments count as JSON text, so the flag is optional.
    fields.erase("bytes");
    const auto parsed = parse_bridge_message(message(fields));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(std::get<qa::JsonArguments>(parsed->arguments).text, fields["args"].get<std::string>());
}

TEST(BridgeMessageParsing, TurnsFlaggedBytesIntoByteArguments) {
    auto fields = valid_message();
    // 0 and 255 are the ends of the range of a byte, and 127 is the largest value that is the same
    // signed or unsigned.
    fields["args"] = "[0,1,127,255]";
    fields["bytes"] = true;
    const auto parsed = parse_bridge_message(message(fields));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(std::holds_alternative<qa::ByteArguments>(parsed->arguments));
    EXPECT_EQ(std::get<qa::ByteArguments>(parsed->arguments).bytes, (std::vector<std::uint8_t>{0, 1, 127, 255}));

    // Just past either end of the range, a fraction, an object, a string element and text that is
    // not JSON: a single bad element refuses the whole message and is not cut down to fit.
    for (const char* bad : {"[256]", "[-1]", "[1.5]", "{\"a\":1}", "[\"1\"]", "nope"}) {
        fields["args"] = bad;
        EXPECT_FALSE(parse_bridge_message(message(fields)).ok()) << bad << " must not pass as bytes";
    }
}

TEST(OpenUrlArgument, ReadsTheUrlMember) {
    const auto url = open_url_argument(qa::JsonArguments{R"({"url":"https://example.com/a?b=c"})"});
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, "https://example.com/a?b=c");
    // A missing member, a member that is not a string, and byte arguments each give an error
    // instead of an empty address.
    EXPECT_FALSE(open_url_argument(qa::JsonArguments{"{}"}).ok());
    EXPECT_FALSE(open_url_argument(qa::JsonArguments{R"({"url":3})"}).ok());
    EXPECT_FALSE(open_url_argument(qa::ByteArguments{{1, 2}}).ok());
}

struct ScopeCase {
    std::string url;
    bool allowed;
};

TEST(OpenerScope, AllowsWebMailAndTelephoneLinksOnly) {
    const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    const std::vector<ScopeCase> cases = {
        {"https://example.com/", true},
        {"http://example.com/path?q=1#f", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234567", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"Mailto:someone@example.com", true},
        {"https:example.com", false},
        {"https:/example.com", false},
        {"https:", false},
        {"http:", false},
        {"ftp://example.com/file", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<b>x</b>", false},
        {"app://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
        {" https://example.com/", false},
        {"xhttps://example.com/", false},
        {"//example.com/", false},
        {"example.com", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(url_in_scope(url, scope), allowed) << url;
    }
    EXPECT_FALSE(url_in_scope("https://example.com/", std::vector<std::string>{})) << "an empty scope opens nothing";
}

TEST(GlobPattern, StarMatchesAnyRunAndTheRestIsLiteral) {
    // A star may also stand for nothing, so a pattern matches its own fixed part alone.
    EXPECT_TRUE(glob_matches("https://*", "https://"));
    EXPECT_TRUE(glob_matches("*", ""));
    EXPECT_TRUE(glob_matches("a*b*c", "aXXbYYc"));
    // Needs a second try: with an empty star the first b matches and "ab" is left over, so the
    // star has to grow to "ba" for the last b to end the text. "abac" ends in c, and no length of
    // the star helps.
    EXPECT_TRUE(glob_matches("a*b", "abab"));
    EXPECT_FALSE(glob_matches("a*b", "abac"));
    EXPECT_FALSE(glob_matches("https://?", "https://x")) << "only the star is special";
    EXPECT_TRUE(glob_matches("https://?", "https://?"));
}

TEST(AppUrl, IsTheApplicationsOriginOnly) {
    EXPECT_TRUE(is_app_url("app://localhost/index.html"));
    EXPECT_TRUE(is_app_url("app://localhost"));
    // A port makes another origin, even on the same host.
    EXPECT_FALSE(is_app_url("app://localhost:8080/"));
    EXPECT_FALSE(is_app_url("app://localhostx/"));
    EXPECT_FALSE(is_app_url("app:/localhost/"));
    EXPECT_FALSE(is_app_url("apps://localhost/"));
    EXPECT_FALSE(is_app_url("https://localhost/"));
}

TEST(JavaScriptLiteral, EscapesEverythingThatCouldEndTheStringOrTheScript) {
    EXPECT_EQ(js_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(js_string_literal("say \"hi\" \\ bye"), R"("say \"hi\" \\ bye")");
    // Both angle brackets are written as escapes, so the text cannot close a script element, yet
    // it has the same value once JavaScript reads it.
    EXPECT_EQ(js_string_literal("</script><script>"), R"("\u003c/script\u003e\u003cscript\u003e")");
    // The input holds the real separator characters, while the expected raw string holds their
    // escapes.
    EXPECT_EQ(js_string_literal("a\u2028b\u2029c"), R"("a\u2028b\u2029c")");
    // The explicit length of 12 keeps the text whole: nul, the zero byte, end and five control
    // characters. Without it the string would stop at the zero byte.
    EXPECT_EQ(js_string_literal(std::string("nul\0end\n\r\t\x1f\x7f", 12)), R"("nul\u0000end\n\r\t\u001f\u007f")");
    EXPECT_EQ(js_string_literal("中文 é 😀"), "\"中文 é 😀\"") << "valid text outside ASCII stays as it is";
    // Each bad byte is replaced by itself, so two of them give two U+FFFD, and the text around
    // them stays.
    EXPECT_EQ(js_string_literal("bad \xff\xfe end"), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"")
        << "malformed UTF-8 becomes U+FFFD instead of breaking the script";
    // These three bytes would encode U+D800, which UTF-8 does not allow, so none of them is
    // accepted and three replacements come out.
    EXPECT_EQ(js_string_literal("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"") << "a lone surrogate";
    EXPECT_EQ(js_string_literal("\xc0\xaf"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"") << "an overlong slash";
}

TEST(EventBatch, CarriesEachEventAsANameAndPayloadTextPairInOrder) {
    using namespace std::string_literals;
    // The names and payloads hold quotes, brackets and script ends that would break out of a
    // string pasted together by hand. The second payload is not even JSON: it is carried as text
    // and not interpreted. The last one needs the s suffix, or it would end at its zero byte.
    const std::vector<PageEvent> events = {
        {"install:log", R"({"runId":"r1","line":"he said \"</script><script>alert(1)</script>\"","sep":"a\u2028b"})"},
        {"x\");alert(1);(\"", "1);alert(2);("},
        {"install:done", "{\"line\":\"\u2028\u2029 中文\"}"},
        {"install:log", "nul\0and \xff\xfe bytes"s},
    };
    const json batch = json::parse(event_batch_json(events));
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), events.size());
    // Stops before the last event, whose bad bytes are replaced and which therefore cannot equal
    // its input; it is checked separately.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(batch[i], json::array({events[i].event, events[i].payload_json})) << "event " << i;
    }
    EXPECT_EQ(batch[3][1], "nul\0and \xEF\xBF\xBD\xEF\xBF\xBD bytes"s)
        << "malformed UTF-8 becomes U+FFFD, so the batch is always valid text";
    EXPECT_EQ(event_batch_json({}), "[]");
}

TEST(EventBatch, TheCallBodyHandsItsArgumentToTheBridgeScriptOnly) {
    const std::string body = event_batch_call_body();
    // The function name must appear as a quoted literal and the argument in parentheses, so event
    // data arrives as a value and is not part of the script's text.
    EXPECT_NE(body.find(js_string_literal(event_batch_delivery_function)), std::string::npos);
    EXPECT_NE(body.find("(" + std::string(event_batch_argument) + ")"), std::string::npos);
    EXPECT_EQ(body.find("eval"), std::string::npos);
}

TEST(ReplyEnvelope, WrapsTheReplyOrTheFailure) {
    // The reply is placed in the envelope as JSON, so the page gets an object and not a string
    // that it would have to parse again.
    EXPECT_EQ(json::parse(resolved_envelope(R"({"a":1})")), json::parse(R"({"ok":true,"value":{"a":1}})"));
    EXPECT_EQ(json::parse(resolved_envelope("null")), json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(json::parse(rejected_envelope(R"("failed to x")")), json::parse(R"({"ok":false,"error":"failed to x"})"));
    // Broken text turns a success into a rejection, so the page still gets an envelope it can
    // parse.
    const auto broken = json::parse(resolved_envelope("{oops"));
    EXPECT_EQ(broken["ok"], false) << "a reply that is not JSON must not break the envelope";
    EXPECT_TRUE(broken["error"].is_string());
    // An error that is not valid JSON is wrapped as a string, while the quoted one above keeps its
    // value without a second pair of quotes.
    EXPECT_EQ(json::parse(rejected_envelope("plain text")), json::parse(R"({"ok":false,"error":"plain text"})"));
}

TEST(NavigationPolicy, KeepsTheTopFrameOnTheApplication) {
    // Two separate questions: navigation_may_load also admits https pages, which a frame may show,
    // while top_frame_may_show accepts the application alone. An https address therefore passes
    // the first and fails the second.
    EXPECT_TRUE(navigation_may_load("app://localhost/index.html"));
    EXPECT_TRUE(navigation_may_load("https://skills.example.com/skills?sort=downloads")) << "the skill-hub frame";
    EXPECT_TRUE(navigation_may_load("about:blank"));
    for (const char* never : {"mailto:a@b.c", "tel:+1", "file:///etc/passwd", "ftp://x/", "quorvane://x", "data:,x"}) {
        EXPECT_FALSE(navigation_may_load(never)) << never;
    }
    EXPECT_TRUE(top_frame_may_show("app://localhost/index.html"));
    EXPECT_FALSE(top_frame_may_show("https://example.com/"));
}

TEST(NavigationPolicy, HandsOnlyRealPlainClicksToTheSystem) {
    // Both conditions are needed, button 1 and a user's gesture, and a modifier key such as meta
    // or alt rules the click out. Fields that are not named here keep their default values.
    EXPECT_TRUE(link_click_may_leave({.mouse_button = 1, .user_gesture = true}));
    EXPECT_FALSE(link_click_may_leave({.mouse_button = 0, .user_gesture = true}))
        << "a click made up by a script, or one the page's listener left to the web view";
    EXPECT_FALSE(link_click_may_leave({.mouse_button = 1, .user_gesture = false})) << "a page navigating on its own";
    EXPECT_FALSE(link_click_may_leave({.mouse_button = 2, .user_gesture = true}));
    EXPECT_FALSE(link_click_may_leave({.mouse_button = 1, .meta = true, .user_gesture = true}));
    EXPECT_FALSE(link_click_may_leave({.mouse_button = 1, .alt = true, .user_gesture = true}));
}

TEST(NavigationPolicy, HandsWindowOpenToTheSystemOnlyOnAUsersGesture) {
    // Unlike a link click, button 0 is enough here as long as there is a gesture. Another button
    // or a held meta key still refuses.
    EXPECT_TRUE(window_open_may_leave({.mouse_button = 0, .user_gesture = true}));
    EXPECT_TRUE(window_open_may_leave({.mouse_button = 1, .user_gesture = true}));
    EXPECT_FALSE(window_open_may_leave({.mouse_button = 0, .user_gesture = false})) << "a pop-up nobody asked for";
    EXPECT_FALSE(window_open_may_leave({.mouse_button = 2, .user_gesture = true}));
    EXPECT_FALSE(window_open_may_leave({.mouse_button = 0, .meta = true, .user_gesture = true}));
}

}  // namespace
}  // namespace qa::platform::window
