/*
 * Builds a GTK menu bar from a list of submenus and roles, with a Window and an Edit menu as the
 * default layout. init_menu_bar makes one item for each role and hooks the items that are not
 * separators to one shared handler, with a heap-allocated target as its data. On a click or a
 * shortcut the handler switches on the role and acts on the window or sends an editing command to
 * the web view. A role with no action here still gets an item.
 */
#include "webview_host/menubar.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace webview_host {

MenuBar default_menu_bar() {
  using R = MenuRole;
  return MenuBar{{
      Submenu{"Window", true,
              {R::FullScreen, R::Separator, R::Hide, R::HideOthers, R::ShowAll, R::Maximize, R::Minimize,
               R::CloseWindow, R::Separator, R::Quit}},
      Submenu{"Edit", true, {R::Undo, R::Redo, R::Separator, R::Cut, R::Copy, R::Paste, R::Separator, R::SelectAll}},
  }};
}

namespace {

// Data for one item's handler. Both pointers are borrowed with no reference taken, so the window
// and the view must outlive any activation.
struct ItemTarget {
  MenuRole role;
  GtkWindow* window;
  WebKitWebView* view;
};

const char* label_of(MenuRole role) {
  switch (role) {
    case MenuRole::FullScreen: return "Toggle Full Screen";
    case MenuRole::Separator: return "";
    case MenuRole::Hide: return "Hide";
    case MenuRole::HideOthers: return "Hide Others";
    case MenuRole::ShowAll: return "Show All";
    case MenuRole::Maximize: return "Maximize";
    case MenuRole::Minimize: return "Minimize";
    case MenuRole::CloseWindow: return "Close Window";
    case MenuRole::Quit: return "Quit";
    case MenuRole::Undo: return "Undo";
    case MenuRole::Redo: return "Redo";
    case MenuRole::Cut: return "Cut";
    case MenuRole::Copy: return "Copy";
    case MenuRole::Paste: return "Paste";
    case MenuRole::SelectAll: return "Select All";
  }
  return "";
}

void activate(GtkMenuItem*, gpointer data) {
  auto* t = static_cast<ItemTarget*>(data);
  switch (t->role) {
    case MenuRole::FullScreen: {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(t->window));
      // A window that is not yet realized has no GdkWindow and counts as not full screen. Reading
      // the state afresh keeps the toggle right when the window manager has changed it.
      if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(t->window);
      } else {
        gtk_window_fullscreen(t->window);
      }
      break;
    }
    case MenuRole::Hide: gtk_widget_hide(GTK_WIDGET(t->window)); break;
    case MenuRole::Maximize: gtk_window_maximize(t->window); break;
    case MenuRole::Minimize: gtk_window_iconify(t->window); break;
    // Quit does the same as closing this window: it goes through the window's delete-event, so a
    // handler there can still stop it.
    case MenuRole::CloseWindow:
    case MenuRole::Quit: gtk_window_close(t->window); break;
    case MenuRole::Undo: webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuRole::Redo: webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuRole::Cut: webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuRole::Copy: webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuRole::Paste: webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuRole::SelectAll:
      webkit_web_view_execute_editing_command(t->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuRole::HideOthers:
    case MenuRole::ShowAll:
    case MenuRole::Separator: break;  // nothing to do on this desktop
  }
}

// Redo shares the z key with Undo and differs by Shift alone. Roles without a case, such as Hide,
// return early and get no shortcut.
void accelerate(GtkWidget* item, GtkAccelGroup* group, MenuRole role) {
  guint key = 0;
  auto mods = GDK_CONTROL_MASK;
  switch (role) {
    case MenuRole::Undo: key = GDK_KEY_z; break;
    case MenuRole::Redo: key = GDK_KEY_z; mods = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK); break;
    case MenuRole::Cut: key = GDK_KEY_x; break;
    case MenuRole::Copy: key = GDK_KEY_c; break;
    case MenuRole::Paste: key = GDK_KEY_v; break;
    case MenuRole::SelectAll: key = GDK_KEY_a; break;
    case MenuRole::Quit: key = GDK_KEY_q; break;
    case MenuRole::CloseWindow: key = GDK_KEY_w; break;
    default: return;
  }
  gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

GtkWidget* init_menu_bar(const MenuBar& menu, GtkWindow* window, WebKitWebView* view) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_window_add_accel_group(window, group);
  // The window took its own reference when the group was added, so dropping this one leaves the
  // group usable for the items below.
  g_object_unref(group);
  for (const Submenu& sub : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (MenuRole role : sub.items) {
      GtkWidget* item = role == MenuRole::Separator ? gtk_separator_menu_item_new()
                                                    : gtk_menu_item_new_with_label(label_of(role));
      if (role != MenuRole::Separator) {
        auto* target = new ItemTarget{role, window, view};
        // The signal connection owns the target: GLib runs the destroy notify when the closure
        // goes away, for instance with the item.
        g_signal_connect_data(item, "activate", G_CALLBACK(activate), target,
                              [](gpointer d, GClosure*) { delete static_cast<ItemTarget*>(d); }, GConnectFlags(0));
        accelerate(item, group, role);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, sub.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The bar still has its floating reference, which the container it is added to takes over.
  return bar;
}

}  // namespace webview_host
