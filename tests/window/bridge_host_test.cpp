/*
 * Drives a BridgeHost through whole calls with no real window or web view. A message enters
 * through receive together with a RecordingChannel, test_handler answers it on some other thread,
 * and the envelope ends up in the shared Replies; events leave through RecordingPage, which can
 * keep a batch unfinished. The GoogleTest thread doubles as the window's thread, so whatever the
 * host posts to QueuedMainThread stands still until the test calls run_until, run_posted or drain.
 * Tests that start threads of their own must therefore keep running posted tasks while those
 * threads depend on them.
 */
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

// Given to the host by make_host and put into messages by message(), so both sides agree without
// reading the token back.
const std::string token = "feedfacefeedfacefeedfacefeedface";
const std::string page = "app://localhost/index.html";

// Stands in for the window's thread: tasks wait in a queue until the test
// (which plays that thread) runs them.
class QueuedMainThread : public MainThread {
public:
    // May be called from any thread; the mutex guards the queue and the notification wakes a
    // run_until that is waiting on it.
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }

    bool is_current() const override { return std::this_thread::get_id() == owner_; }

    // Runs posted tasks on the calling thread until `done` holds or time runs out.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is asked before each task, so the loop stops as soon as it holds and
        // leaves later tasks in the queue.
        while (!done()) {
            std::unique_lock lock(mutex_);
            // The deadline limits only the wait on an empty queue; a task that is present still
            // runs after it. When the wait times out, done() is asked once more, because another
            // thread may have changed its answer without posting anything. The mutex is held at
            // that moment, so a condition must not post.
            if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs unlocked because it may post again, and locking this mutex twice on
            // one thread would hang.
            lock.unlock();
            task();
        }
        return true;
    }

    // Runs what is still queued, and what that queues in turn, until nothing is left.
    void drain() {
        for (;;) {
            std::unique_lock lock(mutex_);
            // Does not wait for other threads: an empty queue ends it at once, even if a worker is
            // about to post.
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

private:
    // The thread that builds the object counts as the window's thread. The fixture builds it as a
    // member, so that is the thread running the test.
    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// What the host sent the page, in order: batches and answers in one log.
struct PageLog {
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> copy() {
        // Hands out a copy, so a test can compare the entries without holding the lock while other
        // threads may add more.
        std::lock_guard lock(mutex);
        return entries;
    }
};

// The parsed answer and the thread that called send, kept together so a test can check where each
// answer was delivered.
struct Sent {
    json envelope;
    std::thread::id thread;
};

// Shared by all channels of one test, and it outlives each of them through the shared pointer they
// hold. The mutex guards sent; log is read without a lock, so a test sets it before it makes its
// first call.
struct Replies {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::shared_ptr<PageLog> log;
    // Atomic because the destructors that raise it run, by definition, on threads other than the
    // window's.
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
        // Only counts here, since the release can come after the answer was already seen; the
        // tests compare the counter with zero at the end.
        if (std::this_thread::get_id() != replies_->main) ++replies_->channels_destroyed_off_main;
    }
    void send(std::string envelope_json) override {
        // Logged before the reply becomes countable, so a test that wakes up on count() already
        // finds the entry in the log.
        if (replies_->log) replies_->log->add("answer");
        std::lock_guard lock(replies_->mutex);
        // A malformed envelope makes parse throw, so what is stored here was valid JSON.
        replies_->sent.push_back({json::parse(envelope_json), std::this_thread::get_id()});
    }

private:
    std::shared_ptr<Replies> replies_;
};

// The page's side of the batches. With `hold` set it keeps each batch
// unfinished until the test lets it finish, as a busy page would.
class RecordingPage : public EventPage {
public:
    // The vectors have no lock of their own: tests read them on the window's thread and expect
    // deliver to be called there too. Without hold, finished runs inside deliver, so the host has
    // to cope with a batch that ends before the call that delivered it returns.
    void deliver(std::string batch_json, std::function<void()> finished) override {
        if (log) log->add("batch");
        batches.push_back(std::move(batch_json));
        threads.push_back(std::this_thread::get_id());
        if (hold) {
            running.push_back(std::move(finished));
        } else {
            finished();
        }
    }

    // Lets the oldest unfinished batch finish; on the window's thread.
    void finish_one() {
        ASSERT_FALSE(running.empty());
        // Moved out and erased before it is called, because finishing may lead to another deliver,
        // which appends to the same vector and could move its elements.
        auto finished = std::move(running.front());
        running.erase(running.begin());
        finished();
    }

    bool hold = false;
    std::shared_ptr<PageLog> log;
    std::vector<std::string> batches;
    std::vector<std::thread::id> threads;
    std::vector<std::function<void()>> running;
};

// The events of batches handed to the page, in order, as [name, payload] pairs.
json events_in(const std::vector<std::string>& batches) {
    json all = json::array();
    for (const auto& batch : batches) {
        // Takes the events out of their batches, so a batch of two followed by a batch of one
        // gives an array of three. Comparing that array shows loss and reordering without
        // depending on where the cuts fell.
        for (auto& event : json::parse(batch)) all.push_back(event);
    }
    return all;
}

// The command handler is a plain function, so what it saw goes to globals.
std::atomic<int> handler_calls{0};
// Guards handler_threads and last_arguments, which handlers on several threads write while a test
// may be reading.
std::mutex handler_mutex;
std::vector<std::thread::id> handler_threads;
std::string last_arguments;

// Calls of "block" wait inside the command until `blocking_calls` of them are
// inside at once, or until a bound counted from the first arrival passes; each
// answers whether it met the others.
constexpr int blocking_calls = 12;
// The count of calls inside only grows during a test; the fixture's constructor sets it back and
// clears the deadline. The mutex guards both.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
} meeting;

