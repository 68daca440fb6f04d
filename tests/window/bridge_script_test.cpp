// Runs the injected bridge script in a bare JavaScriptCore context, with a
// stand-in for what WebKit and the page provide, so its contract with the
// front end is checked without a display.
#include "bridge_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_protocol.hpp"

namespace qa::platform::window {
namespace {

using nlohmann::json;

// Default token that load() builds into the script; the invoke test expects it back unchanged in
// the posted message.
const std::string token = "5eed5eed5eed5eed5eed5eed5eed5eed";

// A window whose message channel records what the bridge posts and keeps
// each reply open until the test settles it.
constexpr const char* page_stand_in = R"JS(
var window = globalThis;
window.top = window;
window.location = { protocol: 'app:' };
var posted = [];
var replies = [];
var outcomes = [];
var clickListeners = [];
var timers = [];
window.webkit = { messageHandlers: { quorvane: { postMessage: function (message) {
  posted.push(message);
  return new Promise(function (resolve, reject) { replies.push({ resolve: resolve, reject: reject }); });
} } } };
window.addEventListener = function (type, listener) { if (type === 'click') clickListeners.push(listener); };
window.setTimeout = function (f) { timers.push(f); };
// Runs the oldest timer; answers whether it threw.
function runTimer() {
  try { timers.shift()(); } catch (error) { return true; }
  return false;
}
// The host's call of the delivery: the batch is taken once what it returns settles.
var taken = [];
function hostCall(argument, body, batch) {
  var slot = taken.length;
  taken.push(false);
  Promise.resolve(new Function(argument, body)(batch)).then(function () { taken[slot] = true; });
}
window.console = { error: function () {} };
function HTMLAnchorElement(href, target, protocol) {
  this.attributes = { href: href };
  this.href = href;
  this.target = target;
  this.protocol = protocol;
}
HTMLAnchorElement.prototype.getAttribute = function (name) { return this.attributes[name] === undefined ? null : this.attributes[name]; };
function record(promise, slot) {
  promise.then(function (value) { outcomes[slot] = { resolved: value === undefined ? '<undefined>' : value }; },
               function (error) { outcomes[slot] = { rejected: error }; });
}
)JS";

class BridgeScriptTest : public ::testing::Test {
protected:
    void SetUp() override { context_ = jsc_context_new(); }
    // Clears the pointer as well as the reference, so tests that loop over cases can call
    // TearDown() and SetUp() themselves to get a new page for each round.
    void TearDown() override { g_clear_object(&context_); }

    // Must come first in a test, as it defines the globals the other helpers use. The defaults
    // give a page of the application with link interception on; tests override the protocol to act
    // as a foreign page, or the token to try awkward texts.
    void load(const std::string& protocol = "app:", bool intercept_links = true,
              const std::string& with_token = token) {
        run(page_stand_in);
        run("window.location.protocol = " + js_string_literal(protocol) + ";");
        run(bridge_user_script({.token = with_token, .intercept_links = intercept_links}));
    }

    // Runs `code` and answers its completion value as JSON (null for undefined).
    json run(const std::string& code) {
        // JavaScriptCore runs pending promise reactions before the evaluation returns. A test can
        // therefore settle a reply in one call and read the outcome in the next without waiting.
        g_autoptr(JSCValue) value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        // A script error is recorded as a non-fatal failure with the first 200 characters of the
        // code, and the test goes on with a null result.
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            g_autofree gchar* report = jsc_exception_report(exception);
            ADD_FAILURE() << "script failed: " << report << "\n" << code.substr(0, 200);
            // The exception stays with the context until it is cleared; left there, it would be
            // reported again for the next script that runs without error.
            jsc_context_clear_exception(context_);
        }
        // Stays null for undefined and for values without a JSON form, such as functions. Tests
        // that must tell undefined from null therefore compare inside the script and return a
        // boolean or a `typeof` text.
        json result;
        if (value != nullptr && !jsc_value_is_undefined(value)) {
            g_autofree gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) result = json::parse(text);
        }
        return result;
    }

    // Calls the page as the host does: the delivery body with the batch's text as its argument.
    void hand_over(const std::string& batch_text) {
        // The three texts travel as string literals, so quotes or broken JSON in a batch cannot
        // alter the calling script. hostCall() builds a function from the argument name and the
        // body, calls it with the batch, and flips that call's entry in `taken` once the returned
        // value settles.
        run("hostCall(" + js_string_literal(event_batch_argument) + ", " + js_string_literal(event_batch_call_body()) +
            ", " + js_string_literal(batch_text) + ");");
    }
    // Runs the timers, and those they set in turn, each in a task of its own
    // (promise reactions run between two, as in the page); answers how many threw.
    int run_timers() {
        // The queue length is read again before each step, so a timer set by a running timer is
        // run too, such as the one that rethrows a listener's error. A timer that always sets
        // another would keep this loop from ending.
        int thrown = 0;
        while (run("timers.length").get<int>() > 0) thrown += run("runTimer()").get<bool>() ? 1 : 0;
        return thrown;
    }
    // Hands a batch over and lets the page run its tasks; answers how many listener errors were rethrown.
    int deliver_text(const std::string& batch_text) {
        // Handing over alone leaves the batch waiting in a timer; tests that look at the state in
        // between call hand_over() and run the timers themselves.
        hand_over(batch_text);
        return run_timers();
    }
    int deliver(const std::vector<PageEvent>& events) { return deliver_text(event_batch_json(events)); }

    // Owned by the fixture: created in SetUp() and released in TearDown().
    JSCContext* context_ = nullptr;
};

