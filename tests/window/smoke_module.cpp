// GTK module that the window smoke test loads into the real, unmodified
// application (GTK_MODULES=<this .so>). Once the embedded page has loaded it
// drives a scenario in the page through the real bridge, delivers events the
// way the host does (a batch as the argument of a function call), clicks links with script-made and with real pointer
// events, answers the page's notice and question boxes with the pointer and
// the keyboard, reads what the engine made of the theme (the language selector's
// style and pixels, the bundled font), takes a snapshot, checks the window's
// size limits, writes what it saw as JSON and closes the window like a user
// would.
//
//   QA_WINDOW_SMOKE_RESULT   where the JSON result goes (required)
//   QA_WINDOW_SMOKE_PNG      where the snapshot goes
//   QA_WINDOW_SMOKE_MODE     "full" (default) or "storage" (only reads local storage)
//   QA_WINDOW_SMOKE_STAMP    value written to local storage in the full scenario
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_protocol.hpp"
#include "pointer_clicks.hpp"
#include "webview_finder.hpp"

namespace {

using json = nlohmann::ordered_json;

constexpr const char* tricky_line = "say \"hi\" </script><script>window.__smokeInjected=1</script> \u2028 \u2029 中文";

// Runs first: waits for the front end to render, then calls through the bridge.
constexpr const char* bridge_calls = R"JS(
const bridge = window.__QUORVANE_BRIDGE__;
const out = { bridgeType: typeof bridge, location: location.href, title: document.title };
const root = document.getElementById('root');
const deadline = Date.now() + 20000;
while (!(root && root.children.length) && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
out.rendered = !!(root && root.children.length);
out.renderedText = root ? root.innerText.slice(0, 200) : '';
out.styleSheets = Array.from(document.styleSheets).map((sheet) => {
  let rules = -1;
  try { rules = sheet.cssRules.length; } catch (error) { rules = String(error); }
  return { href: sheet.href, rules };
});
out.bodyBackground = getComputedStyle(document.body).backgroundColor;
out.images = Array.from(document.images).map((image) => ({ src: image.src, width: image.width, height: image.height }));
const settle = async (promise) => {
  try { const value = await promise; return { resolved: value === undefined ? null : value }; }
  catch (error) { return { rejected: error }; }
};
out.unknown = await settle(bridge.invoke('no_such_command'));
out.systemInfo = await settle(bridge.invoke('get_local_system_info'));
out.version = await settle(bridge.version());
out.bytesCall = await settle(bridge.invoke('get_local_system_info_bytes', new Uint8Array([1, 2, 3])));
out.forged = await settle(window.webkit.messageHandlers.quorvane.postMessage(
  { token: 'forged', command: 'plugin:app|version', args: '{}', bytes: false }));
out.openFtp = await settle(bridge.openUrl('ftp://example.com/smoke-refused'));
out.openNoSlashes = await settle(bridge.openUrl('https:example.com/smoke-refused'));
out.openMail = await settle(bridge.openUrl('mailto:smoke@example.com'));
const parallel = await Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map(() => settle(bridge.version())));
out.parallelVersions = parallel.map((answer) => answer.resolved);
out.storedBefore = localStorage.getItem('qa.smoke.persist');
localStorage.setItem('qa.smoke.persist', stamp);
window.__smokeEvents = [];
window.__smokeUnlisten = await bridge.listen('smoke:event', (event) => window.__smokeEvents.push(event));
await bridge.listen('smoke:other', (event) => window.__smokeEvents.push(event));
return JSON.stringify(out);
)JS";

// Runs after the host-style delivery of two events. The bridge gives a batch
// to the listeners in a timer task of its own, set before this one's.
constexpr const char* events_seen = R"JS(
await new Promise((resolve) => setTimeout(resolve, 0));
const out = { eventsAfterDelivery: JSON.parse(JSON.stringify(window.__smokeEvents)) };
out.injected = window.__smokeInjected === undefined ? null : window.__smokeInjected;
window.__smokeUnlisten();
return JSON.stringify(out);
)JS";

