// Which navigations the application's web view follows, and which links it
// hands to the system instead. The web view itself never leaves the
// application's page and never opens a second window.
#pragma once

#include <string_view>

namespace qa::platform::window {

// A navigation of some frame of the view may go on. The application's own
// scheme always; http(s) and about:blank too, because a frame (the skill
// hub's site) needs them; whether the top frame may show such a page is
// decided once its answer arrives (top_frame_may_show). Everything else
// (mailto:, tel:, file:, custom schemes) never loads in the view.
bool navigation_may_load(std::string_view url);

// The top frame shows nothing but the application's own page.
bool top_frame_may_show(std::string_view url);

// What the toolkit tells about the gesture behind a link that wants to open
// elsewhere (a new window, another scheme).
struct LinkGesture {
    unsigned mouse_button = 0;  // 0 when no mouse button was involved, 1 primary
    bool meta = false;
    bool alt = false;
    bool user_gesture = false;
};

// A link that the web view wants to follow elsewhere (a new window, another
// scheme) goes to the system only after a real click with the primary
// button, neither meta nor alt held. The page's own click listener has
// already handed over every click its rule takes; a click it left to the web
// view, and any click a script made up, reports no mouse button here and
// stays where it is. Clicks in a frame of another site (which has no such
// listener) are real clicks.
bool link_click_may_leave(const LinkGesture& gesture);

// window.open: the page asks for it in script, so no mouse button is
// involved; it must still run on behalf of a user's gesture.
bool window_open_may_leave(const LinkGesture& gesture);

}  // namespace qa::platform::window
