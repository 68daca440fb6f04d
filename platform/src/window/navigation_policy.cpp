/*
 * Judges navigations from the URL text or the gesture alone and keeps no state.
 */
#include "navigation_policy.hpp"

#include "bridge_protocol.hpp"

namespace qa::platform::window {

bool navigation_may_load(std::string_view url) {
    if (is_app_url(url)) return true;
    const auto scheme = url_scheme(url);
    if (scheme == "http" || scheme == "https") return true;
    return url == "about:blank" || url == "about:srcdoc";
}

bool top_frame_may_show(std::string_view url) { return is_app_url(url); }

bool link_click_may_leave(const LinkGesture& gesture) {
    return gesture.user_gesture && gesture.mouse_button == 1 && !gesture.meta && !gesture.alt;
}

bool window_open_may_leave(const LinkGesture& gesture) {
    // Button 0 passes here because a script's call involves none, while link_click_may_leave
    // demands exactly 1; a middle click, 2, fails both.
    return gesture.user_gesture && gesture.mouse_button <= 1 && !gesture.meta && !gesture.alt;
}

}  // namespace qa::platform::window
