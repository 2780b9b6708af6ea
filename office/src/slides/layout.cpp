#include "office/slides/editor.hpp"

namespace office::slides::layout {

TextBox text_box(std::uint64_t& counter, std::string name, Rect rect, std::string text, float size, bool bold,
                 std::string color, TextAlign align) {
  TextBox tb;
  tb.meta = ObjectMeta::make("tb-" + std::to_string(counter++), std::move(name), rect);
  tb.text = std::move(text);
  tb.font_size = size;
  tb.bold = bold;
  tb.color = std::move(color);
  tb.align = align;
  return tb;
}

void apply_layout(Slide& slide, SlideLayout which, const Theme& theme, std::uint64_t& counter) {
  slide.layout = which;
  slide.objects.clear();
  auto add = [&](TextBox tb, std::int32_t z = 0) {
    tb.meta.z = z;
    slide.objects.emplace_back(std::move(tb));
  };
  switch (which) {
    case SlideLayout::Title:
      add(text_box(counter, "Title", {80, 180, 800, 80}, "Click to add title", 44, true, theme.text, TextAlign::Center),
          1);
      add(text_box(counter, "Subtitle", {120, 280, 720, 48}, "Click to add subtitle", 20, false, theme.text_secondary,
                   TextAlign::Center),
          2);
      break;
    case SlideLayout::TitleContent:
      add(text_box(counter, "Title", {48, 32, 864, 56}, "Click to add title", 32, true, theme.text, TextAlign::Left));
      add(text_box(counter, "Content", {48, 110, 864, 390}, "\u2022 Click to add text", 18, false,
                   theme.text_secondary, TextAlign::Left));
      break;
    case SlideLayout::TwoContent:
      add(text_box(counter, "Title", {48, 32, 864, 56}, "Click to add title", 32, true, theme.text, TextAlign::Left));
      add(text_box(counter, "Left", {48, 110, 420, 390}, "\u2022 Left column", 18, false, theme.text_secondary,
                   TextAlign::Left));
      add(text_box(counter, "Right", {492, 110, 420, 390}, "\u2022 Right column", 18, false, theme.text_secondary,
                   TextAlign::Left));
      break;
    case SlideLayout::SectionHeader: {
      ShapeObj bar;
      bar.meta = ObjectMeta::make("shp-" + std::to_string(counter++), "Accent", {0, 200, 960, 8});
      bar.fill = theme.accent;
      bar.line = theme.accent;
      slide.objects.emplace_back(std::move(bar));
      add(text_box(counter, "Section", {80, 230, 800, 72}, "Section title", 40, true, theme.text, TextAlign::Center));
      break;
    }
    case SlideLayout::Blank: break;
  }
}

}  // namespace office::slides::layout
