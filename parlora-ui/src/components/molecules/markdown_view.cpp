#include "parlora_ui/components/markdown_view.hpp"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <functional>
#include <charconv>
#include <memory>
#include <typeinfo>
#include <iterator>
#include <utility>

#include <code_highlight/highlight.hpp>
#include <ui_runtime/reactive.hpp>
#include <support/encoding.hpp>

#include "components/molecules/markdown_entities.hpp"

namespace parlora_ui::components {
namespace markdown_view {

using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;

namespace {

constexpr StaticText kLinkClass{"text-[#027eb5] underline underline-offset-2"};
constexpr StaticText kMutedClass{"text-zv-muted dark:text-zv-muted-dark"};
constexpr StaticText kPreClass{
    "zv-md-pre overflow-x-auto rounded-md border border-zv-border bg-zv-header p-2 font-mono text-xs "
    "dark:border-zv-border-dark dark:bg-zv-header-dark"};
constexpr StaticText kInlineCodeClass{
    "rounded bg-zv-header px-1 py-0.5 font-mono text-[0.85em] dark:bg-zv-header-dark"};
constexpr StaticText kImageClass{"zv-md-img my-1 max-h-64 max-w-full rounded-md object-contain"};

// A pipe table written inside a fence renders through the whole renderer
// again; fences inside such a table could nest without end.
constexpr int kMaxTableFenceDepth = 4;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_lower(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return ascii_lower(s.substr(0, prefix.size())) == prefix;
}

bool link_accepted(std::string_view destination) {
  std::string_view t = trim(destination);
  return t.empty() || t.front() == '#' || starts_with_lower(t, "https://") || starts_with_lower(t, "http://") ||
         starts_with_lower(t, "mailto:");
}

enum class ImageSource : std::uint8_t { Inline, Remote, Refused };

ImageSource classify_image(std::string_view source) {
  std::string_view t = trim(source);
  // Only pictures carried in the text itself show inline; a remote one would
  // be fetched by the page as soon as it renders.
  if (starts_with_lower(t, "data:image/")) return ImageSource::Inline;
  if (starts_with_lower(t, "https://") || starts_with_lower(t, "http://")) return ImageSource::Remote;
  return ImageSource::Refused;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The decoded text of an attribute (a destination, a title, an info string).
std::string decode_attribute(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.text == nullptr || a.size == 0) return out;
  out.reserve(a.size);
  for (std::size_t k = 0; a.substr_offsets[k] < a.size; ++k) {
    std::string_view part(a.text + a.substr_offsets[k], a.substr_offsets[k + 1] - a.substr_offsets[k]);
    switch (a.substr_types[k]) {
      case MD_TEXT_ENTITY:
        append_entity(out, part);
        break;
      case MD_TEXT_NULLCHAR:
        out.append(kReplacement);
        break;
      default:
        out.append(part);
        break;
    }
  }
  return out;
}

Element inline_node(std::string text) { return h("span").text_child(std::move(text)); }

// Elements that never differ are built once and shared: they are immutable.
const Element& line_break() {
  static const Element br = h("br");
  return br;
}
const Element& rule() {
  static const Element hr = [] {
    Element e = h("hr");
    e.cls(StaticText{"border-zv-border dark:border-zv-border-dark"});
    return e;
  }();
  return hr;
}
const Element& task_box(bool checked) {
  auto make = [](bool on) {
    Element box = h("input");
    box.attr("type", StaticText{"checkbox"})
        .cls(StaticText{"mr-2 align-middle"})
        .flag("checked", on)
        .flag("disabled", true);
    return box;
  };
  static const Element on = make(true);
  static const Element off = make(false);
  return checked ? on : off;
}

// Code repeats its tokens (indentation, brackets, keywords, names), so within
// one render each distinct short token is built once and its element shared
// wherever it recurs: elements are immutable, and building one costs several
// allocations where sharing costs a reference.
class TokenSpans {
 public:
  Element get(code_highlight::TokenKind kind, std::string_view text) {
    auto k = static_cast<std::size_t>(kind);
    if (k >= code_highlight::kTokenKindCount || text.size() > kMaxSharedToken) return build(kind, text);
    // Open addressing over a power-of-two table: a token costs a short hash
    // and mostly one probe, where a node map divides and chases a pointer.
    if (used_ * 2 >= slots_.size()) grow();
    const std::uint64_t hash = hash_of(kind, text);
    for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.hash = hash;
        slot.kind = kind;
        slot.text.assign(text);
        slot.span = build(kind, text);
        ++used_;
        return slot.span;
      }
      if (slot.hash == hash && slot.kind == kind && slot.text == text) return slot.span;
    }
  }