// Runs after one more event that nobody listens to any more; then the links.
constexpr const char* links_clicked = R"JS(
await new Promise((resolve) => setTimeout(resolve, 0));
const out = { eventsAfterUnlisten: window.__smokeEvents.length };
const click = (href, target, init) => {
  const anchor = document.createElement('a');
  anchor.href = href;
  if (target) anchor.target = target;
  const inner = document.createElement('span');
  inner.textContent = 'link';
  anchor.appendChild(inner);
  document.body.appendChild(anchor);
  const event = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, init));
  inner.dispatchEvent(event);
  anchor.remove();
  return event.defaultPrevented;
};
out.clicks = {
  blankHttps: click('https://example.com/smoke-blank', '_blank', {}),
  metaHttps: click('https://example.com/smoke-meta', '_blank', { metaKey: true }),
  ftpBlank: click('ftp://example.com/smoke-ftp', '_blank', {}),
  ctrlHttps: click('https://example.com/smoke-ctrl', '', { ctrlKey: true }),
};
out.windowOpen = window.open('https://example.com/smoke-window-open') === null;
window.open('ftp://example.com/smoke-window-open-ftp');
// Links for clicks with the real pointer, sent by the module as GDK events.
window.__smokeRealClicks = [];
document.addEventListener('click', (event) => {
  const anchor = event.target.closest && event.target.closest('a');
  if (anchor && anchor.id.startsWith('smoke-real-')) {
    setTimeout(() => window.__smokeRealClicks.push({ id: anchor.id, trusted: event.isTrusted, meta: event.metaKey,
                                                     handedOver: event.defaultPrevented }), 0);
  }
}, true);
[['smoke-real-plain', 'https://example.com/smoke-real-plain'],
 ['smoke-real-meta', 'https://example.com/smoke-real-meta'],
 ['smoke-real-ftp', 'ftp://example.com/smoke-real-ftp']].forEach(([id, href], row) => {
  const anchor = document.createElement('a');
  anchor.id = id;
  anchor.href = href;
  anchor.target = '_blank';
  anchor.textContent = id;
  anchor.setAttribute('style', 'position:fixed;left:0;top:' + (row * 40) + 'px;width:300px;height:30px;' +
                      'display:block;z-index:2147483647;background:#fff');
  document.body.appendChild(anchor);
});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
out.realLinkTop = document.elementFromPoint(10, 55) && document.elementFromPoint(10, 55).id;
return JSON.stringify(out);
)JS";

// Runs after the module clicked the real links; then removes them.
constexpr const char* real_clicks_seen = R"JS(
// The three clicks arrive when the toolkit has delivered them, which a loaded
// machine may take seconds for; then a moment for any click that should not come.
const clicksDue = Date.now() + 20000;
while (window.__smokeRealClicks.length < 3 && Date.now() < clicksDue) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
await new Promise((resolve) => setTimeout(resolve, 500));
const out = { realClicks: window.__smokeRealClicks, locationAfterClicks: location.href };
document.querySelectorAll('[id^="smoke-real-"]').forEach((anchor) => anchor.remove());
// Closing must wait for the page's last writes: this one lands only after a pause.
const pageHook = window.__QUORVANE_BEFORE_CLOSE__;
out.pageRegisteredCloseHook = typeof pageHook === 'function';
window.__QUORVANE_BEFORE_CLOSE__ = async () => {
  if (pageHook) await pageHook();
  await new Promise((resolve) => setTimeout(resolve, 400));
  localStorage.setItem('qa.smoke.closed', stamp);
};
return JSON.stringify(out);
)JS";

