// The inline login of the messaging-service channel on this machine, with a
// fake gateway tool that streams its output and waits for the test at the
// points it chooses (files the test creates release it).
#include <signal.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/login_test_support.hpp"
#include "qa/providers/weixin_inline_login.hpp"
#include "support/manual_clock.hpp"
#include "support/sanitizers.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace login_test;

// Tests how a login address is picked out of a line of output, and how a local login session moves
// from starting through running and waiting to success or error. The session tests script a fake
// tool: login_plays sets what it prints and where it pauses, start opens a session, poll reads its
// state, and open_gate creates the file that lets the tool go on. A gate has to stay closed until
// the state before it has been checked, or the output could overtake the poll. Scopes differ from
// test to test, because a second login for the same scope ends the first.
constexpr std::string_view url = "https://liteapp.weixin.qq.com/q/7GiQ?qrcode=ab12&bot_type=3";

TEST(WeixinLoginUrl, ExtractionTable) {
    const std::string p(weixin_login_url_prefix);
    // Closing marks are stripped from the end one after another: "abc)." loses the dot and then
    // the bracket. White space outside ASCII ends an address, while other multi-byte characters
    // belong to it, so the bytes have to be read as whole characters. The literals with escapes
    // are split before the b because b is a hex digit and would otherwise be taken into the
    // escape.
    struct Case {
        std::string line;
        std::optional<std::string> url;
    } cases[] = {
        {"Open " + p + "abc to log in", p + "abc"},
        {p + "first and " + p + "second", p + "first"},
        {"Scan " + p + "abc.", p + "abc"},
        {"(" + p + "abc).", p + "abc"},
        {"url=\"" + p + "abc\" ok", p + "abc"},
        {"'" + p + "abc'", p + "abc"},
        {"[" + p + "abc]", p + "abc"},
        {p + "abc,;:.", p + "abc"},
        {p + "a\xC2\xA0"
             "b",
         p + "a"},  // no-break space ends it too
        {p + "a\xE3\x80\x80"
             "b",
         p + "a"},  // ideographic space
        {p + "a\xE6\x89\xAB"
             "b",
         p + "a\xE6\x89\xAB"
             "b"},
        {p + "a\xEF\xBF\xBD", p + "a\xEF\xBF\xBD"},
        {"https://liteapp.weixin.qq.com/other/abc", std::nullopt},
        {"no address", std::nullopt},
    };
    // With two addresses on one line the first one wins. The right host with another path is not a
    // login address, so that row gives nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(extract_weixin_login_url(c.line), c.url);
    }
}

class InlineLogin : public LoginSandbox {
protected:
    void TearDown() override {
        // The gates are opened before the wait. If a test stopped early, its tool would still be
        // held at a gate, and wait_idle would then block until the login's time-out.
        release_all();
        app.jobs->wait_idle();
    }

    // The fake's rule for the login, answering with `dialogue` (fakelib steps).
    void login_plays(json dialogue, const json& extra = json::object()) {
        // The env_to member makes the fake record its environment in env.json, where the success
        // test looks for TERM and NO_COLOR.
        json rule = {{"prefix", {"channels", "login"}},
                     {"dialogue", std::move(dialogue)},
                     {"env_to", (sandbox.root() / "env.json").string()}};
        // update overwrites members of the same name, so extra can replace the dialogue itself, as
        // the row of the hanging login does, besides adding an exit code or a signal.
        rule.update(extra);
        sandbox.set_rules("quorvane", json::array({rule}).dump());
    }
    // Builds the dialogue step that holds the fake until a file of this name exists in the sandbox
    // root. release_all knows just the four names in its list, so a gate with a new name has to be
    // added there too.
    json gate(const std::string& name) { return {{"wait_for", (sandbox.root() / name).string()}}; }
    void open_gate(const std::string& name) { test::write_file(sandbox.root() / name, ""); }
    void release_all() {
        for (const char* name : {"go", "go2", "go3", "release"}) open_gate(name);
    }

