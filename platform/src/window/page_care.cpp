/*
 * Small rules without toolkit calls, each answered from its arguments; only the compositing check
 * looks outside them, at a folder.
 */
#include "page_care.hpp"

namespace qa::platform::window {

namespace {

constexpr auto crash_loop_window = std::chrono::seconds(10);

}  // namespace

std::string restarted_page_url(std::string_view start_url) {
    const auto cut = start_url.find_first_of("?#");
    std::string url(start_url.substr(0, cut));
    url += '?';
    url += view_restarted_query;
    return url;
}

bool reload_after_web_process_end(bool ended_on_purpose,
                                  std::optional<std::chrono::steady_clock::duration> since_last_reload) {
    if (ended_on_purpose) return false;
    // A first end reloads; after that, exactly 10 seconds since the last reload is still refused
    // and 11 passes.
    return !since_last_reload || *since_last_reload > crash_loop_window;
}

std::optional<PageLanguage> page_language_named(std::string_view tag) {
    if (tag == "en-US") return PageLanguage::english;
    if (tag == "zh-CN") return PageLanguage::simplified_chinese;
    return std::nullopt;
}

DialogButtonLabels dialog_button_labels(PageLanguage language) {
    if (language == PageLanguage::simplified_chinese) return {"确定", "取消"};
    return {"_OK", "_Cancel"};
}

bool page_compositing_wanted(const std::filesystem::path& dri_folder) {
    std::error_code error;
    // A missing or unreadable folder sets error instead of throwing, so the loop is skipped and
    // the answer is false.
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace qa::platform::window
