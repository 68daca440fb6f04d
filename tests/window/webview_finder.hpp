// For GTK modules loaded into the real application (GTK_MODULES): finds the
// application's web view once its window exists and hands it over when its
// page has finished loading.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace qa::testing {

inline WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = find_web_view(GTK_WIDGET(child->data));
    }
    return found;
}

// Calls `ready` once, on the main thread, with the web view whose page has
// finished loading. The module's init runs before the window exists, so this
// polls for the window and then waits for the load.
inline void when_page_loaded(std::function<void(WebKitWebView*)> ready) {
    struct Waiter {
        std::function<void(WebKitWebView*)> ready;
        bool fired = false;
    };
    auto* waiter = new Waiter{std::move(ready)};
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            auto* waiter = static_cast<Waiter*>(data);
            WebKitWebView* view = nullptr;
            {
                g_autoptr(GList) toplevels = gtk_window_list_toplevels();
                for (GList* item = toplevels; item != nullptr && view == nullptr; item = item->next) {
                    view = find_web_view(GTK_WIDGET(item->data));
                }
            }
            if (view == nullptr) return G_SOURCE_CONTINUE;
            const char* uri = webkit_web_view_get_uri(view);
            if (!webkit_web_view_is_loading(view) && uri != nullptr && g_str_has_prefix(uri, "app:")) {
                waiter->fired = true;
                waiter->ready(view);
                delete waiter;
                return G_SOURCE_REMOVE;
            }
            // The handler owns the waiter from here on; it goes with the view.
            g_signal_connect_data(
                view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                    auto* waiter = static_cast<Waiter*>(data);
                    if (event != WEBKIT_LOAD_FINISHED || waiter->fired) return;
                    waiter->fired = true;
                    waiter->ready(view);
                }),
                waiter, +[](gpointer data, GClosure*) { delete static_cast<Waiter*>(data); }, GConnectFlags{});
            return G_SOURCE_REMOVE;
        },
        waiter);
}

}  // namespace qa::testing
