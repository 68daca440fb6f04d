// The user script that the host injects into the top frame before any script
// of the page runs (bridge_script.js). It defines window.__QUORVANE_BRIDGE__
// (invoke, listen, version, openUrl), keeps the event listeners, and with the
// link opener on it hands web, mail and telephone links that leave the
// application to the system instead of the web view.
#pragma once

#include <string>
#include <string_view>

namespace qa::platform::window {

struct BridgeScriptOptions {
    // This launch's token; the script is its only holder in the page.
    std::string token;
    bool intercept_links = false;
};

std::string bridge_user_script(const BridgeScriptOptions& options);

// bridge_script.js as the build embedded it: a function expression that
// bridge_user_script calls with its settings.
std::string_view embedded_bridge_script();

}  // namespace qa::platform::window
