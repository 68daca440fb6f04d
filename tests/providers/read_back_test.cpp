// The setup snapshot and the provider status read back what the writers
// store: one table per reader of (document, request) -> fragments of the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "providers/config_sandbox.hpp"
#include "qa/providers/channel_config.hpp"
#include "qa/providers/models_config.hpp"
#include "qa/providers/provider_status.hpp"
#include "qa/providers/setup_snapshot.hpp"
#include "qa/providers/tools_config.hpp"
#include "qa/record_json.hpp"

namespace qa::providers {
namespace {

namespace fs = std::filesystem;
using test_support::ConfigSandbox;
using test_support::json;
using Ids = std::vector<std::string>;

// Compares each JSON pointer of `expected` (an object) with the answer.
template <class Response>
void expect_fragments(const Response& response, const json& expected) {
    // Encoding the response and parsing it back lets a row name fields as the answer's JSON does,
    // such as /modelProviderId, and keeps null, an empty object and an absent entry apart.
    const json answer = json::parse(record_json::encode_record(response));
    // Fields a row does not list go unchecked. How deep the pointer goes sets how strict the check
    // is: "/modelBaseUrlByProvider/OpenAI" looks at one entry, while "/modelBaseUrlByProvider"
    // with an object as its value also fails on an extra entry.
    for (const auto& [pointer, value] : expected.items()) {
        SCOPED_TRACE(pointer);
        // A slash separates the steps of a pointer, so an id such as "a/b" is written in the
        // expected object under "/channelProviderStatus" and not in the pointer itself.
        const json::json_pointer place(pointer);
        // Indexing a const document with a missing key is undefined, so presence is settled first.
        // A field that holds null counts as present, which means an expected null has to be
        // written out by the encoder. A failed ASSERT leaves only this helper: the row's remaining
        // pointers are skipped and the caller's table goes on.
        ASSERT_TRUE(answer.contains(place)) << answer.dump();
        // Equality is by JSON value: array order matters, object key order does not, and the text
        // "false" differs from the boolean false. Rows with channel settings rely on that, since
        // settings are reported as texts.
        EXPECT_EQ(answer[place], value);
    }
}

// The ids a row asks about. The rows fill the lists by position, so swapping two fields would
// still compile and would send model ids to the channel reader. The order inside a list matters
// too: with every channel disabled, {"m", "z", "a"} makes "m" current.
struct Requested {
    Ids models, channels, tools;
};

// One row for the snapshot builder. Both texts go through json::parse, which takes strict JSON, so
// comments or trailing commas in a row would throw and end the test.
struct SnapshotCase {
    const char* what;
    const char* document;
    Requested requested;
    // An object from JSON pointer to expected value, as expect_fragments takes it.
    const char* fragments;
};

// The current model provider comes from the part of the primary before the slash when there is
// one. For "gpt-4o" there is none, so the requested ids are tried in order: "a" holds only an
// apiKey and is passed over, " b " is trimmed and has models, so "b" is current and its ["m"] is
// selected. "/gpt-4o" does have a slash but nothing before it, and gives null with no such
// fallback.
TEST(BuildSetupSnapshot, Table) {
    // Selected ids for a provider named by the primary come from the alias keys under
    // agents.defaults.models. With "openai/o1 ", "openai/gpt-4o", "other/x" and "openai/ ", the
    // third belongs to another provider and the last has a blank id, which leaves gpt-4o and o1,
    // sorted by byte. The configured models list does not stand in for missing aliases: the second
    // row has "gpt-4o" there and still expects an empty selection.
    const SnapshotCase cases[] = {
        {"nothing configured",
         "{}",
         {{"openai"}, {"slack"}, {"brave"}},
         R"({"/primaryModelRef": null, "/modelProviderId": null, "/modelSelectedIds": [],
             "/modelAuthModeByProvider": {}, "/channelProviderId": null, "/channelSettingsByProvider": {},
             "/toolProviderId": null, "/toolSettingsByProvider": {}})"},
        {"the primary's provider, matched without case; entries keyed as requested",
         R"({"agents": {"defaults": {"model": {"primary": " openai/gpt-4o "}}},
             "models": {"providers": {"openai": {"auth": " api-key ", "baseUrl": "https://o", "apiKey": "k",
                                                 "models": ["gpt-4o"]}}}})",
         {{"OpenAI"}, {}, {}},
         R"({"/primaryModelRef": "openai/gpt-4o", "/modelProviderId": "openai",
             "/modelAuthModeByProvider/OpenAI": "api-key", "/modelBaseUrlByProvider/OpenAI": "https://o",
             "/modelHasCredentialByProvider/OpenAI": true, "/modelIdsByProvider/OpenAI": ["gpt-4o"],
             "/modelSelectedIds": []})"},
        {"an alias of the primary's provider is the requested one",
         R"({"agents": {"defaults": {"model": {"primary": "modelstudio/qwen-max"}}},
             "models": {"providers": {"modelstudio": {"baseUrl": "https://d"}}}})",
         {{"bailian"}, {}, {}},
         R"({"/modelProviderId": "bailian", "/modelBaseUrlByProvider/bailian": "https://d"})"},
        {"no requested provider: the primary's own provider part",
         R"({"agents": {"defaults": {"model": {"primary": "ModelStudio/qwen-max"}}}})",
         {{}, {}, {}},
         R"({"/modelProviderId": "modelstudio"})"},
        {"a primary without a provider part falls back to the first configured provider",
         R"({"agents": {"defaults": {"model": {"primary": "gpt-4o"}}},
             "models": {"providers": {"a": {"apiKey": "only-key"}, "b": {"models": [{"id": "m"}]}}}})",
         {{"a", " b "}, {}, {}},
         R"({"/primaryModelRef": "gpt-4o", "/modelProviderId": "b", "/modelSelectedIds": ["m"],
             "/modelHasCredentialByProvider/a": true})"},
        {"a primary starting with a slash gives no provider",
         R"({"agents": {"defaults": {"model": {"primary": "/gpt-4o"}}}})",
         {{"openai"}, {}, {}},
         R"({"/primaryModelRef": "/gpt-4o", "/modelProviderId": null})"},
        {"a blank primary is an empty text",
         R"({"agents": {"defaults": {"model": {"primary": "   "}}}})",
         {{}, {}, {}},
         R"({"/primaryModelRef": ""})"},
        {"a primary of another type is null",
         R"({"agents": {"defaults": {"model": {"primary": 5}}}})",
         {{}, {}, {}},
         R"({"/primaryModelRef": null})"},
        {"which apiKey values count as a credential",
         R"({"models": {"providers": {"f": {"apiKey": false}, "s": {"apiKey": "  "}, "e": {"apiKey": {}},
                                      "n": {"apiKey": 0}, "a": {"apiKey": [1]}}}})",
         {{"f", "s", "e", "n", "a"}, {}, {}},
         R"({"/modelHasCredentialByProvider": {"f": true, "n": true, "a": true}})"},
        {"model ids: objects with an id and strings, trimmed, without repeats",
         R"({"models": {"providers": {"p": {"models": [{"id": "a"}, "a", " b ", 5, {"name": "c"}, {"id": " "}]}}}})",
         {{"p"}, {}, {}},
         R"({"/modelIdsByProvider/p": ["a", "b"], "/modelProviderId": "p"})"},
        {"selected ids come from the aliases in byte order, parts trimmed",
         R"({"agents": {"defaults": {"model": {"primary": "openai/gpt-4o"},
             "models": {"openai/o1 ": {}, "openai/gpt-4o": {}, "other/x": {}, "openai/ ": {}}}}})",
         {{"openai"}, {}, {}},
         R"({"/modelSelectedIds": ["gpt-4o", "o1"]})"},
        {"a provider the gateway knows itself, saved without an entry: its aliases are its models",
         R"({"env": {"ANTHROPIC_API_KEY": "k"},
             "agents": {"defaults": {"model": {"primary": "anthropic/claude-b"},
                                     "models": {"anthropic/claude-b": {}, " anthropic/claude-a ": {}, "openai/o1": {}}}},
             "models": {"providers": {"openai": {"models": ["gpt-4o"]}}}})",
         {{"openai", "anthropic", "mistral"}, {}, {}},
         R"({"/modelProviderId": "anthropic", "/modelSelectedIds": ["claude-a", "claude-b"],
             "/modelIdsByProvider": {"anthropic": ["claude-a", "claude-b"], "openai": ["gpt-4o"]},
             "/modelAuthModeByProvider": {}, "/modelBaseUrlByProvider": {}, "/modelHasCredentialByProvider": {}})"},
        {"ids with other characters are skipped",
         R"({"models": {"providers": {"open ai": {"baseUrl": "u"}, "openai": {"baseUrl": "v"}}}})",
         {{"open ai", " openai "}, {}, {}},
         R"({"/modelBaseUrlByProvider": {"openai": "v"}, "/modelProviderId": "openai"})"},
        {"the first enabled channel is current; a disabled one is still reported",
         R"({"channels": {"a": {"enabled": false, "token": "t"}, "b": {"token": "u"}}})",
         {{}, {"a", "b"}, {}},
         R"({"/channelProviderId": "b", "/channelSettingsByProvider/a": {"enabled": "false", "token": "t"},
             "/channelSettingsByProvider/b": {"token": "u"}})"},
        {"every channel disabled: the first requested one is current",
         R"({"channels": {"a": {"enabled": false, "x": 1}, "m": {"enabled": false, "x": 2},
                          "z": {"enabled": false, "x": 3}}})",
         {{}, {"m", "z", "a"}, {}},
         R"({"/channelProviderId": "m"})"},
        {"empty channels and channels of nulls have no entry and are never current",
         R"({"channels": {"e": {}, "n": {"token": null, "deep": {"x": null}}, "s": "text"}})",
         {{}, {"e", "n", "s"}, {}},
         R"({"/channelProviderId": null, "/channelSettingsByProvider": {}})"},
        {"setting values become texts, nested objects key paths",
         R"({"channels": {"c": {"list": [1, " x ", true, null, ["y"], {}], "groups": {"a": {"b": 2}},
                                "ratio": 1.5, "empty": [], "blank": " "}}})",
         {{}, {"c"}, {}},
         R"({"/channelSettingsByProvider/c": {"list": "1,x,true,y", "groups.a.b": "2", "ratio": "1.5",
                                              "blank": " "}})"},
        {"plugin settings of brave and of a provider with another plugin id",
         R"({"plugins": {"entries": {"brave": {"config": {"webSearch": {"apiKey": "k", "mode": "x"}}},
                                     "xai": {"config": {"webSearch": {"apiKey": "k2"}}}}}})",
         {{}, {}, {"brave", "grok"}},
         R"({"/toolSettingsByProvider/brave": {"apiKey": "k", "brave.mode": "x"},
             "/toolSettingsByProvider/grok": {"grok.apiKey": "k2"}, "/toolProviderId": "brave"})"},
        {"the older layout in the search tool itself",
         R"({"tools": {"web": {"search": {"perplexity": {"apiKey": "k"}, "apiKey": "b"}}}})",
         {{}, {}, {"perplexity", "brave"}},
         R"({"/toolSettingsByProvider/perplexity": {"perplexity.apiKey": "k"},
             "/toolSettingsByProvider/brave": {"apiKey": "b"}})"},
        {"the plugin's settings win over the older layout",
         R"({"tools": {"web": {"search": {"tavily": {"apiKey": "old"}}}},
             "plugins": {"entries": {"tavily": {"config": {"webSearch": {"apiKey": "new"}}}}}})",
         {{}, {}, {"tavily"}},
         R"({"/toolSettingsByProvider/tavily": {"tavily.apiKey": "new"}})"},
        {"the search tool's provider is current even when not requested",
         R"({"tools": {"web": {"search": {"provider": " tavily "}}}})",
         {{}, {}, {}},
         R"({"/toolProviderId": "tavily", "/toolSettingsByProvider": {}})"},
        {"a root that is no object finds nothing",
         "[1]",
         {{"a"}, {"b"}, {"brave"}},
         R"({"/modelProviderId": null, "/channelProviderId": null, "/toolProviderId": null})"},
    };
    for (const auto& c : cases) {
        // The rows share one test body, so the trace is what tells which row a failure belongs to.
        SCOPED_TRACE(c.what);
        // The builder takes a parsed document, so the rows need no file on disk. The path is only
        // carried into the answer, which the next check confirms.
        const auto snapshot = build_setup_snapshot_from_config(
            json::parse(c.document), {c.requested.models, c.requested.channels, c.requested.tools}, "/p", true);
        EXPECT_EQ(snapshot.config_path, "/p");
        expect_fragments(snapshot, json::parse(c.fragments));
    }
}

