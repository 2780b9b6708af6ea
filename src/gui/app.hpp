#pragma once
// The root of the component tree: the interface-wide signals as contexts,
// the web view's media set-up, the page head, and the full-height frame
// that carries the dark-mode class around the toasts and the session host.
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>

namespace quarn_app::gui {

inline constexpr std::string_view kDescription = "Quarn \u2014 a private messenger whose mailbox is a git repo you own.";
inline constexpr std::string_view kThemeColor = "#128C7E";
inline constexpr std::string_view kFrameClass = "h-[100dvh] overflow-hidden ";

struct AppProps {
  friend bool operator==(const AppProps&, const AppProps&) = default;
};
ui_runtime::Element App(const AppProps& props);

// The compiled stylesheet as a style element of the document head.
struct AppStylesProps {
  friend bool operator==(const AppStylesProps&, const AppStylesProps&) = default;
};
ui_runtime::Element AppStyles(const AppStylesProps& props);

// The installable-page head: nothing on the desktop.
struct PwaHeadProps {
  friend bool operator==(const PwaHeadProps&, const PwaHeadProps&) = default;
};
ui_runtime::Element PwaHead(const PwaHeadProps& props);

// With QUARN_REPORT_FIRST_PAINT=1 the program prints one line,
// "first-paint <nanoseconds since the epoch>", once the page has painted
// the first frame after its first edit batch.
inline constexpr std::string_view kFirstPaintSwitch = "QUARN_REPORT_FIRST_PAINT";
// The page script that resolves after that frame (shared with the
// benchmark's bare view, which waits for the same).
std::string_view first_paint_script();

}  // namespace quarn_app::gui