 private:
  static constexpr std::size_t kMaxSharedToken = 48;
  struct Slot {
    bool used = false;
    code_highlight::TokenKind kind{};
    std::uint64_t hash = 0;
    std::string text;
    Element span;
  };
  // FNV-1a over the kind and the bytes: tokens are short.
  static std::uint64_t hash_of(code_highlight::TokenKind kind, std::string_view text) {
    std::uint64_t h = 14695981039346656037ull ^ static_cast<std::uint64_t>(kind);
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 256 : slots_.size() * 2));
    for (Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = std::move(slot);
    }
  }
  static Element build(code_highlight::TokenKind kind, std::string_view text) {
    std::string cls = "hl-";
    cls.append(code_highlight::kind_name(kind));
    Element span = h("span");
    span.cls(std::move(cls)).text_child(std::string(text));
    return span;
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;

 public:
  std::vector<code_highlight::Token> tokens;  // the room kept from one code block to the next
};

Element highlight_code(std::string_view language, std::string_view code, TokenSpans& shared) {
  Element el = h("code");
  auto lang = code_highlight::find_language(trim(language));
  if (!lang) {
    if (!code.empty()) el.text_child(std::string(code));
    return el;
  }
  code_highlight::tokenize(*lang, code, shared.tokens);
  std::vector<Element> spans;
  spans.reserve(shared.tokens.size());
  for (const auto& token : shared.tokens) spans.push_back(shared.get(token.kind, token.text));
  el.children(std::move(spans));
  return el;
}


// The renderer state of one call: the text walked once, events handled in order.
struct Walk {
  Walk(int table_depth, TokenSpans& token_spans) : table_depth(table_depth), token_spans(token_spans) {}

  int table_depth;
  std::string text;
  std::vector<InlineStyle> styles;
  // The links open around the text, innermost last: md4c nests an
  // autolink inside a link, and the outer one goes on after it closes.
  std::vector<std::string> links;
  std::optional<std::string> image_source;
  std::string image_title;
  int image_depth = 0;  // images written inside an image's alternative text count too
  std::vector<Element> blocks;
  std::vector<Element> run;
  std::vector<OpenContainer> open;
  std::vector<std::vector<Element>> spare;  // emptied container buffers, kept for their room
  std::size_t skipped = 0;  // containers beyond the depth cap, not opened
  bool in_paragraph = false;
  bool in_heading = false;
  unsigned heading_level = 1;
  // Tables: cells hold inline content only, so one set of buffers suffices.
  std::vector<Element> head;
  std::vector<Element> row;
  std::vector<Element> body;
  std::vector<Element> cell;
  bool in_head = false;
  bool in_cell = false;
  std::size_t column = 0;
  // Code.
  bool in_code = false;
  bool fenced = false;
  std::string language;
  bool in_code_span = false;
  std::string code_span;
  TokenSpans& token_spans;

  std::vector<Element>& inline_target() {
    if (in_cell) return cell;
    if (in_heading) return run;
    if (!open.empty() && open.back().kind == ContainerKind::Item) return open.back().children;
    if (in_paragraph) return run;
    // Text outside any paragraph: only the tight items of lists past the
    // depth cap give it; it goes into the deepest container kept.
    if (!open.empty()) return open.back().children;
    return run;
  }

