#include "bridge_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "bridge_protocol.hpp"

namespace qa::platform::window {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string token = "feedfacefeedfacefeedfacefeedface";
const std::string page = "app://localhost/index.html";

// Stands in for the window's thread: tasks wait in a queue until the test
// (which plays that thread) runs them.
class QueuedMainThread : public MainThread {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }

    // Runs posted tasks on the calling thread until `done` holds or time runs out.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

struct Sent {
    json envelope;
    std::thread::id thread;
};

struct Replies {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::atomic<int> channels_destroyed_off_main{0};
    std::thread::id main = std::this_thread::get_id();

    std::size_t count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

class RecordingChannel : public ReplyChannel {
public:
    explicit RecordingChannel(std::shared_ptr<Replies> replies) : replies_(std::move(replies)) {}
    ~RecordingChannel() override {
        if (std::this_thread::get_id() != replies_->main) ++replies_->channels_destroyed_off_main;
    }
    void send(std::string envelope_json) override {
        std::lock_guard lock(replies_->mutex);
        replies_->sent.push_back({json::parse(envelope_json), std::this_thread::get_id()});
    }

private:
    std::shared_ptr<Replies> replies_;
};

class RecordingPage : public ScriptRunner {
public:
    void run_script(std::string script) override {
        scripts.push_back(std::move(script));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> scripts;
    std::vector<std::thread::id> threads;
};

// The command handler is a plain function, so what it saw goes to globals.
std::atomic<int> handler_calls{0};
std::mutex handler_mutex;
std::vector<std::thread::id> handler_threads;
std::string last_arguments;

// Calls of "block" wait inside the command until `blocking_calls` of them are
// inside at once, or until a bound counted from the first arrival passes; each
// answers whether it met the others.
constexpr int blocking_calls = 12;
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
} meeting;

bool test_handler(qa::Invocation invocation) {
    ++handler_calls;
    {
        std::lock_guard lock(handler_mutex);
        handler_threads.push_back(std::this_thread::get_id());
        if (auto* text = std::get_if<qa::JsonArguments>(&invocation.arguments)) last_arguments = text->text;
        if (auto* bytes = std::get_if<qa::ByteArguments>(&invocation.arguments)) {
            last_arguments = "bytes:" + std::to_string(bytes->bytes.size());
        }
    }
    const auto& command = invocation.command;
    if (command == "echo") {
        invocation.answer->resolve(std::get<qa::JsonArguments>(invocation.arguments).text);
    } else if (command == "fail") {
        invocation.answer->reject(R"("failed to do it: because")");
    } else if (command == "later") {
        std::thread([answer = invocation.answer] {
            std::this_thread::sleep_for(50ms);
            answer->resolve(R"({"late":true})");
        }).detach();
    } else if (command == "elsewhere") {
        std::thread([answer = invocation.answer] { answer->resolve("true"); }).detach();
    } else if (command == "twice") {
        invocation.answer->resolve("1");
        invocation.answer->resolve("2");
        invocation.answer->reject(R"("3")");
    } else if (command == "forget") {
        // Claims the call and drops it without answering.
    } else if (command == "throw") {
        throw std::runtime_error("boom");
    } else if (command == "emit") {
        invocation.app.emit("install:log", R"({"line":"</script>\u2028"})");
        invocation.answer->resolve("null");
    } else if (command == "block") {
        std::unique_lock lock(meeting.mutex);
        if (!meeting.deadline) meeting.deadline = std::chrono::steady_clock::now() + 30s;
        ++meeting.inside;
        meeting.changed.notify_all();
        const bool met = meeting.changed.wait_until(lock, *meeting.deadline, [] { return meeting.inside >= blocking_calls; });
        lock.unlock();
        invocation.answer->resolve(met ? "true" : "false");
    } else {
        return false;
    }
    return true;
}

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string message(const std::string& command, const std::string& args = "{}", const std::string& with_token = token,
                    bool bytes = false) {
    return json{{"token", with_token}, {"command", command}, {"args", args}, {"bytes", bytes}}.dump();
}

class BridgeHostTest : public ::testing::Test {
protected:
    BridgeHostTest() {
        handler_calls = 0;
        {
            std::lock_guard lock(meeting.mutex);
            meeting.inside = 0;
            meeting.deadline.reset();
        }
        std::lock_guard lock(handler_mutex);
        handler_threads.clear();
        last_arguments.clear();
    }

