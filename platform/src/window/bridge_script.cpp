#include "bridge_script.hpp"

#include "bridge_protocol.hpp"

namespace qa::platform::window {

namespace {

// The settings the script is called with, as a JSON object: every text is a
// JSON string literal (js_string_literal), so no value, the token included,
// can end the object or add code to the script.
std::string script_settings(const BridgeScriptOptions& options) {
    std::string settings = "{\"handler\":" + js_string_literal(message_handler_name);
    settings += ",\"token\":" + js_string_literal(options.token);
    settings += ",\"receive\":" + js_string_literal(event_batch_delivery_function);
    settings += ",\"versionCommand\":" + js_string_literal(version_command);
    settings += ",\"openUrlCommand\":" + js_string_literal(open_url_command);
    settings += ",\"interceptLinks\":";
    settings += options.intercept_links ? "true" : "false";
    settings += '}';
    return settings;
}

}  // namespace

std::string bridge_user_script(const BridgeScriptOptions& options) {
    // The file ends with its function expression; JavaScript inserts no
    // semicolon before a line that starts with "(", so the next line calls it.
    std::string script(embedded_bridge_script());
    script += '(';
    script += script_settings(options);
    script += ");\n";
    return script;
}

}  // namespace qa::platform::window