// Runs last, before the snapshot: what WebKitGTK itself made of the theme.
// Chromium draws the language selector in the page's colours whatever its
// appearance; WebKitGTK paints a GTK control over them unless told not to, so
// only the real window shows that fault. Fonts load once layout asks for them.
constexpr const char* look = R"JS(
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
await document.fonts.ready;
const out = {};
const select = document.querySelector('.lang-select');
if (select) {
  const style = getComputedStyle(select);
  out.langSelect = {
    appearance: style.appearance,
    backgroundColor: style.backgroundColor,
    color: style.color,
    borderColor: style.borderTopColor,
    borderRadius: style.borderTopLeftRadius,
    arrow: style.backgroundImage !== 'none',
  };
  const rect = select.getBoundingClientRect();
  out.langSelectRect = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
}
out.interFaces = Array.from(document.fonts)
  .filter((face) => face.family.replace(/["']/g, '') === 'Inter')
  .map((face) => ({ weight: face.weight, status: face.status }));
out.interCheck = document.fonts.check('16px Inter');
// Drawn, not merely loaded: text in Inter differs in width from the same text
// in the fallback, which is what the page would get if the face were unusable.
const width = (family) => {
  const probe = document.createElement('span');
  probe.textContent = 'Quorvane Assistant 0123456789';
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;font-size:16px;font-family:' + family;
  document.body.appendChild(probe);
  const measured = probe.getBoundingClientRect().width;
  probe.remove();
  return measured;
};
out.interWidthDiffers = width('Inter, monospace') !== width('monospace');
out.bodyFont = getComputedStyle(document.body).fontFamily;
return JSON.stringify(out);
)JS";

// The page's notice and question boxes, each answered by the module as a user
// would (see answer_page_dialogs); the restore confirmation of the backups
// section is one of them. Then the page is switched to Chinese with its own
// selector, and its boxes' buttons follow it; it is switched back after.
constexpr const char* page_dialogs = R"JS(
const out = {};
out.confirmOk = window.confirm('Restore the backup quorvane_full_backup_20260101_120000.tar.gz?');
out.confirmCancel = window.confirm('Delete this backup?');
out.confirmEscape = window.confirm('Rename it?');
window.alert('Backup restored.');
out.afterAlert = true;
const chooseLanguage = async (language) => {
  const select = document.querySelector('.lang-select');
  select.value = language;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const deadline = Date.now() + 10000;
  while (document.querySelector('.page')?.lang !== language && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // The page told the host as the choice was made; a call through the bridge is answered after that.
  await window.__QUORVANE_BRIDGE__.version();
  return document.querySelector('.page')?.lang;
};
out.switchedTo = await chooseLanguage('zh-CN');
out.confirmChinese = window.confirm('恢复此备份？当前 Quorvane 数据将被替换。');
window.alert('备份已恢复。');
out.afterChineseAlert = true;
out.switchedBack = await chooseLanguage('en-US');
return JSON.stringify({ dialogAnswers: out });
)JS";

constexpr const char* storage_only = R"JS(
return JSON.stringify({ location: location.href, storedBefore: localStorage.getItem('qa.smoke.persist'),
                        writtenWhileClosing: localStorage.getItem('qa.smoke.closed') });
)JS";

struct Step {
    enum Kind { page_function, event_batch, pointer_clicks, page_dialogs } kind = page_function;
    std::string name;
    std::string text;
};

// How the module answers the page's dialogs, in order.
enum class DialogAnswer { click_ok, click_cancel, key_escape, key_return };

struct Scenario {
    WebKitWebView* view = nullptr;
    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<DialogAnswer> dialog_answers;
    std::size_t dialogs_answered = 0;
    gint64 dialog_wait_since = 0;
    json result = json::object();
    std::string result_path;
    std::string png_path;
    std::string stamp;
};

std::string env(const char* name, const char* fallback = "") {
    const char* value = g_getenv(name);
    return value != nullptr ? value : fallback;
}

void run_next(Scenario* scenario);

void write_result(Scenario* scenario) { std::ofstream(scenario->result_path) << scenario->result.dump(2) << "\n"; }

void close_window(Scenario* scenario) {
    write_result(scenario);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(scenario->view));
    // As the user's close button does: the application decides what closing means.
    gtk_window_close(GTK_WINDOW(toplevel));
}