    // Returns an empty id if the login could not be started. That failure is recorded but does not
    // end the calling test.
    std::string start(const std::string& scope, std::string provider = "quorvane-weixin") {
        auto started = start_weixin_inline_login(app, {std::move(provider), scope, std::nullopt});
        EXPECT_TRUE(started) << started.error();
        if (!started) return {};
        // The answer carries the trimmed id even when the request had blanks around it, as in the
        // success test.
        EXPECT_EQ(started->provider_id, "quorvane-weixin");
        EXPECT_EQ(started->message, "Started Weixin login session. Waiting for QR output...");
        return started->session_id;
    }

    GetWeixinInlineLoginStatusResponse poll(const std::string& id, const std::string& scope) {
        auto status = get_weixin_inline_login_status({id, scope});
        EXPECT_TRUE(status) << status.error();
        return status ? *status : GetWeixinInlineLoginStatusResponse{};
    }

    GetWeixinInlineLoginStatusResponse poll_until(
        const std::string& id, const std::string& scope,
        const std::function<bool(const GetWeixinInlineLoginStatusResponse&)>& done) {
        GetWeixinInlineLoginStatusResponse status;
        // The lambda stores each poll in status, so after a time-out the check below still has the
        // last state and can print it.
        test::eventually([&] { return done(status = poll(id, scope)); }, 30s, 5ms);
        EXPECT_TRUE(done(status)) << "status " << status.status << ": " << status.message;
        return status;
    }
    GetWeixinInlineLoginStatusResponse poll_until_finished(const std::string& id, const std::string& scope) {
        return poll_until(id, scope, [](const auto& s) { return s.finished; });
    }

    // The 20 s lie below the 30 s that poll_until waits, so a stuck login ends with its own error
    // message before the test gives up on it.
    AppHandle app = handle_with([](Timings& t) { t.weixin_inline_login_timeout = 20s; });
};

std::string numbered_lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST_F(InlineLogin, PollsFollowTheLoginFromStartingToSuccess) {
    // The gates cut the output into stages, so each session state can be observed without a race.
    // The address comes on standard error, in quotes and with a full stop after it, which shows
    // that both streams are read and that the marks around the address are removed.
    login_plays({gate("go"),
                 {{"out", "Quorvane 2026.3.1\n\n   \n"}},
                 gate("go2"),
                 {{"err", "Scan \"" + std::string(url) + "\".\n"}},
                 gate("go3"),
                 {{"out", numbered_lines(1, 300)}},
                 {{"out", "https://liteapp.weixin.qq.com/q/later\n"}},
                 gate("release")});
    const std::string scope = "instance-success";
    const std::string id = start(scope, "  quorvane-weixin ");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(std::regex_match(id, std::regex("weixin-inline-" + std::to_string(::getpid()) + "-[0-9]+"))) << id;

    // The first gate is still closed and the tool has printed nothing, so starting is certain
    // here. The blanks around the scope show that a poll trims it as well.
    EXPECT_EQ(poll(id, " " + scope + " "), (GetWeixinInlineLoginStatusResponse{id, "quorvane-weixin", "starting",
                                                                               "Preparing Weixin login session...", "",
                                                                               std::nullopt, false, false}));

    open_gate("go");
    auto running = poll_until(id, scope, [](const auto& s) { return s.status != "starting"; });
    // The tool printed three lines, two of them blank. Blank lines are dropped, so the one that is
    // left is both the message and the whole log.
    EXPECT_EQ(running, (GetWeixinInlineLoginStatusResponse{id, "quorvane-weixin", "running", "Quorvane 2026.3.1",
                                                           "Quorvane 2026.3.1", std::nullopt, false, false}));

    open_gate("go2");
    auto found = poll_until(id, scope, [](const auto& s) { return s.status == "waiting"; });
    EXPECT_EQ(found, (GetWeixinInlineLoginStatusResponse{
                         id, "quorvane-weixin", "waiting", "Scan \"" + std::string(url) + "\".",
                         "Quorvane 2026.3.1\nScan \"" + std::string(url) + "\".", std::string(url), false, false}));

    open_gate("go3");
    auto waiting =
        poll_until(id, scope, [](const auto& s) { return s.message == "https://liteapp.weixin.qq.com/q/later"; });
    EXPECT_EQ(waiting.status, "waiting");
    EXPECT_EQ(waiting.login_url, std::string(url)) << "the first address stays";
    // 303 non-empty lines: the log keeps the last 300; the address outlives its line.
    EXPECT_EQ(waiting.logs, numbered_lines(2, 300) + "https://liteapp.weixin.qq.com/q/later");
    EXPECT_FALSE(waiting.finished);

    open_gate("release");
    auto finished = poll_until_finished(id, scope);
    // The closing text replaces the message only. It is not added to the log, which stays as it
    // was while waiting.
    EXPECT_EQ(finished, (GetWeixinInlineLoginStatusResponse{id, "quorvane-weixin", "success", "Weixin login finished.",
                                                            waiting.logs, std::string(url), true, true}));
    EXPECT_EQ(poll(id, scope), finished) << "a finished session answers the same copy";

    // One recorded call for the whole test: polling reads the session and does not run the tool
    // again.
    EXPECT_EQ(sandbox.calls("quorvane"),
              (Calls{{"quorvane", "channels", "login", "--channel", "quorvane-weixin", "--verbose"}}));
    const json env = json::parse(test::read_file(sandbox.root() / "env.json"));
    EXPECT_EQ(env["TERM"], "xterm");
    EXPECT_EQ(env["NO_COLOR"], "1");
}