TEST_F(BridgeScriptTest, InvokeSendsTokenCommandAndArgumentTextAndResolvesTheValue) {
    load();
    // The argument holds a double quote, so the test also covers escaping on the way out. record()
    // stores the settled promise under slot 0 of `outcomes`.
    run("record(window.__QUORVANE_BRIDGE__.invoke('save_x', { request: { a: 1, s: 'q\"' } }), 0);");
    const auto message = run("posted[0]");
    EXPECT_EQ(message["token"], token);
    EXPECT_EQ(message["command"], "save_x");
    // The arguments travel as JSON text inside the message, not as a nested object, so they are
    // parsed separately before comparing.
    EXPECT_EQ(json::parse(message["args"].get<std::string>()), json::parse(R"({"request":{"a":1,"s":"q\""}})"));
    EXPECT_EQ(message["bytes"], false);
    run("replies[0].resolve(" + js_string_literal(resolved_envelope(R"({"done":true,"a":[1]})")) + ");");
    EXPECT_EQ(run("outcomes[0]"), json::parse(R"({"resolved":{"done":true,"a":[1]}})"));
    // The comparison above cannot see member order, because this JSON type sorts its keys. Asking
    // the page for the keys can: "done" comes before "a", which sorting would swap.
    EXPECT_EQ(run("Object.keys(outcomes[0].resolved)"), json::parse(R"(["done","a"])"))
        << "members keep the host's order";
}

TEST_F(BridgeScriptTest, ATokenOfAnyTextReachesThePageAsData) {
    // Texts that would end a pasted literal, the settings object or the script's line.
    const std::vector<std::string> tokens = {R"("});window.pwned = true;//)", "'+(window.pwned = true)+'",
                                             "\n</script>\xe2\x80\xa8}", "@TOKEN@"};
    for (const auto& text : tokens) {
        SCOPED_TRACE(text);
        // A new context for each token: a `pwned` set by one text would otherwise still be there
        // and fail the rounds after it.
        TearDown();
        SetUp();
        load("app:", true, text);
        run("window.__QUORVANE_BRIDGE__.invoke('x');");
        EXPECT_EQ(run("posted[0].token"), text);
        // Compared in the page, since run() answers null for both undefined and null.
        EXPECT_EQ(run("window.pwned === undefined"), true);
    }
}

TEST_F(BridgeScriptTest, InvokeWithoutArgumentsSendsAnEmptyObject) {
    load();
    // Covers both a missing and a null argument; the host gets the text of an empty object in
    // either case, never "null".
    run("window.__QUORVANE_BRIDGE__.invoke('get_local_system_info'); window.__QUORVANE_BRIDGE__.invoke('x', null);");
    EXPECT_EQ(run("posted[0].args"), "{}");
    EXPECT_EQ(run("posted[1].args"), "{}");
}