void check_size_limits(Scenario* scenario) {
    GtkWindow* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(scenario->view)));
    int width = 0, height = 0;
    gtk_window_get_size(toplevel, &width, &height);
    scenario->result["window"] = {{"title", gtk_window_get_title(toplevel) ? gtk_window_get_title(toplevel) : ""},
                                  {"role", gtk_window_get_role(toplevel) ? gtk_window_get_role(toplevel) : ""},
                                  {"width", width},
                                  {"height", height}};
    gtk_window_resize(toplevel, 500, 400);
    g_timeout_add(
        400,
        +[](gpointer data) -> gboolean {
            auto* scenario = static_cast<Scenario*>(data);
            GtkWindow* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(scenario->view)));
            int width = 0, height = 0;
            gtk_window_get_size(toplevel, &width, &height);
            scenario->result["window"]["afterShrinkWidth"] = width;
            scenario->result["window"]["afterShrinkHeight"] = height;
            close_window(scenario);
            return G_SOURCE_REMOVE;
        },
        scenario);
}

// The colour drawn at (x, y) of the snapshot as "#rrggbb".
std::string pixel_at(cairo_surface_t* snapshot, int x, int y) {
    cairo_surface_t* image = cairo_surface_map_to_image(snapshot, nullptr);
    std::string colour;
    const auto format = cairo_image_surface_get_format(image);
    const bool four_bytes = format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24;
    if (four_bytes && x >= 0 && y >= 0 && x < cairo_image_surface_get_width(image) &&
        y < cairo_image_surface_get_height(image)) {
        cairo_surface_flush(image);
        const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
        std::uint32_t value = 0;
        std::memcpy(&value, row + x * 4, sizeof value);
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
        colour = text;
    }
    cairo_surface_unmap_image(snapshot, image);
    return colour;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* scenario = static_cast<Scenario*>(data);
    g_autoptr(GError) error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        scenario->result["errors"].push_back(std::string("snapshot: ") + (error ? error->message : "none"));
    } else {
        // Inside the selector's left padding, where no text or arrow is drawn.
        if (const auto& rect = scenario->result["langSelectRect"]; rect.is_object()) {
            const int x = static_cast<int>(rect["x"].get<double>()) + 5;
            const int y = static_cast<int>(rect["y"].get<double>() + rect["height"].get<double>() / 2);
            scenario->result["langSelectPixel"] = pixel_at(surface, x, y);
        }
        const auto status = cairo_surface_write_to_png(surface, scenario->png_path.c_str());
        scenario->result["snapshot"] = {{"path", scenario->png_path},
                                        {"written", status == CAIRO_STATUS_SUCCESS},
                                        {"width", cairo_image_surface_get_width(surface)},
                                        {"height", cairo_image_surface_get_height(surface)}};
        cairo_surface_destroy(surface);
    }
    check_size_limits(scenario);
}

void finish(Scenario* scenario) {
    if (scenario->png_path.empty()) {
        close_window(scenario);
        return;
    }
    webkit_web_view_get_snapshot(scenario->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, scenario);
}

GtkWidget* shown_message_dialog() {
    GtkWidget* found = nullptr;
    g_autoptr(GList) toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        const bool answered = g_object_get_data(G_OBJECT(widget), "qa-answered") != nullptr;
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget) && !answered) found = widget;
    }
    return found;
}

// Input made by the X server itself (XTest), as a real mouse and keyboard
// make it: the pointer moves onto the spot (enter and motion), then presses
// and releases there; a key goes to the window that has the input focus.
Display* x_display_of(GtkWidget* widget) { return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget)); }

void move_pointer_to_middle(GtkWidget* widget) {
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    int x = 0, y = 0;
    gdk_window_get_root_coords(gtk_widget_get_window(widget), area.x + area.width / 2, area.y + area.height / 2, &x,
                               &y);
    XTestFakeMotionEvent(x_display_of(widget), -1, x, y, CurrentTime);
}

