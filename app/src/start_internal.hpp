#pragma once

#include "qa/app/start.hpp"
#include "qa/invocation.hpp"

namespace qa::app {

using ContextBuilder = platform::ApplicationContext (*)();

// Runs `build` on a thread of its own with an 8 MiB stack. A builder that
// fails ends the process with one line on standard error and exit code 101.
platform::ApplicationContext build_context_on_large_stack(ContextBuilder build);

void run_with(ContextBuilder build, InvocationHandler handler);

}  // namespace qa::app