    std::unique_ptr<BridgeHost> make_host(bool link_opener = true) {
        BridgeSettings settings;
        settings.version = "1.0.0";
        settings.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
        settings.link_opener = link_opener;
        settings.open_link = [this](const std::string& url) -> Result<void> {
            std::lock_guard lock(opened_mutex);
            opened.push_back(url);
            if (url.find("broken") != std::string::npos) return fail("xdg-open is missing");
            return {};
        };
        settings.handler = &test_handler;
        settings.not_found_text = &not_found;
        return std::make_unique<BridgeHost>(std::move(settings), main, page_runner, token);
    }

    json call(BridgeHost& host, const std::string& message_json, const std::string& from = page) {
        const auto before = replies->count();
        host.receive(from, message_json, std::make_unique<RecordingChannel>(replies));
        EXPECT_TRUE(main->run_until([&] { return replies->count() > before; })) << "no answer for " << message_json;
        std::lock_guard lock(replies->mutex);
        return replies->sent.empty() ? json() : replies->sent.back().envelope;
    }

    std::shared_ptr<QueuedMainThread> main = std::make_shared<QueuedMainThread>();
    std::shared_ptr<RecordingPage> page_runner = std::make_shared<RecordingPage>();
    std::shared_ptr<Replies> replies = std::make_shared<Replies>();
    std::mutex opened_mutex;
    std::vector<std::string> opened;
};

TEST_F(BridgeHostTest, ResolvesWithTheHandlersReply) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("echo", R"({"request":{"a":1}})")), json::parse(R"({"ok":true,"value":{"request":{"a":1}}})"));
    EXPECT_EQ(call(*host, message("fail")), json::parse(R"({"ok":false,"error":"failed to do it: because"})"));
}

TEST_F(BridgeHostTest, RejectsAnUnknownCommandWithTheNotFoundText) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("no_such_command")),
              json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));
}

TEST_F(BridgeHostTest, RunsEveryCallOffTheWindowsThreadAndAnswersOnIt) {
    auto host = make_host();
    call(*host, message("echo"));
    call(*host, message("later"));
    std::lock_guard lock(handler_mutex);
    for (const auto& thread : handler_threads) EXPECT_NE(thread, replies->main) << "a handler ran on the window's thread";
    for (const auto& sent : replies->sent) EXPECT_EQ(sent.thread, replies->main) << "an answer touched the page off its thread";
    EXPECT_EQ(replies->channels_destroyed_off_main, 0) << "toolkit objects released on a worker";
}

TEST_F(BridgeHostTest, ReleasesEveryReplyChannelOnTheWindowsThread) {
    // Answers from threads of their own race with the window's thread; the
    // channel (toolkit objects) must still be released there every time.
    auto host = make_host();
    constexpr std::size_t calls = 300;
    for (std::size_t i = 0; i < calls; ++i) {
        host->receive(page, message("elsewhere"), std::make_unique<RecordingChannel>(replies));
    }
    ASSERT_TRUE(main->run_until([&] { return replies->count() == calls; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(replies->channels_destroyed_off_main, 0);
}

TEST_F(BridgeHostTest, KeepsTheWindowFreeWhileCallsBlock) {
    // A receive that waited for its command, or calls run one after another,
    // never have all the blocking calls inside at once.
    auto host = make_host();
    for (int i = 0; i < blocking_calls; ++i)
        host->receive(page, message("block"), std::make_unique<RecordingChannel>(replies));
    ASSERT_TRUE(main->run_until([&] { return replies->count() == blocking_calls; }, 60s));
    std::lock_guard lock(replies->mutex);
    for (const auto& sent : replies->sent)
        EXPECT_EQ(sent.envelope, json::parse(R"({"ok":true,"value":true})")) << "the blocking calls did not all run at once";
}

TEST_F(BridgeHostTest, AnswersEachCallExactlyOnce) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("twice")), json::parse(R"({"ok":true,"value":1})"));
    main->run_until([] { return false; }, 100ms);
    EXPECT_EQ(replies->count(), 1u);

    const auto forgotten = call(*host, message("forget"));
    EXPECT_EQ(forgotten["ok"], false) << "a call that nobody answers must not stay pending in the page";
    EXPECT_EQ(forgotten["error"], "forget was dropped without an answer");
}

