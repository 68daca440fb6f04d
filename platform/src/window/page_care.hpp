// What the host does for its page besides the bridge: it brings the page back
// when the web process that ran it ends, and it speaks the page's language in
// the notice and question boxes the page raises. The rules live here; the
// toolkit calls in webview_gtk.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qa::platform::window {

// The query the page is loaded with again after its web process ended, so
// that it can tell the user the view was restarted and restore what was
// under way.
inline constexpr std::string_view view_restarted_query = "view-restarted=1";

// The start page with the restart marker, the page's own query and fragment dropped.
std::string restarted_page_url(std::string_view start_url);

// Whether to load the page again after its web process ended. A process
// ended on purpose stays ended; one that dies again at once would only loop.
bool reload_after_web_process_end(bool ended_on_purpose,
                                  std::optional<std::chrono::steady_clock::duration> since_last_reload);

// The message handler the page tells its language through, one tag a message.
inline constexpr std::string_view page_language_handler_name = "quorvaneLanguage";

enum class PageLanguage { english, simplified_chinese };

// "en-US" or "zh-CN"; anything else (another frame, a later tag) changes nothing.
std::optional<PageLanguage> page_language_named(std::string_view tag);

// The buttons of a box in the page's language; the English ones carry GTK's mnemonics.
struct DialogButtonLabels {
    std::string ok;
    std::string cancel;
};

DialogButtonLabels dialog_button_labels(PageLanguage language);

// Whether the page may be composited: only where `dri_folder` (/dev/dri) holds
// a GPU's render node. Without one WebKit composites every frame with Mesa's
// software renderer, and each repaint, however small (a caret's blink, a
// label's tick, a log line), then costs the web process a whole frame of the
// window across llvmpipe's threads; painted without compositing, a repaint
// costs what changed. A display controller alone (card0 of a firmware
// framebuffer or a virtual display) renders nothing.
bool page_compositing_wanted(const std::filesystem::path& dri_folder);

}  // namespace qa::platform::window
