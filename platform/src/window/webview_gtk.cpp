// GTK 3 and WebKitGTK 4.1: the window, the web view, the app scheme, the
// script-message transport and the link policies. The only file of the host
// that knows the toolkit; the rules it applies live in the neutral core.
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "asset_server.hpp"
#include "bridge_host.hpp"
#include "bridge_protocol.hpp"
#include "navigation_policy.hpp"
#include "page_care.hpp"
#include "platform_window.hpp"

namespace qa::platform::window {

namespace {

// An exception cannot cross GLib's C frames: it would end the application.
// Every callback that runs C++ which may throw (memory that ran out) runs its
// body through here; what failed is lost alone and the callback answers
// `otherwise`, what GLib or WebKit takes for "not handled".
template <typename Body>
void contained(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

template <typename Answer, typename Body>
Answer contained(Answer otherwise, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return otherwise;
    }
}

constexpr const char* sandbox_opt_out = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The web view as the answers and events that arrive later see it: null once
// the view is gone, so they are dropped instead of reaching a freed widget.
// Read and written on the window's thread only.
struct ViewSlot {
    WebKitWebView* view = nullptr;
};

// g_main_context_invoke would run the task on the calling worker whenever the
// main context happens to be free (before the loop starts, after it ends), so
// tasks are always queued as a source instead: they run on the window's
// thread or not at all.
class GlibMainThread final : public MainThread {
public:
    GlibMainThread() : context_(g_main_context_ref(g_main_context_default())) {}
    ~GlibMainThread() override { g_clear_pointer(&context_, g_main_context_unref); }