TEST_F(BridgeHostTest, TurnsAHandlerFaultIntoARejection) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("throw")), json::parse(R"({"ok":false,"error":"throw failed: boom"})"));
}

TEST_F(BridgeHostTest, RefusesForeignMessagesBeforeAnyCommandRuns) {
    auto host = make_host();
    for (const auto& [from, text] : std::vector<std::pair<std::string, std::string>>{
             {page, message("echo", "{}", "not-the-token")},
             {page, message("echo", "{}", "")},
             {page, R"({"command":"echo","args":"{}"})"},
             {"https://example.com/", message("echo")},
             {"", message("echo")},
             {page, "not json"},
         }) {
        const auto answer = call(*host, text, from);
        EXPECT_EQ(answer["ok"], false) << text;
        EXPECT_EQ(answer["error"].get<std::string>().rfind("bridge call refused", 0), 0u) << answer.dump();
    }
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeHostTest, PassesBytesAsByteArguments) {
    auto host = make_host();
    call(*host, message("no_such_bytes", "[1,2,3]", token, true));
    std::lock_guard lock(handler_mutex);
    EXPECT_EQ(last_arguments, "bytes:3");
}

TEST_F(BridgeHostTest, AnswersTheVersionQuery) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("plugin:app|version")), json::parse(R"({"ok":true,"value":"1.0.0"})"));
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeHostTest, OpensOnlyLinksInTheOpenersScope) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("plugin:opener|open_url", R"({"url":"https://example.com/x"})")),
              json::parse(R"({"ok":true,"value":null})"));
    for (const char* refused : {"ftp://example.com/", "javascript:alert(1)", "file:///etc/passwd", "https:example.com"}) {
        const auto answer = call(*host, message("plugin:opener|open_url", json{{"url", refused}}.dump()));
        EXPECT_EQ(answer["ok"], false) << refused;
    }
    const auto broken = call(*host, message("plugin:opener|open_url", R"({"url":"https://broken.example/"})"));
    EXPECT_EQ(broken["error"], "failed to open https://broken.example/: xdg-open is missing");
    std::lock_guard lock(opened_mutex);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/x", "https://broken.example/"}));
}

TEST_F(BridgeHostTest, WithoutTheLinkOpenerOpenUrlIsAnUnknownCommand) {
    auto host = make_host(false);
    EXPECT_EQ(call(*host, message("plugin:opener|open_url", R"({"url":"https://example.com/"})")),
              json::parse(R"({"ok":false,"error":"Command plugin:opener|open_url not found"})"));
    EXPECT_FALSE(host->open_external("https://example.com/"));
}

TEST_F(BridgeHostTest, HandsAllowedLinksOfTheViewToTheOpener) {
    auto host = make_host();
    EXPECT_TRUE(host->open_external("mailto:someone@example.com"));
    EXPECT_FALSE(host->open_external("file:///etc/passwd"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        std::lock_guard lock(opened_mutex);
        if (!opened.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::lock_guard lock(opened_mutex);
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:someone@example.com"});
}

TEST_F(BridgeHostTest, DeliversEventsThroughTheWindowsThread) {
    auto host = make_host();
    call(*host, message("emit"));
    main->run_until([&] { return !page_runner->scripts.empty(); });
    ASSERT_EQ(page_runner->scripts.size(), 1u);
    EXPECT_EQ(page_runner->scripts[0], event_delivery_script("install:log", R"({"line":"</script>\u2028"})"));
    EXPECT_EQ(page_runner->threads[0], replies->main);

    std::thread([events = host->events()] { events->emit("install:done", R"({"runId":"r"})"); }).join();
    main->run_until([&] { return page_runner->scripts.size() == 2; });
    EXPECT_EQ(page_runner->scripts.size(), 2u) << "an event from another thread was lost";
}

TEST_F(BridgeHostTest, BakesTheTokenIntoTheUserScript) {
    auto host = make_host();
    EXPECT_EQ(host->token(), token);
    EXPECT_NE(host->user_script().find(js_string_literal(token)), std::string::npos);
    BridgeSettings settings;
    BridgeHost fresh(std::move(settings), main, page_runner);
    EXPECT_GE(fresh.token().size(), 32u) << "without a given token the host makes a random one";
    EXPECT_NE(fresh.token(), token);
}

}  // namespace
}  // namespace qa::platform::window
