// JSON reader and writer for records (see qa/record.hpp).
//
// The reader speaks the failure texts the front end already knows from the
// command bridge ("missing field `host`", "invalid type: string \"x\", expected
// u16", ...), so it follows the conventions of a serde-style record reader:
// members are read in key order, missing required fields are reported after
// the members, a record may also be given as an array of its field values.
//
// This header pulls in nlohmann/json; include it from .cpp files only.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/record.hpp"
#include "qa/result.hpp"
#include "qa/text.hpp"

namespace qa::record_json {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Internal to the reader: carries a failure text up to decode_record.
struct DecodeFailure {
    std::string text;
};

// A string in the quoted form of a debug print: double quotes around it, with
// quotes, backslashes and control characters escaped by a backslash.
inline std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Read as unsigned so that bytes of 0x80 and above do not turn negative and pass for control
    // characters below; they are copied as they are, which keeps UTF-8 sequences whole.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

// Shortest round-trip form, always with a decimal point or exponent ("22.0", "1.5", "1e20").
inline std::string float_text(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // The "n" in the set matches "nan" and "inf", which must not get a ".0". A plain "22" matches
    // nothing and becomes "22.0".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    // to_chars writes a positive exponent with a sign, so "1e+20" loses its plus and becomes
    // "1e20". Negative exponents keep their sign.
    if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
    return text;
}

// How an unexpected JSON value is named in "invalid type: {}, expected {}".
inline std::string unexpected_text(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string: return "string " + debug_quoted(error_input(value.get_ref<const std::string&>()));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unknown";
    }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
// Only maps keyed by std::string count, as JSON member names are strings. A field with another key
// type stops at the static_assert in read_value.
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// C++ counts bool as an integral type; it is left out here so that `true` is never read as a
// number.
template <class T>
constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else static_assert(sizeof(T) == 0, "unsupported integer width");
}

// Names what a field of type T accepts. An optional is named by its inner type, so a wrong value
// for an optional u16 reports "expected u16" and does not mention null.
template <class T>
std::string expected_text() {
    if constexpr (is_optional<T>::value) return expected_text<typename T::value_type>();
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (is_integer_v<T>) return std::string(integer_name<T>());
    else if constexpr (std::is_floating_point_v<T>) return "f64";
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (is_string_map<T>::value) return "a map";
    else if constexpr (Record<T>) return "struct " + std::string(T::record_name);
    else return "any valid JSON value";
}

template <class T>
[[noreturn]] void invalid_type(const json& value) {
    throw DecodeFailure{"invalid type: " + unexpected_text(value) + ", expected " + expected_text<T>()};
}

// Declared ahead because records, lists and maps nest: read_record reaches this through its slots,
// and this calls read_record again for a field that is itself a record.
template <class T>
void read_value(const json& value, T& out);

// Tells two failures apart. A value that is no integer, such as "x" or 1.5, is an invalid type; an
// integer that does not fit is an invalid value: 70000 for a u16 gives "invalid value: integer
// `70000`, expected u16". Nothing is truncated or wrapped.
template <class T>
void read_integer(const json& value, T& out) {
    // Must be tested first: is_number_integer() is also true for unsigned values, and reading one
    // above the signed 64-bit maximum as int64 would change it.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            out = static_cast<T>(v);
            return;
        }
    } else if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // A negative number for an unsigned field skips this block and ends at the invalid value
        // failure below.
        if constexpr (std::is_signed_v<T>) {
            if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
                out = static_cast<T>(v);
                return;
            }
        }
    } else {
        invalid_type<T>(value);
    }
    throw DecodeFailure{"invalid value: " + unexpected_text(value) + ", expected " + std::string(integer_name<T>())};
}

// Collects the fields of a record so that members can be matched by name.
class FieldCollector {
public:
    // One field with its type erased. `target` points into the record being visited, so a slot is
    // usable only while that record lives and stays in place.
    struct Slot {
        std::string_view name;
        bool required;
        bool seen = false;
        void (*read)(const json&, void*);
        void* target;
    };
    std::vector<Slot> slots;

    template <class F>
    void operator()(std::string_view name, F& field) {
        // A field is required unless its type is optional. The reader and the address are stored
        // together for the same F, which is what makes the cast in read_into valid.
        slots.push_back({name, !is_optional<F>::value, false, &read_into<F>, &field});
    }
    template <class F>
    void operator()(std::string_view name, F& field, Defaulted) {
        slots.push_back({name, false, false, &read_into<F>, &field});
    }

private:
    template <class F>
    static void read_into(const json& value, void* target) {
        read_value(value, *static_cast<F*>(target));
    }
};

