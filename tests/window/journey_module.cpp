// GTK module that the window journeys test loads into the real, unmodified
// application (GTK_MODULES=<this .so>). Once the embedded page has loaded it
// runs one journey script in the page, as the body of an async function, and
// serves what the script asks of the window through a message handler of its
// own, "qaJourney": clicks with the real pointer and snapshots of the window.
// When the script has settled it writes the script's answer as JSON and
// closes the window as a user would.
//
//   QA_WINDOW_JOURNEY_SCRIPT   the journey script, a file (required)
//   QA_WINDOW_JOURNEY_NAME     which journey of the script to run
//   QA_WINDOW_JOURNEY_PARAMS   a JSON text handed to the script as it is
//   QA_WINDOW_JOURNEY_RESULT   where the JSON result goes (required)
//   QA_WINDOW_JOURNEY_SHOTS    the folder the snapshots go to (required)
//
// Messages of the script, each answered with a JSON text {ok, error?}:
//   {action: "click", x, y}         a press and release of the primary button there
//   {action: "wheel", x, y, notches} the mouse wheel turned there, down (up when negative)
//   {action: "key", key, shift?}    a press and release of the key of that GDK name ("Tab")
//   {action: "resize", width, height} the window resized as a user drags its corner
//   {action: "snapshot", name}      the visible window into <shots>/<name>.png
//   {action: "kill-web-process", carry} the process that runs the page killed, as
//                                   a renderer's crash ends it; once the page has
//                                   loaded again, the script runs once more as
//                                   journey "<name>-after-restart", with `carry`
//                                   (what it had seen so far) in its params
#include <cairo.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pointer_clicks.hpp"
#include "webview_finder.hpp"

namespace {

using json = nlohmann::ordered_json;

constexpr const char* handler_name = "qaJourney";

struct Journey {
    WebKitWebView* view = nullptr;
    std::string script;
    std::string name;
    std::string params;
    std::string result_path;
    std::string shots;
    json result = json::object();
    // Set while the page's process is being killed, until the page is back.
    bool restarting = false;
    // Scripts started so far, and the last of them that ran in the killed
    // process: its end (an error, which may come even after the page is back)
    // is no journey's end.
    unsigned scripts_started = 0;
    unsigned scripts_killed = 0;
    json carry;
};

std::string env(const char* name, const char* fallback = "") {
    const char* value = g_getenv(name);
    return value != nullptr ? value : fallback;
}

// Answers one message in the JavaScript context it came from; owns its reply handle.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCValue* message)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        g_clear_pointer(&reply_, webkit_script_message_reply_unref);
        g_clear_object(&context_);
    }

    void send(const json& answer) {
        g_autoptr(JSCValue) value = jsc_value_new_string(context_, answer.dump().c_str());
        webkit_script_message_reply_return_value(reply_, value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// A press and release of one key as the keyboard delivers it, to the window,
// which hands it to the widget that has the focus.
bool press_key(WebKitWebView* view, const std::string& name, bool shift) {
    guint keyval = gdk_keyval_from_name(name.c_str());
    if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;
    // With Shift held, X reports Tab as ISO_Left_Tab.
    if (shift && keyval == GDK_KEY_Tab) keyval = GDK_KEY_ISO_Left_Tab;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkWindow* window = gtk_widget_get_window(toplevel);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    g_autofree GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        g_autoptr(GdkEvent) event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = FALSE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = shift ? GDK_SHIFT_MASK : 0;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        event->key.group = count > 0 ? static_cast<guint8>(keys[0].group) : 0;
        event->key.length = 0;
        event->key.string = g_strdup("");
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
    }
    return true;
}

// The processes below this one whose name is the web process's (the kernel
// keeps 15 characters of it); the sandbox's launcher may stand in between.
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        const pid_t pid = std::stoi(id);
        name[pid] = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2) parent[pid] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : name) {
        if (comm != "WebKitWebProces") continue;
        for (pid_t up = parent[pid]; up > 1; up = parent.count(up) != 0 ? parent[up] : 0) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

void run_journey_script(Journey* journey, const std::string& name, const std::string& params);

// Runs the script again once the page the host loaded after the kill has finished loading.
void on_reloaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* journey = static_cast<Journey*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !journey->restarting) return;
    journey->restarting = false;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_reloaded), journey);
    json params = json::parse(journey->params, nullptr, false);
    if (!params.is_object()) params = json::object();
    params["carry"] = journey->carry;
    run_journey_script(journey, journey->name + "-after-restart", params.dump());
}

// Snapshot names become file names: letters, digits and "-" only.
bool plain_name(const std::string& name) {
    if (name.empty() || name.size() > 80) return false;
    for (char c : name) {
        if (!g_ascii_isalnum(c) && c != '-') return false;
    }
    return true;
}