  // The innermost open link whose destination is accepted: a refused one
  // leaves its text to the link around it.
  const std::string* link() const {
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (link_accepted(*it)) return &*it;
    }
    return nullptr;
  }
  void flush() { flush_text(text, inline_target(), styles, link()); }

  void place(Element block) { push_block(blocks, open, std::move(block)); }

  // A container may open when the cap leaves room for it (a list also for
  // its first item, so that no block ever lands in a list outside an item).
  bool open_container(OpenContainer c) {
    std::size_t need = c.kind == ContainerKind::List ? 2 : 1;
    bool fits = skipped == 0 && open.size() + need <= kMaxContainerDepth;
    if (c.kind == ContainerKind::Item) fits = skipped == 0 && !open.empty() && open.back().kind == ContainerKind::List;
    if (!fits) {
      ++skipped;
      return false;
    }
    if (!spare.empty()) {
      c.children = std::move(spare.back());
      spare.pop_back();
    }
    open.push_back(std::move(c));
    return true;
  }
  // The closed innermost container's children go into `parent`; its buffer
  // goes back.
  Element& close_innermost(Element& parent) {
    std::vector<Element> buffer = std::move(open.back().children);
    open.pop_back();
    parent.take_children(buffer);
    spare.push_back(std::move(buffer));
    return parent;
  }
  // False when the closing container was one never opened.
  bool close_container() {
    if (skipped > 0) {
      --skipped;
      return false;
    }
    return true;
  }

  std::string& text_sink() { return (in_code_span && image_depth == 0) ? code_span : text; }

  // Top-level blocks an earlier render gave, reused instead of built again
  // (see BlockMemo): one entry per top-level block, null where it is built.
  const std::vector<const std::vector<Element>*>* reuse = nullptr;
  // Filled when set: what each top-level block gave, none where that
  // depended on more than its own events.
  std::vector<std::optional<std::vector<Element>>>* outputs = nullptr;
  int depth = 0;         // open blocks, the document included
  std::size_t top = 0;   // the top-level block being walked
  std::size_t first = 0;  // where its blocks begin in `blocks`
  bool started_at_rest = false;
  bool skipping = false;  // its events are ignored: it is reused

  // Nothing open or pending: what a top-level block gives from here depends
  // on its own events only.
  bool at_rest() const {
    return open.empty() && skipped == 0 && text.empty() && styles.empty() && links.empty() && !image_source &&
           image_depth == 0 && !in_paragraph && !in_heading && !in_cell && !in_head && !in_code && !in_code_span &&
           code_span.empty() && run.empty() && cell.empty() && row.empty() && head.empty() && body.empty();
  }
  void begin_top() {
    first = blocks.size();
    started_at_rest = at_rest();
    skipping = started_at_rest && reuse != nullptr && top < reuse->size() && (*reuse)[top] != nullptr;
  }
  void end_top() {
    if (skipping) {
      for (const Element& e : *(*reuse)[top]) blocks.push_back(e);
      skipping = false;
    }
    if (outputs != nullptr) {
      if (started_at_rest && at_rest()) {
        outputs->emplace_back(std::vector<Element>(blocks.begin() + static_cast<std::ptrdiff_t>(first), blocks.end()));
      } else {
        outputs->emplace_back(std::nullopt);
      }
    }
    ++top;
  }

  void enter_block(MD_BLOCKTYPE type, void* detail);
  void leave_block(MD_BLOCKTYPE type, void* detail);
  void enter_span(MD_SPANTYPE type, void* detail);
  void leave_span(MD_SPANTYPE type, void* detail);
  void on_text(MD_TEXTTYPE type, std::string_view s);
  void end_code_block();
  void end_image();
};

StaticText cell_class(bool head, MD_ALIGN a) {
  switch (a) {
    case MD_ALIGN_RIGHT:
      return head ? StaticText{"zv-md-th text-right"} : StaticText{"zv-md-td text-right"};
    case MD_ALIGN_CENTER:
      return head ? StaticText{"zv-md-th text-center"} : StaticText{"zv-md-td text-center"};
    default:
      return head ? StaticText{"zv-md-th text-left"} : StaticText{"zv-md-td text-left"};
  }
}

const char* heading_tag(unsigned level) {
  switch (level) {
    case 1:
      return "h1";
    case 2:
      return "h2";
    case 3:
      return "h3";
    default:
      return "h4";
  }
}
StaticText heading_class(unsigned level) {
  switch (level) {
    case 1:
      return StaticText{"text-2xl font-semibold text-zv-ink dark:text-zv-ink-dark"};
    case 2:
      return StaticText{"text-xl font-semibold text-zv-ink dark:text-zv-ink-dark"};
    case 3:
      return StaticText{"text-lg font-semibold text-zv-ink dark:text-zv-ink-dark"};
    default:
      return StaticText{"text-base font-semibold text-zv-ink dark:text-zv-ink-dark"};
  }
}

