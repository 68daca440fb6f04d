#pragma once

#include <chrono>

#include "qa/app/start.hpp"
#include "qa/invocation.hpp"

namespace qa::app {

using ContextBuilder = platform::ApplicationContext (*)();

// Runs `build` on a thread of its own with an 8 MiB stack. A builder that
// fails ends the process with one line on standard error and exit code 101.
platform::ApplicationContext build_context_on_large_stack(ContextBuilder build);

// Removes our secret files older than `age` from the temp folder, on a
// detached thread of its own.
void sweep_secret_files_in_background(std::chrono::milliseconds age);

void run_with(ContextBuilder build, InvocationHandler handler);

}  // namespace qa::app
