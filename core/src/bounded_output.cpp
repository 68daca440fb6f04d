/*
 * Keeps the first or the last max_bytes of a byte stream and counts what it discards in dropped_.
 * append collects the pieces; take trims what is left over, removes a character the cut has split
 * and hands the text out. Both add to dropped_, so the count is read after take, as
 * take_with_cut_note does.
 */
#include "qa/bounded_output.hpp"

#include "qa/utf8.hpp"

namespace qa {

void BoundedOutput::append(std::string_view bytes) {
    if (limit_.keep == OutputLimit::Keep::head) {
        const std::size_t room = limit_.max_bytes - buffer_.size();
        const std::size_t taken = bytes.size() < room ? bytes.size() : room;
        buffer_.append(bytes.substr(0, taken));
        dropped_ += bytes.size() - taken;
        return;
    }
    if (bytes.size() >= limit_.max_bytes) {
        dropped_ += buffer_.size() + bytes.size() - limit_.max_bytes;
        buffer_.assign(bytes.substr(bytes.size() - limit_.max_bytes));
        return;
    }
    buffer_.append(bytes);
    // The tail may grow to twice the limit before its front is erased, so small appends don't each
    // shift the whole buffer. With max_bytes 100, 200 bytes stay whole; 201 shrink to 100 and
    // dropped_ grows by 101.
    if (buffer_.size() > 2 * limit_.max_bytes) {
        const std::size_t excess = buffer_.size() - limit_.max_bytes;
        buffer_.erase(0, excess);
        dropped_ += excess;
    }
}

std::string BoundedOutput::take() {
    std::string text = std::move(buffer_);
    buffer_.clear();
    if (limit_.keep == OutputLimit::Keep::tail && text.size() > limit_.max_bytes) {
        const std::size_t excess = text.size() - limit_.max_bytes;
        text.erase(0, excess);
        dropped_ += excess;
    }
    if (cut()) {
        // Only a cut can have broken a character, at the end it made.
        std::size_t broken = 0;
        if (limit_.keep == OutputLimit::Keep::tail) {
            broken = utf8::cut_head_bytes(text);
            text.erase(0, broken);
        } else {
            broken = utf8::cut_tail_bytes(text);
            text.resize(text.size() - broken);
        }
        dropped_ += broken;
    }
    taken_ += text.size();
    return text;
}

std::string output_cut_note(std::size_t dropped_bytes) {
    return "[output cut: " + std::to_string(dropped_bytes) + " bytes not kept]";
}

std::string take_with_cut_note(BoundedOutput& output) {
    std::string text = output.take();
    if (!output.cut()) return text;
    const std::string note = output_cut_note(output.dropped_bytes());
    // The note stands on the side where bytes are missing.
    if (output.limit().keep == OutputLimit::Keep::tail) return note + "\n" + text;
    return text + "\n" + note;
}

}  // namespace qa