void Walk::enter_block(MD_BLOCKTYPE type, void* detail) {
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HTML:
    case MD_BLOCK_TBODY:
      return;
    default:
      break;
  }
  if (type != MD_BLOCK_TH && type != MD_BLOCK_TD && type != MD_BLOCK_TR && type != MD_BLOCK_THEAD) {
    // Text still pending (a tight item's first line before a nested list,
    // quote or code block) belongs before the new block, not in it.
    flush();
  }
  switch (type) {
    case MD_BLOCK_P:
      in_paragraph = true;
      run.clear();
      text.clear();
      break;
    case MD_BLOCK_H:
      heading_level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
      in_heading = true;
      run.clear();
      text.clear();
      break;
    case MD_BLOCK_QUOTE:
      open_container(OpenContainer{ContainerKind::Quote, false, {}});
      break;
    case MD_BLOCK_UL:
      open_container(OpenContainer{ContainerKind::List, false, {}});
      break;
    case MD_BLOCK_OL:
      open_container(OpenContainer{ContainerKind::List, true, {}});
      break;
    case MD_BLOCK_LI: {
      text.clear();
      const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
      open_container(OpenContainer{ContainerKind::Item, false, {}});
      if (li->is_task) inline_target().push_back(task_box(li->task_mark != ' '));
      break;
    }
    case MD_BLOCK_HR:
      place(rule());
      break;
    case MD_BLOCK_CODE: {
      const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
      in_code = true;
      fenced = code->fence_char != 0;
      language.clear();
      if (fenced) {
        std::string info = decode_attribute(code->info);
        std::string_view t = trim(info);
        std::size_t end = 0;
        while (end < t.size() && !is_ascii_space(t[end])) ++end;
        language = std::string(t.substr(0, end));
      }
      text.clear();
      break;
    }
    case MD_BLOCK_TABLE:
      head.clear();
      body.clear();
      break;
    case MD_BLOCK_THEAD:
      head.clear();
      in_head = true;
      column = 0;
      break;
    case MD_BLOCK_TR:
      row.clear();
      column = 0;
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      cell.clear();
      text.clear();
      in_cell = true;
      break;
    default:
      break;
  }
}

void Walk::leave_block(MD_BLOCKTYPE type, void* detail) {
  switch (type) {
    case MD_BLOCK_P: {
      flush();
      in_paragraph = false;
      place(std::move(h("p").cls(StaticText{"text-zv-ink dark:text-zv-ink-dark"}).take_children(run)));
      break;
    }
    case MD_BLOCK_H: {
      flush_text(text, run, styles, link());
      in_heading = false;
      place(std::move(h(heading_tag(heading_level)).cls(heading_class(heading_level)).take_children(run)));
      break;
    }
    case MD_BLOCK_QUOTE: {
      if (!close_container()) {
        flush();
        break;
      }
      flush();
      Element quote = h("blockquote");
      quote.cls(StaticText{"border-l-2 border-zv-teal pl-3 text-zv-muted italic dark:border-zv-green "
                           "dark:text-zv-muted-dark"});
      place(std::move(close_innermost(quote)));
      break;
    }
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: {
      if (!close_container()) break;
      const bool ordered = open.back().ordered;
      Element list = ordered ? h("ol").cls(StaticText{"list-decimal space-y-1 pl-5"})
                             : h("ul").cls(StaticText{"list-disc space-y-1 pl-5"});
      place(std::move(close_innermost(list)));
      break;
    }
    case MD_BLOCK_LI: {
      flush();
      if (!close_container()) break;
      Element li = h("li");
      li.cls(StaticText{"marker:text-zv-muted dark:marker:text-zv-muted-dark"});
      close_innermost(li);
      open.back().children.push_back(std::move(li));  // the list it belongs to is open below it
      break;
    }
    case MD_BLOCK_CODE:
      end_code_block();
      break;
    case MD_BLOCK_TABLE: {
      Element thead = h("thead");
      thead.child(std::move(h("tr").take_children(head)));
      Element table = h("table");
      table.cls(StaticText{"zv-md-table border-collapse text-left text-[13px]"})
          .child(std::move(thead))
          .child(std::move(h("tbody").take_children(body)));
      place(std::move(
          h("div").cls(StaticText{"zv-md-table-wrap my-1 max-w-full overflow-x-auto"}).child(std::move(table))));
      break;
    }
    case MD_BLOCK_THEAD:
      in_head = false;
      break;
    case MD_BLOCK_TR:
      // The header row's cells went to the head buffer already.
      if (!in_head) body.push_back(std::move(h("tr").take_children(row)));
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
      flush_text(text, cell, styles, link());
      const auto* td = static_cast<const MD_BLOCK_TD_DETAIL*>(detail);
      if (in_head) {
        head.push_back(std::move(h("th").cls(cell_class(true, td->align)).take_children(cell)));
      } else {
        row.push_back(std::move(h("td").cls(cell_class(false, td->align)).take_children(cell)));
      }
      ++column;
      in_cell = false;
      break;
    }
    default:
      break;
  }
}

