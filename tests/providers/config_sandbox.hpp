// A temporary HOME with the fake gateway tool on PATH, and the gateway's
// document in it, for the tests of the configuration writers and readers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/gateway/json5.hpp"
#include "support/fake_env.hpp"

namespace qa::providers::test_support {

namespace fs = std::filesystem;
using nlohmann::json;

class ConfigSandbox : public testing::Test {
protected:
    fs::path folder() const { return sandbox.home() / ".quorvane"; }
    fs::path config_path() const { return folder() / "quorvane.json"; }

    void write_config(std::string_view text) const { test::write_file(config_path(), text); }
    std::string config_text() const { return test::read_file(config_path()); }
    // The document as written; a test failure (and null) when it does not parse.
    json config() const {
        auto parsed = gateway::parse_json5(config_text());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : json();
    }

    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder(), ignored)) {
            if (entry.path().filename().string().starts_with("quorvane.backup-")) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    test::FakeEnvironment sandbox;
    AppHandle app;
};

}  // namespace qa::providers::test_support
