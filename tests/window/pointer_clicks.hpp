// For GTK modules loaded into the real application (GTK_MODULES): clicks
// with the primary button and turns of the mouse wheel as the X server would
// deliver them, so the page sees trusted events that reach whatever is drawn
// on top at that point.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qa::testing {

inline GdkDevice* pointer_of(GdkWindow* window) {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
}

// A press and release of the primary button at (x, y) of the view, in the
// view's own coordinates (the page's CSS pixels at zoom 1).
inline void click_with_pointer(WebKitWebView* view, double x, double y, guint modifiers) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = pointer_of(window);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        g_autoptr(GdkEvent) event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = FALSE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
        event->button.button = 1;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
    }
}

// Turns of a mouse wheel over (x, y) of the view: `notches` down (up when
// negative), each as the smooth scroll event a wheel notch gives under XInput 2
// (GTK delivers a mouse wheel as one smooth delta of 1 per notch to widgets
// that ask for smooth scrolling, as the web view does).
inline void turn_wheel(WebKitWebView* view, double x, double y, double notches) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = pointer_of(window);
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    g_autoptr(GdkEvent) event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.send_event = FALSE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.x_root = root_x;
    event->scroll.y_root = root_y;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = 0;
    event->scroll.delta_y = notches;
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
}

}  // namespace qa::testing
