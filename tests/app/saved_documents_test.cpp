// Every configuration save, driven through the dispatcher with random nested
// values wherever its request takes them (the models' extras, a channel's
// setting, a web tool's setting and its dotted key): what a save writes, the
// document reader reads back, and a refused save leaves the document as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "app/promised_answer.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/json_bounds.hpp"
#include "support/fake_env.hpp"
#include "support/files.hpp"

namespace qa::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::invoke;

class RandomValues {
public:
    explicit RandomValues(unsigned seed) : random_(seed) {}

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    // Mostly around the bound, where a save passes or is refused by one level.
    int depth() {
        switch (pick(3)) {
            case 0: return pick(12);
            case 1: return max_json_depth - 8 + pick(16);
            default: return max_json_depth + 50 + pick(100);
        }
    }

    // A chain of `levels` arrays and objects with a few leaves beside it.
    json nested(int levels) {
        json value = leaf();
        for (int level = 0; level < levels; ++level) {
            if (pick(2) == 0) {
                json array = json::array();
                if (pick(4) == 0) array.push_back(leaf());
                array.push_back(std::move(value));
                value = std::move(array);
            } else {
                json object = json::object();
                if (pick(4) == 0) object[text()] = leaf();
                object[text() + "~"] = std::move(value);
                value = std::move(object);
            }
        }
        return value;
    }

    std::string text() {
        static const char* const pieces[] = {"a", "Z",      "9",      " ",          "\"", "\\",
                                             "/", "\u00e9", "\u4e2d", "\U0001F600", "\t"};
        std::string out;
        for (int i = 0, n = 1 + pick(6); i < n; ++i) out += pieces[pick(11)];
        return out;
    }

private:
    json leaf() {
        switch (pick(4)) {
            case 0: return pick(2) == 0;
            case 1: return pick(100000) - 50000;
            case 2: return nullptr;
            default: return text();
        }
    }

    std::mt19937 random_;
};

// One save: its command, its request, and where its value lands in the document.
struct Save {
    std::string command;
    json request;
    json::json_pointer place;
    json expected;
};

class SavedDocuments : public testing::Test {
protected:
    fs::path config_path() const { return sandbox_.home() / ".quorvane" / "quorvane.json"; }

    Save models_save(const json& value) {
        return {"save_quorvane_models_config",
                {{"providerId", "acme"},
                 {"providerLabel", "Acme"},
                 {"authMode", "api-key"},
                 {"baseUrl", "http://127.0.0.1:9/v1"},
                 {"writeProviderConfig", true},
                 {"providerConfigExtras", {{"extra", value}}},
                 {"models", {{{"id", "m"}, {"name", "M"}}}}},
                json::json_pointer("/models/providers/acme/extra"),
                value};
    }

    // A setting's text that looks like JSON is read as JSON5; one too deep to
    // read stays a text.
    Save channel_save(const json& value) {
        return {"save_quorvane_channel_config",
                {{"providerId", "webchat"}, {"settings", {{{"key", "groups"}, {"value", value.dump()}}}}},
                json::json_pointer("/channels/webchat/groups"),
                value};
    }

    // The key's dots make objects of their own: a depth no JSON nesting shows.
    Save tools_save(const json& value, int dots) {
        std::string key = "limits";
        json::json_pointer place("/plugins/entries/brave/config/webSearch/limits");
        for (int i = 0; i < dots; ++i) {
            key += ".k" + std::to_string(i);
            place /= "k" + std::to_string(i);
        }
        return {"save_quorvane_tools_config",
                {{"providerId", "brave"}, {"settings", {{{"key", key}, {"value", value.dump()}}}}},
                place,
                value};
    }

    // The reference is kept trimmed. It may hold no control character, so
    // the random texts' tabs become blanks.
    Save primary_save(std::string model) {
        std::replace(model.begin(), model.end(), '\t', ' ');
        return {"save_quorvane_primary_model",
                {{"primaryModelRef", " acme/" + model + "!"}},
                json::json_pointer("/agents/defaults/model/primary"),
                "acme/" + model + "!"};
    }

    // Runs the save; answers whether it resolved.
    bool run(const Save& save) {
        const std::string before = test::read_file(config_path());
        const std::string answer = invoke(command_table(), save.command, json{{"request", save.request}}.dump()).get();
        auto document = gateway::load_existing_quorvane_config(config_path());
        EXPECT_TRUE(document) << "a save left a document the reader refuses: " << document.error();
        if (!answer.starts_with("RESOLVE ")) {
            EXPECT_THAT(answer, testing::HasSubstr(too_deep_text())) << answer.substr(0, 300);
            EXPECT_EQ(test::read_file(config_path()), before) << "a refused save changed the document";
            return false;
        }
        if (document) {
            EXPECT_TRUE(document->contains(save.place)) << save.place.to_string();
            if (document->contains(save.place)) {
                const json& saved = document->at(save.place);
                EXPECT_TRUE(saved == save.expected || saved == save.expected.dump()) << save.place.to_string();
            }
        }
        return true;
    }

    test::FakeEnvironment sandbox_;
};

TEST_F(SavedDocuments, WhatEverySaveWritesTheReaderReadsBack) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomValues random(seed);
    int resolved_deep = 0, refused = 0;
    for (int round = 0; round < 12; ++round) {
        for (int kind = 0; kind < 4; ++kind) {
            // The extras leave out a null or blank value; a container is always kept.
            const int levels = std::max(1, random.depth());
            SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind) + ", " +
                         std::to_string(levels) + " levels");
            Save save = kind == 0   ? models_save(random.nested(levels))
                        : kind == 1 ? channel_save(random.nested(levels))
                        : kind == 2 ? tools_save(random.nested(random.pick(4)), levels)
                                    : primary_save(random.text());
            const bool done = run(save);
            if (done && levels > max_json_depth - 20 && kind < 3) ++resolved_deep;
            if (!done) ++refused;
        }
    }
    // The rounds met both sides of the bound.
    EXPECT_GT(refused, 0);
    EXPECT_GT(resolved_deep, 0);
}

}  // namespace
}  // namespace qa::app
