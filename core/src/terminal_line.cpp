#include "qa/terminal_line.hpp"

#include <vector>

#include "qa/utf8.hpp"

namespace qa {
namespace {

// One character on the line, with the escape sequences written just before it.
struct Cell {
    std::string escapes;
    std::string_view glyph;
};

constexpr char escape = '\x1b';

// The length of the escape sequence at `at` (line[at] is ESC), its end
// included; what is left of the line when it does not end there.
std::size_t escape_length(std::string_view line, std::size_t at) {
    std::size_t end = at + 1;
    if (end >= line.size()) return line.size() - at;
    if (line[end] == '[') {
        // Parameters and intermediates, then one final byte in @ to ~.
        for (++end; end < line.size(); ++end) {
            const auto byte = static_cast<unsigned char>(line[end]);
            if (byte >= 0x40 && byte <= 0x7e) return end + 1 - at;
        }
        return line.size() - at;
    }
    if (line[end] == ']') {
        // An operating system command ends with BEL or ESC backslash.
        for (++end; end < line.size(); ++end) {
            if (line[end] == '\a') return end + 1 - at;
            if (line[end] == escape && end + 1 < line.size() && line[end + 1] == '\\') return end + 2 - at;
        }
        return line.size() - at;
    }
    return 2;
}

// The erase-in-line form of a control sequence ("ESC[K", "ESC[0K", "ESC[1K",
// "ESC[2K"): its mode, or -1 for any other sequence.
int erase_mode(std::string_view sequence) {
    if (sequence.size() < 3 || sequence[1] != '[' || sequence.back() != 'K') return -1;
    const std::string_view parameter = sequence.substr(2, sequence.size() - 3);
    if (parameter.empty() || parameter == "0") return 0;
    if (parameter == "1") return 1;
    if (parameter == "2") return 2;
    return -1;
}

// How a line stands, and how many characters of it lie at and after the cursor.
struct Standing {
    std::string shown;
    std::size_t behind_cursor = 0;
};

Standing standing(std::string_view line) {
    static constexpr std::string_view blank = " ";
    std::vector<Cell> cells;
    std::size_t cursor = 0;
    std::string escapes;
    for (std::size_t at = 0; at < line.size();) {
        const char byte = line[at];
        if (byte == '\r') {
            cursor = 0;
            ++at;
        } else if (byte == '\b') {
            if (cursor > 0) --cursor;
            ++at;
        } else if (byte == escape) {
            const std::size_t length = escape_length(line, at);
            const std::string_view sequence = line.substr(at, length);
            at += length;
            switch (erase_mode(sequence)) {
                case 0: cells.resize(cursor); break;
                case 1:
                    for (std::size_t i = 0; i < cursor && i < cells.size(); ++i) cells[i] = Cell{{}, blank};
                    break;
                case 2:
                    cells.resize(cursor);
                    for (Cell& cell : cells) cell = Cell{{}, blank};
                    break;
                default: escapes.append(sequence);
            }
        } else {
            const std::size_t length = static_cast<unsigned char>(byte) < 0x80 ? 1 : utf8::decode(line, at).length;
            Cell cell{std::move(escapes), line.substr(at, length)};
            escapes.clear();
            at += length;
            if (cursor < cells.size()) {
                cells[cursor] = std::move(cell);
            } else {
                cells.push_back(std::move(cell));
            }
            ++cursor;
        }
    }
    std::string shown;
    shown.reserve(line.size());
    for (const Cell& cell : cells) {
        shown += cell.escapes;
        shown += cell.glyph;
    }
    shown += escapes;
    return Standing{std::move(shown), cells.size() > cursor ? cells.size() - cursor : 0};
}

}  // namespace

std::string line_as_it_stands(std::string_view line) {
    if (line.find_first_of("\r\b\x1b") == std::string_view::npos) return std::string(line);
    return standing(line).shown;
}

void fold_unfinished_line(std::string& line) {
    if (line.find('\b') != std::string::npos) {
        // A spinner steps back over its last character without end: the
        // line becomes what it shows, and the cursor stays where it was,
        // as many backspaces back.
        Standing now = standing(line);
        now.shown.append(now.behind_cursor, '\b');
        line = std::move(now.shown);
        return;
    }
    const std::size_t last = line.rfind('\r');
    if (last == std::string::npos || last == 0) return;
    // Nothing to fold unless an earlier return is overwritten by this one.
    if (line.rfind('\r', last - 1) == std::string::npos) return;
    std::string folded = line_as_it_stands(std::string_view(line).substr(0, last));
    folded.append(line, last, std::string::npos);
    line = std::move(folded);
}

}  // namespace qa
