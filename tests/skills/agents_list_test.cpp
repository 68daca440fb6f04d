// The agent list: how the tool's entries become list items, and the local
// list through the fake gateway tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/record_json.hpp"
#include "qa/skills/agents.hpp"
#include "support/address_space.hpp"
#include "support/fake_env.hpp"
#include "support/sanitizers.hpp"

namespace qa::skills {
namespace {

using nlohmann::json;
using Items = std::vector<QuorvaneAgentListItem>;

// Sets the id alone, so each other field keeps its default. A case built on this therefore also
// checks that the parser left those fields untouched.
QuorvaneAgentListItem agent(std::string id) {
    QuorvaneAgentListItem item;
    item.id = std::move(id);
    return item;
}

// Takes the item by value so the helpers can be nested. An absent optional and an empty string are
// different results here: a model of blanks is expected as "" with no provider and no name.
QuorvaneAgentListItem with_model(QuorvaneAgentListItem item, std::optional<std::string> model,
                                 std::optional<std::string> provider, std::optional<std::string> name) {
    item.model = std::move(model);
    item.model_provider = std::move(provider);
    item.model_name = std::move(name);
    return item;
}

QuorvaneAgentListItem with_bindings(QuorvaneAgentListItem item, std::uint64_t count) {
    item.bindings_count = count;
    return item;
}

QuorvaneAgentListItem as_default(QuorvaneAgentListItem item, bool is_default = true) {
    item.is_default = is_default;
    return item;
}

// One payload and the items it must become. The what text doubles as the test's name, so it must
// be unique and hold only letters, digits and underscores, or GoogleTest rejects the suite.
struct PayloadCase {
    const char* what;
    const char* payload;
    Items expected;
};

std::string case_name(const testing::TestParamInfo<PayloadCase>& info) { return info.param.what; }
// Without this GoogleTest would print the case as raw bytes in failure messages and test listings.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.what; }

class AgentPayload : public testing::TestWithParam<PayloadCase> {};

// Compares whole lists, so a missing, extra or reordered item fails just as a wrong field does.
TEST_P(AgentPayload, BecomesTheseItems) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_quorvane_agents_payload(json::parse(c.payload)), c.expected) << c.payload;
}

// The item expected from an entry that uses name, workspaceDir and dir in place of id, workspace
// and agentDir. Its two-element bindings array counts as 2, and "gpt-5" has no slash, so it gives
// a model name but no provider.
QuorvaneAgentListItem second_form_entry() {
    auto item = with_bindings(with_model(agent("helper"), "gpt-5", std::nullopt, "gpt-5"), 2);
    item.workspace = "/w/helper";
    item.agent_dir = "/a/helper";
    return item;
}

// Expected from ["alpha","  ",5," beta "]: the blank text and the number are dropped, and the rest
// are trimmed and keep their order.
QuorvaneAgentListItem routed() {
    auto item = agent("r");
    item.routes = {"alpha", "beta"};
    return item;
}

