// The one hook a platform file implements: open the context's window with a
// web view that hosts the bridge described by `settings`, and run the event
// loop until the window closes. Everything else of the host is shared.
#pragma once

#include "bridge_host.hpp"
#include "qa/platform/application.hpp"
#include "qa/result.hpp"

namespace qa::platform::window {

Result<void> run_platform_window(const ApplicationContext& context, BridgeSettings settings);

}  // namespace qa::platform::window
