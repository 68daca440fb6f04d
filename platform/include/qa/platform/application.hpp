// The desktop web-view application: one window whose web view shows the
// embedded front end and carries the command bridge. Platform-neutral
// interface; the GTK/WebKit implementation lives in platform/src/window/.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/app/dispatch.hpp"
#include "qa/result.hpp"

namespace qa::platform {

// One file of the front end's build output, compiled into the executable.
struct EmbeddedAsset {
    std::string_view path;  // request path, "/index.html", "/assets/index-1a2b3c4d.js"
    std::span<const std::byte> bytes;
};

struct WindowSpec {
    std::string label;
    std::string url;  // relative to the application's asset origin
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSpec window;
    // URL patterns the link opener may open ("https://*").
    std::vector<std::string> opener_scope;
    std::span<const EmbeddedAsset> assets;
};

// Handles one named command; false when the name is unknown (the platform then
// rejects the call with qa::app::command_not_found_text).
using CommandHandler = bool (*)(qa::app::Invocation);

class Application {
public:
    // Hands clicked web, mail and telephone links to the system's default handler.
    Application& with_link_opener();
    Application& invoke_handler(CommandHandler handler);

    // Opens the context's window and runs the event loop on the calling thread
    // until the application quits. Fails when the window or the loop cannot be
    // set up (for example when there is no display).
    Result<void> run(const ApplicationContext& context);

private:
    bool link_opener_ = false;
    CommandHandler handler_ = nullptr;
};

}  // namespace qa::platform
