// The system's default handler for a web, mail or telephone link on a
// freedesktop system.
#pragma once

#include <string>

#include "qa/result.hpp"

namespace qa::platform::window {

// Starts `xdg-open <url>` from the PATH and does not wait for it: the
// handler may be a browser that stays open for hours.
Result<void> open_with_default_handler(const std::string& url);

}  // namespace qa::platform::window