    void post(std::function<void()> task) override {
        g_autoptr(GSource) source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            +[](gpointer data) -> gboolean {
                contained([&] { (*static_cast<std::function<void()>*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
    }

    bool is_current() const override { return g_main_context_is_owner(context_) != FALSE; }

private:
    GMainContext* context_;
};

// Keeps the message's reply handle and the JavaScript context the message
// came from until the answer is ready; the reply value is built in that context.
class ScriptMessageReplyChannel final : public ReplyChannel {
public:
    ScriptMessageReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<ViewSlot> slot)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          slot_(std::move(slot)) {}

    ~ScriptMessageReplyChannel() override {
        g_clear_pointer(&reply_, webkit_script_message_reply_unref);
        g_clear_object(&context_);
    }

    void send(std::string envelope_json) override {
        if (slot_->view == nullptr) return;
        // A string, parsed by the page: WebKit carries an object reply as an
        // unordered map, and reply records keep their fields in declared order.
        g_autoptr(JSCValue) value = jsc_value_new_string(context_, envelope_json.c_str());
        webkit_script_message_reply_return_value(reply_, value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<ViewSlot> slot_;
};

// Hands each batch to the page as the argument of a function call: the page
// parses data, never a script that grows with the events, and the call
// finishes once the bridge script has taken the batch (it returns a promise
// while another batch waits before it).
class WebViewEvents final : public EventPage {
public:
    explicit WebViewEvents(std::shared_ptr<ViewSlot> slot) : slot_(std::move(slot)) {}

    void deliver(std::string batch_json, std::function<void()> finished) override {
        if (slot_->view == nullptr) {
            finished();
            return;
        }
        g_auto(GVariantBuilder) arguments = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a{sv}"));
        // The batch is valid UTF-8 without NUL (event_batch_json escapes both), as a GVariant string must be.
        g_variant_builder_add(&arguments, "{sv}", std::string(event_batch_argument).c_str(),
                              g_variant_new_take_string(g_strndup(batch_json.data(), batch_json.size())));
        webkit_web_view_call_async_javascript_function(
            slot_->view, body_.c_str(), static_cast<gssize>(body_.size()), g_variant_builder_end(&arguments), nullptr,
            nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
                g_autoptr(GError) error = nullptr;
                g_autoptr(JSCValue) value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                contained([&] { (*finished)(); });
            },
            new std::function<void()>(std::move(finished)));
    }

private:
    std::shared_ptr<ViewSlot> slot_;
    const std::string body_ = event_batch_call_body();
};

struct HostWindow {
    const ApplicationContext* context = nullptr;
    std::unique_ptr<BridgeHost> host;
    std::shared_ptr<ViewSlot> slot = std::make_shared<ViewSlot>();
    std::string start_url;
    std::optional<std::chrono::steady_clock::time_point> last_restart;
    // What the page last said it speaks; its boxes' buttons follow it.
    PageLanguage page_language = PageLanguage::english;
    GtkWidget* toplevel = nullptr;
    bool close_requested = false;
    bool closed = false;
    guint close_timer = 0;
};

// The page may still hold writes it has not finished (its record store saves
// after a short delay); it gets this long to finish them when the user closes
// the window, so closing never loses the last change nor hangs on a stuck page.
constexpr guint before_close_grace_ms = 3000;
constexpr const char* before_close_body =
    "if (typeof window.__QUORVANE_BEFORE_CLOSE__ === 'function') { await window.__QUORVANE_BEFORE_CLOSE__(); }";

void finish_close(HostWindow* window) {
    if (window->closed) return;
    window->closed = true;
    if (window->close_timer != 0) {
        g_source_remove(window->close_timer);
        window->close_timer = 0;
    }
    gtk_widget_destroy(window->toplevel);
}

void on_before_close_done(GObject* view, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    finish_close(static_cast<HostWindow*>(data));
}

gboolean on_close_grace_over(gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->close_timer = 0;
    finish_close(window);
    return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    if (window->slot->view == nullptr) return FALSE;
    if (window->close_requested) return TRUE;
    window->close_requested = true;
    webkit_web_view_call_async_javascript_function(window->slot->view, before_close_body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_before_close_done, window);
    window->close_timer = g_timeout_add(before_close_grace_ms, on_close_grace_over, window);
    return TRUE;
}

// bwrap, which WebKit sandboxes its web process with, needs new namespaces:
// an ordinary user gets them through a user namespace, root (with its
// capabilities) also without one. Trying costs one short-lived child; reading
// sysctls would miss containers and security modules that forbid them all the same.
bool sandbox_namespaces_available() {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (unshare(CLONE_NEWUSER) == 0) _exit(0);
        const int without_user_namespace = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET;
        _exit(geteuid() == 0 && unshare(without_user_namespace) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Decided before GTK starts threads, because the fallback is an environment
// variable that the web process launcher reads.
bool choose_web_process_sandbox() {
    if (g_getenv(sandbox_opt_out) != nullptr) return false;
    const bool helper = g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE);
    if (helper && sandbox_namespaces_available()) return true;
    g_setenv(sandbox_opt_out, "1", TRUE);
    return false;
}

LinkGesture gesture_of(WebKitNavigationAction* action) {
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return LinkGesture{
        .mouse_button = webkit_navigation_action_get_mouse_button(action),
        .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
        .alt = (modifiers & GDK_MOD1_MASK) != 0,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
    };
}

std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

void serve_app_request(WebKitURISchemeRequest* request, const HostWindow* window) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Only app://localhost is the application's origin; any other host gets nothing.
    const auto response =
        serve_asset(is_app_url(uri != nullptr ? uri : "") ? window->context->assets : std::span<const EmbeddedAsset>{},
                    path != nullptr ? path : "/");
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(response.body.data(), static_cast<gssize>(response.body.size()), nullptr);
    g_autoptr(WebKitURISchemeResponse) answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), response.reason.c_str());
    webkit_uri_scheme_response_set_content_type(answer, response.media_type.c_str());
    g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, g_steal_pointer(&headers));
    webkit_uri_scheme_request_finish_with_response(request, answer);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    try {
        serve_app_request(request, static_cast<const HostWindow*>(data));
    } catch (...) {
        // Unanswered, the page would wait for the file for ever.
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page's file could not be served");
        webkit_uri_scheme_request_finish_error(request, error);
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    const char* page = window->slot->view != nullptr ? webkit_web_view_get_uri(window->slot->view) : nullptr;
    g_autofree gchar* message_json = jsc_value_to_json(message, 0);
    // A call that cannot even be taken in (memory that ran out) is lost alone.
    contained([&] {
        auto channel = std::make_unique<ScriptMessageReplyChannel>(reply, jsc_value_get_context(message), window->slot);
        window->host->receive(page != nullptr ? page : "", message_json != nullptr ? message_json : "",
                              std::move(channel));
    });
    return TRUE;
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, HostWindow* window) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const std::string uri = request_uri(action);
            if (navigation_may_load(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            if (link_click_may_leave(gesture_of(action))) window->host->open_external(uri);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            webkit_policy_decision_ignore(decision);
            if (link_click_may_leave(gesture_of(action))) window->host->open_external(request_uri(action));
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                const std::string target = uri != nullptr ? uri : "";
                if (!top_frame_may_show(target)) {
                    // The top frame stays on the application; the page it was sent to opens outside.
                    webkit_policy_decision_ignore(decision);
                    window->host->open_external(target);
                    return TRUE;
                }
            }
            // Nothing is ever downloaded into the user's folders.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    try {
        return decide_policy(decision, type, window);
    } catch (...) {
        // Undecided, WebKit would load the page: what could not be judged stays out.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    contained([&] {
        if (window_open_may_leave(gesture_of(action))) window->host->open_external(request_uri(action));
    });
    return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
    // An error page for a foreign address would replace the application's page.
    return !is_app_url(failing_uri != nullptr ? failing_uri : "");
}

// Renderers end in the field too (a driver's fault, memory): the page is
// loaded again with the restart marker, so that it says what happened and
// brings back a setup that was under way.
void reload_after_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason, HostWindow* window) {
    std::fprintf(stderr, "quorvane-assistant: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> since_last;
    if (window->last_restart) since_last = now - *window->last_restart;
    if (reload_after_web_process_end(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API, since_last)) {
        window->last_restart = now;
        webkit_web_view_load_uri(view, restarted_page_url(window->start_url).c_str());
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    contained([&] { reload_after_end(view, reason, static_cast<HostWindow*>(data)); });
}

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    g_autofree gchar* tag = jsc_value_to_string(value);
    contained([&] {
        if (auto language = page_language_named(tag != nullptr ? tag : "")) window->page_language = *language;
    });
}

// A notice box or question of the page (alert, confirm, prompt, leaving the
// page), shown as a dialog of the application: titled with its name, modal
// to its window. It is answered from the dialog's response, so no nested main
// loop runs while it is open and answers and events keep reaching the page.
struct PageDialog {
    explicit PageDialog(WebKitScriptDialog* shown) : request(webkit_script_dialog_ref(shown)) {}
    ~PageDialog() { g_clear_pointer(&request, webkit_script_dialog_unref); }
    PageDialog(const PageDialog&) = delete;
    PageDialog& operator=(const PageDialog&) = delete;

    WebKitScriptDialog* request;
    GtkWidget* entry = nullptr;
};

void on_page_dialog_response(GtkDialog* widget, gint response, gpointer data) {
    auto* dialog = static_cast<PageDialog*>(data);
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog->request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog->request, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Left unset, the page's prompt answers null, as a cancelled one does.
            if (accepted)
                webkit_script_dialog_prompt_set_text(dialog->request, gtk_entry_get_text(GTK_ENTRY(dialog->entry)));
            break;
        default: break;
    }
    gtk_widget_destroy(GTK_WIDGET(widget));
}

// Also reached when the window goes with the dialog still open: the page then
// gets the cancelling answer.
void on_page_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* dialog = static_cast<PageDialog*>(data);
    webkit_script_dialog_close(dialog->request);
    delete dialog;
}

