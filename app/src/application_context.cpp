/*
 * Fills a fresh context with fixed values and the embedded assets, and returns it by value.
 */
#include "qa/app/start.hpp"
#include "qa/ui/embedded_assets.hpp"

namespace qa::app {

platform::ApplicationContext build_application_context() {
    platform::ApplicationContext context;
    context.product_name = "quorvane-assistant";
    context.version = "1.0.0";
    context.identifier = "com.dorrik.quorvane-assistant";
    // Designated initialisers must follow the member order of WindowConfig, so a member moved
    // there must move here.
    context.window = platform::WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "quorvane-assistant",
        .width = 1152,
        .height = 736,
        .min_width = 992,
        .min_height = 624,
    };
    context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    context.assets = ui::embedded_assets();
    return context;
}

}  // namespace qa::app