bool is_pipe_table(std::string_view code) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i <= code.size() && lines.size() < 2 + 1) {
    std::size_t e = code.find('\n', i);
    if (e == std::string_view::npos) e = code.size();
    std::string_view line = code.substr(i, e - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
    if (e == code.size()) break;
    i = e + 1;
  }
  if (lines.size() < 2) return false;
  // Every line must contain a pipe: check the rest without keeping them.
  for (std::size_t k = 0; k < code.size();) {
    std::size_t e = code.find('\n', k);
    if (e == std::string_view::npos) e = code.size();
    std::string_view line = trim(code.substr(k, e - k));
    if (!line.empty() && line.find('|') == std::string_view::npos) return false;
    k = e + 1;
  }
  std::string_view sep = lines[1];
  while (!sep.empty() && sep.front() == '|') sep.remove_prefix(1);
  while (!sep.empty() && sep.back() == '|') sep.remove_suffix(1);
  sep = trim(sep);
  if (sep.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = sep.find('|', start);
    std::string_view part = trim(sep.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (part.empty() || part.find('-') == std::string_view::npos) return false;
    if (part.find_first_not_of(" -:") != std::string_view::npos) return false;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return true;
}

std::vector<Element> render(std::string_view text, int table_depth, TokenSpans& token_spans);
MD_PARSER parser_with(int (*enter_block)(MD_BLOCKTYPE, void*, void*), int (*leave_block)(MD_BLOCKTYPE, void*, void*),
                      int (*enter_span)(MD_SPANTYPE, void*, void*), int (*leave_span)(MD_SPANTYPE, void*, void*),
                      int (*text)(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*));
MD_SIZE parse_size(std::string_view text);

// Whether the parser itself reads a table in the text: lines of pipes can
// still be none (a delimiter row with another number of cells than the
// header's, say), and then the fence stays code.
bool parser_reads_a_table(std::string_view code) {
  const MD_PARSER parser = parser_with(
      [](MD_BLOCKTYPE type, void*, void* found) {
        if (type != MD_BLOCK_TABLE) return 0;
        *static_cast<bool*>(found) = true;
        return 1;  // seen: the rest need not be parsed
      },
      [](MD_BLOCKTYPE, void*, void*) { return 0; }, [](MD_SPANTYPE, void*, void*) { return 0; },
      [](MD_SPANTYPE, void*, void*) { return 0; }, [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; });
  bool found = false;
  md_parse(code.data(), parse_size(code), &parser, &found);
  return found;
}

void Walk::end_code_block() {
  std::string_view code = text;
  if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
  std::string lang = ascii_lower(trim(language));
  bool text_like = lang.empty() || lang == "md" || lang == "markdown" || lang == "txt" || lang == "text";
  if (fenced && text_like && table_depth < kMaxTableFenceDepth && is_pipe_table(code) && parser_reads_a_table(code)) {
    for (Element& block : render(code, table_depth + 1, token_spans)) place(std::move(block));
  } else {
    place(std::move(h("pre").cls(kPreClass).child(highlight_code(language, code, token_spans))));
  }
  text.clear();
  in_code = false;
  fenced = false;
  language.clear();
}

void Walk::enter_span(MD_SPANTYPE type, void* detail) {
  if (image_depth > 0) {
    // Inside an image only its alternative text counts: marks are not shown.
    if (type == MD_SPAN_IMG) ++image_depth;
    if (type == MD_SPAN_CODE) in_code_span = true;
    return;
  }
  switch (type) {
    case MD_SPAN_EM:
    case MD_SPAN_STRONG:
    case MD_SPAN_DEL:
      flush();
      styles.push_back(type == MD_SPAN_EM ? InlineStyle::Emphasis
                       : type == MD_SPAN_STRONG ? InlineStyle::Strong
                                                : InlineStyle::Strikethrough);
      break;
    case MD_SPAN_A:
      flush();
      links.push_back(decode_attribute(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href));
      break;
    case MD_SPAN_IMG: {
      flush();
      const auto* img = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
      image_source = decode_attribute(img->src);
      image_title = decode_attribute(img->title);
      text.clear();
      image_depth = 1;
      break;
    }
    case MD_SPAN_CODE:
      flush();
      in_code_span = true;
      code_span.clear();
      break;
    default:
      break;
  }
}

void Walk::leave_span(MD_SPANTYPE type, void*) {
  if (image_depth > 0) {
    if (type == MD_SPAN_CODE) in_code_span = false;
    if (type == MD_SPAN_IMG && --image_depth == 0) end_image();
    return;
  }
  switch (type) {
    case MD_SPAN_EM:
    case MD_SPAN_STRONG:
    case MD_SPAN_DEL:
      flush();
      if (!styles.empty()) styles.pop_back();
      break;
    case MD_SPAN_A:
      flush();
      if (!links.empty()) links.pop_back();
      break;
    case MD_SPAN_CODE: {
      in_code_span = false;
      inline_target().push_back(std::move(h("code").cls(kInlineCodeClass).text_child(std::string(code_span))));
      code_span.clear();
      break;
    }
    default:
      break;
  }
}

void Walk::end_image() {
  std::string alt = std::exchange(text, {});
  std::string source = image_source.value_or("");
  std::string label = "[" + (alt.empty() ? source : alt) + "]";
  switch (classify_image(source)) {
    case ImageSource::Inline: {
      Element img = h("img");
      img.cls(kImageClass).attr("src", source).attr("alt", alt);
      if (!image_title.empty()) img.attr("title", image_title);
      inline_target().push_back(std::move(img));
      break;
    }
    case ImageSource::Remote: {
      // Shown as its label inside a link to it: fetched only when clicked.
      Element a = h("a");
      a.attr("href", source)
          .cls(kLinkClass)
          .attr("target", StaticText{"_blank"})
          .attr("rel", StaticText{"noopener noreferrer"})
          .child(std::move(h("span").cls(kMutedClass).text_child(std::move(label))));
      inline_target().push_back(std::move(a));
      break;
    }
    case ImageSource::Refused:
      inline_target().push_back(std::move(h("span").cls(kMutedClass).text_child(std::move(label))));
      break;
  }
  image_source.reset();
  image_title.clear();
}

void Walk::on_text(MD_TEXTTYPE type, std::string_view s) {
  switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
      text_sink().append(s);
      break;
    case MD_TEXT_NULLCHAR:
      text_sink().append(kReplacement);
      break;
    case MD_TEXT_ENTITY:
      append_entity(text_sink(), s);
      break;
    case MD_TEXT_SOFTBR:
      text_sink().push_back(' ');
      break;
    case MD_TEXT_BR:
      if (image_depth > 0 || in_code_span) {
        text_sink().push_back(' ');
      } else {
        flush();
        inline_target().push_back(line_break());
      }
      break;
    default:  // raw HTML, and what switched-off extensions would give
      break;
  }
}

int on_enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (w->depth == 1) w->begin_top();
  ++w->depth;
  if (!w->skipping) w->enter_block(type, detail);
  return 0;
}
int on_leave_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  --w->depth;
  if (!w->skipping) w->leave_block(type, detail);
  if (w->depth == 1) w->end_top();
  return 0;
}
int on_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (!w->skipping) w->enter_span(type, detail);
  return 0;
}
int on_leave_span(MD_SPANTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (!w->skipping) w->leave_span(type, detail);
  return 0;
}
int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (!w->skipping) w->on_text(type, std::string_view(text, size));
  return 0;
}