// Lets the record list its fields as slots, then fills them from an object by name or from an
// array by position. It throws at the first failure and may leave `out` partly filled.
template <Record T>
void read_record(const json& value, T& out) {
    FieldCollector fields;
    out.visit(fields);
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            for (auto& slot : fields.slots) {
                // A member that matches no slot is passed over without a failure; unknown_members
                // is the way to find those.
                if (slot.name == key) {
                    slot.read(member, slot.target);
                    slot.seen = true;
                    break;
                }
            }
        }
        // Checked after the members, so a wrong type in a present member is reported before a
        // missing field.
        for (const auto& slot : fields.slots) {
            if (slot.required && !slot.seen) throw DecodeFailure{"missing field `" + std::string(slot.name) + "`"};
        }
    } else if (value.is_array()) {
        const auto count = fields.slots.size();
        for (std::size_t i = 0; i < count; ++i) {
            // In array form optional and defaulted fields need an element too. A record of two
            // fields given [1] fails at index 1 with "invalid length 1, expected struct ... with 2
            // elements".
            if (i >= value.size()) {
                throw DecodeFailure{"invalid length " + std::to_string(i) + ", expected struct " +
                                    std::string(T::record_name) + " with " + std::to_string(count) +
                                    (count == 1 ? " element" : " elements")};
            }
            fields.slots[i].read(value[i], fields.slots[i].target);
        }
        if (value.size() > count) {
            // Extra elements fail in both cases; a record that declares array_needs_every_field
            // only changes the text, to the one used for arrays that are too short.
            if constexpr (requires { T::array_needs_every_field; }) {
                throw DecodeFailure{"invalid length " + std::to_string(value.size()) + ", expected struct " +
                                    std::string(T::record_name) + " with " + std::to_string(count) +
                                    (count == 1 ? " element" : " elements")};
            }
            throw DecodeFailure{"invalid length " + std::to_string(value.size()) +
                                ", expected fewer elements in array"};
        }
    } else {
        invalid_type<T>(value);
    }
}

template <class T>
void read_value(const json& value, T& out) {
    if constexpr (is_optional<T>::value) {
        if (value.is_null()) {
            out.reset();
        } else {
            // Read into a separate value first, so the optional is set only when the inner read
            // succeeds.
            typename T::value_type inner{};
            read_value(value, inner);
            out = std::move(inner);
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) invalid_type<T>(value);
        out = value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) invalid_type<T>(value);
        out = value.get<bool>();
    } else if constexpr (is_integer_v<T>) {
        read_integer(value, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        // Integers are accepted as well, so 3 is a valid value for a floating point field.
        if (!value.is_number()) invalid_type<T>(value);
        out = value.get<double>();
    } else if constexpr (is_vector<T>::value) {
        if (!value.is_array()) invalid_type<T>(value);
        out.clear();
        out.reserve(value.size());
        for (const auto& element : value) {
            typename T::value_type item{};
            read_value(element, item);
            out.push_back(std::move(item));
        }
    } else if constexpr (is_string_map<T>::value) {
        if (!value.is_object()) invalid_type<T>(value);
        out.clear();
        for (const auto& [key, element] : value.items()) {
            typename T::mapped_type item{};
            read_value(element, item);
            out.emplace(key, std::move(item));
        }
    } else if constexpr (Record<T>) {
        read_record(value, out);
    } else if constexpr (std::is_same_v<T, json>) {
        out = value;
    } else if constexpr (std::is_same_v<T, ordered_json>) {
        // Members arrive in sorted key order, because json has already sorted them; the order in
        // which the sender wrote them is not recovered.
        out = ordered_json::parse(value.dump());
    } else {
        // The condition depends on T, so it stops compilation only when a field of an unsupported
        // type is actually read.
        static_assert(sizeof(T) == 0, "field type has no JSON reader");
    }
}

// Reads `value` as the record T, answering the reader's failure text.
template <Record T>
Result<T> decode_record(const json& value) {
    // Fields start from the record's own initial values, which is what a missing defaulted or
    // optional member keeps. On failure this half-read record is discarded.
    T record{};
    try {
        read_record(value, record);
    } catch (const DecodeFailure& failure) {
        return fail(failure.text);
    }
    return record;
}

template <class T>
ordered_json write_value(const T& value);

// Visitor for writing. It relies on ordered_json keeping insertion order, so members appear in the
// order in which `visit` names the fields.
class FieldWriter {
public:
    ordered_json object = ordered_json::object();

    template <class F>
    void operator()(std::string_view name, const F& field) {
        object[std::string(name)] = write_value(field);
    }
    template <class F>
    void operator()(std::string_view name, const F& field, Defaulted) {
        (*this)(name, field);
    }
};

