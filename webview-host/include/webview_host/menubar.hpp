#pragma once
// The native menu bar: predefined items that act natively.
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace webview_host {

enum class MenuRole {
  FullScreen,
  Separator,
  Hide,
  HideOthers,
  ShowAll,
  Maximize,
  Minimize,
  CloseWindow,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuRole> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

MenuBar default_menu_bar();
// Builds the menu bar's widgets for the window; edit items act on the view.
GtkWidget* init_menu_bar(const MenuBar& menu, GtkWindow* window, WebKitWebView* view);

}  // namespace webview_host