// One row for the status builder. Unlike a snapshot row it carries environment variables, because
// a search tool's key may come from there instead of the document.
struct StatusCase {
    const char* what;
    const char* document;
    Requested requested;
    // The variables that are set for this row; a name left out counts as unset. Values are raw, so
    // a row can hold blanks or bytes that are not UTF-8.
    std::map<std::string, std::string> environment;
    const char* fragments;
};

// Each requested id ends as "pending", "error" or "success", except a blank one, which gets no
// entry: the first row requests "  " and its expected map, compared whole, lists only "openai" and
// "a b". For a search tool the key alone does not decide: TAVILY_API_KEY with tavily selected is
// an error without a plugin entry and a success once the plugin is enabled.
TEST(BuildProviderStatus, Table) {
    // The lookup is stricter here than in the snapshot. With an entry for "modelstudio", a request
    // for "bailian" is pending, although the snapshot would find it through the alias, and
    // "OpenAI" does not match "openai". The models list must have an element but its content is
    // not judged: [1] and [{}] pass, [] is an error. An apiKey of false satisfies the "token"
    // mode, in line with the snapshot counting it as a credential.
    const StatusCase cases[] = {
        {"nothing configured: pending, except unusable ids",
         "{}",
         {{"openai", "a b", "  "}, {"slack", "a/b"}, {"brave", "tavily", "x y"}},
         {},
         R"({"/modelProviderStatus": {"openai": "pending", "a b": "error"},
             "/channelProviderStatus": {"slack": "pending", "a/b": "error"},
             "/toolProviderStatus": {"brave": "pending", "tavily": "pending", "x y": "error"}})"},
        {"model providers are looked up exactly, without aliases",
         R"({"models": {"providers": {"openai": {"baseUrl": "u", "models": [1]}, "modelstudio": {}}}})",
         {{"OpenAI", "bailian", "openai"}, {}, {}},
         {},
         R"({"/modelProviderStatus": {"OpenAI": "pending", "bailian": "pending", "openai": "success"}})"},
        {"key-bearing auth modes need a key; any boolean counts",
         R"({"models": {"providers": {"nokey": {"auth": " API-Key ", "baseUrl": "u", "models": ["m"]},
             "falsekey": {"auth": "token", "baseUrl": "u", "models": ["m"], "apiKey": false},
             "oauth": {"auth": "oauth", "baseUrl": "u", "models": [{}]},
             "nomodels": {"auth": "oauth", "baseUrl": "u", "models": []},
             "text": "broken", "empty": {}}}})",
         {{"nokey", "falsekey", "oauth", "nomodels", "text", "empty"}, {}, {}},
         {},
         R"({"/modelProviderStatus": {"nokey": "error", "falsekey": "success", "oauth": "success",
             "nomodels": "error", "text": "error", "empty": "error"}})"},
        {"a provider without an entry: configured by its aliases alone, else pending",
         R"({"agents": {"defaults": {"models": {"anthropic/claude-a": {}, "groq/ ": {}}}}})",
         {{"anthropic", "groq", "mistral"}, {}, {}},
         {},
         R"({"/modelProviderStatus": {"anthropic": "success", "groq": "pending", "mistral": "pending"}})"},
        {"channels: switched off or empty is pending, a non-object an error",
         R"({"channels": {"off": {"enabled": false, "token": "t"}, "empty": {}, "on": {"token": "t"},
                          "odd": {"enabled": "no"}, "flag": true}})",
         {{}, {"off", "empty", "on", "odd", "flag"}, {}},
         {},
         R"({"/channelProviderStatus": {"off": "pending", "empty": "pending", "on": "success", "odd": "success",
             "flag": "error"}})"},
        {"tavily selected with its key in the environment but no plugin entry",
         R"({"tools": {"web": {"search": {"provider": "tavily"}}}})",
         {{}, {}, {"tavily"}},
         {{"TAVILY_API_KEY", "tv"}},
         R"({"/toolProviderStatus/tavily": "error"})"},
        {"tavily selected with its key in the environment and its plugin enabled",
         R"({"tools": {"web": {"search": {"provider": "tavily"}}},
             "plugins": {"entries": {"tavily": {"enabled": true}}}})",
         {{}, {}, {"tavily"}},
         {{"TAVILY_API_KEY", "tv"}},
         R"({"/toolProviderStatus/tavily": "success"})"},
        {"a key in the older layout is enough, selected or not",
         R"({"tools": {"web": {"search": {"provider": "tavily", "apiKey": "k", "kimi": {"apiKey": "k"}}}}})",
         {{}, {}, {"brave", "kimi"}},
         {},
         R"({"/toolProviderStatus": {"brave": "success", "kimi": "success"}})"},
        {"perplexity selected with only the second variable set",
         R"({"tools": {"web": {"search": {"provider": "perplexity"}}}})",
         {{}, {}, {"perplexity"}},
         {{"OPENROUTER_API_KEY", " or "}},
         R"({"/toolProviderStatus/perplexity": "success"})"},
        {"blank and non-UTF-8 variables do not count",
         R"({"tools": {"web": {"search": {"provider": "kimi"}}}})",
         {{}, {}, {"kimi"}},
         {{"KIMI_API_KEY", " \t"}, {"MOONSHOT_API_KEY", "\xff\xfe"}},
         R"({"/toolProviderStatus/kimi": "error"})"},
        {"search switched off and no key anywhere",
         R"({"tools": {"web": {"search": {"provider": "grok", "enabled": false}}}})",
         {{}, {}, {"grok"}},
         {{"XAI_API_KEY", "x"}},
         R"({"/toolProviderStatus/grok": "pending"})"},
        {"a plugin key with the plugin switched off while selected",
         R"({"tools": {"web": {"search": {"provider": "grok"}}},
             "plugins": {"entries": {"xai": {"enabled": false, "config": {"webSearch": {"apiKey": "k"}}}}}})",
         {{}, {}, {"grok"}},
         {},
         R"({"/toolProviderStatus/grok": "error"})"},
        {"an unknown tool: an error when selected, else pending",
         R"({"tools": {"web": {"search": {"provider": "bing"}}}})",
         {{}, {}, {"bing", "exa"}},
         {},
         R"({"/toolProviderStatus": {"bing": "error", "exa": "pending"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled by position: models, channels, tools.
        LoadLocalProviderStatusRequest request{c.requested.models, c.requested.channels, c.requested.tools};
        // The return type has to be spelled out, since the two returns have different types and
        // could not be deduced. An unset name gives nullopt, while a set but blank one, such as
        // KIMI_API_KEY with " \t", is handed over as it is, so the row tests the builder's own
        // rejection of it.
        const auto environment = [&](const std::string& name) -> std::optional<std::string> {
            auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        const auto status = build_provider_status(json::parse(c.document), request, "/p", true, environment);
        expect_fragments(status, json::parse(c.fragments));
    }
}

