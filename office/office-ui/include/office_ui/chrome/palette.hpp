#pragma once
// The office palette: the "--of-" custom properties that the chrome and the
// hosts colour themselves with, light on ".office-app" and dark under an
// ancestor of class "dark". Hosts put it into a style element at the top of
// their markup and wrap their interface in an element of class "office-app".
#include <string_view>

namespace office_ui::chrome {

// After the two palettes: a select's open list, which the toolkit draws, gets
// the closed select's surface and ink; and what a document holds (class
// "of-paper": the sheet's grid, a notes page) is drawn as on paper in both
// themes, since its own colours (fills, fonts) are made for a white page.
// Native controls follow the theme through "color-scheme".
inline constexpr std::string_view OFFICE_PALETTE_CSS = R"(
.office-app {
  --of-ribbon-bg: #f0f2f5;
  --of-ribbon-border: #e9edef;
  --of-accent: #1565c0;
  --of-accent-soft: #e3f2fd;
  --of-tab-active: #ffffff;
  --of-grid-line: #e9edef;
  --of-header-bg: #f0f2f5;
  --of-selection: rgba(25, 118, 210, 0.18);
  --of-selection-border: #1976d2;
  --of-formula-bg: #ffffff;
  --of-status-bg: #1565c0;
  --of-status-fg: #ffffff;
  --of-surface: #ffffff;
  --of-muted: #54656f;
  --of-ink: #111b21;
  --of-desk: #efeae2;
  font-family: "Segoe UI", "Calibri", system-ui, sans-serif;
}
.dark .office-app {
  --of-ribbon-bg: #202c33;
  --of-ribbon-border: #222d34;
  --of-accent: #42a5f5;
  --of-accent-soft: #0d2137;
  --of-tab-active: #111b21;
  --of-grid-line: #222d34;
  --of-header-bg: #202c33;
  --of-selection: rgba(66, 165, 245, 0.22);
  --of-selection-border: #42a5f5;
  --of-formula-bg: #111b21;
  --of-status-bg: #0d47a1;
  --of-surface: #111b21;
  --of-muted: #8696a0;
  --of-ink: #e9edef;
  --of-desk: #0b141a;
  color-scheme: dark;
}
.office-app select option { background-color: var(--of-surface); color: var(--of-ink); }
.office-app .of-paper { background-color: #ffffff; color: #111b21; }
)";

}  // namespace office_ui::chrome
