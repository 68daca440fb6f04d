#include "qa/bounded_output.hpp"

#include "qa/utf8.hpp"

namespace qa {
namespace {

// Bytes at the front that continue a sequence whose lead the cut dropped.
std::size_t broken_lead_bytes(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && n < 3 && utf8::is_continuation(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

}  // namespace

void BoundedOutput::append(std::string_view bytes) {
    if (limit_.keep == OutputLimit::Keep::head) {
        const std::size_t room = limit_.max_bytes - buffer_.size();
        const std::size_t taken = bytes.size() < room ? bytes.size() : room;
        buffer_.append(bytes.substr(0, taken));
        kept_total_ += taken;
        dropped_ += bytes.size() - taken;
        return;
    }
    if (bytes.size() >= limit_.max_bytes) {
        dropped_ += buffer_.size() + bytes.size() - limit_.max_bytes;
        kept_total_ -= buffer_.size();
        buffer_.assign(bytes.substr(bytes.size() - limit_.max_bytes));
        kept_total_ += buffer_.size();
        return;
    }
    buffer_.append(bytes);
    kept_total_ += bytes.size();
    if (buffer_.size() > 2 * limit_.max_bytes) {
        const std::size_t excess = buffer_.size() - limit_.max_bytes;
        buffer_.erase(0, excess);
        dropped_ += excess;
        kept_total_ -= excess;
    }
}

std::string BoundedOutput::take() {
    std::string text = std::move(buffer_);
    buffer_.clear();
    if (limit_.keep == OutputLimit::Keep::tail && text.size() > limit_.max_bytes) {
        const std::size_t excess = text.size() - limit_.max_bytes;
        text.erase(0, excess);
        dropped_ += excess;
        kept_total_ -= excess;
    }
    if (!cut()) return text;
    const std::size_t broken =
        limit_.keep == OutputLimit::Keep::tail ? broken_lead_bytes(text) : utf8::cut_tail_bytes(text);
    if (limit_.keep == OutputLimit::Keep::tail) {
        text.erase(0, broken);
    } else {
        text.resize(text.size() - broken);
    }
    dropped_ += broken;
    kept_total_ -= broken;
    return text;
}

std::string output_cut_note(std::size_t dropped_bytes) {
    return "[output cut: " + std::to_string(dropped_bytes) + " bytes not kept]";
}

std::string with_cut_note(BoundedOutput& output) {
    std::string text = output.take();
    if (!output.cut()) return text;
    const std::string note = output_cut_note(output.dropped_bytes());
    if (output.limit().keep == OutputLimit::Keep::tail) return note + "\n" + text;
    return text + "\n" + note;
}

}  // namespace qa