// The three calls share one map, so the single emptiness check covers them all.
TEST(FlattenSettingsValue, AValueWithoutPrefixAddsNothing) {
    SettingsMap settings;
    // The first argument is the key path built so far. A plain value at the root has no key to be
    // stored under, so it is dropped rather than saved under an empty name.
    flatten_settings_value("", json("text"), settings);
    flatten_settings_value("k", json(nullptr), settings);
    // An object contributes only through its leaves, and this one has none, so "o" itself does not
    // appear.
    flatten_settings_value("o", json::object(), settings);
    EXPECT_TRUE(settings.empty());
    // A double of this size is written in exponent form, not as twenty-one digits.
    EXPECT_EQ(stringify_flat_setting_value(json(1e20)), "1e+20");
    EXPECT_EQ(stringify_flat_setting_value(json(-3)), "-3");
    // Null and blank elements are left out of the joined list, and with nothing left the result is
    // no value instead of an empty text. A blank text outside a list is different: the snapshot
    // table keeps "blank": " " unchanged.
    EXPECT_EQ(stringify_flat_setting_value(json::array({nullptr, " "})), std::nullopt);
}

// The requested id comes first, trimmed and in lower case, followed by its alias, and the pair
// works from either side. A blank id yields no candidates, so no lookup is made under an empty
// name. The extra parentheses keep the macro from splitting the braced lists at their commas.
TEST(ModelProviderAliasCandidates, Table) {
    EXPECT_EQ(model_provider_alias_candidates(" Bailian "), (Ids{"bailian", "modelstudio"}));
    EXPECT_EQ(model_provider_alias_candidates("MODELSTUDIO"), (Ids{"modelstudio", "bailian"}));
    EXPECT_EQ(model_provider_alias_candidates("openai"), (Ids{"openai"}));
    EXPECT_EQ(model_provider_alias_candidates("  "), (Ids{}));
}