// The events of each top-level block as bytes, with every detail the walk
// reads: two blocks with the same bytes, walked from rest, give the same
// elements.
struct Recorder {
  std::vector<std::string> keys;
  int depth = 0;

  void put(std::uint32_t v) {
    if (depth > 1) keys.back().append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put(std::string_view s) {
    if (depth <= 1) return;
    put(static_cast<std::uint32_t>(s.size()));
    keys.back().append(s);
  }
  void put(const MD_ATTRIBUTE& a) { put(decode_attribute(a)); }
};

int record_enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* r = static_cast<Recorder*>(user);
  if (r->depth == 1) r->keys.emplace_back();
  ++r->depth;
  r->put(0x100u | type);
  switch (type) {
    case MD_BLOCK_H:
      r->put(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
      break;
    case MD_BLOCK_LI: {
      const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
      r->put(static_cast<std::uint32_t>(li->is_task) << 8 | static_cast<unsigned char>(li->task_mark));
      break;
    }
    case MD_BLOCK_CODE: {
      const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
      r->put(static_cast<unsigned char>(code->fence_char));
      if (code->fence_char != 0) r->put(code->info);
      break;
    }
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      r->put(static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align);
      break;
    default:
      break;
  }
  return 0;
}
int record_leave_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->put(0x200u | type);
  if (type == MD_BLOCK_TH || type == MD_BLOCK_TD) r->put(static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align);
  --r->depth;
  return 0;
}
int record_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->put(0x300u | type);
  if (type == MD_SPAN_A) r->put(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href);
  if (type == MD_SPAN_IMG) {
    const auto* img = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
    r->put(img->src);
    r->put(img->title);
  }
  return 0;
}
int record_leave_span(MD_SPANTYPE type, void*, void* user) {
  static_cast<Recorder*>(user)->put(0x400u | type);
  return 0;
}
int record_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->put(0x500u | type);
  r->put(std::string_view(text, size));
  return 0;
}