TEST_F(InlineLogin, HowTheProcessEndsIsTheSessionsEnd) {
    // A process ended by a signal has no exit code, so the message says unknown in place of a
    // number. A time-out gets a text of its own that names the limit.
    struct Case {
        const char* name;
        json extra;
        std::string message;
    } cases[] = {
        {"a non-zero exit", {{"exit", 3}}, "login process exited with code 3"},
        {"a signal", {{"signal", "TERM"}}, "login process exited with code unknown"},
        {"no end in sight",
         {{"dialogue", json::array({{{"out", std::string(url) + "\n"}}, {{"sleep_ms", 30000}}})}},
         "login process did not finish within 3 s and was stopped"},
    };
    const AppHandle ends_on_its_own = app;
    // Short, but long enough for a busy machine to start the tool and read the address it prints first.
    const AppHandle hangs = handle_with([](Timings& t) { t.weixin_inline_login_timeout = 3000ms; });
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row with its own dialogue prints the address and then sleeps 30 s, so it has to run
        // into the 3 s limit. The other rows end by themselves and keep the fixture's 20 s.
        app = c.extra.contains("dialogue") ? hangs : ends_on_its_own;
        login_plays({{{"out", std::string(url) + "\n"}}}, c.extra);
        // A new scope for each row keeps its start from being treated as a replacement of the
        // previous row's session.
        const std::string scope = "instance-end-" + std::to_string(++n);
        const std::string id = start(scope);
        auto finished = poll_until_finished(id, scope);
        EXPECT_EQ(finished.status, "error");
        EXPECT_FALSE(finished.success);
        EXPECT_EQ(finished.message, c.message);
        // An address that was found stays in the answer even though the login failed.
        EXPECT_EQ(finished.login_url, std::string(url));
    }
}