// The command name selects one way of answering, and the return value tells the host whether the
// command is known. True claims the call even if its answer comes later, from another thread, or
// not at all; false leaves it to the host to reject with the not-found text.
bool test_handler(qa::Invocation invocation) {
    // Counted before anything else, so a count of zero proves that a message was turned away
    // before reaching any command.
    ++handler_calls;
    {
        std::lock_guard lock(handler_mutex);
        handler_threads.push_back(std::this_thread::get_id());
        // Arguments are noted before the name is looked at, so even an unknown command leaves its
        // trace. Three bytes are noted as "bytes:3".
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
        // The thread takes its own copy of the answer, as the invocation is gone by the time the
        // sleep ends. Nobody joins the thread; a test notices it only through the reply.
        std::thread([answer = invocation.answer] {
            std::this_thread::sleep_for(50ms);
            answer->resolve(R"({"late":true})");
        }).detach();
    } else if (command == "elsewhere") {
        std::thread([answer = invocation.answer] { answer->resolve("true"); }).detach();
    } else if (command == "twice") {
        // Three answers to one call: the first must win, and the later two must not reach the
        // page.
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
        // The first call to arrive sets the deadline for all, so late arrivals do not stretch the
        // wait.
        if (!meeting.deadline) meeting.deadline = std::chrono::steady_clock::now() + 30s;
        ++meeting.inside;
        meeting.changed.notify_all();
        // False when the deadline passes with fewer than blocking_calls inside. The call then
        // answers "false" instead of hanging, which turns a host that runs calls one by one into a
        // readable failure.
        const bool met =
            meeting.changed.wait_until(lock, *meeting.deadline, [] { return meeting.inside >= blocking_calls; });
        // Released before answering, so the other calls can wake up and leave the wait while this
        // one is in the host's code.
        lock.unlock();
        invocation.answer->resolve(met ? "true" : "false");
    } else {
        return false;
    }
    return true;
}

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// The arguments travel as JSON text inside a JSON string, so they are encoded twice: {} is sent as
// "args":"{}". The defaults make an acceptable message, and a test overrides just the part it is
// about.
std::string message(const std::string& command, const std::string& args = "{}", const std::string& with_token = token,
                    bool bytes = false) {
    return json{{"token", with_token}, {"command", command}, {"args", args}, {"bytes", bytes}}.dump();
}