TEST_F(BridgeScriptTest, InvokeRejectsWithTheFailureValueItself) {
    load();
    run("record(window.__QUORVANE_BRIDGE__.invoke('no_such_command'), 0);");
    // A failed command still resolves the host's reply; it is the envelope that marks it as
    // rejected, and the bridge turns that into a rejection of the promise of invoke().
    run("replies[0].resolve(" + js_string_literal(rejected_envelope(json_string("Command no_such_command not found"))) +
        ");");
    EXPECT_EQ(run("outcomes[0]"), json::parse(R"({"rejected":"Command no_such_command not found"})"));

    // Here the reply itself is rejected. The front end gets the message text of the Error, so it
    // meets a string as it does for a failed command.
    run("record(window.__QUORVANE_BRIDGE__.invoke('x'), 1); replies[1].reject(new Error('channel closed'));");
    EXPECT_EQ(run("outcomes[1]"), json::parse(R"({"rejected":"channel closed"})"))
        << "a transport failure is a string too";

    // Just the type is checked here and in the next case, which leaves the wording of these
    // messages free to change.
    run("record(window.__QUORVANE_BRIDGE__.invoke('x'), 2); replies[2].resolve(undefined);");
    EXPECT_TRUE(run("outcomes[2]")["rejected"].is_string()) << "a host that gave no answer must not resolve";

    // After both levels of escaping the page receives {'ok': as the answer, which is cut short and
    // uses single quotes, so parsing it as JSON fails.
    run("record(window.__QUORVANE_BRIDGE__.invoke('x'), 3); replies[3].resolve('{\\'ok\\':');");
    EXPECT_TRUE(run("outcomes[3]")["rejected"].is_string()) << "a malformed answer must not resolve";
}

TEST_F(BridgeScriptTest, InvokeSendsBytesFlagged) {
    load();
    // Three forms of binary input. The second is a view into a larger buffer: subarray(1, 3) of
    // [1, 2, 3, 4] must send [2,3], whereas reading the underlying buffer would send all four
    // bytes. The third is a bare ArrayBuffer without a view.
    run("window.__QUORVANE_BRIDGE__.invoke('a', new Uint8Array([0, 7, 255]));"
        "window.__QUORVANE_BRIDGE__.invoke('b', new Uint8Array([1, 2, 3, 4]).subarray(1, 3));"
        "window.__QUORVANE_BRIDGE__.invoke('c', new Uint8Array([9, 8]).buffer);");
    EXPECT_EQ(run("posted.map(function (m) { return [m.args, m.bytes]; })"),
              json::parse(R"([["[0,7,255]",true],["[2,3]",true],["[9,8]",true]])"));
}

TEST_F(BridgeScriptTest, VersionAndOpenUrlGoThroughTheirBridgeCalls) {
    load();
    run("record(window.__QUORVANE_BRIDGE__.version(), 0); record(window.__QUORVANE_BRIDGE__.openUrl('https://example.com/'), 1);");
    EXPECT_EQ(run("posted[0].command"), std::string(version_command));
    EXPECT_EQ(run("posted[1].command"), std::string(open_url_command));
    EXPECT_EQ(json::parse(run("posted[1].args").get<std::string>()), json::parse(R"({"url":"https://example.com/"})"));
    run("replies[0].resolve(" + js_string_literal(resolved_envelope(R"("1.0.0")")) + "); replies[1].resolve(" +
        js_string_literal(resolved_envelope("null")) + ");");
    // The host answers openUrl with null, yet the promise must resolve to undefined. record()
    // writes the marker text for it, because JSON would drop an undefined member and hide the
    // difference.
    EXPECT_EQ(run("outcomes"), json::parse(R"([{"resolved":"1.0.0"},{"resolved":"<undefined>"}])"));
}

TEST_F(BridgeScriptTest, DeliversEventsToListenersUntilTheyUnlisten) {
    load();
    // listen() answers a promise of the function that removes the listener. Its reaction has run
    // by the time this script returns, so unlistenFirst is ready for the later calls.
    run(R"JS(var got = []; var unlistenFirst;
        window.__QUORVANE_BRIDGE__.listen('install:log', function (e) { got.push(['first', e]); }).then(function (u) { unlistenFirst = u; });
        window.__QUORVANE_BRIDGE__.listen('install:log', function (e) { got.push(['second', e.payload.line]); });
        window.__QUORVANE_BRIDGE__.listen('install:done', function (e) { got.push(['done', e.payload]); });)JS");
    // Quotes, a closing script tag, escaped line separators and non-ASCII text must reach the
    // listener unchanged after passing through a string literal and two levels of JSON.
    const std::string tricky =
        R"({"runId":"r1","line":"say \"hi\" </script><script>alert(1)</script> \u2028 \u2029 中文"})";
    deliver({{"install:log", tricky}});
    const auto after_first = run("got");
    // Two entries, as the 'install:done' listener must stay silent. An assertion that ends the
    // test is used since the next lines index into the array.
    ASSERT_EQ(after_first.size(), 2u);
    EXPECT_EQ(after_first[0][1], json::parse(R"({"event":"install:log","payload":)" + tricky + "}"));
    EXPECT_EQ(after_first[1][1], json::parse(tricky)["line"]);

    // The second call must do nothing; if it removed whichever listener is there now, the second
    // one would miss the "again" event below.
    run("unlistenFirst(); unlistenFirst();");
    deliver({{"install:log", R"({"line":"again"})"}});
    deliver({{"other:event", "1"}});
    EXPECT_EQ(run("got.slice(2)"), json::parse(R"([["second","again"]])"));
}

