#include "office/slides/sample.hpp"


namespace office::slides {

namespace seed {

SlideObject tb(std::string id, std::string name, Rect rect, std::optional<std::string> morph_id, std::string text,
               bool bold, std::string color, float size, TextAlign align) {
  TextBox t;
  t.meta = ObjectMeta::make(std::move(id), std::move(name), rect);
  t.meta.morph_id = std::move(morph_id);
  t.text = std::move(text);
  t.bold = bold;
  t.color = std::move(color);
  t.font_size = size;
  t.align = align;
  return t;
}

SlideObject shape(std::string id, std::string name, Rect rect, ShapeKind kind, std::string color) {
  ShapeObj s;
  s.meta = ObjectMeta::make(std::move(id), std::move(name), rect);
  s.kind = kind;
  s.fill = color;
  s.line = std::move(color);
  return s;
}

}  // namespace seed

Deck seed_product_pitch() {
  Deck d;
  d.title = "Product pitch";
  d.theme = Theme{"Office Blue", "#FFFFFF", "#1976d2", "#1A1A1A", "#333333", "Calibri Light", "Calibri"};
  const std::string title = d.theme.text, body = d.theme.text_secondary, accent = d.theme.accent;
  auto slide = [&](std::string id, SlideLayout layout, Transition t, std::string notes) -> Slide& {
    Slide s;
    s.id = std::move(id);
    s.layout = layout;
    s.transition = t;
    s.notes = std::move(notes);
    d.slides.push_back(std::move(s));
    return d.slides.back();
  };
  using seed::shape;
  using seed::tb;

  Slide& s1 = slide("slide-1", SlideLayout::Title, Transition::Fade, "Welcome the room. Keep title brief.");
  s1.objects.push_back(tb("tb-1", "Title", {80, 160, 800, 72}, "hero-title", "Lumen Workspace", true, title, 48,
                          TextAlign::Center));
  s1.objects.push_back(tb("tb-2", "Subtitle", {120, 250, 720, 48}, std::nullopt,
                          "Secure collaboration for distributed teams", false, body, 22, TextAlign::Center));
  s1.objects.push_back(shape("shp-1", "Accent bar", {360, 320, 240, 6}, ShapeKind::Rect, accent));

  Slide& s2 = slide("slide-2", SlideLayout::TitleContent, Transition::Push,
                    "Call out friction: too many tools, weak security.");
  s2.objects.push_back(
      tb("tb-3", "Title", {48, 28, 864, 56}, "hero-title", "The problem", true, title, 32, TextAlign::Left));
  s2.objects.push_back(tb("tb-4", "Content", {48, 100, 420, 360}, std::nullopt,
                          "\u2022 Chat, docs, and sheets live in silos\n"
                          "\u2022 Compliance reviews take weeks\n"
                          "\u2022 End-to-end encryption is an afterthought\n"
                          "\u2022 Teams rebuild the same workflows",
                          false, body, 20, TextAlign::Left));
  SlideObject callout = shape("shp-2", "Callout", {520, 140, 360, 240}, ShapeKind::RoundedRect, "#E7F3EC");
  auto& c = std::get<ShapeObj>(callout);
  c.line = accent;
  c.text = "One stack.\nZero lock-in.";
  c.meta.animation = Animation::FlyIn;
  s2.objects.push_back(std::move(callout));

  Slide& s3 = slide("slide-3", SlideLayout::TitleContent, Transition::Morph,
                    "Morph the title; introduce the product pillars.");
  s3.objects.push_back(
      tb("tb-5", "Title", {48, 28, 864, 56}, "hero-title", "Our solution", true, title, 32, TextAlign::Left));
  s3.objects.push_back(tb("tb-6", "Content", {48, 100, 864, 200}, std::nullopt,
                          "\u2022 Local-first office suite: documents, spreadsheets, slides\n"
                          "\u2022 Shared crypto primitives across apps\n"
                          "\u2022 Features ship where users can see them \u2014 no hidden toggles\n"
                          "\u2022 Open formats: DOCX, CSV/XLSX, PPTX",
                          false, body, 20, TextAlign::Left));

  Slide& s4 =
      slide("slide-4", SlideLayout::TitleContent, Transition::Fade, "Walk the growth chart; table backs the numbers.");
  s4.objects.push_back(
      tb("tb-7", "Title", {48, 24, 864, 48}, std::nullopt, "Traction", true, title, 32, TextAlign::Left));
  using office::chart::model::ChartSeries;
  ChartObj ch;
  ch.meta = ObjectMeta::make("cht-1", "Growth", {48, 90, 520, 320});
  ch.chart.title = "Weekly active teams";
  ch.chart.categories = {"W1", "W2", "W3", "W4", "W5"};
  ch.chart.series.push_back(ChartSeries::make("Teams", {12, 18, 27, 41, 58}, "#1976d2"));
  ch.chart.series.push_back(ChartSeries::make("Target", {10, 20, 30, 40, 50}, "#5B9BD5"));
  ch.chart.series.back().trendline = true;
  s4.objects.push_back(std::move(ch));
  TableObj t;
  t.meta = ObjectMeta::make("tbl-1", "Metrics", {600, 120, 300, 240});
  t.cols = 2;
  t.cells = {"Metric", "Value", "NPS", "62", "Paid", "18%", "Churn", "2.1%"};
  s4.objects.push_back(std::move(t));

  Slide& s5 = slide("slide-5", SlideLayout::SectionHeader, Transition::Fade, "Close with the ask.");
  s5.objects.push_back(shape("shp-3", "Accent", {0, 200, 960, 8}, ShapeKind::Rect, accent));
  s5.objects.push_back(tb("tb-8", "Section", {80, 230, 800, 72}, std::nullopt, "Let's build it together", true, title,
                          40, TextAlign::Center));
  s5.objects.push_back(tb("tb-9", "Ask", {120, 320, 720, 48}, std::nullopt,
                          "Seed round \u00b7 design partners welcome", false, body, 18, TextAlign::Center));

  d.sections = {Section{"sec-1", "Story", 0, false}, Section{"sec-2", "Numbers", 3, false},
                Section{"sec-3", "Close", 4, false}};
  return d;
}

}  // namespace office::slides
