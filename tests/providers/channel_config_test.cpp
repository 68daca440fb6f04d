// The channel writer: the registration the gateway tool receives, and the
// settings the document keeps.
#include "qa/providers/channel_config.hpp"

#include <chrono>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/config_sandbox.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using test_support::ConfigSandbox;
using test_support::json;
using Args = std::vector<std::string>;

TEST(MapChannelSettingToCliArgs, SpecialRows) {
    struct Case {
        std::string_view channel, key, value;
        Args expected;
    };
    const Case cases[] = {
        {"telegram", "botToken", "123:abc", {"--bot-token", "123:abc"}},
        {"matrix", "initialSyncLimit", "007", {"--initial-sync-limit", "007"}},
        {"signal", "account", "+4912345", {"--signal-number", "+4912345"}},
        {"signal-cli", "account", "+4912345", {}},
        {"telegram", "account", "x", {}},
        {"bluebubbles", "serverUrl", "http://bb", {"--http-url", "http://bb"}},
        {"imessage", "serverUrl", "http://bb", {}},
        {"synology-chat", "incomingUrl", "https://nas/in", {"--url", "https://nas/in"}},
        {"slack", "incomingUrl", "https://nas/in", {}},
        {"any", "url", "https://u", {"--url", "https://u"}},
        {"any", "signalNumber", "+1", {"--signal-number", "+1"}},
        {"mattermost", "autoDiscoverChannels", "TRUE", {"--auto-discover-channels"}},
        {"mattermost", "autoDiscoverChannels", "yes", {}},
        {"mattermost", "autoDiscoverChannels", "false", {}},
        {"any", "BotToken", "x", {}},
        {"any", "dmPolicy", "open", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + std::string(c.key) + "=" + std::string(c.value));
        EXPECT_EQ(map_channel_setting_to_cli_args(c.channel, c.key, c.value), c.expected);
    }
}

TEST(ParseSettingValue, Table) {
    struct Case {
        std::string_view key, value;
        json expected;
    };
    const Case cases[] = {
        {"port", " +5 ", 5},
        {"port", "007", 7},
        {"port", "-0", 0},
        {"port", "-12", -12},
        {"port", "9223372036854775807", 9223372036854775807LL},
        {"port", "-9223372036854775808", json(std::numeric_limits<std::int64_t>::min())},
        {"port", "9223372036854775808", "9223372036854775808"},
        {"port", "1.5", "1.5"},
        {"port", "1e3", "1e3"},
        {"port", "+", "+"},
        {"port", "+-1", "+-1"},
        {"flag", "TRUE", true},
        {"flag", "False", false},
        {"flag", "yes", "yes"},
        {"flag", "truee", "truee"},
        {"groups", R"( {"a": {"b": 2}} )", json{{"a", {{"b", 2}}}}},
        {"groups", "{a: 1, /* json5 */}", json{{"a", 1}}},
        {"list", "[1, 'x']", json{1, "x"}},
        {"list", "[1, 2", "[1, 2"},
        {"list", "{broken}", "{broken}"},
        {"channels", "a, b,,c", json{"a", "b", "c"}},
        {"channels", ", ,", json::array()},
        {"channels", "single", "single"},
        {"other", "a, b,,c", "a, b,,c"},
        {"token", "  spaced value  ", "spaced value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::string(c.value));
        const json parsed = parse_setting_value(c.key, c.value);
        EXPECT_EQ(parsed, c.expected);
        EXPECT_EQ(parsed.type(), c.expected.type() == json::value_t::number_unsigned ? json::value_t::number_integer
                                                                                     : c.expected.type());
    }
}

TEST(CollectSettingPairs, TrimsAndDropsBlankKeysOrValuesKeepingOrderAndRepeats) {
    const std::vector<SaveChannelSetting> settings = {
        {" token ", " a "}, {"  ", "x"}, {"blank", " \t"}, {"token", "b"}};
    EXPECT_EQ(collect_setting_pairs(settings), (std::vector<SettingPair>{{"token", "a"}, {"token", "b"}}));
}

class ChannelWriter : public ConfigSandbox {
protected:
    static SaveChannelConfigRequest request(std::string channel, std::vector<SaveChannelSetting> settings) {
        return SaveChannelConfigRequest{std::move(channel), std::move(settings), std::nullopt};
    }
};

TEST_F(ChannelWriter, RegistersWithTheMappedFlagsThenWritesTheSettings) {
    write_config(R"({"channels": {"signal": {"dmPolicy": "open", "enabled": false}}})");
    auto saved = save_quorvane_channel_config(app, request(" signal ", {{"account", " +4912345 "},
                                                                        {"token", "t1"},
                                                                        {"dmPolicy", "pairing"},
                                                                        {"token", "t2"},
                                                                        {"autoDiscoverChannels", "True"},
                                                                        {"httpPort", "8080"}}));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->provider_id, "signal");
    EXPECT_EQ(saved->config_path, config_path().string());
    EXPECT_TRUE(saved->backup_path);

    EXPECT_EQ(
        sandbox.calls("quorvane"),
        (std::vector<Args>{{"quorvane", "channels", "add", "--channel", "signal", "--signal-number", "+4912345",
                            "--token", "t1", "--token", "t2", "--auto-discover-channels", "--http-port", "8080"}}));
    EXPECT_EQ(config()["channels"]["signal"], json::parse(R"({"account": 4912345, "autoDiscoverChannels": true,
        "dmPolicy": "pairing", "enabled": true, "httpPort": 8080, "token": "t2"})"));
}

