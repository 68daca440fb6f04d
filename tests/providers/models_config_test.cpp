// The model provider and primary model writers, as the setup screens use them.
#include "qa/providers/models_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/config_sandbox.hpp"

namespace qa::providers {
namespace {

using test_support::ConfigSandbox;
namespace fs = std::filesystem;
using test_support::json;
using testing::HasSubstr;

// Exercises the two writers of the gateway's document on real files in a temporary home. A
// complete, valid request is built here, each test changes the part it is about, saves, and then
// parses the file again to compare it. The rules under test are that a refused request leaves the
// disk as it was, that members a save does not own stay, and that a replaced file survives as a
// backup.
SaveModelsConfigRequest provider_request() {
    SaveModelsConfigRequest request;
    // The blanks here, around the URL and around the first model are on purpose: the tests expect
    // "acme", "acme/m1" and "Model One" without them.
    request.provider_id = " acme ";
    request.provider_label = "Acme";
    request.auth_mode = "api-key";
    request.base_url = " https://api.acme.test/v1 ";
    request.write_provider_config = true;
    request.models = {{" m1 ", " Model One "}, {"m2", "Two"}};
    return request;
}

// A known mode is kept only on an exact match, without trimming or a change of case. Anything else
// depends on the credential: "API-KEY" becomes "api-key" when there is one and "none" when there
// is not, and " oauth" without a credential ends as "none" too.
TEST(NormalizeAuthMode, KnownModesAreKeptExactlyAndOthersFollowTheCredential) {
    struct Case {
        std::string_view requested;
        bool credential;
        std::string_view expected;
    };
    const Case cases[] = {
        {"none", true, "none"},
        {"oauth", false, "oauth"},
        {"token", false, "token"},
        {"api-key", false, "api-key"},
        {"oauth+api-key", true, "oauth+api-key"},
        {"API-KEY", true, "api-key"},
        {"API-KEY", false, "none"},
        {" oauth", false, "none"},
        {"oauth ", true, "api-key"},
        {"", false, "none"},
        {"bearer", true, "api-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + (c.credential ? " with credential" : " without credential"));
        EXPECT_EQ(normalize_auth_mode(c.requested, c.credential), c.expected);
    }
}

class ModelsWriter : public ConfigSandbox {};

TEST_F(ModelsWriter, WritesAliasesPrimaryAndProviderEntry) {
    auto request = provider_request();
    // A model lacking an id or a label is dropped. This one sits between two good ones, so the
    // list must be read on after it; the one added at the end has only a blank label.
    request.models.insert(request.models.begin() + 1, SaveModelsConfigModel{" ", "Blank id"});
    request.models.push_back({"m3", "  "});
    // A blank adapter counts as not given, and the entry gets "openai-completions".
    request.api_adapter = "  ";
    auto saved = save_quorvane_models_config(app, request);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->config_path, config_path().string());
    // There was no document before this save, so there is nothing to back up.
    EXPECT_EQ(saved->backup_path, std::nullopt);
    EXPECT_EQ(saved->primary_model, "acme/m1");
    EXPECT_EQ(saved->provider_id, "acme");

    const json expected = json::parse(R"({
      "agents": {"defaults": {"model": {"primary": "acme/m1"},
                              "models": {"acme/m1": {"alias": "Model One"}, "acme/m2": {"alias": "Two"}}}},
      "models": {"mode": "merge", "providers": {"acme": {
        "api": "openai-completions", "auth": "api-key", "baseUrl": "https://api.acme.test/v1",
        "models": [{"id": "m1", "name": "Model One"}, {"id": "m2", "name": "Two"}]}}}
    })");
    // Comparing parsed objects ignores the order of members. The text comparison after it is what
    // pins order, indentation and the final line feed.
    EXPECT_EQ(config(), expected);
    EXPECT_EQ(config_text(), expected.dump(2) + "\n") << "sorted keys, two blanks, one final line feed";
}

// A variable name wins: the entry then stores only the reference "${ACME_KEY}", and the trimmed
// key goes to env if one was given. Without a name the trimmed key is written into the entry
// itself. With neither, the stored key is left alone, so saving other settings does not lose it.
TEST_F(ModelsWriter, ApiKeyFollowsTheVariableNameThenTheCredential) {
    struct Case {
        const char* what;
        std::optional<std::string> env_var;
        std::optional<std::string> credential;
        json api_key;
        json env;
    };
    const Case cases[] = {
        {"variable and credential: a reference, the key in env", " ACME_KEY ", " sk-1 ", "${ACME_KEY}",
         json{{"ACME_KEY", "sk-1"}, {"OTHER", "o"}}},
        {"variable only: a reference, env untouched", "ACME_KEY", "  ", "${ACME_KEY}", json{{"OTHER", "o"}}},
        {"credential only: the key itself", std::nullopt, " sk-2 ", "sk-2", json{{"OTHER", "o"}}},
        {"neither: the stored key stays", "", std::nullopt, "old", json{{"OTHER", "o"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the save before it has changed the document. The old
        // key shows whether a save replaced it, and the other env member and "keep" show that the
        // merge spares what it does not own.
        write_config(R"({"env": {"OTHER": "o"}, "models": {"providers": {"acme": {"apiKey": "old", "keep": 1}}}})");
        auto request = provider_request();
        request.env_var = c.env_var;
        request.credential = c.credential;
        auto saved = save_quorvane_models_config(app, request);
        ASSERT_TRUE(saved) << saved.error();
        const json document = config();
        EXPECT_EQ(document["models"]["providers"]["acme"]["apiKey"], c.api_key);
        EXPECT_EQ(document["models"]["providers"]["acme"]["keep"], 1) << "other members of the entry stay";
        EXPECT_EQ(document["env"], c.env);
    }
}

TEST_F(ModelsWriter, ExtrasAreMergedInKeyOrderOverTheGeneratedMembers) {
    auto request = provider_request();
    // Keys are trimmed, values are not. A null, a blank text and a blank key are dropped. The map
    // is walked in the order of the untrimmed keys, and a blank sorts before letters, so " dup" is
    // applied first and "dup" then overwrites it with "second".
    request.provider_config_extras = std::map<std::string, json>{
        {" baseUrl ", " https://override.test "},
        {"headers", json{{"X-Org", "o"}}},
        {"skipNull", nullptr},
        {"skipBlank", "   "},
        {"  ", "no key"},
        {" dup", "first"},
        {"dup", "second"},
        {"maxTokens", 4096},
    };
    ASSERT_TRUE(save_quorvane_models_config(app, request));
    // Takes a copy, since config() returns a temporary and a reference into it would not outlive
    // this statement.
    const json entry = config()["models"]["providers"]["acme"];
    EXPECT_EQ(entry["baseUrl"], " https://override.test ") << "an extra replaces the generated member, untrimmed";
    EXPECT_EQ(entry["headers"], json({{"X-Org", "o"}}));
    EXPECT_EQ(entry["maxTokens"], 4096);
    EXPECT_EQ(entry["dup"], "second") << "the key that sorts later wins";
    EXPECT_FALSE(entry.contains("skipNull"));
    EXPECT_FALSE(entry.contains("skipBlank"));
    EXPECT_FALSE(entry.contains(""));
}

TEST_F(ModelsWriter, WithoutProviderConfigOnlyEnvAndAgentsChange) {
    // The stored mode differs from the "merge" a full save writes, and the api from both the
    // default and the extra, so any write to this part would show.
    write_config(R"({"models": {"mode": "replace", "providers": {"acme": {"api": "x"}}}})");
    auto request = provider_request();
    request.write_provider_config = false;
    request.env_var = "ACME_KEY";
    request.credential = "sk";
    // Extras belong to the provider entry and are ignored when that entry is not written.
    request.provider_config_extras = std::map<std::string, json>{{"api", "ignored"}};
    ASSERT_TRUE(save_quorvane_models_config(app, request));
    const json document = config();
    EXPECT_EQ(document["models"], json::parse(R"({"mode": "replace", "providers": {"acme": {"api": "x"}}})"));
    EXPECT_EQ(document["env"]["ACME_KEY"], "sk");
    EXPECT_EQ(document["agents"]["defaults"]["model"]["primary"], "acme/m1");
}

TEST_F(ModelsWriter, AProviderTheGatewayKnowsIsSavedWithoutABaseUrl) {
    // Both passes use the same home, so the second one saves over the document of the first and
    // must lead to the same members.
    for (const bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "a blank base URL" : "no base URL");
        auto request = provider_request();
        request.write_provider_config = false;
        if (blank) {
            request.base_url = "  ";
        } else {
            request.base_url.reset();
        }
        request.env_var = "ACME_KEY";
        request.credential = " sk-acme ";
        auto saved = save_quorvane_models_config(app, request);
        ASSERT_TRUE(saved) << saved.error();
        const json document = config();
        EXPECT_EQ(document["env"]["ACME_KEY"], "sk-acme");
        EXPECT_EQ(document["agents"]["defaults"]["model"]["primary"], "acme/m1");
        EXPECT_EQ(document["agents"]["defaults"]["models"]["acme/m2"], json::parse(R"({"alias": "Two"})"));
        // The base URL is required only together with the provider entry. With that entry switched
        // off, an absent and a blank URL are both accepted.
        EXPECT_FALSE(document.contains("models")) << "no provider entry, so nothing needs an endpoint";
    }
}

TEST_F(ModelsWriter, ChecksThatNeedNoDocumentFailBeforeAnyFileIsTouched) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one spoils a single part of an otherwise valid request, so the error can only come
        // from that part.
        void (*change)(SaveModelsConfigRequest&);
        const char* error;
    };
    const Case cases[] = {
        {"blank provider id", [](SaveModelsConfigRequest& r) { r.provider_id = " \t"; }, "providerId is required"},
        {"an id the gateway tool would read as an option",
         [](SaveModelsConfigRequest& r) { r.provider_id = " --help"; },
         "invalid providerId '--help': must not begin with '-'"},
        {"an id with a NUL", [](SaveModelsConfigRequest& r) { r.provider_id = std::string("acme\0x", 6); },
         "invalid providerId 'acme\\u0000x': must not contain control characters"},
        {"a model id with an escape sequence",
         [](SaveModelsConfigRequest& r) {
             // The first model is fine and the second is not, so the check has to cover all ids
             // and not just the one that becomes primary. The error leaves the id out.
             r.models = {{"m1", "One"}, {"m\x1b[31m", "Two"}};
         },
         "invalid model id: must not contain control characters"},
        {"every model blank",
         [](SaveModelsConfigRequest& r) {
             // One model lacks its id and the other has a blank label. Both are dropped, which
             // leaves an empty list.
             r.models = {{"", "a"}, {"b", " "}};
         },
         "at least one model is required"},
        {"blank base URL", [](SaveModelsConfigRequest& r) { r.base_url = " "; },
         "baseUrl is required for model provider config"},
        {"no base URL for the provider entry", [](SaveModelsConfigRequest& r) { r.base_url.reset(); },
         "baseUrl is required for model provider config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = provider_request();
        c.change(request);
        auto saved = save_quorvane_models_config(app, request);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        // Not even the folder may exist, so the checks have to run before any directory is
        // created. The cases share one home, and a write by one would also fail those after it.
        EXPECT_FALSE(fs::exists(folder()));
    }
}

// An array parses but cannot hold the members to be written. It is replaced by an object instead
// of being refused, and its exact text remains in the backup. Text that does not parse at all is
// refused, as a later test shows.
TEST_F(ModelsWriter, ARootThatIsNoObjectIsReplacedAndKeptInTheBackup) {
    write_config("[1, 2]\n");
    auto saved = save_quorvane_models_config(app, provider_request());
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->backup_path);
    EXPECT_EQ(test::read_file(*saved->backup_path), "[1, 2]\n");
    EXPECT_TRUE(config().is_object());
    EXPECT_EQ(config()["agents"]["defaults"]["model"]["primary"], "acme/m1");
}

TEST_F(ModelsWriter, Json5DocumentIsWrittenBackAsSortedJson) {
    // Uses a comment, unquoted keys, single quotes and trailing commas, none of which plain JSON
    // allows.
    const std::string json5 = "// hand edited\n{\n  zeta: 1,\n  alpha: {keep: 'yes',},\n}\n";
    write_config(json5);
    auto saved = save_quorvane_models_config(app, provider_request());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(test::read_file(*saved->backup_path), json5) << "the backup keeps the comments";
    const std::string text = config_text();
    // The strict parser is used here, not the JSON5 one behind config(), so any leftover JSON5
    // syntax would throw.
    EXPECT_EQ(json::parse(text)["alpha"]["keep"], "yes");
    // Positions in the text show that new and old members are sorted together: "agents" comes
    // before the old "alpha", and "models" before the old "zeta".
    EXPECT_LT(text.find("\"agents\""), text.find("\"alpha\""));
    EXPECT_LT(text.find("\"models\""), text.find("\"zeta\""));
    EXPECT_EQ(text.find("hand edited"), std::string::npos);
}

TEST_F(ModelsWriter, EverySaveKeepsTheFileItReplacedUnderItsOwnName) {
    auto first = save_quorvane_models_config(app, provider_request());
    ASSERT_TRUE(first) << first.error();
    // Kept in memory, because the next save replaces the file and its backup has to be compared
    // with this text.
    const std::string first_text = config_text();

    auto request = provider_request();
    request.models = {{"m9", "Nine"}};
    auto second = save_quorvane_models_config(app, request);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->backup_path);
    EXPECT_EQ(test::read_file(*second->backup_path), first_text);
    const std::string second_text = config_text();

