// Creating and deleting agents: the checks that run before anything else,
// the readers of the tool's replies, and the runs of the fake gateway tool.
#include <gtest/gtest.h>

#include "qa/app_handle.hpp"
#include "qa/skills/agents.hpp"
#include "support/fake_env.hpp"

namespace qa::skills {
namespace {

using Argv = std::vector<std::vector<std::string>>;

// Checks creating and deleting agents on three levels: the checks that turn a request into
// arguments, the readers that turn the tool's output into an answer, and whole runs against a fake
// gateway tool. The tables for the first two levels start no process. LocalAgentChanges then joins
// the levels and compares the calls that the fake recorded. Values are trimmed before they are
// judged, and error texts are compared in full, so a change of wording has to be made here as
// well.
struct IdCase {
    const char* id;
    const char* expected;  // the validated id, or the failure text
    bool ok;
};

TEST(AgentId, IsTrimmedAndLimitedToAsciiLettersDigitsDashAndUnderscore) {
    const char* invalid = "agent id may only contain letters, numbers, '-' and '_'";
    // The id --help consists of allowed characters, so the character rule alone would let it
    // through, and the tool could take it for an option. That is why a leading dash has its own
    // check, while a- passes. Trimming covers the no-break and the ideographic space too, but a
    // letter such as é is refused inside an id.
    const IdCase cases[] = {
        {"  support-2_b  ", "support-2_b", true},
        {"\t\u3000main\n", "main", true},
        {"", "agent id is required", false},
        {" \t\u00a0 ", "agent id is required", false},
        {"team.lead", invalid, false},
        {"team lead", invalid, false},
        {"caf\u00e9", invalid, false},
        {"a/b", invalid, false},
        {"$(id)", invalid, false},
        {" --help ", "invalid agentId '--help': must not begin with '-'", false},
        {"-x", "invalid agentId '-x': must not begin with '-'", false},
        {"a-", "a-", true},
    };
    for (const auto& c : cases) {
        auto id = validate_quorvane_agent_id(c.id);
        // This has to stop the test on a mismatch, because the next line reads either the value or
        // the error depending on c.ok.
        ASSERT_EQ(id.ok(), c.ok) << c.id;
        EXPECT_EQ(c.ok ? *id : id.error(), c.expected) << c.id;
    }
}

// Builds a request that passes the checks, with blanks around three fields to show that they are
// trimmed. Tests spoil one field of it or pass in bad bindings or a bad model, so an error can be
// traced to a single cause.
CreateQuorvaneAgentRequest create_request(std::vector<std::string> bindings = {},
                                          std::optional<std::string> model = {}) {
    CreateQuorvaneAgentRequest request;
    request.agent_id = " support ";
    request.workspace = " ~/.quorvane/workspace-support ";
    request.agent_dir = " ~/.quorvane/agents/support/agent ";
    request.model = std::move(model);
    request.bindings = std::move(bindings);
    return request;
}

TEST(CreateAgentChecks, RefuseWhatTheToolCouldNotTakeAsOneArgument) {
    struct Case {
        const char* what;
        CreateQuorvaneAgentRequest request;
        const char* error;
    };
    auto blank_workspace = create_request();
    blank_workspace.workspace = "  ";
    auto blank_dir = create_request();
    blank_dir.agent_dir = "\n";
    auto bad_id = create_request();
    bad_id.agent_id = "a b";
    auto option_id = create_request();
    option_id.agent_id = "--help";
    auto option_workspace = create_request();
    option_workspace.workspace = " --workspace=/etc ";
    auto cut_dir = create_request();
    // The length of 24 is needed, since without it the string would end at the NUL: 13 characters
    // before it, the NUL itself and 10 after it. Passed on as a C string, the folder would shrink
    // to /home/u/agent, a different path from the one in the request.
    cut_dir.agent_dir = std::string("/home/u/agent\0/../../etc", 24);
    // Bindings are checked in order and the first bad one is named. In the row with ok and "a b",
    // the first passes once trimmed and the second is quoted without its outer blanks. A blank
    // inside a binding is refused in each of its forms here: space, tab and no-break space.
    const Case cases[] = {
        {"id read as an option", option_id, "invalid agentId '--help': must not begin with '-'"},
        {"workspace read as an option", option_workspace,
         "invalid workspace '--workspace=/etc': must not begin with '-'"},
        {"agentDir cut short by a NUL", cut_dir,
         "invalid agentDir '/home/u/agent\\u0000/../../etc': must not contain control characters"},
        {"model read as an option", create_request({}, " -h "), "invalid model '-h': must not begin with '-'"},
        {"binding read as an option", create_request({"ok", "--bind=x"}),
         "invalid binding '--bind=x': must not begin with '-'"},
        {"id", bad_id, "agent id may only contain letters, numbers, '-' and '_'"},
        {"workspace", blank_workspace, "workspace is required"},
        {"agentDir", blank_dir, "agentDir is required"},
        {"inner space", create_request({"  ok  ", " a b "}), "invalid binding 'a b': whitespace is not allowed"},
        {"inner tab", create_request({"a\tb"}), "invalid binding 'a\tb': whitespace is not allowed"},
        {"no-break space", create_request({"a\u00a0b"}), "invalid binding 'a\u00a0b': whitespace is not allowed"},
        {"first bad one is named", create_request({"x y", "p q"}), "invalid binding 'x y': whitespace is not allowed"},
    };
    for (const auto& c : cases) {
        auto arguments = create_agent_arguments(c.request);
        ASSERT_FALSE(arguments) << c.what;
        EXPECT_EQ(arguments.error(), c.error) << c.what;
    }
}

TEST(CreateAgentChecks, BlankBindingsAndABlankModelAddNothing) {
    // Two of the three bindings are blank and are dropped, so a single --bind is left. A blank
    // model leaves out --model altogether, and no empty argument reaches the tool.
    auto arguments = create_agent_arguments(create_request({"  ", " feishu:acct ", ""}, " \t"));
    ASSERT_TRUE(arguments) << arguments.error();
    // The ~ is handed over as written, since building the arguments does not expand it.
    EXPECT_EQ(*arguments,
              (std::vector<std::string>{"agents", "add", "support", "--workspace", "~/.quorvane/workspace-support",
                                        "--agent-dir", "~/.quorvane/agents/support/agent", "--non-interactive",
                                        "--json", "--bind", "feishu:acct"}));
}

TEST(CreateAgentReply, TakesEveryValueFromTheTool) {
    struct Case {
        const char* what;
        const char* output;
        std::optional<CreateQuorvaneAgentResponse> expected;
        const char* error = "";
    };
    // The log line in the first row starts with a bracket, like a JSON array, yet the reader has
    // to go on to the object after it. From added it keeps the strings that are not blank, so the
    // empty text and the 3 disappear. A blank or absent name falls back to the agent id, and
    // bindings of another shape count as none. The id, the workspace and the folder are required,
    // and a 7 as workspace counts as missing.
    const Case cases[] = {
        {"full reply after a log line",
         "[plugins] loaded\n{\"agentId\":\" s \",\"name\":\" Support \",\"workspace\":\" /w \",\"agentDir\":\"/d\","
         "\"bindings\":{\"added\":[\" feishu \",\"\",3,\"tg\"]}}",
         CreateQuorvaneAgentResponse{"s", "Support", "/w", "/d", {"feishu", "tg"}}},
        {"no name", R"({"agentId":"s","name":"  ","workspace":"/w","agentDir":"/d"})",
         CreateQuorvaneAgentResponse{"s", "s", "/w", "/d", {}}},
        {"bindings as an array", R"({"agentId":"s","workspace":"/w","agentDir":"/d","bindings":["x"]})",
         CreateQuorvaneAgentResponse{"s", "s", "/w", "/d", {}}},
        {"bindings without added", R"({"agentId":"s","workspace":"/w","agentDir":"/d","bindings":{"added":"x"}})",
         CreateQuorvaneAgentResponse{"s", "s", "/w", "/d", {}}},
        {"array reply", R"([{"agentId":"s","workspace":"/w","agentDir":"/d"}])", std::nullopt,
         "invalid create agent response payload"},
        {"no agentId", R"({"agentId":" ","workspace":"/w","agentDir":"/d"})", std::nullopt,
         "create agent response missing agentId"},
        {"no workspace", R"({"agentId":"s","workspace":7,"agentDir":"/d"})", std::nullopt,
         "create agent response missing workspace"},
        {"no agentDir", R"({"agentId":"s","workspace":"/w"})", std::nullopt, "create agent response missing agentDir"},
        {"no JSON", "Agent created.", std::nullopt, "failed to parse JSON from Quorvane output"},
        {"nothing", "", std::nullopt, "Quorvane command returned empty output"},
    };
    for (const auto& c : cases) {
        auto reply = read_create_agent_reply(c.output);
        // Stops at the first row whose outcome is wrong, because the branches below read the value
        // or the error without asking again.
        ASSERT_EQ(reply.ok(), c.expected.has_value()) << c.what;
        if (c.expected) {
            EXPECT_EQ(*reply, *c.expected) << c.what;
        } else {
            EXPECT_EQ(reply.error(), c.error) << c.what;
        }
    }
}

TEST(DeleteAgentReply, DefaultsToDoneAndPassesOnTheToolsVerdict) {
    const std::string done = "Agent deleted successfully.";
    struct Case {
        const char* what;
        const char* output;
        DeleteQuorvaneAgentResponse expected;
    };
    // Output that holds no JSON object still counts as a deletion, with the id the caller asked
    // for and the standard message. In an object, deleted counts only as a boolean, so the text
    // "no" leaves the verdict at true. An empty message falls back to the standard one, and a
    // reported id replaces the requested one.
    const Case cases[] = {
        {"plain text", "Deleted.", {"support", true, done}},
        {"nothing", "", {"support", true, done}},
        {"array", R"(["x"])", {"support", true, done}},
        {"verdict false with a message",
         R"({"deleted":false,"message":" still bound "})",
         {"support", false, "still bound"}},
        {"reported id", R"({"agentId":" other ","deleted":"no","message":""})", {"other", true, done}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_delete_agent_reply(c.output, "support"), c.expected) << c.what;
}

// Members are built in the order they are declared, so the fake environment exists before the app
// handle is made and outlives it when the test ends.
class LocalAgentChanges : public testing::Test {
protected:
    test::FakeEnvironment sandbox;
    AppHandle app;
};

TEST_F(LocalAgentChanges, CreateRunsTheToolWithTheExactArguments) {
    // The reply is JSON text inside a JSON rule. The raw literal passes the backslashes on, and
    // the parser of the rules turns them into the quotes of the inner object.
    sandbox.set_rules("quorvane", R"([{"prefix":["agents","add"],
        "stdout":"{\"agentId\":\"support\",\"workspace\":\"/home/u/ws\",\"agentDir\":\"/home/u/agent\",\"bindings\":{\"added\":[\"feishu\"]}}"}])");
    auto created = create_quorvane_agent(app, create_request({"", " feishu ", "tg:bot-1"}, " minimax/M2 "));
    ASSERT_TRUE(created) << created.error();
    // The model stands before the bindings, and each binding gets a --bind of its own, in the
    // order of the request with the blank one left out.
    EXPECT_EQ(sandbox.calls("quorvane"),
              (Argv{{"quorvane", "agents", "add", "support", "--workspace", "~/.quorvane/workspace-support",
                     "--agent-dir", "~/.quorvane/agents/support/agent", "--non-interactive", "--json", "--model",
                     "minimax/M2", "--bind", "feishu", "--bind", "tg:bot-1"}}));
    // The request asked for two bindings and other paths, but the tool confirmed only feishu and
    // its own folders. The answer reports what the tool said, and the name, which the reply leaves
    // out, is the agent id.
    EXPECT_EQ(*created, (CreateQuorvaneAgentResponse{"support", "support", "/home/u/ws", "/home/u/agent", {"feishu"}}));
}

TEST_F(LocalAgentChanges, ARefusedRequestRunsNothing) {
    auto created = create_quorvane_agent(app, create_request({"a b"}));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "invalid binding 'a b': whitespace is not allowed");
    auto deleted = delete_quorvane_agent(app, DeleteQuorvaneAgentRequest{"bad.id", std::nullopt});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "agent id may only contain letters, numbers, '-' and '_'");
    auto option = create_request();
    option.agent_id = "--help";
    created = create_quorvane_agent(app, option);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "invalid agentId '--help': must not begin with '-'");
    deleted = delete_quorvane_agent(app, DeleteQuorvaneAgentRequest{"--help", std::nullopt});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "invalid agentId '--help': must not begin with '-'");
    // One check at the end covers the four refusals above. A single call that slipped through
    // would show up here.
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
}

