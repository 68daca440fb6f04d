/*
 * Pins down decisions about the window's page: the address it restarts at, whether it reloads
 * after its web process ends, the language and button labels of its boxes, and whether it is
 * composited. The first three are checked by passing plain values; the last reads a directory, so
 * its test builds throwaway folders in place of /dev/dri and does not depend on the GPU of the
 * machine running it.
 */
#include "page_care.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace qa::platform::window {
namespace {

using namespace std::chrono_literals;

TEST(PageRestart, TheStartPageComesBackWithTheMarkerAndNothingElseOfItsAddress) {
    EXPECT_EQ(restarted_page_url("app://localhost/index.html"), "app://localhost/index.html?view-restarted=1");
    // Feeding a restarted address back in must not add a second marker, since a page can be
    // restarted more than once.
    EXPECT_EQ(restarted_page_url("app://localhost/index.html?view-restarted=1"),
              "app://localhost/index.html?view-restarted=1");
    EXPECT_EQ(restarted_page_url("app://localhost/index.html#/wizard"), "app://localhost/index.html?view-restarted=1");
}

TEST(PageRestart, OneReloadAfterAStrayEndNoneInALoopNoneForAnEndOnPurpose) {
    struct Case {
        const char* what;
        bool on_purpose;
        // Empty when there has been no reload yet.
        std::optional<std::chrono::steady_clock::duration> since_last;
        bool reload;
    };
    // The first and last rows both have no earlier reload, so only on_purpose separates them. The
    // time limit is pinned only to somewhere between 2s and 11s.
    const Case cases[] = {
        {"the first crash", false, std::nullopt, true},
        {"a crash long after the last reload", false, 11s, true},
        {"a crash right after the last reload", false, 2s, false},
        {"an end asked for", true, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(reload_after_web_process_end(c.on_purpose, c.since_last), c.reload) << c.what;
}

TEST(PageLanguage, TheBoxesAnswerInThePagesLanguage) {
    ASSERT_EQ(page_language_named("zh-CN"), PageLanguage::simplified_chinese);
    ASSERT_EQ(page_language_named("en-US"), PageLanguage::english);
    // The match is exact: a bare language, other letter case or a trailing space gives no language
    // rather than a default.
    for (const char* other : {"", "zh", "ZH-CN", "fr-FR", "zh-CN "})
        EXPECT_EQ(page_language_named(other), std::nullopt) << other;
    const auto chinese = dialog_button_labels(PageLanguage::simplified_chinese);
    EXPECT_EQ(chinese.ok, "确定");
    EXPECT_EQ(chinese.cancel, "取消");
    const auto english = dialog_button_labels(PageLanguage::english);
    EXPECT_EQ(english.ok, "_OK");
    EXPECT_EQ(english.cancel, "_Cancel");
}

TEST(PageCompositing, OnlyWhereTheMachineHasAGpuThatRenders) {
    // mkdtemp overwrites the X's in place, so the string must be writable and root is built from
    // it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qa-dri-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root(pattern);
    struct Case {
        const char* what;
        std::initializer_list<const char*> entries;  // a trailing '/' makes a folder
        bool composited;
    };
    const Case cases[] = {
        {"a laptop's integrated GPU", {"by-path/", "card0", "renderD128"}, true},
        {"a second GPU only", {"card1", "renderD129"}, true},
        {"a firmware framebuffer or a virtual display: a display controller, no renderer",
         {"by-path/", "card0"},
         false},
        {"a /dev/dri with nothing in it", {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder per case keeps one case's renderD128 from counting for the next.
        const auto dri = root / std::to_string(n++);
        std::filesystem::create_directory(dri);
        for (const std::string entry : c.entries) {
            if (entry.ends_with('/')) {
                std::filesystem::create_directory(dri / entry);
            } else {
                // The temporary stream closes at the end of this statement, so the file is
                // complete before the check.
                std::ofstream(dri / entry).put('\n');
            }
        }
        EXPECT_EQ(page_compositing_wanted(dri), c.composited) << c.what;
    }
    EXPECT_FALSE(page_compositing_wanted(root / "none")) << "a container or server without /dev/dri";
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qa::platform::window
