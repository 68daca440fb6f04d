/*
 * Tidies text: replaces malformed UTF-8, strips terminal control sequences, trims lines and drops
 * blank ones, and joins outputs or error messages. The largest part is a small state machine that
 * reads text one code point at a time and hands what it keeps to a line collector, which trims
 * each line inside the result string. The remaining functions are independent helpers that keep no
 * state between calls.
 */
#include "qa/gateway/output.hpp"

#include <cstdint>

#include "qa/streamed_lines.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {
namespace {

constexpr char32_t kEscape = 0x1B;

// Bytes that can be copied unexamined in the Text state. Other control characters, such as a tab,
// count as plain here.
bool plain_ascii(unsigned char byte) { return byte < 0x80 && byte != 0x1B && byte != '\r' && byte != '\n'; }

// Collects the cleaned lines straight into the result: the current line is
// written after the committed ones and trimmed in place once it ends.
class CleanedLines {
public:
    explicit CleanedLines(std::size_t expected) { out_.reserve(expected); }

    void append(const char* bytes, std::size_t count) {
        open_line();
        out_.append(bytes, count);
    }

    void end_line() {
        // No line is open after a line end or before the first byte, so the second half of "\r\n"
        // and empty lines add nothing.
        if (!line_open_) return;
        line_open_ = false;
        std::string_view line = std::string_view(out_).substr(line_begin_);
        std::string_view trimmed = trim_white_space(line);
        if (trimmed.empty()) {
            // Cutting back to committed_ also removes the separator that open_line wrote for this
            // blank line.
            out_.resize(committed_);
            return;
        }
        // Measured before the erase, which shifts the bytes both views look at; afterwards only
        // the size of trimmed is still used. With "a" committed and " b " open, out_ is "a\n b ",
        // line_begin_ is 2 and offset is 1; the erase gives "a\nb " and the resize to 2 + 1 leaves
        // "a\nb".
        std::size_t offset = static_cast<std::size_t>(trimmed.data() - line.data());
        if (offset > 0) out_.erase(line_begin_, offset);
        out_.resize(line_begin_ + trimmed.size());
        committed_ = out_.size();
    }

    std::string take() {
        end_line();
        return std::move(out_);
    }

private:
    void open_line() {
        if (line_open_) return;
        line_open_ = true;
        // The separator goes before a line, not after it, so the result never ends in a stray
        // newline.
        if (committed_ > 0) out_.push_back('\n');
        line_begin_ = out_.size();
    }

    std::string out_;
    // Length of out_ up to the end of the last kept line; everything beyond it belongs to the open
    // line.
    std::size_t committed_ = 0;
    std::size_t line_begin_ = 0;
    bool line_open_ = false;
};

}  // namespace

std::string utf8_with_replacements(std::string_view bytes) { return utf8::with_replacements(bytes); }

std::vector<std::string_view> split_trimmed_non_empty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto end = text.find(separator);
        // With no separator left, end is npos and substr takes the whole rest as the last piece.
        // The pieces are views, so the caller's text must outlive them.
        std::string_view piece = trim_white_space(text.substr(0, end));
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

std::string clean_quorvane_output_text(std::string_view text) {
    enum class State { Text, AfterEscape, ControlSequence };
    State state = State::Text;
    CleanedLines lines(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (state == State::Text) {
            std::size_t run = i;
            while (run < n && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
            if (run > i) {
                lines.append(text.data() + i, run - i);
                i = run;
                continue;
            }
        }
        utf8::Decoded cp = utf8::decode(text, i);
        const char* bytes = text.data() + i;
        i += cp.length;
        if (state == State::ControlSequence) {
            // A byte from 0x40 to 0x7E ends the sequence and is dropped with it. In "\x1b[31mred"
            // the digits lie below that range, 'm' (0x6D) ends it, and "red" is kept.
            if (cp.code_point >= 0x40 && cp.code_point <= 0x7E) state = State::Text;
            continue;
        }
        if (state == State::AfterEscape) {
            if (cp.code_point == '[') {
                state = State::ControlSequence;
                continue;
            }
            state = State::Text;  // the escape goes alone; this character is ordinary again
        }
        if (cp.code_point == kEscape) {
            state = State::AfterEscape;
        } else if (cp.code_point == '\r' || cp.code_point == '\n') {
            lines.end_line();
        } else if (cp.valid) {
            lines.append(bytes, cp.length);
        } else {
            lines.append(utf8::replacement_bytes.data(), utf8::replacement_bytes.size());
        }
    }
    return lines.take();
}

std::vector<std::string> non_empty_trimmed_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string& line : output_lines(text)) {
        const std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
    }
    return lines;
}

std::string joined_trimmed_output(std::string_view first, std::string_view second) {
    // The trimmed view looks into a temporary string that lives only to the end of this statement,
    // so it is copied at once.
    std::string a(trim_white_space(utf8_with_replacements(first)));
    std::string b(trim_white_space(utf8_with_replacements(second)));
    if (a.empty()) return b;
    if (!b.empty()) {
        a.push_back('\n');
        a += b;
    }
    return a;
}

std::optional<std::string> non_empty_string(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void append_source_error(std::optional<std::string>& accumulated, std::string error) {
    if (error.size() > error_input_max_bytes) error = error_input(error);
    if (!accumulated) {
        accumulated = std::move(error);
        return;
    }
    // The separator is left out after an empty first message; otherwise "a" and then "b" give "a |
    // b".
    if (!accumulated->empty()) accumulated->append(" | ");
    accumulated->append(error);
}

}  // namespace qa::gateway