void click_button_with_pointer(GtkWidget* button) {
    move_pointer_to_middle(button);
    XTestFakeButtonEvent(x_display_of(button), 1, True, CurrentTime);
    XTestFakeButtonEvent(x_display_of(button), 1, False, CurrentTime);
    XFlush(x_display_of(button));
}

void press_key(GtkWidget* dialog, KeySym key) {
    // Xvfb runs no window manager, which would give a new dialog the focus.
    gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
    Display* display = x_display_of(dialog);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    XFlush(display);
}

std::string button_label(GtkWidget* dialog, gint response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button != nullptr && gtk_button_get_label(GTK_BUTTON(button)) ? gtk_button_get_label(GTK_BUTTON(button))
                                                                         : "";
}

// Runs while the page waits in its dialogs: finds each one the application
// shows, notes what it looks like, and answers it as planned.
gboolean answer_page_dialogs(gpointer data) {
    auto* scenario = static_cast<Scenario*>(data);
    if (scenario->dialogs_answered == scenario->dialog_answers.size()) return G_SOURCE_REMOVE;
    GtkWidget* dialog = shown_message_dialog();
    if (dialog == nullptr) {
        if (g_get_monotonic_time() - scenario->dialog_wait_since > 30 * G_USEC_PER_SEC) {
            scenario->result["errors"].push_back("page dialogs: no dialog of the application's own for dialog " +
                                                 std::to_string(scenario->dialogs_answered + 1));
            // The page still waits in its dialog; closing the window ends that.
            close_window(scenario);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    // The X server must have put the dialog on the screen before it can take input.
    auto* shown_at = static_cast<gint64*>(g_object_get_data(G_OBJECT(dialog), "qa-shown-at"));
    if (shown_at == nullptr) {
        g_object_set_data_full(
            G_OBJECT(dialog), "qa-shown-at", new gint64(g_get_monotonic_time()),
            +[](gpointer at) { delete static_cast<gint64*>(at); });
        return G_SOURCE_CONTINUE;
    }
    if (g_get_monotonic_time() - *shown_at < 300 * 1000 || !gdk_window_is_viewable(gtk_widget_get_window(dialog))) {
        return G_SOURCE_CONTINUE;
    }
    GtkWindow* main_window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(scenario->view)));
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(area));
    const char* text =
        labels != nullptr && GTK_IS_LABEL(labels->data) ? gtk_label_get_text(GTK_LABEL(labels->data)) : "";
    scenario->result["dialogs"].push_back({
        {"title", gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : ""},
        {"text", text},
        {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE},
        {"overTheWindow", gtk_window_get_transient_for(GTK_WINDOW(dialog)) == main_window},
        {"ok", button_label(dialog, GTK_RESPONSE_OK)},
        {"cancel", button_label(dialog, GTK_RESPONSE_CANCEL)},
    });
    g_object_set_data(G_OBJECT(dialog), "qa-answered", GINT_TO_POINTER(1));
    scenario->dialog_wait_since = g_get_monotonic_time();
    switch (scenario->dialog_answers[scenario->dialogs_answered++]) {
        case DialogAnswer::click_ok:
            click_button_with_pointer(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
            break;
        case DialogAnswer::click_cancel:
            click_button_with_pointer(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
            break;
        case DialogAnswer::key_escape: press_key(dialog, XK_Escape); break;
        case DialogAnswer::key_return: press_key(dialog, XK_Return); break;
    }
    return G_SOURCE_CONTINUE;
}

void on_step_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* scenario = static_cast<Scenario*>(data);
    const auto& step = scenario->steps[scenario->next - 1];
    g_autoptr(GError) error = nullptr;
    const bool is_event = step.kind == Step::event_batch;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        scenario->result["errors"].push_back(step.name + ": " + error->message);
    } else if (!is_event && value != nullptr && jsc_value_is_string(value)) {
        g_autofree gchar* text = jsc_value_to_string(value);
        scenario->result.update(json::parse(text, nullptr, false));
    }
    run_next(scenario);
}