TEST_F(ChannelWriter, WhenNoRegistrationRunsTheDocumentStillGetsTheSettings) {
    struct Case {
        const char* what;
        std::string channel;
        std::vector<SaveChannelSetting> settings;
        json stored;
    };
    const Case cases[] = {
        {"a channel the tool sets up itself",
         "whatsapp",
         {{"botToken", "x"}},
         json{{"enabled", true}, {"botToken", "x"}}},
        {"blank keys and values only", "telegram", {{" ", "x"}, {"botToken", " "}}, json{{"enabled", true}}},
        {"no key of the flag table",
         "telegram",
         {{"dmPolicy", "open"}, {"a.b", "1"}, {"enabled", "false"}},
         json{{"enabled", false}, {"dmPolicy", "open"}, {"a.b", 1}}},
        {"a key meant for another channel",
         "telegram",
         {{"account", "acct"}},
         json{{"enabled", true}, {"account", "acct"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
        auto saved = save_quorvane_channel_config(app, request(c.channel, c.settings));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(sandbox.calls("quorvane").empty());
        EXPECT_EQ(config()["channels"][c.channel], c.stored);
    }
}

TEST_F(ChannelWriter, OtherMembersSurviveAndANonObjectChannelIsReplaced) {
    write_config(R"({"channels": {"slack": {"keep": [1], "botToken": "old"}, "irc": "broken"}, "other": 1})");
    ASSERT_TRUE(save_quorvane_channel_config(app, request("slack", {{"botToken", "new"}})));
    ASSERT_TRUE(save_quorvane_channel_config(app, request("irc", {{"server", "irc.test"}})));
    EXPECT_EQ(config(), json::parse(R"({"channels": {
        "slack": {"keep": [1], "botToken": "new", "enabled": true},
        "irc": {"enabled": true, "server": "irc.test"}}, "other": 1})"));
}

TEST_F(ChannelWriter, AFailedOrMissingToolStillEndsWithTheDocumentWritten) {
    sandbox.set_rules("quorvane", R"([{"prefix": ["channels", "add"], "stderr": "boom", "exit": 3}])");
    auto saved = save_quorvane_channel_config(app, request("telegram", {{"botToken", "123:abc"}}));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(sandbox.calls("quorvane").size(), 1u);
    EXPECT_EQ(config()["channels"]["telegram"]["botToken"], "123:abc");

    test::FakeEnvironment without_tool(test::FakeEnvironment::Options{.with_fixture_programs = false});
    auto second = save_quorvane_channel_config(app, request("telegram", {{"botToken", "456:def"}}));
    ASSERT_TRUE(second) << second.error();
    EXPECT_THAT(test::read_file(without_tool.home() / ".quorvane" / "quorvane.json"), testing::HasSubstr("456:def"));
}

TEST_F(ChannelWriter, AHungRegistrationIsEndedAndTheSaveGoesOn) {
    auto timings = std::make_shared<Timings>();
    timings->channel_registration_timeout = std::chrono::milliseconds(200);
    app.timings = timings;
    sandbox.set_rules("quorvane", R"([{"prefix": ["channels", "add"], "delay_ms": 60000}])");
    const auto started = std::chrono::steady_clock::now();
    auto saved = save_quorvane_channel_config(app, request("telegram", {{"botToken", "123:abc"}}));
    ASSERT_TRUE(saved) << saved.error();
    // Without the bound this waits the tool's full minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(config()["channels"]["telegram"]["botToken"], "123:abc");
}

TEST_F(ChannelWriter, BlankIdRunsNothingAndWritesNothing) {
    auto saved = save_quorvane_channel_config(app, request("  ", {{"botToken", "x"}}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "providerId is required");
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ChannelWriter, AnIdTheToolWouldReadAsAnOptionRunsNothingAndWritesNothing) {
    const struct {
        std::string id, error;
    } cases[] = {
        {" --help ", "invalid providerId '--help': must not begin with '-'"},
        {std::string("tele\0gram", 9), "invalid providerId 'tele\\u0000gram': must not contain control characters"},
        {"tele\ngram", "invalid providerId 'tele\\u000Agram': must not contain control characters"},
    };
    for (const auto& c : cases) {
        auto saved = save_quorvane_channel_config(app, request(c.id, {{"botToken", "x"}}));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
    EXPECT_FALSE(fs::exists(folder()));
}

// A NUL cuts an argument short on its way to the tool while the document
// keeps the whole value: the two would disagree, so such a value is refused
// before anything runs, and the refusal does not show the secret.
TEST_F(ChannelWriter, AValueForTheToolWithAControlCharacterRunsNothingAndWritesNothing) {
    const struct {
        std::string what_goes_wrong;
        SaveChannelSetting setting;
        std::string error;
    } cases[] = {
        {"a NUL after line separators cuts the token",
         {"botToken", std::string("a\u2028b\u2029\0c", 10)},
         "invalid botToken: must not contain control characters"},
        {"a line feed inside a key",
         {"privateKey", "nsec1\nabc"},
         "invalid privateKey: must not contain control characters"},
        {"an escape inside an address",
         {"url", "https://x\x1b[2J"},
         "invalid url: must not contain control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        auto saved = save_quorvane_channel_config(app, request("telegram", {{"dmPolicy", "open"}, c.setting}));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
    EXPECT_TRUE(sandbox.calls("quorvane").empty());
    EXPECT_FALSE(fs::exists(folder()));

    // A value that goes only into the document keeps whatever it holds, and
    // one with separators but no control character reaches the tool whole.
    auto saved = save_quorvane_channel_config(
        app, request("telegram", {{"dmPolicy", "open\nclosed"}, {"botToken", "a\u2028b\u2029c"}}));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(sandbox.calls("quorvane"), (std::vector<Args>{{"quorvane", "channels", "add", "--channel", "telegram",
                                                             "--bot-token", "a\u2028b\u2029c"}}));
    EXPECT_EQ(config()["channels"]["telegram"]["botToken"], "a\u2028b\u2029c");
}

TEST_F(ChannelWriter, ALoadFailureIsAnsweredAfterTheRegistration) {
    fs::create_directories(config_path());
    auto saved = save_quorvane_channel_config(app, request("telegram", {{"botToken", "x"}}));
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), testing::StartsWith("failed to read config '"));
    EXPECT_EQ(sandbox.calls("quorvane").size(), 1u);
}

}  // namespace
}  // namespace qa::providers