// Each byte that does not start a well-formed UTF-8 sequence becomes U+FFFD:
// the page refuses text that is not UTF-8.
std::string repaired_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len > 0 && i + len <= text.size() && support::is_valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

MD_PARSER parser_with(int (*enter_block)(MD_BLOCKTYPE, void*, void*), int (*leave_block)(MD_BLOCKTYPE, void*, void*),
                      int (*enter_span)(MD_SPANTYPE, void*, void*), int (*leave_span)(MD_SPANTYPE, void*, void*),
                      int (*text)(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*)) {
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Exactly tables, strikethrough and task lists. Raw HTML stays on so that
  // it arrives as raw HTML events, which are dropped, instead of showing its
  // tags as text.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = text;
  return parser;
}

// The text md4c reads: well-formed UTF-8, `repaired` holding it when the
// answer was not.
std::string_view parse_input(std::string_view text, std::string& repaired) {
  if (!support::is_valid_utf8(text)) {
    repaired = repaired_utf8(text);
    text = repaired;
  }
  return text;
}

// md4c sizes are 32 bits; an answer that long is cut rather than wrapped.
MD_SIZE parse_size(std::string_view text) {
  return static_cast<MD_SIZE>(std::min<std::size_t>(text.size(), 0xFFFFFFF0u));
}

bool walk_text(std::string_view text, Walk& walk) {
  const MD_PARSER parser = parser_with(on_enter_block, on_leave_block, on_enter_span, on_leave_span, on_text);
  return md_parse(text.data(), parse_size(text), &parser, &walk) == 0;
}

std::vector<Element> render(std::string_view text, int table_depth, TokenSpans& token_spans) {
  std::string repaired;
  text = parse_input(text, repaired);
  Walk walk(table_depth, token_spans);
  if (!walk_text(text, walk)) return {};
  return std::move(walk.blocks);
}

}  // namespace

void append_entity(std::string& out, std::string_view ref) {
  if (ref.size() >= 3 && ref.front() == '&' && ref.back() == ';') {
    std::string_view body = ref.substr(1, ref.size() - 2);
    if (body.front() == '#') {
      std::string_view digits = body.substr(1);
      int base = 10;
      if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint64_t cp = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) {
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          out.append(kReplacement);
        } else {
          support::append_utf8(out, static_cast<char32_t>(cp));
        }
        return;
      }
      if (!digits.empty() && ec == std::errc::result_out_of_range) {
        out.append(kReplacement);
        return;
      }
    } else {
      const NamedEntity* first = kNamedEntities;
      const NamedEntity* last = kNamedEntities + kNamedEntityCount;
      const NamedEntity* it =
          std::lower_bound(first, last, body, [](const NamedEntity& e, std::string_view n) { return e.name < n; });
      if (it != last && it->name == body) {
        out.append(it->utf8);
        return;
      }
    }
  }
  out.append(ref);
}

std::vector<Element> markdown_blocks(std::string_view text) {
  TokenSpans token_spans;
  return render(text, 0, token_spans);
}

