// The desktop web-view application: one window whose web view shows the
// embedded front end and carries the command bridge. Platform-neutral
// interface; the GTK/WebKit implementation lives in platform/src/window/.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qa/invocation.hpp"
#include "qa/result.hpp"

namespace qa::platform {

// One file of the front end's build output, compiled into the executable.
struct EmbeddedAsset {
    std::string_view path;  // request path, "/index.html", "/assets/index-1a2b3c4d.js"
    std::span<const std::byte> bytes;
};

struct WindowConfig {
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
    WindowConfig window;
    // URL patterns the link opener may open ("https://*").
    std::vector<std::string> opener_scope;
    std::span<const EmbeddedAsset> assets;
};

// The failure text of a call whose command the handler does not know.
using NotFoundText = std::function<std::string(std::string_view command)>;

class Application {
public:
    // Hands clicked web, mail and telephone links to the system's default handler.
    Application& with_link_opener();
    // Every call of the page other than the host's own goes to `handler`;
    // when it answers false the call is rejected with `not_found_text`.
    Application& invoke_handler(InvocationHandler handler, NotFoundText not_found_text);

    // Opens the context's window and runs the event loop on the calling thread
    // until the application quits. Fails when the window or the loop cannot be
    // set up (for example when there is no display).
    Result<void> run(const ApplicationContext& context);

private:
    bool link_opener_ = false;
    InvocationHandler handler_;
    NotFoundText not_found_text_;
};

}  // namespace qa::platform