// Models are trimmed, then split at the first slash with both halves trimmed: " prov / mod-1 "
// gives "prov" and "mod-1", and "p/org/m" gives "p" and "org/m". A member that is present but
// unusable still blocks its fallback, so workspace 5 leaves the field empty instead of taking
// "/ignored". Bindings count when they are a non-negative integer or an array, so 2.0 and "2" are
// ignored. Without a boolean isDefault, the exact id "main" decides the default.
INSTANTIATE_TEST_SUITE_P(
    Normalisation, AgentPayload,
    testing::Values(
        PayloadCase{"TrimmedIdAndSplitModelInATopLevelArray",
                    R"([{"id":" main ","model":" prov / mod-1 "}])",
                    {as_default(with_model(agent("main"), "prov / mod-1", "prov", "mod-1"))}},
        PayloadCase{"FallbackMembersUnderAgents",
                    R"({"agents":[{"name":"helper","workspaceDir":" /w/helper ","dir":"/a/helper","model":"gpt-5",
                        "bindings":[{},{}],"isDefault":false}]})",
                    {second_form_entry()}},
        PayloadCase{"FirstMemberWinsEvenWhenUnusable",
                    R"([{"id":"x","workspace":5,"workspaceDir":"/ignored","agentDir":null,"dir":"/ignored"}])",
                    {agent("x")}},
        PayloadCase{"AgentsMemberThatIsAnObject", R"({"agents":{"id":"main"}})", {}},
        PayloadCase{"PayloadThatIsAString", R"("main")", {}}, PayloadCase{"PayloadThatIsANumber", "7", {}},
        PayloadCase{"EmptyObject", "{}", {}},
        PayloadCase{
            "EmptyIdIsDroppedDespiteAName", R"([{"id":"","name":"n"},{"id":3,"name":"n"},{"name":"  "},"main"])", {}},
        PayloadCase{"DroppedEntriesLeaveNoGap", R"([1,{"id":"a"},null,{"name":"b"}])", {agent("a"), agent("b")}},
        PayloadCase{"ModelBeginningWithASlash",
                    R"([{"id":"a","model":"/ name "}])",
                    {with_model(agent("a"), "/ name", std::nullopt, "name")}},
        PayloadCase{"ModelEndingWithASlash",
                    R"([{"id":"a","model":"prov/"}])",
                    {with_model(agent("a"), "prov/", "prov", std::nullopt)}},
        PayloadCase{"LaterSlashesStayInTheName",
                    R"([{"id":"a","model":"p/org/m"}])",
                    {with_model(agent("a"), "p/org/m", "p", "org/m")}},
        PayloadCase{
            "ModelOfBlanks", R"([{"id":"a","model":"   "}])", {with_model(agent("a"), "", std::nullopt, std::nullopt)}},
        PayloadCase{"ModelThatIsNotAString", R"([{"id":"a","model":{"primary":"p/m"}}])", {agent("a")}},
        PayloadCase{"BlankProviderMemberKeepsTheSplit",
                    R"([{"id":"a","model":"p/m","modelProvider":" "}])",
                    {with_model(agent("a"), "p/m", "p", "m")}},
        PayloadCase{"ProviderMemberReplacesWithoutASlash",
                    R"([{"id":"a","model":"m","modelProvider":" q "}])",
                    {with_model(agent("a"), "m", "q", "m")}},
        PayloadCase{"ProviderAndNameMembersWithoutModel",
                    R"([{"id":"a","modelProvider":"q","modelName":"n"}])",
                    {with_model(agent("a"), std::nullopt, "q", "n")}},
        PayloadCase{"BindingsThree", R"([{"id":"a","bindings":3}])", {with_bindings(agent("a"), 3)}},
        PayloadCase{"BindingsNegative", R"([{"id":"a","bindings":-1}])", {agent("a")}},
        PayloadCase{"BindingsFraction", R"([{"id":"a","bindings":2.0}])", {agent("a")}},
        PayloadCase{"BindingsText", R"([{"id":"a","bindings":"2"}])", {agent("a")}},
        PayloadCase{"BindingsObject", R"([{"id":"a","bindings":{"n":2}}])", {agent("a")}},
        PayloadCase{
            "BindingsArrayOfAnything", R"([{"id":"a","bindings":[1,"x",null]}])", {with_bindings(agent("a"), 3)}},
        PayloadCase{"RoutesTrimmedAndFiltered", R"([{"id":"r","routes":["alpha","  ",5," beta "]}])", {routed()}},
        PayloadCase{"CapitalMainIsNotTheDefault", R"([{"id":"Main"}])", {agent("Main")}},
        PayloadCase{"FlagOverridesTheMainRule",
                    R"([{"id":"main","isDefault":false},{"id":"b","isDefault":true}])",
                    {agent("main"), as_default(agent("b"))}},
        PayloadCase{"FlagThatIsNotABoolean", R"([{"id":"main","isDefault":"no"}])", {as_default(agent("main"))}}),
    case_name);

// The sandbox is declared before the app, so the fake environment is in place when the app is
// built and outlives it.
class LocalAgentList : public testing::Test {
protected:
    test::FakeEnvironment sandbox;
    AppHandle app;
};

