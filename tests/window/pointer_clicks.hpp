// For GTK modules loaded into the real application (GTK_MODULES): clicks
// with the primary button as the X server would deliver them, so the page
// sees trusted events that reach whatever is drawn on top at that point.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qa::testing {

// A press and release of the primary button at (x, y) of the view, in the
// view's own coordinates (the page's CSS pixels at zoom 1).
inline void click_with_pointer(WebKitWebView* view, double x, double y, guint modifiers) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = FALSE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
        event->button.button = 1;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

}  // namespace qa::testing
