// The front end's build output (ui/dist), compiled into the executable. The
// table is generated at build time from the files found in ui/dist.
#pragma once

#include <span>

#include "qa/platform/application.hpp"

namespace qa::ui {

// Every file of ui/dist under its request path ("/index.html",
// "/assets/index-1a2b3c4d.js"), in path order. The bytes live for the whole run.
std::span<const qa::platform::EmbeddedAsset> embedded_assets();

}  // namespace qa::ui