// Comparing the encoded text fixes the member names and order as well as the values, including
// what absent members become: empty strings, a count of 0 and an empty routes array.
TEST_F(LocalAgentList, ReadsTheJsonAfterABannerLine) {
    sandbox.set_rules("quorvane", R"([{"args":["agents","list","--json"],
        "stdout":"Quorvane 1.2.3 (banner)\n[{\"id\":\" main \",\"model\":\"p/m\"}]\n"}])");
    auto listed = load_quorvane_agents_list(app);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(record_json::encode_record(*listed),
              R"({"agents":[{"id":"main","workspace":"","agentDir":"","model":"p/m","modelProvider":"p",)"
              R"("modelName":"m","bindingsCount":0,"isDefault":true,"routes":[]}]})");
}

// Three different failures keep three different messages: a non-zero exit, output without JSON,
// and no output. The first carries the exit code and what the tool printed, here 3 and "boom".
TEST_F(LocalAgentList, FailuresOfTheToolAndOfItsOutputPassThrough) {
    sandbox.set_rules("quorvane", R"([{"stdout":"boom","exit":3}])");
    auto failed = load_quorvane_agents_list(app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "quorvane agents list --json failed (exit code: 3). boom");

    sandbox.set_rules("quorvane", R"([{"stdout":"no agents here"}])");
    failed = load_quorvane_agents_list(app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to parse JSON from Quorvane output");

    // With no rule to answer from, the fake tool prints nothing, which must be told apart from
    // output that cannot be parsed.
    sandbox.set_rules("quorvane", "[]");
    failed = load_quorvane_agents_list(app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Quorvane command returned empty output");
}

// A gateway tool that keeps printing after its answer (a logger gone wild)
// once grew the application until it died of std::bad_alloc. Now the run
// keeps a few MiB: with room for 192 MiB more, half a GiB of output still
// gives the list.
TEST_F(LocalAgentList, AToolThatKeepsPrintingCostsBoundedMemoryAndTheListStillAnswers) {
    // AddressSanitizer reserves a huge range of virtual addresses for its shadow memory, so a cap
    // on address space cannot work in such a build.
    if (test::address_sanitizer_build) GTEST_SKIP() << test::memory_bound_skip_reason;
    // Grows to just over 1 MiB. Repeated 512 times by the rule below, that makes the half GiB of
    // output, well beyond the 192 MiB of room.
    std::string noise;
    while (noise.size() < 1024 * 1024) noise += "[plugins] registry slow to answer, retrying\n";
    sandbox.set_rules("quorvane", json::array({{{"args", {"agents", "list", "--json"}},
                                                {"stdout", "[{\"id\":\"main\"}]\n" + noise},
                                                {"stdout_repeat", 512}}})
                                      .dump());
    // In this style the child process starts the test binary afresh and runs this test again up to
    // the death test, so the fixture and the rules above are set up a second time there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cap holds for a whole process, so it is set in the child, where it cannot starve later
    // tests. The exit code tells the outcomes apart: 0 for the right list, 2 when the cap could
    // not be set, 3 for a failed or wrong list. Death by std::bad_alloc ends in a signal and so
    // does not match code 0 either.
    EXPECT_EXIT(
        {
            if (!test::cap_address_space(std::size_t{192} << 20)) std::_Exit(2);
            auto listed = load_quorvane_agents_list(app);
            std::_Exit(listed && listed->agents.size() == 1 && listed->agents[0].id == "main" ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// The tool would answer after 20 s, the limit is 200 ms, and the check allows 10 s. A call that
// waited for the tool would break the last check, while a slow machine still has ample slack.
TEST_F(LocalAgentList, AHungToolIsStoppedAtTheListTimeOut) {
    auto timings = std::make_shared<Timings>();
    timings->agents_list_timeout = std::chrono::milliseconds(200);
    app.timings = timings;
    sandbox.set_rules("quorvane", R"([{"delay_ms":20000,"stdout":"[]"}])");
    const auto started = std::chrono::steady_clock::now();
    auto failed = load_quorvane_agents_list(app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "quorvane agents list --json did not finish within 200 ms and was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qa::skills
