// Scripts compiled into the executable (see dashboard/CMakeLists.txt).
#pragma once

#include <string_view>

namespace qa::dashboard {

// dashboard/scripts/session_log_token_scan.js
std::string_view embedded_session_log_token_scan();

}  // namespace qa::dashboard