// GoogleTest builds a new fixture for each test, so the members start fresh. The globals that
// test_handler writes do not, which is why the constructor resets them.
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

    // A task left queued on the stand-in window thread, or a batch the page
    // still holds, keeps the host's delivery alive, and the delivery keeps
    // them: a cycle that outlives the test unless the page finishes its
    // batches and the window's thread runs what is left, as a real one would.
    ~BridgeHostTest() override {
        while (!page_runner->running.empty()) page_runner->finish_one();
        // The host is a local of the test body and already gone here; this runs the tasks that its
        // delivery left behind.
        main->drain();
    }

    // The opener callback captures the fixture, so a host must not outlive the test that made it.
    // Small limits let a test reach the batch cut or the emitter's wait with few events.
    std::unique_ptr<BridgeHost> make_host(bool link_opener = true, PageDeliveryLimits limits = {}) {
        BridgeSettings settings;
        settings.delivery = limits;
        settings.version = "1.0.0";
        settings.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
        settings.link_opener = link_opener;
        settings.open_link = [this](const std::string& url) -> Result<void> {
            std::lock_guard lock(opened_mutex);
            // Recorded before the failure is decided, so a link that fails to open still shows up
            // as one that reached the opener. The lock is needed because the opener may run on
            // another thread.
            opened.push_back(url);
            if (url.find("broken") != std::string::npos) return fail("xdg-open is missing");
            return {};
        };
        settings.handler = &test_handler;
        settings.not_found_text = &not_found;
        return std::make_unique<BridgeHost>(std::move(settings), main, page_runner, token);
    }

    // One round trip made synchronous: note the number of replies, send the message, then act as
    // the window's thread until one more has arrived. The last envelope belongs to this call only
    // while no other call is pending. After a timeout the test is marked as failed and an older
    // envelope, or null, comes back.
    json call(BridgeHost& host, const std::string& message_json, const std::string& from = page) {
        const auto before = replies->count();
        host.receive(from, message_json, std::make_unique<RecordingChannel>(replies));
        EXPECT_TRUE(main->run_until([&] { return replies->count() > before; })) << "no answer for " << message_json;
        std::lock_guard lock(replies->mutex);
        return replies->sent.empty() ? json() : replies->sent.back().envelope;
    }

    // These are shared with the host and its channels, so a task still queued finds them alive
    // after the host is destroyed.
    std::shared_ptr<QueuedMainThread> main = std::make_shared<QueuedMainThread>();
    std::shared_ptr<RecordingPage> page_runner = std::make_shared<RecordingPage>();
    std::shared_ptr<Replies> replies = std::make_shared<Replies>();
    std::mutex opened_mutex;
    std::vector<std::string> opened;
};

TEST_F(BridgeHostTest, ResolvesWithTheHandlersReply) {
    auto host = make_host();
    // The handler's JSON text is embedded as a value, not as a quoted string, so the page gets the
    // object itself.
    EXPECT_EQ(call(*host, message("echo", R"({"request":{"a":1}})")),
              json::parse(R"({"ok":true,"value":{"request":{"a":1}}})"));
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
    // This answer comes from a third thread about 50 ms after the handler has returned, and it
    // must still be sent on the window's thread.
    call(*host, message("later"));
    std::lock_guard lock(handler_mutex);
    for (const auto& thread : handler_threads)
        EXPECT_NE(thread, replies->main) << "a handler ran on the window's thread";
    for (const auto& sent : replies->sent)
        EXPECT_EQ(sent.thread, replies->main) << "an answer touched the page off its thread";
    EXPECT_EQ(replies->channels_destroyed_off_main, 0) << "toolkit objects released on a worker";
}

TEST_F(BridgeHostTest, ReleasesEveryReplyChannelOnTheWindowsThread) {
    // Answers from threads of their own race with the window's thread; the
    // channel (toolkit objects) must still be released there every time.
    auto host = make_host();
    // The race shows only in some interleavings, so it is repeated many times within one run.
    constexpr std::size_t calls = 300;
    for (std::size_t i = 0; i < calls; ++i) {
        host->receive(page, message("elsewhere"), std::make_unique<RecordingChannel>(replies));
    }
    ASSERT_TRUE(main->run_until([&] { return replies->count() == calls; }));
    // The replies are counted inside send, while answering threads may still hold their last
    // references; the pause lets them finish, so a release on the wrong thread is counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(replies->channels_destroyed_off_main, 0);
}

