#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qa/platform/app_folders.hpp"

namespace qa::platform {
namespace {

// The environment and the user database are read and changed only on the test's own thread.
// NOLINTBEGIN(concurrency-mt-unsafe)
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}
// NOLINTEND(concurrency-mt-unsafe)

TEST(ApplicationFolders, DataFolderIsAlwaysAbsolute) {
    const std::string user_home = getpwuid(getuid())->pw_dir;  // NOLINT(concurrency-mt-unsafe): one thread
    struct Case {
        const char* what;
        std::optional<std::string> xdg_data_home, home;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME wins", "/tmp/qa-data", "/tmp/qa-home", "/tmp/qa-data/com.dorrik.quorvane-assistant"},
        {"relative XDG_DATA_HOME is ignored", "relative/data", "/tmp/qa-home",
         "/tmp/qa-home/.local/share/com.dorrik.quorvane-assistant"},
        {"no HOME: the user database", std::nullopt, std::nullopt,
         user_home + "/.local/share/com.dorrik.quorvane-assistant"},
        {"relative HOME is ignored", std::nullopt, "here", user_home + "/.local/share/com.dorrik.quorvane-assistant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_or_unset("XDG_DATA_HOME", c.xdg_data_home);
        set_or_unset("HOME", c.home);
        EXPECT_EQ(application_folders().data, c.expected);
    }
}

}  // namespace
}  // namespace qa::platform