gboolean show_script_dialog(WebKitScriptDialog* request, const HostWindow* window) {
    const auto type = webkit_script_dialog_get_dialog_type(request);
    const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* widget = gtk_message_dialog_new(
        GTK_WINDOW(window->toplevel), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(widget), gtk_window_get_title(GTK_WINDOW(window->toplevel)));
    // The page's own words ask the question; its buttons answer in the same language.
    const DialogButtonLabels labels = dialog_button_labels(window->page_language);
    if (question) gtk_dialog_add_button(GTK_DIALOG(widget), labels.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), labels.ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    auto* dialog = new PageDialog(request);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        dialog->entry = gtk_entry_new();
        const char* suggested = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(dialog->entry), suggested != nullptr ? suggested : "");
        gtk_entry_set_activates_default(GTK_ENTRY(dialog->entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), dialog->entry, FALSE,
                         FALSE, 0);
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_page_dialog_response), dialog);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_page_dialog_destroyed), dialog);
    gtk_widget_show_all(widget);
    return TRUE;
}

// Unhandled, WebKit shows the box itself.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    return contained(FALSE, [&] { return show_script_dialog(request, static_cast<const HostWindow*>(data)); });
}

void on_view_destroyed(GtkWidget*, gpointer data) { static_cast<HostWindow*>(data)->slot->view = nullptr; }