TEST_F(BridgeHostTest, KeepsTheWindowFreeWhileCallsBlock) {
    // A receive that waited for its command, or calls run one after another,
    // never have all the blocking calls inside at once.
    auto host = make_host();
    for (int i = 0; i < blocking_calls; ++i)
        host->receive(page, message("block"), std::make_unique<RecordingChannel>(replies));
    // The limit of 60 s is longer than the 30 s the calls wait for each other, so calls that never
    // met still answer "false" in time and the check below can tell what happened.
    ASSERT_TRUE(main->run_until([&] { return replies->count() == blocking_calls; }, 60s));
    std::lock_guard lock(replies->mutex);
    for (const auto& sent : replies->sent)
        EXPECT_EQ(sent.envelope, json::parse(R"({"ok":true,"value":true})"))
            << "the blocking calls did not all run at once";
}

TEST_F(BridgeHostTest, AnswersEachCallExactlyOnce) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("twice")), json::parse(R"({"ok":true,"value":1})"));
    // A condition that never holds keeps the window's thread running for 100 ms, long enough for a
    // second answer to be posted and recorded.
    main->run_until([] { return false; }, 100ms);
    EXPECT_EQ(replies->count(), 1u);

    // The handler claims the call and lets go of the answer, so dropping the last reference has to
    // produce the rejection.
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
    // Three messages have a wrong, empty or missing token, two come from a foreign or unnamed
    // page, and one is not JSON. Each still gets an answer, so the page is not left waiting.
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
    // The command is unknown, so the reply is a rejection and is ignored here; test_handler has
    // noted the arguments by then.
    call(*host, message("no_such_bytes", "[1,2,3]", token, true));
    std::lock_guard lock(handler_mutex);
    EXPECT_EQ(last_arguments, "bytes:3");
}