// Writers and readers run against the same sandbox folder, so what a test saves through `app` is
// what the readers find.
class LocalReadBack : public ConfigSandbox {
protected:
    // "telegram" stands before "whatsapp" and "brave" before "firecrawl", yet the round trip saves
    // only the second of each pair. The reader therefore has to choose the current one by what is
    // configured; taking the first requested id would fail.
    LoadLocalSetupSnapshotRequest snapshot_request() const {
        return {{"acme"}, {"telegram", "whatsapp"}, {"brave", "firecrawl"}};
    }
};

// The three saves go into one document one after another, so the test also shows that a later save
// keeps the sections written by an earlier one.
TEST_F(LocalReadBack, WhatTheWritersSavedIsReadBack) {
    SaveModelsConfigRequest models;
    models.provider_id = "acme";
    models.auth_mode = "api-key";
    models.env_var = "ACME_KEY";
    models.credential = "sk";
    models.base_url = "https://acme.test";
    models.write_provider_config = true;
    // Each model is an id with a second text. The answer below brings back the ids in this order,
    // and the first of them also forms the primary, "acme/m1".
    models.models = {{"m1", "One"}, {"m2", "Two"}};
    ASSERT_TRUE(save_quorvane_models_config(app, models));
    // The nullopt is the place of the remote connection, so this save stays on the local host.
    // Only dmPolicy is given; the "enabled": "true" expected below is added by the writer.
    ASSERT_TRUE(save_quorvane_channel_config(app, {"whatsapp", {{"dmPolicy", "open"}}, std::nullopt}));
    // The setting is saved as plain "apiKey" and read back as "firecrawl.apiKey", because the
    // reader puts the tool's name in front of it.
    ASSERT_TRUE(save_quorvane_tools_config(app, {"firecrawl", {{"apiKey", "fc"}}, std::nullopt}));

    auto snapshot = load_quorvane_local_setup_snapshot(app, snapshot_request());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_TRUE(snapshot->config_exists);
    expect_fragments(*snapshot, json::parse(R"({
        "/primaryModelRef": "acme/m1", "/modelProviderId": "acme", "/modelSelectedIds": ["m1", "m2"],
        "/modelAuthModeByProvider/acme": "api-key", "/modelHasCredentialByProvider/acme": true,
        "/channelProviderId": "whatsapp",
        "/channelSettingsByProvider/whatsapp": {"enabled": "true", "dmPolicy": "open"},
        "/toolProviderId": "firecrawl", "/toolSettingsByProvider/firecrawl": {"firecrawl.apiKey": "fc"}})"));

    LoadLocalProviderStatusRequest status_request{{"acme"}, {"whatsapp"}, {"firecrawl"}};
    // With a lookup that finds no variable, success for firecrawl can only come from the key saved
    // in the document, whatever the machine running the test has set.
    auto status = local_provider_status(app, status_request, [](const std::string&) { return std::nullopt; });
    ASSERT_TRUE(status) << status.error();
    expect_fragments(*status, json::parse(R"({"/configExists": true, "/modelProviderStatus/acme": "success",
        "/channelProviderStatus/whatsapp": "success", "/toolProviderStatus/firecrawl": "success"})"));
}