std::vector<Element> markdown_blocks(std::string_view text, BlockMemo& memo) {
  std::string repaired;
  text = parse_input(text, repaired);
  // md4c is quick next to building elements: the events are read once to
  // find the top-level blocks that did not change, and again to build the rest.
  Recorder recorder;
  const MD_PARSER record =
      parser_with(record_enter_block, record_leave_block, record_enter_span, record_leave_span, record_text);
  if (md_parse(text.data(), parse_size(text), &record, &recorder) != 0) {
    memo = {};
    return {};
  }
  std::vector<const std::vector<Element>*> reuse(recorder.keys.size(), nullptr);
  for (std::size_t k = 0; k < reuse.size() && k < memo.keys.size(); ++k) {
    if (memo.blocks[k] && memo.keys[k] == recorder.keys[k]) reuse[k] = &*memo.blocks[k];
  }
  TokenSpans token_spans;
  Walk walk(0, token_spans);
  std::vector<std::optional<std::vector<Element>>> outputs;
  walk.reuse = &reuse;
  walk.outputs = &outputs;
  if (!walk_text(text, walk)) {
    memo = {};
    return {};
  }
  if (outputs.size() != recorder.keys.size()) {  // two walks of one text that disagree: trust neither memo
    memo = {};
    return markdown_blocks(text);
  }
  memo.keys = std::move(recorder.keys);
  memo.blocks = std::move(outputs);
  return std::move(walk.blocks);
}

void flush_text(std::string& text, std::vector<Element>& target, const std::vector<InlineStyle>& styles,
                const std::string* link) {
  if (text.empty()) return;
  // The buffer keeps its room for the next run.
  Element node = inline_node(std::string(text));
  text.clear();
  // A style opened again inside itself looks no different, so each style
  // wraps once (at its innermost place): thousands of nested marks would
  // otherwise give every text run thousands of wrappers.
  bool applied[3] = {false, false, false};
  for (auto it = styles.rbegin(); it != styles.rend(); ++it) {
    auto k = static_cast<std::size_t>(*it);
    if (k >= 3 || applied[k]) continue;
    applied[k] = true;
    switch (*it) {
      case InlineStyle::Emphasis:
        node = std::move(h("em").child(std::move(node)));
        break;
      case InlineStyle::Strong:
        node = std::move(h("strong").cls(StaticText{"font-semibold"}).child(std::move(node)));
        break;
      case InlineStyle::Strikethrough:
        node = std::move(h("s").cls(StaticText{"line-through"}).child(std::move(node)));
        break;
    }
  }
  if (link && link_accepted(*link)) {
    Element a = h("a");
    a.attr("href", *link)
        .cls(kLinkClass)
        .attr("target", StaticText{"_blank"})
        .attr("rel", StaticText{"noopener noreferrer"})
        .child(std::move(node));
    node = std::move(a);
  }
  target.push_back(std::move(node));
}

void push_block(std::vector<Element>& blocks, std::vector<OpenContainer>& open, Element block) {
  if (!open.empty()) {
    open.back().children.push_back(std::move(block));
  } else {
    blocks.push_back(std::move(block));
  }
}

Element highlight_code(std::string_view language, std::string_view code) {
  TokenSpans spans;
  return highlight_code(language, code, spans);
}

}  // namespace markdown_view

ui_runtime::Element MarkdownView(const MarkdownViewProps& props) {
  // Rendered as a component, the view keeps its last blocks in a slot of its
  // scope (outside a render there is none), so that a streamed answer builds
  // only its changed end again and the diff passes the rest by identity.
  std::vector<ui_runtime::Element> blocks;
  if (auto* slot = ui_runtime::detail::next_callback_slot(typeid(markdown_view::BlockMemo))) {
    if (!*slot) *slot = std::make_shared<markdown_view::BlockMemo>();
    blocks = markdown_view::markdown_blocks(props.text, *std::static_pointer_cast<markdown_view::BlockMemo>(*slot));
  } else {
    blocks = markdown_view::markdown_blocks(props.text);
  }
  return ui_runtime::h("div")
      .cls(ui_runtime::StaticText{"zv-md break-words text-[15px] leading-snug text-zv-ink dark:text-zv-ink-dark"})
      .children(std::move(blocks));
}

}  // namespace parlora_ui::components
