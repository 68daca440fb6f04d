// GTK module of the start-up benchmark, loaded (GTK_MODULES) into the
// application and into the bare window alike. Once the page has loaded it
// invokes `start_install` with `{}` through the page's bridge (rejected while
// its request is decoded: the whole road of a call, no work) and notes the
// monotonic time of the answer; after a pause for the page to settle it reads
// its own process's memory, writes the JSON result and closes the window.
//
//   QA_BENCH_STARTUP_RESULT   where the JSON result goes (required)
//   QA_BENCH_STARTUP_SETTLE_MS  the pause before the memory is read (default 2000)
//   QA_BENCH_STARTUP_SMAPS    where to copy /proc/self/smaps at that moment (optional)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "webview_finder.hpp"

namespace {

struct Run {
    WebKitWebView* view = nullptr;
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    std::string result_path;
    int settle_ms = 2000;
};

// Kilobyte figures of a /proc file of "Name:   123 kB" lines.
std::map<std::string, long> kilobytes(const char* path) {
    std::map<std::string, long> figures;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        long value = 0;
        std::string unit;
        if (rest >> value >> unit && unit == "kB") figures[line.substr(0, colon)] = value;
    }
    return figures;
}

gboolean measure_memory(gpointer data) {
    auto* run = static_cast<Run*>(data);
    auto rollup = kilobytes("/proc/self/smaps_rollup");
    auto status = kilobytes("/proc/self/status");
    run->result["rssKb"] = rollup["Rss"];
    run->result["pssKb"] = rollup["Pss"];
    run->result["privateKb"] = rollup["Private_Clean"] + rollup["Private_Dirty"];
    run->result["peakRssKb"] = status["VmHWM"];
    // For a closer look at where the memory goes: a copy of the whole map.
    if (const char* smaps = g_getenv("QA_BENCH_STARTUP_SMAPS")) {
        std::ifstream source("/proc/self/smaps");
        std::ofstream(smaps) << source.rdbuf();
    }
    std::ofstream(run->result_path) << run->result.dump() << "\n";
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(run->view))));
    return G_SOURCE_REMOVE;
}

void on_invoked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<Run*>(data);
    run->result["firstInvokeAnsweredUs"] = g_get_monotonic_time();
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        run->result["error"] = error->message;
    } else {
        g_autofree gchar* text = jsc_value_to_string(value);
        run->result["answer"] = text;
    }
    g_timeout_add(run->settle_ms, measure_memory, run);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    auto* run = new Run;
    const char* result_path = g_getenv("QA_BENCH_STARTUP_RESULT");
    run->result_path = result_path != nullptr ? result_path : "startup-bench.json";
    if (const char* settle = g_getenv("QA_BENCH_STARTUP_SETTLE_MS")) run->settle_ms = std::max(0, atoi(settle));
    run->result["moduleLoadedUs"] = g_get_monotonic_time();
    qa::testing::when_page_loaded([run](WebKitWebView* view) {
        run->view = view;
        run->result["pageLoadedUs"] = g_get_monotonic_time();
        webkit_web_view_call_async_javascript_function(
            view,
            "return await window.__QUORVANE_BRIDGE__.invoke('start_install', {}).then(() => 'resolved', (error) => String(error));",
            -1, nullptr, nullptr, nullptr, nullptr, on_invoked, run);
    });
}
