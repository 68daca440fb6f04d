// qa_bench_bare_window DIST_DIR
//
// The baseline of the start-up benchmark, built only for it: a bare
// WebKitGTK window that loads the same front end (the files of DIST_DIR,
// served on the same app:// scheme) with the same bridge script, whose
// messages the main thread answers at once with a fixed failure (the raw
// reply API: no token check, no worker thread, no dispatcher). Everything
// the application adds on top of this is what the benchmark's ratios show.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "bridge_protocol.hpp"
#include "bridge_script.hpp"

namespace {

// Opens one WebKit window whose page, scripts and assets come from a folder on disk through a
// custom URI scheme. main stores the folder here before loading starts, and on_app_request reads
// it for each request. The injected bridge script posts its messages to on_message, which gives
// them all the same rejection. Both callbacks run from the GTK main loop, which lasts until the
// window is destroyed.
std::string dist_dir;

// Matching is case-sensitive and looks at the end of the path only; an unlisted extension is
// served as plain bytes.
const char* media_type(const std::string& path) {
    if (g_str_has_suffix(path.c_str(), ".html")) return "text/html";
    if (g_str_has_suffix(path.c_str(), ".js")) return "text/javascript";
    if (g_str_has_suffix(path.c_str(), ".css")) return "text/css";
    if (g_str_has_suffix(path.c_str(), ".svg")) return "image/svg+xml";
    if (g_str_has_suffix(path.c_str(), ".png")) return "image/png";
    if (g_str_has_suffix(path.c_str(), ".woff2")) return "font/woff2";
    if (g_str_has_suffix(path.c_str(), ".woff")) return "font/woff";
    return "application/octet-stream";
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    // The path keeps its leading slash, so "dist" and "/index.html" join to "dist/index.html".
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    // Any ".." is refused before the disk is touched, even inside a file name; such a request gets
    // the same answer as an unreadable file.
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((dist_dir + path).c_str(), &contents, &length, nullptr)) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // Stealing the pointer hands the buffer to the stream, which frees it with g_free; otherwise
    // the automatic clean-up here would free it a second time.
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(g_steal_pointer(&contents), static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), media_type(path));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // Built on the first message and reused, so later answers cost only the JavaScript string.
    static const std::string envelope =
        qa::platform::window::rejected_envelope(qa::platform::window::json_string("the bare window runs no command"));
    // The answer has to be created in the JavaScript context the message came from.
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    // TRUE tells WebKit that the message has been handled.
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before gtk_init takes out its own options, so a GTK flag on the command line also
    // ends in the usage text.
    if (argc != 2) {
        g_printerr("usage: qa_bench_bare_window DIST_DIR\n");
        return 2;
    }
    dist_dir = argv[1];
    gtk_init(&argc, &argv);

    // Directories of its own keep this window's stored data and cache apart from those of other
    // programs.
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), "qa-bench-bare-window", nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "qa-bench-bare-window", nullptr);
    g_autoptr(WebKitWebsiteDataManager) data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Custom schemes are not treated as secure origins by default, which would withhold some web
    // features from the page.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string script = qa::platform::window::bridge_user_script({.token = "bare", .intercept_links = true});
    // Injected at document start, so the bridge exists before the page's own scripts run, and into
    // the top frame only.
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    const std::string handler(qa::platform::window::message_handler_name);
    // Connected before the handler is registered, so no message can arrive unheard. The signal
    // detail and the registration must use the same name.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

    // Context and content manager can only be set at construction, hence g_object_new with
    // properties.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1152, 736);
    // The container takes over the view's floating reference, so the view needs no release here.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Only starts the load; the scheme requests are served once gtk_main runs.
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