// A missing document and a blank one both give the empty snapshot and differ only in
// config_exists.
TEST_F(LocalReadBack, NoDocumentAndABlankDocument) {
    auto missing = load_quorvane_local_setup_snapshot(app, snapshot_request());
    ASSERT_TRUE(missing) << missing.error();
    // Comparing the encoded records covers every encoded field at once, without listing them.
    EXPECT_EQ(record_json::encode_record(*missing),
              record_json::encode_record(empty_setup_snapshot_response(config_path().string())));
    // This has to stand before write_config, as it is about what the reader alone leaves behind.
    EXPECT_FALSE(fs::exists(folder())) << "reading creates nothing";

    // White space is not valid JSON, so the reader has to recognise it before parsing or this
    // would end as a parse error.
    write_config(" \n\t");
    auto blank = load_quorvane_local_setup_snapshot(app, snapshot_request());
    ASSERT_TRUE(blank) << blank.error();
    auto expected = empty_setup_snapshot_response(config_path().string());
    expected.config_exists = true;
    EXPECT_EQ(record_json::encode_record(*blank), record_json::encode_record(expected));
}

// If a failed read were reported as an empty setup, a caller could not tell a broken document from
// a new installation.
TEST_F(LocalReadBack, ADocumentThatCannotBeReadIsAnErrorNotAnEmptySetup) {
    // A directory in the place of the file makes reading fail even for a privileged user, which
    // taking away permissions would not.
    fs::create_directories(config_path());
    // Only the start is fixed here; what follows the colon describes the failure and may differ
    // between systems.
    const std::string error_start = "failed to read config '" + config_path().string() + "': ";
    auto snapshot = load_quorvane_local_setup_snapshot(app, snapshot_request());
    ASSERT_FALSE(snapshot);
    EXPECT_THAT(snapshot.error(), testing::StartsWith(error_start));
    auto status = load_quorvane_local_provider_status(app, {{"acme"}, {}, {}});
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), testing::StartsWith(error_start));

    // The directory has to go first, because a file cannot be written under a name that a
    // directory holds. It is empty, so a plain remove is enough.
    fs::remove(config_path());
    write_config("{ broken");
    // Here the whole message is compared, since its ending is a fixed text and names no position
    // or parser detail.
    EXPECT_EQ(load_quorvane_local_setup_snapshot(app, snapshot_request()).error(),
              "failed to parse existing config '" + config_path().string() + "': unsupported JSON/JSON5 format");
}

}  // namespace
}  // namespace qa::providers
