// Request and response records are plain structs that list their fields once,
// in declaration order, through a `visit` member:
//
//   struct StartInstallRequest {
//       static constexpr std::string_view record_name = "StartInstallRequest";
//       std::optional<std::string> target_os;
//       template <class V> void visit(V& v) { v("targetOs", target_os); }
//   };
//
// The JSON reader and writer (qa/record_json.hpp) are the only visitors, so
// record headers stay free of the JSON library. A std::optional field may be
// missing or null; a field passed with `defaulted` may be missing and then
// keeps its initial value; every other field is required.
#pragma once

#include <string_view>

namespace qa {

struct Defaulted {};
inline constexpr Defaulted defaulted{};

template <class T>
concept Record = requires {
    T::record_name;
};

}  // namespace qa
