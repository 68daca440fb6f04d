// The web-search tools writer: where each setting lands and what each
// provider removes or adds.
#include "qa/providers/tools_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/config_sandbox.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using test_support::ConfigSandbox;
using test_support::json;

// Runs the web-search tools writer first on JSON documents held in memory and then, through the
// config sandbox, on a config file. The in-memory tests go mostly through edited, which parses a
// literal, applies the settings and hands back the changed document, so a test can compare one
// subtree with the JSON it expects. The ToolsWriter tests call the saving entry point instead and
// look at the file, its backups and the recorded tool calls. A failure inside edited is reported
// without stopping the test, so a test that expects a refusal calls apply_tools_config itself.
json edited(const char* document, std::string_view provider, const std::vector<SettingPair>& pairs) {
    json value = json::parse(document);
    auto done = apply_tools_config(value, provider, pairs);
    EXPECT_TRUE(done) << done.error();
    return value;
}

// Provider ids and plugin ids are separate sets of names: grok leads to xai, while perplexity
// leads to itself. The lookup is case-sensitive and goes one way, so neither Grok nor the plugin
// id xai is accepted as a provider.
TEST(ResolveToolsProviderPluginId, ExactIdsOnly) {
    EXPECT_EQ(resolve_tools_provider_plugin_id("grok"), "xai");
    EXPECT_EQ(resolve_tools_provider_plugin_id("kimi"), "moonshot");
    EXPECT_EQ(resolve_tools_provider_plugin_id("gemini"), "google");
    EXPECT_EQ(resolve_tools_provider_plugin_id("perplexity"), "perplexity");
    EXPECT_EQ(resolve_tools_provider_plugin_id("Grok"), std::nullopt);
    EXPECT_EQ(resolve_tools_provider_plugin_id("xai"), std::nullopt);
}

TEST(ApplyToolsConfig, SettingKeysBecomeMembersOfTheWebSearchObject) {
    struct Case {
        const char* what;
        const char* document;
        std::vector<SettingPair> pairs;
        json web_search;
    };
    // In the first row grok.model loses its prefix and sets model to a, then model sets it to b,
    // and xai.model nests because xai is the plugin id. Values come in as text but land typed: "3"
    // becomes a number, "true" a boolean, and "x, y" under channels an array of two strings.
    const Case cases[] = {
        {"the provider prefix is dropped, the later value wins, the plugin id is no prefix",
         "{}",
         {{"grok.model", "a"}, {"model", "b"}, {"xai.model", "c"}},
         json::parse(R"({"model": "b", "xai": {"model": "c"}})")},
        {"empty pieces of a dotted key are dropped", "{}", {{"a..b", "1"}}, json::parse(R"({"a": {"b": 1}})")},
        {"a lone dot and a bare prefix are skipped",
         "{}",
         {{".", "x"}, {"grok.", "y"}, {"grok. ", "z"}},
         json::object()},
        {"blanks around pieces are trimmed",
         "{}",
         {{"grok. limits . max ", "3"}},
         json::parse(R"({"limits": {"max": 3}})")},
        {"a dotted key over a string makes it an object",
         R"({"plugins": {"entries": {"xai": {"config": {"webSearch": {"a": "text", "keep": 1}}}}}})",
         {{"a.b", "true"}},
         json::parse(R"({"a": {"b": true}, "keep": 1})")},
        {"the key after the prefix decides the comma list",
         "{}",
         {{"grok.channels", "x, y"}},
         json::parse(R"({"channels": ["x", "y"]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json document = edited(c.document, "grok", c.pairs);
        EXPECT_EQ(document["plugins"]["entries"]["xai"]["config"]["webSearch"], c.web_search);
        // Saving settings for grok must not switch its plugin on or off, so the member has to be
        // absent, not merely false.
        EXPECT_FALSE(document["plugins"]["entries"]["xai"].contains("enabled"));
    }
}

// A default fills a member that is absent, not one that is null: timeoutSeconds stays null and
// maxResults stays 10, while the missing cacheTtlMinutes becomes 15. The members enabled and
// provider are overwritten whatever they held. The chosen provider's old grok object goes, and
// kimi's stays.
TEST(ApplyToolsConfig, SearchToolGetsProviderAndDefaultsOnlyWhereMissing) {
    const json document = edited(R"({"tools": {"web": {"search": {"maxResults": 10, "timeoutSeconds": null,
                                     "enabled": false, "provider": "brave", "grok": {"apiKey": "old"},
                                     "kimi": {"apiKey": "k"}}}}})",
                                 "grok", {});
    EXPECT_EQ(document["tools"]["web"]["search"], json::parse(R"({"enabled": true, "provider": "grok",
        "maxResults": 10, "timeoutSeconds": null, "cacheTtlMinutes": 15, "kimi": {"apiKey": "k"}})"));
    EXPECT_EQ(document["plugins"]["entries"]["xai"], json::parse(R"({"config": {"webSearch": {}}})"))
        << "empty settings still write the plugin's webSearch object";
}

