/*
 * Checks how the application context gets built at start-up and what it holds. Two small builders
 * are handed to build_context_on_large_stack: one reports its thread's stack size through a shared
 * variable, the other throws so that the exit code and error line can be matched. The last test
 * reads the real context field by field.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "start_internal.hpp"

namespace qa::app {
namespace {

std::size_t stack_size_seen = 0;

platform::ApplicationContext context_that_measures_its_stack() {
    // pthread_getattr_np fills the object with the running thread's actual attributes, so the size
    // is that of whichever thread runs the builder.
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size_seen);
    pthread_attr_destroy(&attributes);
    platform::ApplicationContext context;
    context.product_name = "measured";
    return context;
}

platform::ApplicationContext context_that_fails() { throw std::runtime_error("out of memory"); }

TEST(StartUp, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    const auto context = build_context_on_large_stack(&context_that_measures_its_stack);
    EXPECT_EQ(context.product_name, "measured");
    // 8 * 1024 * 1024 is 8388608 bytes; a larger stack also passes.
    EXPECT_GE(stack_size_seen, 8u * 1024 * 1024);
}

TEST(StartUpDeathTest, AContextThatFailsEndsTheProcessWith101AndOneLine) {
    // This style runs the test binary afresh for the child instead of only forking, which suits
    // code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_large_stack(&context_that_fails), testing::ExitedWithCode(101),
                "^error: the generated application context panicked during creation\n$");
}

TEST(ApplicationContext, DescribesTheOneWindowAndItsFrontEnd) {
    const auto context = build_application_context();
    EXPECT_EQ(context.product_name, "quorvane-assistant");
    EXPECT_EQ(context.version, "1.0.0");
    EXPECT_EQ(context.identifier, "com.dorrik.quorvane-assistant");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.url, "index.html");
    EXPECT_EQ(context.window.title, "quorvane-assistant");
    EXPECT_EQ(context.window.width, 1152);
    EXPECT_EQ(context.window.height, 736);
    EXPECT_EQ(context.window.min_width, 992);
    EXPECT_EQ(context.window.min_height, 624);
    EXPECT_EQ(context.opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    const bool has_page = std::any_of(context.assets.begin(), context.assets.end(),
                                      [](const platform::EmbeddedAsset& asset) { return asset.path == "/index.html"; });
    EXPECT_TRUE(has_page);
}

}  // namespace
}  // namespace qa::app