    // Within the same second as a rule: the earlier copy must survive.
    auto third = save_quorvane_models_config(app, provider_request());
    ASSERT_TRUE(third) << third.error();
    ASSERT_TRUE(third->backup_path);
    // Two saves in one second must not share a backup name, or the third save would overwrite the
    // copy made by the second. The contents are therefore compared as well as the names.
    EXPECT_NE(*third->backup_path, *second->backup_path);
    EXPECT_EQ(test::read_file(*second->backup_path), first_text);
    EXPECT_EQ(test::read_file(*third->backup_path), second_text);
    // Three saves give two backups, since the first had no file to replace.
    EXPECT_EQ(backups().size(), 2u);
}

TEST_F(ModelsWriter, ADocumentThatCannotBeReadIsAnErrorAndNotReplaced) {
    // A directory stands where the file should be. Reading it fails whatever rights the user
    // running the test has, which removing permissions from a file would not ensure.
    fs::create_directories(config_path());
    auto saved = save_quorvane_models_config(app, provider_request());
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), HasSubstr("failed to read config '" + config_path().string() + "'"));
    EXPECT_TRUE(fs::is_directory(config_path()));
    // The failed read must end the save before the backup step as well as before the write.
    EXPECT_TRUE(backups().empty());
}

TEST_F(ModelsWriter, UnparsableDocumentIsAnErrorAndStaysAsItWas) {
    write_config("{ not: json, ");
    auto saved = save_quorvane_models_config(app, provider_request());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to parse existing config '" + config_path().string() + "': unsupported JSON/JSON5 format");
    // The text stays byte for byte, so a hand-edited document with a typing error can still be
    // repaired by its owner.
    EXPECT_EQ(config_text(), "{ not: json, ");
}

