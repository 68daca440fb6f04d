#include "qa/gateway/config_document.hpp"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/json_bounds.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::gateway {

using nlohmann::json;

namespace {

// A byte-order mark alone still makes a blank document.
bool is_blank_character(char32_t cp) { return cp == 0xFEFF || is_white_space(cp); }

std::string trimmed_copy(std::string_view text) { return std::string(trim_white_space(text)); }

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

std::string remote_config_read_command() {
    return "if [ -f ~/.quorvane/quorvane.json ]; then cat ~/.quorvane/quorvane.json; else echo " +
           std::string(remote_config_not_found_marker) + "; fi";
}

std::optional<std::string> remote_config_text_from_output(std::string_view stdout_text) {
    const std::string_view text = trim_white_space(stdout_text);
    if (is_blank_config_text(text) || text == remote_config_not_found_marker) return std::nullopt;
    return std::string(text);
}

std::string remote_config_write_script(std::string_view text, std::uint64_t unix_millis,
                                       std::optional<std::string_view> as_read) {
    std::string marker = "__QUORVANE_REMOTE_CONFIG_" + std::to_string(unix_millis) + "__";
    while (text.find(marker) != std::string_view::npos ||
           (as_read && as_read->find(marker) != std::string_view::npos)) {
        marker += "_X";
    }
    // The here-document adds the line feed that ends its last line, so one
    // that the text brings is dropped to leave a single one in the file.
    std::string_view body = text;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);

    // Every step that can fail ends the script with its status, so a failed
    // copy or write is reported instead of being hidden by the last printf.
    // A linked document keeps its link: the file it leads to is the one
    // replaced. The content goes to a temporary file beside that file and
    // replaces it in one rename, so an interrupted write never truncates it;
    // the trap removes the temporary file when the connection is cut (end of
    // input, a hang-up or a broken pipe end the shell through it), and each
    // write first removes those that a killed one left, named after their
    // writer's process so that one still running keeps its own. Whatever mode
    // the old file had, the new one and the copy are private (umask 077, and
    // the copy made so explicitly): the document may hold a key from now on.
    // A backup name already taken moves on to the next second, so a second
    // write within one second keeps the first copy.
    std::string script =
        "CONFIG_DIR=\"$HOME/.quorvane\"; CONFIG_PATH=\"$CONFIG_DIR/quorvane.json\"; umask 077; "
        "mkdir -p \"$CONFIG_DIR\" || exit 1; chmod 700 \"$CONFIG_DIR\" 2>/dev/null || true; "
        "TARGET=$CONFIG_PATH; HOPS=0; while [ -L \"$TARGET\" ]; do "
        "HOPS=$((HOPS + 1)); if [ \"$HOPS\" -gt 40 ]; then "
        "echo \"too many levels of symbolic links: $CONFIG_PATH\" >&2; exit 1; fi; "
        "LINK=$(readlink \"$TARGET\") || exit 1; "
        "case $LINK in /*) TARGET=$LINK ;; *) TARGET=${TARGET%/*}/$LINK ;; esac; done; "
        "TARGET_DIR=${TARGET%/*}; "
        "for STALE in \"$CONFIG_DIR\"/.quorvane.json.tmp-* \"$TARGET_DIR\"/.quorvane.json.tmp-*; do "
        "[ -f \"$STALE\" ] && [ ! -L \"$STALE\" ] || continue; "
        "OWNER=${STALE##*/.quorvane.json.tmp-}; OWNER=${OWNER%%-*}; "
        "case $OWNER in ''|*[!0-9]*) continue ;; esac; "
        "kill -0 \"$OWNER\" 2>/dev/null || rm -f \"$STALE\"; done; "
        // Writers of ours take turns on the lock file beside the document, as
        // they do on this machine, where the host has flock(1) and the file
        // can be opened: for reading where it may not be written (left
        // root-owned by a run under sudo), since flock needs no more; the
        // kernel releases it when the shell ends. Opened in a subshell first:
        // a failed redirection of `exec` would end the whole script.
        "if command -v flock >/dev/null 2>&1; then LOCK_OPEN=; "
        "if (: >>\"$TARGET.lock\") 2>/dev/null; then exec 9>>\"$TARGET.lock\"; LOCK_OPEN=1; "
        "elif (: <\"$TARGET.lock\") 2>/dev/null; then exec 9<\"$TARGET.lock\"; LOCK_OPEN=1; fi; "
        "if [ -n \"$LOCK_OPEN\" ]; then "
        "if command -v timeout >/dev/null 2>&1; then timeout 30 flock 9; else flock 9; fi || "
        "{ echo \"another writer held $TARGET.lock too long\" >&2; exit 1; }; fi; fi; ";
    if (as_read) {
        // The document as the read command shows it now, against what it
        // showed when the text was made (each ended by an "x", which command
        // substitution keeps where it drops final line feeds): another
        // writer in between, one that knows no lock too, means the caller
        // reads again and makes its change anew.
        script += "EXPECTED=$(cat <<'" + marker + "'\n";
        script += *as_read;
        script += "x\n" + marker + "\n) || exit 1; ";
        script += "CURRENT=$(if [ -f \"$CONFIG_PATH\" ]; then cat \"$CONFIG_PATH\" || exit 1; else echo " +
                  std::string(remote_config_not_found_marker) +
                  "; fi; printf x) || exit 1; "
                  "if [ \"$CURRENT\" != \"$EXPECTED\" ]; then printf '%s\\n' '" +
                  std::string(remote_config_changed_marker) + "'; exit 0; fi; ";
    }
    script +=
        "BACKUP_PATH=\"\"; "
        "if [ -f \"$CONFIG_PATH\" ]; then BACKUP_SECONDS=$(date +%s) || exit 1; "
        "while [ -e \"$CONFIG_DIR/quorvane.backup-$BACKUP_SECONDS.json\" ]; do "
        "BACKUP_SECONDS=$((BACKUP_SECONDS + 1)); done; "
        "BACKUP_PATH=\"$CONFIG_DIR/quorvane.backup-$BACKUP_SECONDS.json\"; "
        "cp \"$CONFIG_PATH\" \"$BACKUP_PATH\" || exit 1; chmod 600 \"$BACKUP_PATH\" || exit 1; fi; "
        "TMP_PATH=$(mktemp \"$TARGET_DIR/.quorvane.json.tmp-$$-XXXXXX\") || exit 1; "
        "trap 'rm -f \"$TMP_PATH\"' EXIT; trap 'exit 1' HUP INT TERM PIPE; "
        "cat > \"$TMP_PATH\" <<'";
    script += marker;
    script += "' || exit 1\n";
    script += body;
    script += "\n";
    script += marker;
    script +=
        "\nmv -f \"$TMP_PATH\" \"$TARGET\" || exit 1; trap - EXIT; "
        "printf '__CONFIG_PATH__%s\\n' \"$CONFIG_PATH\"; "
        "if [ -n \"$BACKUP_PATH\" ]; then printf '__BACKUP_PATH__%s\\n' \"$BACKUP_PATH\"; fi";
    return script;
}

bool remote_config_changed(std::string_view stdout_text) {
    for (auto line : text_lines(stdout_text)) {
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
    while (!stdout_text.empty()) {
        const auto end = stdout_text.find('\n');
        std::string_view line = stdout_text.substr(0, end);
        stdout_text.remove_prefix(end == std::string_view::npos ? stdout_text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