struct PendingSnapshot {
    Reply* reply;
    std::string path;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingSnapshot*>(data);
    g_autoptr(GError) error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        pending->reply->send({{"ok", false}, {"error", std::string("snapshot: ") + (error ? error->message : "none")}});
    } else {
        const auto status = cairo_surface_write_to_png(surface, pending->path.c_str());
        if (status == CAIRO_STATUS_SUCCESS) {
            pending->reply->send({{"ok", true},
                                  {"path", pending->path},
                                  {"width", cairo_image_surface_get_width(surface)},
                                  {"height", cairo_image_surface_get_height(surface)}});
        } else {
            pending->reply->send({{"ok", false}, {"error", std::string("png: ") + cairo_status_to_string(status)}});
        }
        cairo_surface_destroy(surface);
    }
    delete pending->reply;
    delete pending;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* journey = static_cast<Journey*>(data);
    auto* answer = new Reply(reply, message);
    g_autofree gchar* text = jsc_value_to_json(message, 0);
    const json request = json::parse(text != nullptr ? text : "", nullptr, false);
    const std::string action = request.is_object() ? request.value("action", "") : "";
    // operator[] of a const document must not meet a missing member.
    const auto is_number = [&request](const char* key) {
        const auto found = request.is_object() ? request.find(key) : request.end();
        return found != request.end() && found->is_number();
    };
    const auto is_text = [&request](const char* key) {
        const auto found = request.is_object() ? request.find(key) : request.end();
        return found != request.end() && found->is_string();
    };
    if (action == "click" && is_number("x") && is_number("y")) {
        qa::testing::click_with_pointer(journey->view, request["x"].get<double>(), request["y"].get<double>(), 0);
        answer->send({{"ok", true}});
        delete answer;
    } else if (action == "wheel" && is_number("x") && is_number("y") && is_number("notches")) {
        qa::testing::turn_wheel(journey->view, request["x"].get<double>(), request["y"].get<double>(),
                                request["notches"].get<double>());
        answer->send({{"ok", true}});
        delete answer;
    } else if (action == "key" && is_text("key")) {
        const bool shift = request.value("shift", false);
        const bool pressed = press_key(journey->view, request["key"].get<std::string>(), shift);
        answer->send(pressed ? json{{"ok", true}} : json{{"ok", false}, {"error", "no key of that name"}});
        delete answer;
    } else if (action == "resize" && is_number("width") && is_number("height")) {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(journey->view));
        gtk_window_resize(GTK_WINDOW(toplevel), request["width"].get<int>(), request["height"].get<int>());
        answer->send({{"ok", true}});
        delete answer;
    } else if (action == "kill-web-process") {
        const auto victims = web_processes();
        if (victims.size() != 1) {
            answer->send({{"ok", false}, {"error", "found " + std::to_string(victims.size()) + " web processes"}});
            delete answer;
            return TRUE;
        }
        journey->restarting = true;
        journey->scripts_killed = journey->scripts_started;
        journey->carry = request.value("carry", json::object());
        g_signal_connect(journey->view, "load-changed", G_CALLBACK(on_reloaded), journey);
        answer->send({{"ok", true}, {"pid", victims.front()}});
        delete answer;
        kill(victims.front(), SIGKILL);
    } else if (action == "snapshot" && is_text("name") && plain_name(request["name"].get<std::string>())) {
        auto* pending = new PendingSnapshot{answer, journey->shots + "/" + request["name"].get<std::string>() + ".png"};
        webkit_web_view_get_snapshot(journey->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, on_snapshot, pending);
    } else {
        answer->send({{"ok", false}, {"error", "unknown request: " + request.dump()}});
        delete answer;
    }
    return TRUE;
}

void close_window(Journey* journey) {
    std::ofstream(journey->result_path) << journey->result.dump(2) << "\n";
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(journey->view));
    // As the user's close button does: the application decides what closing means.
    gtk_window_close(GTK_WINDOW(toplevel));
}

struct ScriptRun {
    Journey* journey;
    unsigned number;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    auto* journey = run->journey;
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The page went with its process, as the journey asked: it goes on after the reload.
    if (run->number <= journey->scripts_killed) return;
    if (error != nullptr) {
        journey->result = {{"ok", false}, {"error", std::string("the journey script failed: ") + error->message}};
    } else if (value != nullptr && jsc_value_is_string(value)) {
        g_autofree gchar* text = jsc_value_to_string(value);
        journey->result = json::parse(text, nullptr, false);
        if (journey->result.is_discarded())
            journey->result = {{"ok", false}, {"error", "the journey answered no JSON"}};
    } else {
        journey->result = {{"ok", false}, {"error", "the journey answered no text"}};
    }
    close_window(journey);
}

void run_journey_script(Journey* journey, const std::string& name, const std::string& params) {
    g_auto(GVariantBuilder) arguments = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "journey", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "params", g_variant_new_string(params.c_str()));
    webkit_web_view_call_async_javascript_function(journey->view, journey->script.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr, "qa-journey", nullptr,
                                                   on_script_done, new ScriptRun{journey, ++journey->scripts_started});
}

void start(Journey* journey, WebKitWebView* view) {
    journey->view = view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_message), journey);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
    run_journey_script(journey, journey->name, journey->params);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // The module's own for the process's life: the page's late callbacks may
    // still reach it after the window closed, and it goes with the module at exit.
    static Journey module_journey;
    auto* journey = &module_journey;
    journey->name = env("QA_WINDOW_JOURNEY_NAME");
    journey->params = env("QA_WINDOW_JOURNEY_PARAMS", "{}");
    journey->result_path = env("QA_WINDOW_JOURNEY_RESULT");
    journey->shots = env("QA_WINDOW_JOURNEY_SHOTS");
    std::ifstream script(env("QA_WINDOW_JOURNEY_SCRIPT"));
    journey->script.assign(std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>());
    if (journey->script.empty()) journey->script = "throw new Error('QA_WINDOW_JOURNEY_SCRIPT names no script');";
    qa::testing::when_page_loaded([journey](WebKitWebView* view) { start(journey, view); });
}
