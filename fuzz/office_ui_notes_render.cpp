// The notes host over workspaces from the input: either the input's bytes
// opened as a ".note" bundle, or the demo workspace with texts, numbers and
// table shapes from the input written into it and saved as a bundle first.
// Each is rendered in the in-memory DOM and every ribbon tab and pane tab is
// clicked; nothing stops or hangs it. The colour and font-family writers
// are checked on the input's texts: their declaration stays one declaration
// of its own property.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office_ui/hosts/notes/notes.hpp"

namespace {

namespace nm = office::notes::model;
namespace on = office_ui::hosts::notes;
using ui_runtime::testing::TestApp;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    const std::size_t n = byte() % 24;
    std::string s;
    for (std::size_t i = 0; i < n && !done(); ++i) s += static_cast<char>(byte());
    return s;
  }
  float number() {
    switch (const std::uint8_t b = byte()) {
      case 250: return std::numeric_limits<float>::quiet_NaN();
      case 251: return std::numeric_limits<float>::infinity();
      case 252: return -3e38f;
      case 253: return 3e38f;
      default: return static_cast<float>(b) * 4.0f - 100.0f;
    }
  }
};

// The declarations of a style text: split at ";" outside quoted strings
// (with their escapes) and parentheses, each "property:value".
std::vector<std::string> properties(const std::string& style) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    if (quote) {
      if (c == '\\') {
        current += c;
        if (i + 1 < style.size()) current += style[++i];
        continue;
      }
      if (c == quote) quote = 0;
      current += c;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if ((c == ';' && depth == 0) || c == '{' || c == '}') {
      if (c != ';') std::abort();
      const auto colon = current.find(':');
      out.push_back(colon == std::string::npos ? current : current.substr(0, colon));
      current.clear();
      continue;
    }
    current += c;
  }
  if (quote || depth != 0) std::abort();  // an open string or call would swallow what follows
  if (!current.empty()) out.push_back(current.substr(0, current.find(':')));
  return out;
}

void check_writers(const std::string& s) {
  const std::string color = on::css_color(s, "#1F1F1F");
  if (color != s && color != "#1F1F1F") std::abort();
  if (properties("color:" + color + ";") != std::vector<std::string>{"color"}) std::abort();
  if (properties("font-family:" + on::css_family(s) + ";font-size:11pt;") !=
      std::vector<std::string>{"font-family", "font-size"})
    std::abort();
}

nm::NotesWorkspace shaped(Reader& in) {
  nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
  nm::Page& page = *ws.active_page_mut();
  for (int i = 0; i < 6 && !in.done(); ++i) {
    switch (in.byte() % 8) {
      case 0:
        if (!page.body.empty()) {
          nm::Block& b = page.body[in.byte() % page.body.size()];
          if (!b.runs.empty()) {
            b.runs[0].text = in.text();
            b.runs[0].color = in.text();
            b.runs[0].font_family = in.text();
            b.runs[0].font_size_pt = in.number();
          }
        }
        break;
      case 1: {
        nm::Block t;
        t.kind = nm::BlockKind::Table;
        t.id = "fz-t";
        t.table.cols = std::uint64_t{1} << (in.byte() % 40);
        t.table.cells.assign(in.byte() % 8, in.text());
        page.body.push_back(std::move(t));
        break;
      }
      case 2:
        for (auto& o : page.objects.writable()) {
          o.meta.rect = nm::Rect{in.number(), in.number(), in.number(), in.number()};
          o.fill = in.text();
        }
        break;
      case 3:
        ws.notebooks[0].color = in.text();
        break;
      case 4: {
        nm::Block l;
        l.kind = nm::BlockKind::PageLink;
        l.id = "fz-l";
        l.title = in.text();
        l.page_id = in.text();
        page.body.push_back(std::move(l));
        break;
      }
      case 5:
        page.title = in.text();
        break;
      case 6:
        for (auto& s : page.ink.writable()) s.points.push_back(nm::InkPoint{in.number(), in.number()});
        break;
      default:
        ws.active.page_id = in.text();
        break;
    }
  }
  return ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  {
    Reader texts{data, size};
    for (int i = 0; i < 4 && !texts.done(); ++i) check_writers(texts.text());
  }
  on::NotePadAppHostProps props;
  props.file_name = "fuzz.note";
  props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([](std::vector<std::uint8_t>) {});
  props.on_dirty = ui_runtime::Callback<void(bool)>([](bool) {});
  if (in.byte() & 1) {
    props.initial_bytes = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    auto bytes = office::notes::io::export_note(shaped(in));
    if (!bytes) return 0;
    props.initial_bytes = std::move(*bytes);
  }
  TestApp app(on::NotePadAppHost, props);
  app.start();
  if (app.find("//div[contains(@class,'np-app')]").size() != 1) std::abort();
  for (int t = 1; t <= 5; ++t) app.click("//div[contains(@class,'pt-1')]/button[" + std::to_string(t) + "]");
  for (int t = 1; t <= 4; ++t) app.click("//div[contains(@class,'np-right')]/div[1]/button[" + std::to_string(t) + "]");
  for (auto id : app.find("//*[@style]")) {
    const auto style = app.dom().attribute(id, "style");
    if (style) (void)properties(*style);
  }
  return 0;
}
