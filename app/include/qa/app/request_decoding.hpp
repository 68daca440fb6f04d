// The request of a call decoded exactly as dispatch_command decodes it, and
// nothing run. The contract replay feeds every request the front end's tests
// recorded through it, so a field that the two sides name differently fails a
// test; no bridge or window reaches it (only tools/contract_replay links it).
#pragma once

#include <optional>
#include <string_view>

#include "qa/invocation.hpp"
#include "qa/result.hpp"

namespace qa::app {

// Empty when `command` is no command of the table; otherwise success, or the
// very failure text ("invalid args `request` for command `X`: ...") that the
// call would be rejected with. Stricter than the dispatcher in one way: a
// member of the request (at any depth) that its record does not read fails
// too, since a misspelt optional field is otherwise silently dropped.
std::optional<Result<void>> decode_command_request(std::string_view command, const Arguments& arguments);

}  // namespace qa::app