TEST_F(BridgeScriptTest, HandsABatchToTheListenersOneEventAtATimeInOrder) {
    load();
    run(R"JS(var got = []; var unlistenLate;
        window.__QUORVANE_BRIDGE__.listen('install:log', function (e) { got.push(['log', e.payload.n]); });
        window.__QUORVANE_BRIDGE__.listen('install:log', function (e) { if (e.payload.n === 2) throw new Error('x'); });
        window.__QUORVANE_BRIDGE__.listen('install:done', function (e) { got.push(['done', e.payload.n]); unlistenLate(); });
        window.__QUORVANE_BRIDGE__.listen('install:log', function (e) { got.push(['late', e.payload.n]); })
          .then(function (u) { unlistenLate = u; });)JS");
    // The third payload is not JSON and would empty `got` if it were ever pasted into code. The
    // 'done' event makes its listener remove the 'late' one, so event 4 must reach 'log' alone.
    const std::vector<PageEvent> batch = {
        {"install:log", R"({"n":1})"},  {"install:log", R"({"n":2})"}, {"install:log", "not json);got=[];("},
        {"install:done", R"({"n":3})"}, {"install:log", R"({"n":4})"},
    };
    // The rethrow happens in a timer that is set while the batch's own timer runs. Event 2 causes
    // the single throw; the broken payload adds none.
    EXPECT_EQ(deliver(batch), 1) << "the listener's error is rethrown later";
    EXPECT_EQ(run("got"), json::parse(R"([["log",1],["late",1],["log",2],["late",2],["done",3],["log",4]])"))
        << "each event reaches each of its listeners once, in order; a throwing listener or a broken payload "
           "stops nothing after it, and an unlisten takes effect at the next event";
}

TEST_F(BridgeScriptTest, GivesEachBatchOutInATaskOfItsOwnAndHoldsAtMostTwo) {
    load();
    run("var got = []; window.__QUORVANE_BRIDGE__.listen('e', function (e) { got.push(e.payload); });");
    // The timers are not run here, so the state between handing over and giving out can be seen.
    hand_over(event_batch_json(std::vector<PageEvent>{{"e", "1"}, {"e", "2"}}));
    EXPECT_EQ(run("taken"), json::parse("[true]")) << "with nothing before it, a batch is taken at once";
    EXPECT_EQ(run("got"), json::array()) << "the listeners get it in a task of its own";
    hand_over(event_batch_json(std::vector<PageEvent>{{"e", "3"}}));
    EXPECT_EQ(run("taken"), json::parse("[true, false]")) << "a second batch waits: the host sends no third";

    // Exactly one timer runs, giving out events 1 and 2. The second batch now counts as taken
    // although its event 3 has not reached the listener yet.
    run("runTimer();");
    EXPECT_EQ(run("got"), json::parse("[1, 2]")) << "one batch a task: timers and frames run between two";
    EXPECT_EQ(run("taken"), json::parse("[true, true]")) << "the waiting batch is next: the host may send another";
    run_timers();
    EXPECT_EQ(run("got"), json::parse("[1, 2, 3]"));
}

TEST_F(BridgeScriptTest, AnAnswerWaitsBehindTheEventsHandedOverBeforeIt) {
    load();
    run(R"JS(var order = [];
        window.__QUORVANE_BRIDGE__.listen('e', function (e) { order.push('event ' + e.payload); });
        function answerTo(command) {
          window.__QUORVANE_BRIDGE__.invoke(command).then(function (value) { order.push('answer ' + value); });
        })JS");
    // The command is posted before any event, but its reply stays open, so the test chooses where
    // the answer falls between the two events.
    run("answerTo('first');");
    hand_over(event_batch_json(std::vector<PageEvent>{{"e", "1"}}));
    run("replies[0].resolve(" + js_string_literal(resolved_envelope("1")) + ");");
    hand_over(event_batch_json(std::vector<PageEvent>{{"e", "2"}}));
    EXPECT_EQ(run("order"), json::array()) << "the answer overtook the event sent before it";
    run_timers();
    // The answer keeps its exact place: behind event 1, which was handed over before it, but ahead
    // of event 2, which came after.
    EXPECT_EQ(run("order"), json::parse(R"(["event 1", "answer 1", "event 2"])"));

    // No timers are run for this answer, so it must arrive through promise reactions alone.
    run("answerTo('second'); replies[1].resolve(" + js_string_literal(resolved_envelope("2")) + ");");
    EXPECT_EQ(run("order").back(), "answer 2") << "with no event before it, an answer does not wait";
}

