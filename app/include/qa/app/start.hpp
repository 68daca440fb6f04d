#pragma once

#include "qa/platform/application.hpp"

namespace qa::app {

// Builds the application and runs its window until the user quits. Every
// failure on the way ends the process with exit code 101.
void run();

// The compiled-in description of the application: identity, window, link
// scope and front-end assets.
platform::ApplicationContext build_application_context();

}  // namespace qa::app