std::string start_url(const WindowConfig& window) {
    std::string_view relative = window.url;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return std::string(app_origin) + "/" + std::string(relative);
}

}  // namespace

Result<void> run_platform_window(const ApplicationContext& context, BridgeSettings settings) {
    const bool sandbox = choose_web_process_sandbox();
    g_set_prgname(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        const bool named = display != nullptr && *display != '\0';
        return fail(std::string("failed to initialize GTK: cannot open display ") +
                    (named ? display : "(DISPLAY is not set)"));
    }
    g_set_application_name(context.window.title.c_str());
    // The icon the desktop entry names, installed in the hicolor theme.
    gtk_window_set_default_icon_name(context.identifier.c_str());

    const std::string data_dir = settings.app.data_dir.string();
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr);

    auto main = std::make_shared<GlibMainThread>();
    HostWindow window;
    window.context = &context;
    window.host = std::make_unique<BridgeHost>(std::move(settings), main, std::make_shared<WebViewEvents>(window.slot));

    // Local storage holds the user's instance list: it lives in the data
    // folder so that it survives a restart.
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir, nullptr);
    g_autoptr(WebKitWebContext) web_context = webkit_web_context_new_with_website_data_manager(data);
    if (sandbox) webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_request, &window, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string script = window.host->user_script();
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    const std::string handler(message_handler_name);
    const std::string message_signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, message_signal.c_str(), G_CALLBACK(on_script_message), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // A hint, not a call: it carries no token, and all it may change is the language of the boxes' buttons.
    const std::string language_handler(page_language_handler_name);
    g_signal_connect(content, ("script-message-received::" + language_handler).c_str(), G_CALLBACK(on_page_language),
                     &window);
    webkit_user_content_manager_register_script_message_handler(content, language_handler.c_str());

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    if (!page_compositing_wanted("/dev/dri")) {
        webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &window);
    window.slot->view = view;

    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel), context.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(toplevel), context.window.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(toplevel), context.window.width, context.window.height);
    GdkGeometry limits{};
    limits.min_width = context.window.min_width;
    limits.min_height = context.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
    window.toplevel = toplevel;
    g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete_event), &window);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    window.start_url = start_url(context.window);
    webkit_web_view_load_uri(view, window.start_url.c_str());
    gtk_widget_show_all(toplevel);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();

    window.slot->view = nullptr;
    return {};
}

}  // namespace qa::platform::window