void run_next(Scenario* scenario) {
    if (scenario->next == scenario->steps.size()) {
        finish(scenario);
        return;
    }
    const auto& step = scenario->steps[scenario->next++];
    if (step.kind == Step::pointer_clicks) {
        qa::testing::click_with_pointer(scenario->view, 10, 15, 0);
        qa::testing::click_with_pointer(scenario->view, 10, 55, GDK_META_MASK);
        qa::testing::click_with_pointer(scenario->view, 10, 95, 0);
        run_next(scenario);
        return;
    }
    if (step.kind == Step::page_dialogs) {
        scenario->result["dialogs"] = json::array();
        scenario->dialog_answers = {DialogAnswer::click_ok,   DialogAnswer::click_cancel, DialogAnswer::key_escape,
                                    DialogAnswer::key_return, DialogAnswer::key_return,   DialogAnswer::click_ok};
        scenario->dialog_wait_since = g_get_monotonic_time();
        g_timeout_add(50, answer_page_dialogs, scenario);
    }
    g_auto(GVariantBuilder) arguments = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a{sv}"));
    if (step.kind == Step::event_batch) {
        // As the host hands a batch over: its JSON text as the one argument of the delivery call.
        g_variant_builder_add(&arguments, "{sv}", std::string(qa::platform::window::event_batch_argument).c_str(),
                              g_variant_new_string(step.text.c_str()));
        const std::string body = qa::platform::window::event_batch_call_body();
        webkit_web_view_call_async_javascript_function(scenario->view, body.c_str(), -1,
                                                       g_variant_builder_end(&arguments), nullptr, "qa-smoke-event",
                                                       nullptr, on_step_done, scenario);
        return;
    }
    g_variant_builder_add(&arguments, "{sv}", "stamp", g_variant_new_string(scenario->stamp.c_str()));
    webkit_web_view_call_async_javascript_function(scenario->view, step.text.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr, "qa-smoke", nullptr,
                                                   on_step_done, scenario);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // The module's own for the process's life: the page's late callbacks may
    // still reach it after the window closed, and it goes with the module at exit.
    static Scenario module_scenario;
    auto* scenario = &module_scenario;
    scenario->result_path = env("QA_WINDOW_SMOKE_RESULT");
    scenario->png_path = env("QA_WINDOW_SMOKE_PNG");
    scenario->stamp = env("QA_WINDOW_SMOKE_STAMP", "stamp");
    scenario->result["errors"] = json::array();
    using qa::platform::window::event_batch_json;
    using qa::platform::window::PageEvent;
    if (env("QA_WINDOW_SMOKE_MODE", "full") == "storage") {
        scenario->png_path.clear();
        scenario->steps = {{Step::page_function, "storage", storage_only}};
    } else {
        const std::string payload = json{{"line", tricky_line}, {"n", 1}}.dump();
        scenario->result["expectedLine"] = tricky_line;
        scenario->steps = {
            {Step::page_function, "bridge calls", bridge_calls},
            {Step::event_batch, "deliver a batch of events",
             event_batch_json(std::vector<PageEvent>{
                 {"smoke:event", payload},
                 {"smoke:event", "not json);window.__smokeInjected=2;("},
                 {"smoke:other", R"({"n":2})"},
             })},
            {Step::page_function, "events seen", events_seen},
            {Step::event_batch, "deliver after unlisten",
             event_batch_json(std::vector<PageEvent>{{"smoke:event", R"({"n":3})"}})},
            {Step::page_function, "links clicked", links_clicked},
            {Step::pointer_clicks, "real clicks", ""},
            {Step::page_function, "real clicks seen", real_clicks_seen},
            {Step::page_dialogs, "page dialogs", page_dialogs},
            {Step::page_function, "look", look},
        };
    }
    qa::testing::when_page_loaded([scenario](WebKitWebView* view) {
        scenario->view = view;
        run_next(scenario);
    });
}
