// GTK module loaded into the real application (GTK_MODULES) to time the
// bridge's round trip from inside the page, against a baseline measured in
// the same run: the web view's own script round trip (evaluate_javascript,
// host process to page and back), the cheapest exchange of the two processes,
// and the raw reply API (a script message answered at once on the window's
// thread, with no token check, worker thread or dispatcher).
//
//   QA_BENCH_BRIDGE_RESULT   where the JSON result goes (required)
//   QA_BENCH_BRIDGE_CALLS    calls per series (default 500)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "webview_finder.hpp"

namespace {

using json = nlohmann::ordered_json;

// Times `calls` sequential awaited calls of each series in the page. The
// page's clock is coarsened to a millisecond, so calls are timed in chunks
// and each chunk's time is divided by its size.
constexpr const char* page_series = R"JS(
const bridge = window.__QUORVANE_BRIDGE__;
const swallow = (promise) => promise.then(() => {}, () => {});
// The raw reply API: a script message of the same shape, answered at once on
// the window's thread with the same envelope, parsed as the bridge parses it.
const raw = window.webkit.messageHandlers.qaBenchRaw;
const message = { token: 'raw', command: 'start_install', args: '{}', bytes: false };
const series = {
  invokeStartInstall: () => swallow(bridge.invoke('start_install', {})),
  invokeVersion: () => bridge.version(),
  rawReply: () => swallow(raw.postMessage(message).then((answer) => {
    const reply = JSON.parse(answer);
    if (reply.ok !== true) throw reply.error;
    return reply.value;
  })),
};
for (let i = 0; i < 50; i++) for (const call of Object.values(series)) await call();
const out = {};
out.failureText = await bridge.invoke('start_install', {}).then(() => 'resolved', (error) => error);
// Chunks of the series take turns, so a machine that gets busier or calmer
// during the run weighs on every series alike and the ratios stay fair.
const chunk = 25;
const chunks = Object.fromEntries(Object.keys(series).map((name) => [name, []]));
const totals = Object.fromEntries(Object.keys(series).map((name) => [name, 0]));
for (let done = 0; done < calls; done += chunk) {
  const size = Math.min(chunk, calls - done);
  for (const [name, call] of Object.entries(series)) {
    const started = performance.now();
    for (let i = 0; i < size; i++) await call();
    const spent = performance.now() - started;
    chunks[name].push(spent / size);
    totals[name] += spent;
  }
}
for (const name of Object.keys(series)) out[name] = { totalMs: totals[name], perCallByChunk: chunks[name] };
return JSON.stringify(out);
)JS";

struct Bench {
    WebKitWebView* view = nullptr;
    int calls = 500;
    int done = 0;
    gint64 started = 0;
    std::vector<double> evaluate_ms;
    json result = json::object();
    std::string result_path;
};

void finish(Bench* bench) {
    double total = 0;
    for (double ms : bench->evaluate_ms) total += ms;
    bench->result["evaluateJavascript"] = {{"totalMs", total}, {"perCall", bench->evaluate_ms}};
    bench->result["calls"] = bench->calls;
    std::ofstream(bench->result_path) << bench->result.dump() << "\n";
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(bench->view))));
}

void next_evaluate(Bench* bench);

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const gint64 now = g_get_monotonic_time();
    if (error != nullptr) {
        bench->result["error"] = std::string("evaluate_javascript: ") + error->message;
        finish(bench);
        return;
    }
    // The first 50 warm the path up, as the page series do.
    if (bench->done++ >= 50) bench->evaluate_ms.push_back(static_cast<double>(now - bench->started) / 1000.0);
    next_evaluate(bench);
}

void next_evaluate(Bench* bench) {
    if (static_cast<int>(bench->evaluate_ms.size()) == bench->calls) {
        finish(bench);
        return;
    }
    bench->started = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript(bench->view, "0", -1, nullptr, nullptr, nullptr, on_evaluated, bench);
}

void on_page_series(GObject* source, GAsyncResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        bench->result["error"] = std::string("page series: ") + error->message;
        finish(bench);
        return;
    }
    g_autofree gchar* text = jsc_value_to_string(value);
    bench->result.update(json::parse(text, nullptr, false));
    next_evaluate(bench);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    auto* bench = new Bench;
    const char* result_path = g_getenv("QA_BENCH_BRIDGE_RESULT");
    bench->result_path = result_path != nullptr ? result_path : "bridge-bench.json";
    if (const char* calls = g_getenv("QA_BENCH_BRIDGE_CALLS")) bench->calls = std::max(1, atoi(calls));
    qa::testing::when_page_loaded([bench](WebKitWebView* view) {
        bench->view = view;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(
            content, "script-message-with-reply-received::qaBenchRaw",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer) -> gboolean {
                static const char* envelope =
                    R"({"ok":false,"error":"invalid args `request` for command `start_install`: command start_install missing required key request"})";
                g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), envelope);
                webkit_script_message_reply_return_value(reply, answer);
                return TRUE;
            }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "qaBenchRaw", nullptr);
        g_auto(GVariantBuilder) arguments = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "calls", g_variant_new_int32(bench->calls));
        webkit_web_view_call_async_javascript_function(view, page_series, -1, g_variant_builder_end(&arguments),
                                                       nullptr, "qa-bench", nullptr, on_page_series, bench);
    });
}
