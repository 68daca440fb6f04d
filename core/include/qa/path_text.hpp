// A path as the text of an answer or a message, the one rule for every floor.
#pragma once

#include <filesystem>
#include <string>

#include "qa/utf8.hpp"

namespace qa {

// The path's bytes as UTF-8, each byte that is not part of a well-formed
// sequence shown as one U+FFFD: a cut sequence of two bytes gives two, so
// two names that differ in such bytes still read apart.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8::with_replacements(path.native(), utf8::Replace::each_byte);
}

}  // namespace qa