class PrimaryModelWriter : public ConfigSandbox {};

TEST_F(PrimaryModelWriter, WritesOnlyTheTrimmedReference) {
    // The model is stored as a plain text here and has to become an object with "primary". Its
    // neighbour "models" and the provider list must come through unchanged.
    write_config(R"({"agents": {"defaults": {"model": "old-text", "models": {"a/b": {"alias": "B"}}}},
                     "models": {"providers": {"a": {}}}})");
    // The reference has no provider part and matches nothing in the document, and is still
    // accepted: only blanks and control characters are looked at.
    auto saved = save_quorvane_primary_model(app, SavePrimaryModelRequest{"  nowhere-model  ", std::nullopt});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->primary_model, "nowhere-model");
    ASSERT_TRUE(saved->backup_path);
    EXPECT_EQ(config(), json::parse(R"({"agents": {"defaults": {"model": {"primary": "nowhere-model"},
                                        "models": {"a/b": {"alias": "B"}}}}, "models": {"providers": {"a": {}}}})"));
}

TEST_F(PrimaryModelWriter, ARefusedReferenceTouchesNothing) {
    // The length 17 covers the whole literal, including the NUL at index 10 that would otherwise
    // end it. In the last case U+0085 is a control character stored as two bytes in UTF-8, C2 85,
    // so a test for bytes below 0x20 would let it through.
    const struct {
        std::string reference;
        std::string error;
    } cases[] = {
        {" \n ", "primaryModelRef is required"},
        {std::string("openai/gpt\0x\x1b[31m", 17), "invalid primaryModelRef: must not contain control characters"},
        {"openai/\u0085gpt", "invalid primaryModelRef: must not contain control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto saved = save_quorvane_primary_model(app, SavePrimaryModelRequest{c.reference, std::nullopt});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_FALSE(fs::exists(folder()));
    }
}

TEST_F(PrimaryModelWriter, NoDocumentCreatesOneWithoutBackup) {
    auto saved = save_quorvane_primary_model(app, SavePrimaryModelRequest{"p/m", std::nullopt});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->backup_path, std::nullopt);
    // The document holds the primary model and nothing else: this writer adds no alias and no
    // provider entry.
    EXPECT_EQ(config(), json::parse(R"({"agents": {"defaults": {"model": {"primary": "p/m"}}}})"));
    // Only the owner may read and write the file, and this must hold from its creation, as no
    // earlier file exists whose mode could be taken over.
    EXPECT_EQ(test::mode_of(config_path()), 0600u) << "the document holds keys";
}

}  // namespace
}  // namespace qa::providers
