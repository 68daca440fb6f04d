/*
 * Collects what the builder calls stored, the context's values and the application's folders into
 * one settings object, then hands it to the platform window and returns that call's result.
 */
#include "qa/platform/application.hpp"

#include "bridge_host.hpp"
#include "link_opener_xdg.hpp"
#include "platform_window.hpp"
#include "qa/platform/app_folders.hpp"

#include <utility>

namespace qa::platform {

Application& Application::with_link_opener() {
    link_opener_ = true;
    return *this;
}

Application& Application::invoke_handler(InvocationHandler handler, NotFoundText not_found_text) {
    handler_ = std::move(handler);
    not_found_text_ = std::move(not_found_text);
    return *this;
}

Result<void> Application::run(const ApplicationContext& context) {
    window::BridgeSettings settings;
    settings.version = context.version;
    settings.opener_scope = context.opener_scope;
    settings.link_opener = link_opener_;
    // Set even when the opener is off; the host checks `link_opener` before it uses this.
    settings.open_link = &window::open_with_default_handler;
    // Copied like the text below, so both members stay set after the run.
    settings.handler = handler_;
    settings.not_found_text = not_found_text_;
    const auto folders = application_folders();
    settings.app.resource_dir = folders.resources;
    settings.app.data_dir = folders.data;
    return window::run_platform_window(context, std::move(settings));
}

}  // namespace qa::platform
