/*
 * Gives xdg-open the URL as its own argument and returns the result of starting it.
 */
#include "link_opener_xdg.hpp"

#include "qa/platform/process.hpp"

namespace qa::platform::window {

Result<void> open_with_default_handler(const std::string& url) {
    ProcessRequest request;
    request.argv = {"xdg-open", url};
    return start_detached_process(request);
}

}  // namespace qa::platform::window