TEST_F(BridgeHostTest, AnswersTheVersionQuery) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("plugin:app|version")), json::parse(R"({"ok":true,"value":"1.0.0"})"));
    // The host answers this command itself and the handler is not asked.
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeHostTest, OpensOnlyLinksInTheOpenersScope) {
    auto host = make_host();
    EXPECT_EQ(call(*host, message("plugin:opener|open_url", R"({"url":"https://example.com/x"})")),
              json::parse(R"({"ok":true,"value":null})"));
    for (const char* refused :
         {"ftp://example.com/", "javascript:alert(1)", "file:///etc/passwd", "https:example.com"}) {
        const auto answer = call(*host, message("plugin:opener|open_url", json{{"url", refused}}.dump()));
        EXPECT_EQ(answer["ok"], false) << refused;
    }
    const auto broken = call(*host, message("plugin:opener|open_url", R"({"url":"https://broken.example/"})"));
    EXPECT_EQ(broken["error"], "failed to open https://broken.example/: xdg-open is missing");
    std::lock_guard lock(opened_mutex);
    // The four refused links are missing, so they were stopped before the opener was called. The
    // broken one is present because it was allowed and failed only in the opener.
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
    // True says that the link was accepted, not that it has been opened, so the test still has to
    // wait for the opener.
    EXPECT_TRUE(host->open_external("mailto:someone@example.com"));
    EXPECT_FALSE(host->open_external("file:///etc/passwd"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each turn takes and releases the mutex, which lets the opener record its link in between. No
    // posted task runs here, so the opening must not depend on the window's thread.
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
    // The condition is checked first, so nothing more runs if the batch was already delivered
    // while call waited for the answer.
    main->run_until([&] { return !page_runner->batches.empty(); });
    ASSERT_EQ(page_runner->batches.size(), 1u);
    EXPECT_EQ(page_runner->batches[0],
              event_batch_json(std::vector<PageEvent>{{"install:log", R"({"line":"</script>\u2028"})"}}));
    EXPECT_EQ(page_runner->threads[0], replies->main);

    // Joined before any posted task runs, so with little pending emit must return without help
    // from the window's thread.
    std::thread([events = host->events()] { events->emit("install:done", R"({"runId":"r"})"); }).join();
    main->run_until([&] { return page_runner->batches.size() == 2; });
    EXPECT_EQ(page_runner->batches.size(), 2u) << "an event from another thread was lost";
}

// The padding gives events of nearly equal size, which the tests on limits count on: numbered(0)
// has 97 bytes and numbered(1999) has 100.
std::string numbered(int n) { return json{{"n", n}, {"line", std::string(80, 'x')}}.dump(); }

// Runs the window's thread until nothing is left to run.
void run_posted(QueuedMainThread& main) {
    // The condition never holds, so this ends only when the queue is empty and the 50 ms are over;
    // tasks that other threads post in the meantime run as well.
    main.run_until([] { return false; }, 50ms);
}

TEST_F(BridgeHostTest, SendsTheEventsPendingAtOnceInOneBatch) {
    auto host = make_host();
    // All 2000 events, just under 200,000 bytes of payload, are pending before the window's thread
    // runs anything. They have to fit within the default limits, because an emitter that waited
    // would never let join return.
    std::thread([events = host->events()] {
        for (int n = 0; n < 2000; ++n) events->emit("install:log", numbered(n));
    }).join();
    run_posted(*main);
    // One call a line made the page fall tens of seconds behind a chatty installation.
    ASSERT_EQ(page_runner->batches.size(), 1u);
    const auto events = events_in(page_runner->batches);
    ASSERT_EQ(events.size(), 2000u);
    for (int n = 0; n < 2000; ++n) {
        ASSERT_EQ(events[n], json::array({"install:log", numbered(n)})) << "event " << n;
    }
}

TEST_F(BridgeHostTest, SendsTheNextBatchOnlyOnceThePageHasHandedOnTheOneBefore) {
    // Two batches out at once kept the page's queue full: its timers and frames
    // waited behind the next batch, hundreds of milliseconds on a busy machine.
    page_runner->hold = true;
    auto host = make_host();
    auto events = host->events();
    events->emit("e", numbered(0));
    run_posted(*main);
    ASSERT_EQ(page_runner->batches.size(), 1u);
    // Each thread is joined before the next one starts, so the order 1, 2, 3 is fixed although
    // three different threads emit.
    for (int n = 1; n <= 3; ++n) std::thread([&events, n] { events->emit("e", numbered(n)); }).join();
    run_posted(*main);
    EXPECT_EQ(page_runner->batches.size(), 1u) << "a second batch went out while the page still had the first";

    // The three events that gathered meanwhile now go out together, in one batch instead of three.
    page_runner->finish_one();
    run_posted(*main);
    ASSERT_EQ(page_runner->batches.size(), 2u);
    EXPECT_EQ(json::parse(page_runner->batches[1]),
              json::parse("[" + json::array({"e", numbered(1)}).dump() + "," + json::array({"e", numbered(2)}).dump() +
                          "," + json::array({"e", numbered(3)}).dump() + "]"));
}

TEST_F(BridgeHostTest, CutsALongRunOfEventsIntoBatchesOfBoundedSize) {
    // The 300 payloads add up to 29,590 bytes, so batches of about 1000 bytes give roughly thirty
    // of them. The checks leave room for the names and quoting around each event.
    auto host = make_host(true, {.batch_bytes = 1000, .pending_bytes = 1 << 20});
    std::thread([events = host->events()] {
        for (int n = 0; n < 300; ++n) events->emit("install:log", numbered(n));
    }).join();
    run_posted(*main);
    ASSERT_GT(page_runner->batches.size(), 20u);
    json expected = json::array();
    for (int n = 0; n < 300; ++n) expected.push_back(json::array({"install:log", numbered(n)}));
    EXPECT_EQ(events_in(page_runner->batches), expected) << "events lost or reordered between batches";
    for (const auto& batch : page_runner->batches) EXPECT_LT(batch.size(), 1500u);
}

TEST_F(BridgeHostTest, MakesEmittersWaitWhileThePageFallsBehindAndLosesNothing) {
    page_runner->hold = true;
    // Room for about 200 events of just under 100 bytes, a tenth of what the thread tries to emit.
    constexpr std::size_t limit = 20 * 1000;
    auto host = make_host(true, {.batch_bytes = 4000, .pending_bytes = limit});
    std::atomic<int> emitted{0};
    std::thread flood([events = host->events(), &emitted] {
        for (int n = 0; n < 2000; ++n) {
            events->emit("install:log", numbered(n));
            ++emitted;
        }
    });
    // The page never finishes its first batch: whatever else is emitted waits on the native side.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) run_posted(*main);
    // Read once, so both checks judge the same number even if the emitting thread moves on between
    // them.
    const int held_back = emitted;
    EXPECT_LT(held_back, 2000) << "the emitting thread never waited: pending events grow without bound";
    // Worked out, the right side is 20000 + 4000 + 2 * 97 = 24194 bytes, so at 97 bytes an event
    // at most 249 may have been taken in.
    EXPECT_LE(static_cast<std::size_t>(held_back) * numbered(0).size(), limit + 4000 + 2 * numbered(0).size())
        << "more was taken in than the bound and the one batch the page holds";

    // The window's own thread never waits, whatever is pending.
    host->events()->emit("install:log", numbered(-1));

    // Each finished batch makes room, which wakes the emitter, which fills the queue again. The
    // loop goes on until all events are emitted and the page holds no batch.
    while (emitted < 2000 || !page_runner->running.empty()) {
        if (!page_runner->running.empty()) page_runner->finish_one();
        run_posted(*main);
    }
    // Joining before the loop would hang: the emitter waits for room that only this thread can
    // make.
    flood.join();
    auto events = events_in(page_runner->batches);
    ASSERT_EQ(events.size(), 2001u);
    int next = 0;
    for (const auto& event : events) {
        const int n = json::parse(event[1].get<std::string>())["n"];
        // The event numbered -1 came from the window's thread while the other was emitting, so its
        // place among the rest is not fixed. Only the order within the emitting thread is checked.
        if (n == -1) continue;
        ASSERT_EQ(n, next++) << "events reordered";
    }
}

TEST_F(BridgeHostTest, AnswersReachThePageAfterTheEventsEmittedBeforeThem) {
    auto log = std::make_shared<PageLog>();
    // Batches and answers go into the same log, which makes their relative order visible.
    page_runner->log = log;
    replies->log = log;
    page_runner->hold = true;
    auto host = make_host();
    host->events()->emit("before", "1");
    run_posted(*main);
    ASSERT_EQ(log->copy(), std::vector<std::string>{"batch"});

    // "emit" emits an event, then answers; the page is still busy with the batch before.
    host->receive(page, message("emit"), std::make_unique<RecordingChannel>(replies));
    // Gives the handler half a second to emit and answer on its own thread, so an answer that did
    // not wait would appear in the log.
    main->run_until([] { return false; }, 500ms);
    EXPECT_EQ(log->copy(), std::vector<std::string>{"batch"}) << "the answer overtook the event emitted before it";

    page_runner->finish_one();
    run_posted(*main);
    // The page still holds the second batch at this point. The answer therefore waits until the
    // event before it has been handed over, not until the page is done with it.
    EXPECT_EQ(log->copy(), (std::vector<std::string>{"batch", "batch", "answer"}));
    // An answer with no event before it does not wait for the page's batch.
    call(*host, message("echo"));
    EXPECT_EQ(log->copy().back(), "answer");
}

TEST_F(BridgeHostTest, ClosingTheHostReleasesThreadsWaitingToEmit) {
    page_runner->hold = true;
    // About ten events fill this bound, so the emitting thread is soon stuck and, with the page
    // holding its batch, stays stuck.
    auto host = make_host(true, {.batch_bytes = 1000, .pending_bytes = 1000});
    std::atomic<bool> done{false};
    std::thread flood([events = host->events(), &done] {
        for (int n = 0; n < 1000; ++n) events->emit("install:log", numbered(n));
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < deadline) run_posted(*main);
    EXPECT_FALSE(done);
    // Destroying the host must wake the waiting emit and let the remaining ones return without
    // waiting, or the join would hang. The thread's own events object lives on after the host.
    host.reset();
    flood.join();
    EXPECT_TRUE(done);
}

TEST_F(BridgeHostTest, BakesTheTokenIntoTheUserScript) {
    auto host = make_host();
    EXPECT_EQ(host->token(), token);
    // Looks for the quoted literal, not the bare digits, so the token has to appear in the script
    // as a complete string.
    EXPECT_NE(host->user_script().find(js_string_literal(token)), std::string::npos);
    BridgeSettings settings;
    BridgeHost fresh(std::move(settings), main, page_runner);
    EXPECT_GE(fresh.token().size(), 32u) << "without a given token the host makes a random one";
    EXPECT_NE(fresh.token(), token);
}

}  // namespace
}  // namespace qa::platform::window
