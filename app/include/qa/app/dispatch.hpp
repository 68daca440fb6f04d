// The one entry of the command surface: a named command invoked by the front
// end (or by qa-invoke) is handed to dispatch_command together with the means
// to answer it.
#pragma once

#include <string>
#include <string_view>

#include "qa/invocation.hpp"

namespace qa::app {

// Answers the call when `command` is a command of the table (now, or later
// from a worker) and returns true; returns false and leaves the call
// unanswered for any other name, which the caller then rejects with
// command_not_found_text.
bool dispatch_command(Invocation invocation);

std::string command_not_found_text(std::string_view command);

}  // namespace qa::app
