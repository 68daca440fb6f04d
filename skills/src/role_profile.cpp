/*
 * Builds a role profile (name, title, traits, responsibilities) from three Markdown files of a
 * workspace, read from local disk or over SSH. Each loader first asks the configuration for the
 * workspace folder and falls back to a default one, then hands the three texts as optionals to
 * build_role_profile_from_markdown, which does the extraction for both. The remote loader fetches
 * the files with one script run and cuts them out of its output by markers that carry a random
 * nonce. A file that cannot be had just leaves its fields empty, while a failure of the
 * configuration, the session or the script is returned as an error.
 */
#include "qa/skills/role_profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "qa/app_handle.hpp"
#include "qa/gateway/config_document.hpp"
#include "qa/gateway/config_store.hpp"
#include "qa/gateway/json5.hpp"
#include "qa/gateway/output.hpp"
#include "qa/gateway/remote_config_store.hpp"
#include "qa/gateway/remote_exec.hpp"
#include "qa/gateway/remote_scripts.hpp"
#include "qa/gateway/ssh_session.hpp"
#include "qa/path_text.hpp"
#include "qa/streamed_lines.hpp"
#include "qa/text.hpp"
#include "qa/utf8.hpp"

namespace qa::skills {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view identity_file = "IDENTITY.md";
constexpr std::string_view soul_file = "SOUL.md";
constexpr std::string_view agents_file = "AGENTS.md";
constexpr std::string_view remote_default_workspace = "~/.quorvane/workspace";
constexpr std::string_view full_width_colon = "\xEF\xBC\x9A";  // U+FF1A

// Matched against the start of a line. The order within a list has no effect: the first line of
// the text that carries one of the labels and a value wins.
const std::vector<std::string_view> name_labels{"name", "identity", "名字"};
const std::vector<std::string_view> title_labels{"essence", "title", "role", "身份", "角色"};
// Looked for anywhere inside a heading's title, so "## Tone and Style" is found by "tone" as well
// as by "style".
const std::vector<std::string_view> traits_keywords{"vibe", "tone", "style", "语气", "风格", "人格"};
const std::vector<std::string_view> boundaries_keywords{"boundaries", "boundary", "边界", "职责"};
const std::vector<std::string_view> core_truths_keywords{"core truths", "truths", "原则", "准则"};

// Counts lines that are kept; blank lines and headings do not use it up.
constexpr std::size_t agents_fallback_lines = 8;

// Lower-cases the words once, so callers can compare them with lower-cased text. The folding is
// ASCII, so the Chinese words pass through unchanged.
std::vector<std::string> folded(const std::vector<std::string_view>& words) {
    std::vector<std::string> out;
    for (auto word : words) {
        std::string text = ascii_lower(trim_white_space(word));
        // An empty word would match every line or heading.
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// Makes blank text the same as absent text. The fallbacks below and the found flag rely on this: a
// field that holds a value is known to have something to show.
std::optional<std::string> non_empty_trimmed(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string_view strip_both_ends(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// No space is needed after the marks, so "#tag" counts as a heading too, both where a section
// opens and where one ends.
bool is_heading(std::string_view line) { return trim_white_space(line).starts_with('#'); }

// Drops the marks around the title and folds its case: "## Tone ##" loses the outer marks, then
// the blanks, and becomes "tone". The result is meant for a keyword search, not for display.
std::string heading_title(std::string_view line) {
    std::string_view title = trim_white_space(line);
    title = strip_both_ends(title, '#');
    title = strip_both_ends(title, '*');
    title = strip_both_ends(title, '`');
    return ascii_lower(trim_white_space(title));
}

std::optional<std::string> agents_fallback(const std::string& text) {
    std::string joined;
    std::size_t taken = 0;
    for (const std::string& whole : output_lines(text)) {
        const std::string_view line = trim_white_space(whole);
        if (line.empty() || line.starts_with('#')) continue;
        if (taken > 0) joined.push_back('\n');
        joined.append(line);
        if (++taken == agents_fallback_lines) break;
    }
    if (taken == 0) return std::nullopt;
    return joined;
}

// Walks down agents.defaults.workspace one member at a time and gives null as soon as a step is
// not an object or lacks the next name. The pointer leads into the document, so it is good only
// while that document lives unchanged.
const json* workspace_member(const json& document) {
    const json* at = &document;
    for (const char* name : {"agents", "defaults", "workspace"}) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(name);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

// The configured workspace, trimmed, when the document names one.
std::optional<std::string> configured_workspace(const json& document) {
    const json* value = workspace_member(document);
    // The type is checked first because get_ref throws when the value is not a string; a number or
    // an object here is treated as no workspace at all.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return non_empty_trimmed(value->get_ref<const std::string&>());
}

// A file of the workspace as UTF-8 text; anything that keeps it from being
// read (missing, not a regular file, unreadable, not UTF-8) makes it absent.
std::optional<std::string> read_profile_file(const fs::path& path) {
    // O_NONBLOCK: a named pipe in the file's place must not hang the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string text;
    // fstat asks about the descriptor already open, so the check and the reads concern the same
    // file even if the path is replaced in between.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok) {
        std::array<char, 65536> buffer;
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            // A signal came before any data was read. Nothing is lost, so the read is simply tried
            // again; any other error drops the part read so far.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    // Checked on the whole text and not per chunk, since a character of several bytes may be split
    // between two reads.
    if (!ok || !utf8::is_well_formed(text)) return std::nullopt;
    return text;
}

// A leading "~" names the home folder, as it does in the remote form.
fs::path local_workspace_folder(std::string_view workspace, const fs::path& home) {
    // With home /home/u, "~" gives /home/u and "~/work" gives /home/u/work. A form such as
    // "~other/work" is no match and stays a plain path.
    if (workspace == "~" || workspace.starts_with("~/"))
        return fs::path(home.native() + std::string(workspace.substr(1)));
    return fs::path(std::string(workspace));
}

// Per call, so that no file's text can know the markers around the others.
std::string random_nonce() {
    std::random_device device;
    // Both bounds are inclusive, which fits the sixteen digits indexed below.
    std::uniform_int_distribution<int> digit(0, 15);
    std::string nonce;
    for (int i = 0; i < 24; ++i) nonce.push_back("0123456789abcdef"[digit(device)]);
    return nonce;
}

// For nonce "ab12" and SOUL.md this is "__BEGIN_ab12__SOUL.md". The text is searched for in the
// remote script's output, so a change of form here has to be made in role_profile.sh as well.
std::string begin_marker(std::string_view nonce, std::string_view file) {
    return "__BEGIN_" + std::string(nonce) + "__" + std::string(file);
}

std::string end_marker(std::string_view nonce, std::string_view file) {
    return "__END_" + std::string(nonce) + "__" + std::string(file);
}

}  // namespace

// Returns the value of the first line that starts with a label, directly followed by a colon, and
// has text after it. Letter case does not matter for the label, and the value keeps its own. For
// "Name: Ada" the result is "Ada"; a bare "Name:" is passed over and the search goes on with later
// lines.
std::optional<std::string> extract_identity_field(std::string_view text, const std::vector<std::string_view>& labels) {
    const auto wanted = folded(labels);
    for (const std::string& raw : output_lines(text)) {
        const std::string_view line = trim_white_space(raw);
        if (line.empty()) continue;
        // ascii_lower keeps every byte in its place, so offsets hold for both forms.
        const std::string lowered = ascii_lower(line);
        bool matches = false;
        for (const auto& label : wanted) {
            if (!lowered.starts_with(label)) continue;
            const std::string_view rest = std::string_view(lowered).substr(label.size());
            // The colon must come right after the label; otherwise "names: x" would be taken for
            // "name".
            if (rest.starts_with(':') || rest.starts_with(full_width_colon)) matches = true;
        }
        if (!matches) continue;
        std::optional<std::string> value;
        // The cut is at the first colon, so "title: Lead: Ops" yields "Lead: Ops".
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            value = non_empty_trimmed(line.substr(colon + 1));
        }
        // The full-width colon gets its turn when the line has no ASCII colon or only blanks
        // behind it.
        if (!value) {
            if (const auto colon = line.find(full_width_colon); colon != std::string_view::npos) {
                value = non_empty_trimmed(line.substr(colon + full_width_colon.size()));
            }
        }
        if (value) return value;
    }
    return std::nullopt;
}

// Returns the text between the first heading whose title contains a keyword and the next heading.
// That first heading decides: when its body is blank the result is nothing, and later matching
// headings are not tried.
std::optional<std::string> extract_markdown_section(std::string_view text,
                                                    const std::vector<std::string_view>& keywords) {
    const auto wanted = folded(keywords);
    if (wanted.empty()) return std::nullopt;
    const auto lines = output_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_heading(lines[i])) continue;
        const std::string title = heading_title(lines[i]);
        bool selects = false;
        for (const auto& keyword : wanted) selects = selects || title.find(keyword) != std::string::npos;
        if (!selects) continue;
        std::string body;
        // A heading of whatever level ends the body. From "# Vibe", "Calm", "## More", "Loud" just
        // "Calm" is taken.
        for (std::size_t j = i + 1; j < lines.size() && !is_heading(lines[j]); ++j) {
            // The newline goes before each line but the first, so blank lines inside the body
            // survive; those at its edges are trimmed on return.
            if (j > i + 1) body.push_back('\n');
            body.append(lines[j]);
        }
        return non_empty_trimmed(body);
    }
    return std::nullopt;
}

// Name and title come from the identity text, traits from the soul text. Responsibilities are the
// boundaries followed by the core truths with a blank line between, or whichever of the two
// exists. The path is stored even when nothing is found, so the caller can tell where the search
// took place.
LoadRoleProfileResponse build_role_profile_from_markdown(std::string source_path,
                                                         const std::optional<std::string>& identity,
                                                         const std::optional<std::string>& soul,
                                                         const std::optional<std::string>& agents) {
    LoadRoleProfileResponse profile;
    profile.source_path = std::move(source_path);
    if (identity) {
        profile.name = extract_identity_field(*identity, name_labels);
        profile.title = extract_identity_field(*identity, title_labels);
    }
    if (soul) {
        profile.traits = extract_markdown_section(*soul, traits_keywords);
        auto first = extract_markdown_section(*soul, boundaries_keywords);
        auto second = extract_markdown_section(*soul, core_truths_keywords);
        if (first && second) {
            profile.responsibilities = *first + "\n\n" + *second;
        } else if (first) {
            profile.responsibilities = std::move(first);
        } else {
            profile.responsibilities = std::move(second);
        }
    }
    // The agents text is a last resort, used when the soul text is absent or has neither section.
    if (!profile.responsibilities && agents) profile.responsibilities = agents_fallback(*agents);
    profile.found = profile.name || profile.title || profile.traits || profile.responsibilities;
    return profile;
}

// The script gets the workspace as its first argument and the nonce as its second. It has to be
// the same nonce later given to role_profile_file_text, or no marker will match.
gateway::RemoteScript role_profile_script(std::string_view workspace, std::string_view nonce) {
    return gateway::embedded_remote_script("role", "role_profile.sh", gateway::remote_scripts::role_profile(),
                                           {std::string(workspace), std::string(nonce)});
}

// Gives the trimmed text between a file's two markers, for instance "Calm" from begin marker,
// newline, "Calm", newline, end marker. A missing marker or blank text makes the file absent, so
// output cut off before the end marker is not passed on as if it were whole.
std::optional<std::string> role_profile_file_text(std::string_view output, std::string_view nonce,
                                                  std::string_view file) {
    const std::string begin = begin_marker(nonce, file);
    const auto start = output.find(begin);
    if (start == std::string_view::npos) return std::nullopt;
    const auto body = start + begin.size();
    const auto end = output.find(end_marker(nonce, file), body);
    if (end == std::string_view::npos) return std::nullopt;
    return non_empty_trimmed(output.substr(body, end - body));
}

Result<LoadRoleProfileResponse> load_quorvane_local_role_profile(const AppHandle& app) {
    auto config_path = gateway::resolve_quorvane_config_path(app);
    if (!config_path) return std::move(config_path).take_error();
    auto document = gateway::load_existing_quorvane_config(*config_path);
    if (!document) return std::move(document).take_error();
    // The document's path is <home>/.quorvane/quorvane.json.
    const fs::path home = config_path->parent_path().parent_path();

    // The home folder is taken from the configuration's own path, so the "~" form and the default
    // workspace refer to the same home as the configuration in use.
    const auto workspace = configured_workspace(*document);
    const fs::path folder = workspace ? local_workspace_folder(*workspace, home) : home / ".quorvane" / "workspace";
    return build_role_profile_from_markdown(path_text(folder), read_profile_file(folder / identity_file),
                                            read_profile_file(folder / soul_file),
                                            read_profile_file(folder / agents_file));
}

// Needs two steps on the host: the configuration is loaded first because the script must be told
// the folder. A host that yields no configuration text gets the default workspace.
Result<LoadRoleProfileResponse> load_quorvane_remote_role_profile(const LoadRemoteRoleProfileRequest& request) {
    auto text = gateway::load_remote_quorvane_config_json(request);
    if (!text) return std::move(text).take_error();
    std::optional<std::string> workspace;
    if (*text) {
        // Strict JSON is tried first, and JSON5 only when that fails.
        auto document = gateway::parse_strict_json(**text);
        if (!document) document = gateway::parse_json5(**text);
        // A document that reads neither way names no workspace; that is no error.
        if (document) workspace = configured_workspace(*document);
    }
    const std::string folder = workspace.value_or(std::string(remote_default_workspace));

    auto session = gateway::open_ssh_session(request.connection, gateway::default_ssh_timeout);
    if (!session) return std::move(session).take_error();
    const std::string nonce = random_nonce();
    auto capture = gateway::run_remote_script(*session, role_profile_script(folder, nonce));
    if (!capture) return std::move(capture).take_error();
    // A script that ran but ended with a failure still arrives as a capture, so its exit status
    // needs a check of its own before the output is used.
    if (capture->exit_status != 0) {
        return fail(ended_command_failure("failed to read remote role profile", capture->exit_status,
                                          capture->stderr_text, ". "));
    }
    // A view into the capture, which outlives the calls below; the texts they return are copies.
    const std::string_view output = capture->stdout_text;
    return build_role_profile_from_markdown(folder, role_profile_file_text(output, nonce, identity_file),
                                            role_profile_file_text(output, nonce, soul_file),
                                            role_profile_file_text(output, nonce, agents_file));
}

}  // namespace qa::skills