TEST(ApplyToolsConfig, PerProviderRemovals) {
    // Both halves begin from this text, and edited parses it anew each time, so the brave run
    // cannot affect the gemini run.
    const char* document = R"({"tools": {"web": {"search": {"apiKey": "legacy", "brave": {"x": 1},
                              "gemini": {"apiKey": "g"}}}}})";
    const json brave = edited(document, "brave", {{"apiKey", "k"}});
    const json& brave_search = brave["tools"]["web"]["search"];
    EXPECT_FALSE(brave_search.contains("apiKey"));
    EXPECT_FALSE(brave_search.contains("brave"));
    EXPECT_TRUE(brave_search.contains("gemini"));
    // The stored key has to be the k from the settings, not the legacy value that the search tool
    // held.
    EXPECT_EQ(brave["plugins"]["entries"]["brave"]["config"]["webSearch"]["apiKey"], "k");

    const json gemini = edited(document, "gemini", {});
    const json& gemini_search = gemini["tools"]["web"]["search"];
    EXPECT_FALSE(gemini_search.contains("gemini"));
    EXPECT_EQ(gemini_search["apiKey"], "legacy") << "only brave drops the search tool's own key";
    EXPECT_TRUE(gemini_search.contains("brave"));
    // The removal goes by the provider id gemini, while the plugin entry is created under google.
    EXPECT_TRUE(gemini["plugins"]["entries"].contains("google"));
}

TEST(ApplyToolsConfig, PluginEnabledOnlyForTavilyAndFirecrawl) {
    // Perplexity starts out explicitly disabled, so a writer that enabled it would be noticed.
    // Tavily has no entry yet, so its enabled member has to be created.
    const char* document = R"({"plugins": {"entries": {"perplexity": {"enabled": false}}}})";
    EXPECT_EQ(edited(document, "tavily", {})["plugins"]["entries"]["tavily"]["enabled"], true);
    EXPECT_EQ(edited(document, "perplexity", {})["plugins"]["entries"]["perplexity"]["enabled"], false);
}

TEST(ApplyToolsConfig, FirecrawlFetchToolCopiesTheStoredKeyAndKeepsItsOwnChoices) {
    // The settings bring no key, so the fetch tool's apiKey has to come from the plugin entry,
    // which holds fc-old. The false in enabled is overwritten, but onlyMainContent and baseUrl
    // survive. The timeout setting of 5 does not reach the fetch tool, whose missing
    // timeoutSeconds becomes 30.
    const json document = edited(R"({
        "plugins": {"entries": {"firecrawl": {"config": {"webSearch": {"apiKey": "fc-old"}}}}},
        "tools": {"web": {"fetch": {"firecrawl": {"enabled": false, "onlyMainContent": false, "baseUrl": "b0"}}}}})",
                                 "firecrawl", {{"firecrawl.timeout", "5"}});
    EXPECT_EQ(document["tools"]["web"]["fetch"]["firecrawl"], json::parse(R"({"enabled": true, "apiKey": "fc-old",
        "baseUrl": "b0", "onlyMainContent": false, "timeoutSeconds": 30})"));
    EXPECT_EQ(document["plugins"]["entries"]["firecrawl"]["enabled"], true);

    // With nothing stored before, the key and the base address come from the settings of this same
    // call, and onlyMainContent gets its default of true.
    const json fresh = edited("{}", "firecrawl", {{"apiKey", "fc-1"}, {"baseUrl", "https://fc.test"}});
    EXPECT_EQ(fresh["tools"]["web"]["fetch"]["firecrawl"], json::parse(R"({"enabled": true, "apiKey": "fc-1",
        "baseUrl": "https://fc.test", "onlyMainContent": true, "timeoutSeconds": 30})"));
}

TEST(ApplyToolsConfig, UnsupportedProviderNamesTheId) {
    json document = json::object();
    auto done = apply_tools_config(document, "Grok", {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "unsupported tool provider 'Grok'");
    // The provider has to be checked before the first edit, so a refusal leaves no half-built
    // plugins or tools objects behind.
    EXPECT_EQ(document, json::object());
}

class ToolsWriter : public ConfigSandbox {};

TEST_F(ToolsWriter, SavesAndAnswersTheTrimmedId) {
    // The provider id, the setting's key and its value all carry blanks here, and each is trimmed
    // before it is stored or answered.
    auto saved = save_quorvane_tools_config(app, SaveToolsConfigRequest{" tavily ", {{" apiKey ", " tv-1 "}}, {}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->provider_id, "tavily");
    // The test writes no config beforehand, so there is no earlier file to back up.
    EXPECT_EQ(saved->backup_path, std::nullopt);
    EXPECT_EQ(config()["plugins"]["entries"]["tavily"], json::parse(R"({"enabled": true,
        "config": {"webSearch": {"apiKey": "tv-1"}}})"));
    EXPECT_TRUE(sandbox.calls("quorvane").empty()) << "the tools writer runs no tool";
}

TEST_F(ToolsWriter, IdChecksFailBeforeTheDocumentIsRead) {
    auto saved = save_quorvane_tools_config(app, SaveToolsConfigRequest{"two words", {}, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "providerId contains unsupported characters");
    // The config folder is still absent, which shows that the refusal came before anything was
    // created on disk.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ToolsWriter, UnsupportedProviderLeavesTheDocumentAndItsBackup) {
    write_config("{\"a\": 1}\n");
    // The id exa passes the character check that stops "two words" and is refused later, once the
    // document has been loaded.
    auto saved = save_quorvane_tools_config(app, SaveToolsConfigRequest{"exa", {{"apiKey", "k"}}, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "unsupported tool provider 'exa'");
    EXPECT_EQ(config_text(), "{\"a\": 1}\n");
    // The backup is made before the provider is looked up, so a refused save still leaves one
    // copy. Both files keep the exact bytes, final newline included.
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(test::read_file(backups().front()), "{\"a\": 1}\n");
}

}  // namespace
}  // namespace qa::providers
