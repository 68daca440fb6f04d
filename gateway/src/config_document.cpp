#include "qa/gateway/config_document.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/json_bounds.hpp"
#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"
#include "qa/timings.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {

using nlohmann::json;

namespace {

// A byte-order mark alone still makes a blank document.
bool is_blank_character(char32_t cp) { return cp == 0xFEFF || is_white_space(cp); }

std::string trimmed_copy(std::string_view text) { return std::string(trim_white_space(text)); }

// A wait as timeout(1) reads it: whole seconds, or seconds with a fraction.
std::string lock_wait_seconds(std::chrono::milliseconds wait) {
    const auto millis = std::max<std::int64_t>(wait.count(), 1);
    std::string text = std::to_string(millis / 1000);
    if (const auto fraction = millis % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text;
}

}  // namespace

json& ensure_nested_object(json& object, std::string_view key) {
    if (!object.is_object()) object = json::object();
    json& member = object[std::string(key)];
    if (!member.is_object()) member = json::object();
    return member;
}

Result<void> apply_config_edit(const ConfigEdit& edit, json& document) {
    if (!edit) return {};
    try {
        return edit(document);
    } catch (const std::exception& e) {
        return fail(std::string("failed to update config: ") + e.what());
    }
}

bool ensure_gateway_runtime_defaults(json& document) {
    if (!document.is_object()) return false;
    bool changed = false;
    auto found = document.find("gateway");
    if (found == document.end() || !found->is_object()) {
        document["gateway"] = json::object();
        changed = true;
    }
    json& gateway = document["gateway"];
    auto mode = gateway.find("mode");
    if (mode == gateway.end() || !mode->is_string() || mode->get_ref<const std::string&>() != "local") {
        gateway["mode"] = "local";
        changed = true;
    }
    if (!gateway.contains("bind")) {
        gateway["bind"] = "loopback";
        changed = true;
    }
    if (!gateway.contains("port")) {
        gateway["port"] = 18789;
        changed = true;
    }
    return changed;
}

bool sanitize_config_document(json& document) {
    bool changed = false;
    if (document.is_object()) {
        changed = document.erase("accept_tos") > 0;
        changed = document.erase("skip_onboarding") > 0 || changed;
    }
    return ensure_gateway_runtime_defaults(document) || changed;
}

bool is_blank_config_text(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        const utf8::Decoded decoded = utf8::decode(p, end);
        if (!decoded.valid || !is_blank_character(decoded.code_point)) return false;
        p += decoded.length;
    }
    return true;
}

Result<json> parse_strict_json(std::string_view text) {
    // nlohmann-json takes a NUL byte for the end of the text and would accept
    // whatever garbage follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("parse error at byte " + std::to_string(nul + 1) + ": a NUL byte is not allowed in JSON text");
    }
    struct TooDeep {};
    try {
        return json::parse(text, [](int depth, json::parse_event_t event, json&) {
            // `depth` counts the containers around the one that opens.
            const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
            if (opens && depth + 1 > max_json_depth) throw TooDeep{};
            return true;
        });
    } catch (const json::exception& e) {
        return fail(e.what());
    } catch (const TooDeep&) {
        return fail(too_deep_text());
    }
}

Result<std::string> config_file_text(const json& document) {
    // Printing recurses once per level; and a deeper document would be one
    // that no reader of ours (nor of the gateway's) takes back.
    if (nests_too_deep(document)) return fail("the document would be " + too_deep_text());
    try {
        std::string text = document.dump(2);
        text.push_back('\n');
        return text;
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

RemoteScript remote_config_read_script() {
    return embedded_remote_script("config", "read_config.sh", remote_scripts::read_config());
}

std::optional<std::string> remote_config_text_from_output(std::string_view stdout_text) {
    const std::string_view text = trim_white_space(stdout_text);
    if (is_blank_config_text(text) || text == remote_config_not_found_marker) return std::nullopt;
    return std::string(text);
}

RemoteScript remote_config_write_script(std::string_view text, std::chrono::milliseconds lock_wait,
                                        std::optional<std::string_view> as_read) {
    std::string document(text);
    if (document.empty() || document.back() != '\n') document.push_back('\n');
    RemoteScript script = embedded_remote_script("config", "write_config.sh", remote_scripts::write_config(),
                                                 {lock_wait_seconds(lock_wait), duration_text(lock_wait)});
    script.files.push_back({"document", std::move(document)});
    if (as_read) script.files.push_back({"as_read", std::string(*as_read)});
    return script;
}

bool remote_config_changed(std::string_view stdout_text) {
    for (const std::string& line : output_lines(stdout_text)) {
        if (line == remote_config_changed_marker) return true;
    }
    return false;
}

WrittenConfigPaths written_paths_from_remote_output(std::string_view stdout_text) {
    constexpr std::string_view config_prefix = "__CONFIG_PATH__";
    constexpr std::string_view backup_prefix = "__BACKUP_PATH__";
    std::optional<std::string> config_path;
    std::optional<std::string> backup_path;
    bool backup_seen = false;
    for (const std::string& whole : output_lines(stdout_text)) {
        const std::string_view line = whole;
        if (!config_path && line.starts_with(config_prefix)) {
            config_path = trimmed_copy(line.substr(config_prefix.size()));
        } else if (!backup_seen && line.starts_with(backup_prefix)) {
            backup_seen = true;
            std::string path = trimmed_copy(line.substr(backup_prefix.size()));
            if (!path.empty()) backup_path = std::move(path);
        }
    }
    return WrittenConfigPaths{config_path.value_or("~/.quorvane/quorvane.json"), std::move(backup_path)};
}

}  // namespace qa::gateway