TEST_F(InlineLogin, OutputThatIsNotUtf8IsReplacedAndReadToTheEnd) {
    // A reader that gave up at the bad bytes would leave the tool writing into
    // a closed pipe, and it would die of it instead of exiting 0.
    login_plays(json::array(), {{"stdout_base64", "/v8K"},  // 0xFE 0xFF "\n"
                                {"stdout", numbered_lines(1, 20000)}});
    const std::string id = start("instance-bytes");
    auto finished = poll_until_finished(id, "instance-bytes");
    EXPECT_EQ(finished.status, "success") << finished.message;
    // The log keeps the last 300 of 20000 numbered lines, so it begins at 20000 - 300 + 1 = 19701.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(finished.logs.rfind("line 19701\n", 0), 0u);

    // In the first run the numbered lines pushed the replaced bytes out of the log. This short run
    // keeps them in view: 0xFE and 0xFF each become one U+FFFD, and the newline ends the line.
    login_plays(json::array(), {{"stdout_base64", "/v8K"}, {"exit", 0}});
    const std::string second = start("instance-bytes-2");
    auto replaced = poll_until_finished(second, "instance-bytes-2");
    EXPECT_EQ(replaced.logs, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The process's peak resident memory in KiB, from /proc/self/status.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label VmHWM: is six characters long. stol skips the blanks after it and stops at the
        // unit behind the number.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(InlineLogin, ALoginToolPrintingHugeLinesCostsLittleMemoryAndEachPollAtMostTheLogsBound) {
    if (test::address_sanitizer_build) GTEST_SKIP() << test::memory_bound_skip_reason;
    // 100 lines of 4 MiB, the address at the start of each.
    constexpr std::size_t line_bytes = std::size_t{4} << 20;
    const std::string scan = "Scan " + std::string(url) + " ";
    // The filler is shortened by the scan text and the newline, so each line is exactly 4 MiB and
    // the tool prints 400 MiB in all.
    login_plays(json::array(),
                {{"stdout", scan + std::string(line_bytes - scan.size() - 1, 'x') + "\n"}, {"stdout_repeat", 100}});
    // The peak from here on: the test's own setup is not the login's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::string id = start("instance-huge");
    // Ends the tool should the session keep what it prints, before that takes the machine's memory.
    std::atomic<bool> watching{true};
    // Once the peak reaches 1 GiB, the guard starts a second login for the same scope, because
    // that stops the first one and its tool. The flag is tested again after the loop, so a normal
    // finish starts no second login.
    std::thread guard([&] {
        while (watching && peak_memory_kib() < 1024 * 1024) std::this_thread::sleep_for(20ms);
        if (watching) start("instance-huge");
    });
    auto finished = poll_until_finished(id, "instance-huge");
    // Without this the guard would keep looping and join would not return. The join has to come
    // before the ASSERT below, which can leave the test early: destroying a thread that was not
    // joined ends the program.
    watching = false;
    guard.join();

    EXPECT_EQ(finished.status, "success") << finished.message.substr(0, 300);
    EXPECT_EQ(finished.login_url, std::string(url));
    // The limit is 100 MiB, a quarter of what the tool printed, so a session that gathered the
    // whole output would exceed it.
    EXPECT_LT(peak_memory_kib(), 100 * 1024) << "KiB at the peak";
    // Without its newline a line has 4194303 bytes. The first 4096 are kept, and the note reports
    // the other 4190207.
    const std::string kept_line = scan + std::string(4096 - scan.size(), 'x') +
                                  " [output cut: " + std::to_string(line_bytes - 4096 - 1) + " bytes not kept]";
    ASSERT_LE(finished.logs.size(), std::size_t{64} << 10);
    // Adds whole lines while the text stays within 64 KiB. A cut line with its note has 4133
    // bytes, so fifteen of them with fourteen newlines make 62009, and a sixteenth would bring
    // 66143, past 65536. Here the byte bound takes effect long before the bound of 300 lines.
    std::string expected_logs = kept_line;
    while (expected_logs.size() + 1 + kept_line.size() <= (std::size_t{64} << 10)) expected_logs += "\n" + kept_line;
    EXPECT_EQ(finished.logs, expected_logs) << "the last lines the bound holds, each cut with its note";
}

TEST_F(InlineLogin, SessionsAnswerOnlyTheirOwnInstance) {
    login_plays({{{"out", "hello\n"}}, gate("release")});
    const std::string id = start("instance-a");
    EXPECT_EQ(get_weixin_inline_login_status({id, "instance-b"}).error(),
              "Weixin login session belongs to a different instance");
    open_gate("release");
    poll_until_finished(id, "instance-a");
    // The same question is asked again after the end, because the stored result of a finished
    // session must stay tied to its instance as well.
    EXPECT_EQ(get_weixin_inline_login_status({id, "instance-b"}).error(),
              "Weixin login session belongs to a different instance");
}

TEST_F(InlineLogin, RefusedRequests) {
    // The provider id is compared with its case, so a capital letter is enough for a refusal.
    EXPECT_EQ(start_weixin_inline_login(app, {"Quorvane-Weixin", "s", std::nullopt}).error(),
              "inline login is only supported for quorvane-weixin");
    EXPECT_EQ(start_weixin_inline_login(app, {"whatsapp", "s", std::nullopt}).error(),
              "inline login is only supported for quorvane-weixin");
    EXPECT_EQ(start_weixin_inline_login(app, {"quorvane-weixin", " \t", std::nullopt}).error(),
              "instanceScope is required");
    EXPECT_EQ(get_weixin_inline_login_status({"  ", "s"}).error(), "sessionId is required");
    // The checks run in a fixed order: the session id must not be blank, then the scope, and only
    // then is the session looked up. The unknown id therefore still gets the scope error here.
    EXPECT_EQ(get_weixin_inline_login_status({"weixin-inline-1-1", " "}).error(), "instanceScope is required");
    EXPECT_EQ(get_weixin_inline_login_status({"weixin-inline-1-1", "s"}).error(), "Weixin login session not found");
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
}

TEST_F(InlineLogin, NewLoginForTheSameInstanceEndsTheEarlierOne) {
    const auto facts = sandbox.root() / "first.json";
    // The fake writes its process facts before it prints. Once the session is running, the output
    // has been seen and first.json is there to be read.
    login_plays({{{"process_to", facts.string()}}, {{"out", "waiting for scan\n"}}, gate("release")});
    const std::string first = start("instance-twice");
    poll_until(first, "instance-twice", [](const auto& s) { return s.status == "running"; });
    // The later logins play the same dialogue and write to the same file, so the first process id
    // has to be read before another login starts.
    const int first_pid = json::parse(test::read_file(facts))["pid"].get<int>();
    const std::string other = start("instance-other");
    poll_until(other, "instance-other", [](const auto& s) { return s.status == "running"; });

    const std::string second = start("instance-twice");
    auto ended = poll_until_finished(first, "instance-twice");
    EXPECT_EQ(ended.status, "error");
    EXPECT_EQ(ended.message, "login process was stopped: a newer Weixin login started for this instance");
    // Signal 0 delivers nothing and only asks whether the process exists, so a non-zero result
    // means it is gone. The session must have finished first, or the tool might still be on its
    // way out.
    EXPECT_NE(::kill(first_pid, 0), 0) << "the earlier login's tool still runs";
    EXPECT_FALSE(poll(other, "instance-other").finished) << "another instance's login is left alone";

    // One file releases both remaining logins, since they wait at the same gate.
    open_gate("release");
    EXPECT_EQ(poll_until_finished(second, "instance-twice").status, "success");
    EXPECT_EQ(poll_until_finished(other, "instance-other").status, "success");
}

TEST_F(InlineLogin, TwoStartsInOneMillisecondAreTwoSessions) {
    login_plays(json::array());
    // Neither start moves the manual clock, so both see the same time. An id built from the time
    // alone would be equal for the two sessions.
    app.clock = std::make_shared<test::ManualClock>();
    const std::string a = start("instance-ms-a");
    const std::string b = start("instance-ms-b");
    EXPECT_NE(a, b);
    EXPECT_EQ(poll_until_finished(a, "instance-ms-a").status, "success");
    EXPECT_EQ(poll_until_finished(b, "instance-ms-b").status, "success");
}

}  // namespace
}  // namespace qa::providers
