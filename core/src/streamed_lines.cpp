#include "qa/streamed_lines.hpp"

#include <limits>
#include <utility>

#include "qa/bounded_output.hpp"
#include "qa/terminal_line.hpp"
#include "qa/utf8.hpp"

namespace qa {
namespace {

// What makes a line stand otherwise than it was written.
constexpr std::string_view rewriting_bytes = "\r\b\x1b";

// The line without its end: one line feed and the carriage returns before it.
std::size_t content_size(std::string_view written) {
    std::size_t size = written.size();
    if (size > 0 && written[size - 1] == '\n') --size;
    while (size > 0 && written[size - 1] == '\r') --size;
    return size;
}

}  // namespace

void StreamedLines::feed(std::string_view bytes) {
    for (std::size_t feed = bytes.find('\n'); feed != std::string_view::npos; feed = bytes.find('\n')) {
        const std::string_view rest = bytes.substr(0, feed + 1);
        bytes.remove_prefix(feed + 1);
        end_line(rest);
    }
    add(bytes);
}

void StreamedLines::finish() {
    if (!pending_.empty() || dropped_ > 0) end_line({});
}

void StreamedLines::add(std::string_view bytes) {
    if (bytes.empty()) return;
    if (dropped_ > 0) {
        dropped_ += bytes.size();
        return;
    }
    pending_.append(bytes);
    if (bytes.find_first_of("\r\b") != std::string_view::npos) fold_unfinished_line(pending_);
    bound_pending();
}

void StreamedLines::bound_pending() {
    if (pending_.size() <= max_line_bytes_) return;
    if (pending_.find_first_of(rewriting_bytes) != std::string::npos) {
        std::string shown = line_as_it_stands(pending_);
        // Rewritten, a line may stand shorter than it was written.
        if (shown.size() <= max_line_bytes_) return;
        pending_ = std::move(shown);
    }
    const std::size_t kept = utf8::whole_prefix(pending_, max_line_bytes_).size();
    dropped_ += pending_.size() - kept;
    pending_.resize(kept);
}

// `rest`: the line's last bytes, with its line feed when it has one. The
// state is reset before the handler runs, so that one that throws leaves the
// splitter ready for the next line.
void StreamedLines::end_line(std::string_view rest) {
    std::string line = std::exchange(pending_, {});
    std::size_t dropped = std::exchange(dropped_, 0);
    if (dropped > 0) {
        // Its beginning was kept as it stood when it passed the bound.
        const std::size_t content = content_size(rest);
        hand_on(line, dropped + content, rest.substr(content));
        return;
    }
    if (!line.empty()) {
        line.append(rest);
        rest = line;
    }
    const std::size_t content = content_size(rest);
    std::string_view written = rest.substr(0, content);
    std::string shown;
    if (written.find_first_of(rewriting_bytes) != std::string_view::npos) {
        shown = line_as_it_stands(written);
        written = shown;
    }
    const std::string_view kept = utf8::whole_prefix(written, max_line_bytes_);
    hand_on(kept, written.size() - kept.size(), rest.substr(content));
}

void StreamedLines::hand_on(std::string_view kept, std::size_t dropped, std::string_view end) {
    if (dropped == 0) {
        on_line_(kept, end);
        return;
    }
    std::string noted(kept);
    noted += ' ';
    noted += output_cut_note(dropped);
    on_line_(noted, end);
}

std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> lines;
    StreamedLines splitter(std::numeric_limits<std::size_t>::max(),
                           [&](std::string_view line, std::string_view) { lines.emplace_back(line); });
    splitter.feed(text);
    splitter.finish();
    return lines;
}

}  // namespace qa