TEST_F(LocalAgentChanges, DeleteRunsTheToolAndAFailedRunIsTheAnswer) {
    // The first rule matches the full argument list for helper. The second has no condition, so
    // the deletion of ghost falls through to it and gets exit code 1.
    sandbox.set_rules("quorvane",
                      R"([{"args":["agents","delete","helper","--force","--json"],"stdout":"Removed helper"},
                                      {"stdout":"unknown agent","exit":1}])");
    auto deleted = delete_quorvane_agent(app, DeleteQuorvaneAgentRequest{" helper ", std::nullopt});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, (DeleteQuorvaneAgentResponse{"helper", true, "Agent deleted successfully."}));

    auto failed = delete_quorvane_agent(app, DeleteQuorvaneAgentRequest{"ghost", std::nullopt});
    ASSERT_FALSE(failed);
    // Plain text passes as a successful deletion only when the tool exits with 0. Here the exit
    // code decides, and the text the tool printed is added to the error as its explanation.
    EXPECT_EQ(failed.error(), "quorvane agents delete ghost --force --json failed (exit code: 1). unknown agent");
}

TEST_F(LocalAgentChanges, AHungCreateIsStoppedAtTheChangeTimeOut) {
    auto timings = std::make_shared<Timings>();
    // The fake waits 20 s before it answers, a hundred times this limit, so the time-out decides
    // the outcome even on a slow machine.
    timings->agent_change_timeout = std::chrono::milliseconds(200);
    app.timings = timings;
    sandbox.set_rules("quorvane", R"([{"delay_ms":20000}])");
    auto created = create_quorvane_agent(app, create_request());
    ASSERT_FALSE(created);
    // The error names the whole command and the limit. It mentions no exit code, since the tool
    // was stopped and did not end by itself.
    EXPECT_EQ(created.error(),
              "quorvane agents add support --workspace ~/.quorvane/workspace-support --agent-dir "
              "~/.quorvane/agents/support/agent --non-interactive --json did not finish within 200 ms and was stopped");
}

}  // namespace
}  // namespace qa::skills