// Counterpart of read_value, with the same branches for optionals, lists, maps and records. An
// empty optional becomes null instead of being left out, so a reply has the same members whatever
// its values.
template <class T>
ordered_json write_value(const T& value) {
    if constexpr (is_optional<T>::value) {
        return value ? write_value(*value) : ordered_json(nullptr);
    } else if constexpr (is_vector<T>::value) {
        auto array = ordered_json::array();
        for (const auto& item : value) array.push_back(write_value(item));
        return array;
    } else if constexpr (is_string_map<T>::value) {
        auto object = ordered_json::object();
        for (const auto& [key, item] : value) object[key] = write_value(item);
        return object;
    } else if constexpr (Record<T>) {
        FieldWriter writer;
        // Writing reads the fields only; visit is shared with the reader, hence not const.
        const_cast<T&>(value).visit(writer);
        return std::move(writer.object);
    } else if constexpr (std::is_same_v<T, json>) {
        return ordered_json::parse(value.dump());
    } else {
        return ordered_json(value);
    }
}

// Compact JSON text of a record, fields in declaration order, absent optionals as null.
// Text that is not valid UTF-8 is written with replacement characters.
template <Record T>
std::string encode_record(const T& record) {
    // The -1 asks for compact output, and false leaves characters outside ASCII unescaped. The
    // replace handler matters because the default one throws on invalid UTF-8, which a tool's
    // output or a path may contain.
    return write_value(record).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A text as a JSON string value.
inline std::string encode_text(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Members of `value` that the record T does not read, as paths below
// `path` ("request.remote.hostName"), in key order. The reader ignores such
// members, as a serde-style reader does; this tells them, so a test can catch
// a field whose name the sender spells differently. A record given as an
// array has no names to compare.
template <class T>
void collect_unknown_members(const json& value, const std::string& path, std::vector<std::string>& unknown);

// Used in two steps: the record's `visit` gathers the known names and descends into the members
// present, then report_the_rest adds what was not named. It holds references, so the object, path
// and list must outlive it.
template <Record T>
class KnownMemberVisitor {
public:
    KnownMemberVisitor(const json& object, const std::string& path, std::vector<std::string>& unknown)
        : object_(object), path_(path), unknown_(unknown) {}

    template <class F>
    void operator()(std::string_view name, F&) {
        // Remembered even when the member is absent; absence is the reader's concern, not this
        // check's.
        known_.emplace_back(name);
        if (auto member = object_.find(std::string(name)); member != object_.end()) {
            // Nested findings are added during the visit, so they come before this record's own
            // unknown members in the list.
            collect_unknown_members<F>(*member, path_ + "." + std::string(name), unknown_);
        }
    }
    template <class F>
    void operator()(std::string_view name, F& field, Defaulted) {
        (*this)(name, field);
    }

    void report_the_rest() {
        for (const auto& [key, member] : object_.items()) {
            if (std::find(known_.begin(), known_.end(), key) == known_.end()) unknown_.push_back(path_ + "." + key);
        }
    }

private:
    const json& object_;
    const std::string& path_;
    std::vector<std::string>& unknown_;
    std::vector<std::string> known_;
};

// Follows the type T and the value side by side. Where the value's shape does not fit T it reports
// nothing, as a wrong type is for the reader to refuse; a plain field such as a string has no
// members and ends the descent.
template <class T>
void collect_unknown_members(const json& value, const std::string& path, std::vector<std::string>& unknown) {
    if constexpr (is_optional<T>::value) {
        if (!value.is_null()) collect_unknown_members<typename T::value_type>(value, path, unknown);
    } else if constexpr (is_vector<T>::value) {
        if (!value.is_array()) return;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Elements are told apart by index: a stray `prot` in the second entry of `hosts` is
            // reported as "request.hosts[1].prot".
            collect_unknown_members<typename T::value_type>(value[i], path + "[" + std::to_string(i) + "]", unknown);
        }
    } else if constexpr (is_string_map<T>::value) {
        if (!value.is_object()) return;
        for (const auto& [key, element] : value.items()) {
            // The keys of a map are data, so they are never unknown themselves; they only extend
            // the path to what lies below them.
            collect_unknown_members<typename T::mapped_type>(element, path + "." + key, unknown);
        }
    } else if constexpr (Record<T>) {
        if (!value.is_object()) return;
        // Exists only because `visit` is a member function. Its field types steer the descent and
        // its values are not used.
        T record{};
        KnownMemberVisitor<T> visitor(value, path, unknown);
        record.visit(visitor);
        // Has to follow the visit; called earlier, it would find no known names and report every
        // member.
        visitor.report_the_rest();
    }
}

// `path` is the prefix of each reported name, such as "request". An empty list means that T reads
// every named member it was given.
template <Record T>
std::vector<std::string> unknown_members(const json& value, const std::string& path) {
    std::vector<std::string> unknown;
    collect_unknown_members<T>(value, path, unknown);
    return unknown;
}

}  // namespace qa::record_json

namespace qa {

// Sends `payload` to the window as the event `event`.
template <Record T>
void emit_event(const AppHandle& app, std::string_view event, const T& payload) {
    // A handle without an event sink drops the event silently, after the payload has been encoded.
    app.emit(event, record_json::encode_record(payload));
}

}  // namespace qa