TEST_F(BridgeScriptTest, ABrokenBatchIsDroppedAloneAndTheDeliveryCannotBeReplaced) {
    load();
    // The assignment may throw or be ignored, depending on how the property is protected; the
    // catch allows both, and `got` shows whether the replacement took effect.
    run("var got = []; window.__QUORVANE_BRIDGE__.listen('e', function (e) { got.push(e.payload); });"
        "try { window.__QUORVANE_BRIDGE_EVENTS__ = function () { got.push('replaced'); }; } catch (e) {}");
    // Covers text that does not parse, an object, a cut-off array, null, and an array whose
    // entries are no pairs. In the last, ["e"] names a real event but has no payload, and the
    // listener must not be called for it either.
    for (const char* broken : {"not json", "{\"e\":1}", "[[\"e\"", "null", "[1, \"e\", [\"e\"]]"}) {
        deliver_text(broken);
    }
    deliver({{"e", "1"}, {"e", "2"}});
    EXPECT_EQ(run("got"), json::parse("[1, 2]"))
        << "a batch that is no array of pairs reaches no listener and stops nothing after it";
}

TEST_F(BridgeScriptTest, ThePageWithoutTheBridgeIgnoresABatch) {
    load("https:");
    // The delivery must cope with the absent function: a throw from its body would surface in
    // run() as a failure of this test.
    deliver({{"e", "1"}});
    EXPECT_EQ(run("typeof window.__QUORVANE_BRIDGE_EVENTS__"), "undefined");
}

TEST_F(BridgeScriptTest, DropsAnEventWhosePayloadIsNotJson) {
    load();
    run("var got = 0; window.__QUORVANE_BRIDGE__.listen('e', function () { got++; });");
    // Pasted into code, this payload would set `got` to 100; parsed as JSON it is invalid and the
    // event is dropped.
    deliver({{"e", "1);got=100;("}});
    EXPECT_EQ(run("got"), 0);
}

TEST_F(BridgeScriptTest, OneFailingListenerDoesNotStopTheOthers) {
    load();
    // The throwing listener is registered first, so the counter moves if the loop over listeners
    // survives the error.
    run("var got = 0; window.__QUORVANE_BRIDGE__.listen('e', function () { throw new Error('x'); });"
        "window.__QUORVANE_BRIDGE__.listen('e', function () { got++; });");
    EXPECT_EQ(deliver({{"e", "{}"}}), 1) << "the listener's error is rethrown later, not swallowed";
    EXPECT_EQ(run("got"), 1);
}

TEST_F(BridgeScriptTest, TheBridgeCannotBeReplacedByThePage) {
    load();
    run("var original = window.__QUORVANE_BRIDGE__; try { window.__QUORVANE_BRIDGE__ = {}; } catch (e) {}"
        "try { window.__QUORVANE_BRIDGE__.invoke = null; } catch (e) {}");
    EXPECT_EQ(run("window.__QUORVANE_BRIDGE__ === original && typeof original.invoke === 'function'"), true);
    // Pins the public surface seen by the front end. The names are sorted because their order is
    // not part of the contract.
    EXPECT_EQ(run("Object.keys(window.__QUORVANE_BRIDGE__).sort()"),
              json::parse(R"(["invoke","listen","openUrl","version"])"));
}

TEST_F(BridgeScriptTest, StaysAwayFromPagesOfOtherOrigins) {
    load("https:");
    // Both parts must be missing on such a page: the bridge object and, below, the click listener.
    EXPECT_EQ(run("typeof window.__QUORVANE_BRIDGE__"), "undefined");
    EXPECT_EQ(run("clickListeners.length"), 0);
}

// One row of the table for link clicks: the anchor and the event are fragments of JavaScript
// pasted into the script that builds them.
struct ClickCase {
    const char* name;
    const char* anchor;  // constructor arguments of the stand-in anchor
    // Overrides the defaults of a plain primary click without modifiers; an empty text leaves them
    // as they are.
    const char* event;   // members of the click event
    // True means one open request is posted and the click is cancelled; false means nothing is
    // posted and the event is left as it was.
    bool handed_to_system;
};

TEST_F(BridgeScriptTest, HandsLinkClicksToTheSystemByTheInterceptionRule) {
    // The rows vary one condition at a time. A click goes to the system for an http, https, mailto
    // or tel link with target _blank in either case, or for an https link with ctrl or shift.
    // Meta, alt, another button, a handled event, another scheme or an empty href leaves it to the
    // web view.
    const std::vector<ClickCase> cases = {
        {"https link with target _blank", "'https://example.com/a', '_blank', 'https:'", "", true},
        {"target _BLANK in capitals", "'https://example.com/a', '_BLANK', 'https:'", "", true},
        {"http link with target _blank", "'http://example.com/a', '_blank', 'http:'", "", true},
        {"mailto link with target _blank", "'mailto:a@example.com', '_blank', 'mailto:'", "", true},
        {"tel link with target _blank", "'tel:+15550100', '_blank', 'tel:'", "", true},
        {"plain https link with ctrl", "'https://example.com/a', '', 'https:'", "ctrlKey: true", true},
        {"plain https link with shift", "'https://example.com/a', '', 'https:'", "shiftKey: true", true},
        {"plain https link without modifiers", "'https://example.com/a', '', 'https:'", "", false},
        {"target _blank with meta", "'https://example.com/a', '_blank', 'https:'", "metaKey: true", false},
        {"target _blank with alt", "'https://example.com/a', '_blank', 'https:'", "altKey: true", false},
        {"target _blank with the middle button", "'https://example.com/a', '_blank', 'https:'", "button: 1", false},
        {"target _blank already handled by the page", "'https://example.com/a', '_blank', 'https:'",
         "defaultPrevented: true", false},
        {"ftp link with target _blank", "'ftp://example.com/a', '_blank', 'ftp:'", "", false},
        {"javascript link with target _blank", "'javascript:alert(1)', '_blank', 'javascript:'", "", false},
        {"file link with target _blank", "'file:///etc/passwd', '_blank', 'file:'", "", false},
        {"anchor with an empty href", "'', '_blank', 'https:'", "", false},
    };
    for (const auto& click : cases) {
        TearDown();
        SetUp();
        load();
        // The path starts at a span inside the link, so the bridge has to search the path for the
        // anchor instead of using the innermost element. `before` is taken ahead of the listeners
        // because one row starts with the event already prevented.
        run(std::string("var anchor = new HTMLAnchorElement(") + click.anchor + ");" +
            "var inner = { localName: 'span' };"
            "var event = { button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, "
            "defaultPrevented: false, composedPath: function () { return [inner, anchor, window]; }, "
            "preventDefault: function () { this.defaultPrevented = true; } };" +
            "var extra = {" + click.event +
            "}; for (var k in extra) event[k] = extra[k];"
            "var before = event.defaultPrevented; clickListeners.forEach(function (l) { l(event); });");
        const bool opened = run("posted.length === 1 && posted[0].command === 'plugin:opener|open_url'").get<bool>();
        EXPECT_EQ(opened, click.handed_to_system) << click.name;
        if (click.handed_to_system) {
            EXPECT_EQ(run("event.defaultPrevented"), true) << click.name << ": the web view would follow the link too";
            // The system gets the anchor's resolved `href` property, compared here with the page's
            // own value.
            EXPECT_EQ(json::parse(run("posted[0].args").get<std::string>())["url"], run("anchor.href")) << click.name;
        } else {
            EXPECT_EQ(run("posted.length"), 0) << click.name;
            // Compared with the earlier value, not with false, so the row that starts as handled
            // by the page passes too.
            EXPECT_EQ(run("event.defaultPrevented === before"), true)
                << click.name << ": a click left to the web view was cancelled";
        }
    }
}

TEST_F(BridgeScriptTest, LeavesLinksAloneWithoutTheLinkOpener) {
    // Turning interception off removes the click listener but keeps openUrl, so the front end can
    // still open links by calling it.
    load("app:", false);
    EXPECT_EQ(run("clickListeners.length"), 0);
    EXPECT_EQ(run("typeof window.__QUORVANE_BRIDGE__.openUrl"), "function");
}

}  // namespace
}  // namespace qa::platform::window
