// The Markdown view against md4c's HTML renderer on every CommonMark example:
// the same text must come out inside the same elements. The examples come
// from the npm package commonmark-spec, installed into the test npm cache.
//
// Where the view renders differently on purpose, the oracle's HTML is read
// the way the view renders it: refused links lose their anchor, pictures
// that do not come from the text show as their bracketed label, inline code,
// pictures and breaks stand outside the inline marks around them, a
// paragraph directly in a list item gives its text to the item, a mark
// inside the same mark shows once, and the
// wrappers the view adds (span, the table's div) are not compared.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <md4c-html.h>
#include <md4c.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parlora_ui/components/markdown_view.hpp"

namespace {

namespace fs = std::filesystem;
using ui_runtime::Element;
using ui_runtime::NodeKind;

const fs::path kModule = fs::path(QUARN_NPM_CACHE) / "commonmark-spec";
constexpr unsigned kFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The examples as JSON, tabs restored (the CommonMark text shows them as arrows).
bool load_examples(nlohmann::json& out, std::string& why) {
  if (!quarn_testing::npm_install_once(kModule, "commonmark-spec@0.30.0", "", "node_modules/commonmark-spec/package.json",
                                       why, QUARN_NPM))
    return false;
  const fs::path json = fs::path(QUARN_BINARY_DIR) / "commonmark-examples.json";
  std::string cmd = "node -e \"const t = require('" + (kModule / "node_modules/commonmark-spec").string() +
                    "').tests.map(e => ({n: e.number, section: e.section, md: e.markdown.replace(/\\u2192/g, "
                    "'\\t'), html: e.html.replace(/\\u2192/g, '\\t')})); "
                    "require('fs').writeFileSync(process.argv[1], JSON.stringify(t));\" '" +
                    json.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    why = "node could not list the examples";
    return false;
  }
  out = nlohmann::json::parse(read_file(json));
  return true;
}

// One compared unit: a visible byte of text, or an element without text
// ("<img>", "<hr>", ...), with the names of the elements around it.
struct Unit {
  std::string what;
  std::vector<std::string> path;  // sorted
  friend bool operator==(const Unit&, const Unit&) = default;
};

bool is_style(const std::string& n) { return n == "a" || n == "em" || n == "strong" || n == "s"; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the units from a sequence of open/close/text/void calls.
class Units {
 public:
  void open(std::string name) {
    // The view renders h5 and h6 as h4, and strikethrough as s.
    if (name == "h5" || name == "h6") name = "h4";
    if (name == "del") name = "s";
    // A paragraph directly in a list item gives its text to the item.
    if (name == "p" && !stack_.empty() && stack_.back() == "li") name = "";
    if (name == "span" || name == "div" || name == "tbody") name = "";
    if (name == "code" && !stack_.empty() && stack_.back() != "pre") {
      name = "code";
      inline_code_ = stack_.size() + 1;
    }
    stack_.push_back(name);
  }
  void close() {
    if (stack_.empty()) return;
    if (inline_code_ == stack_.size()) inline_code_ = 0;
    stack_.pop_back();
  }
  void text(const std::string& t) {
    for (char c : t) {
      if (!is_blank(c)) add(std::string(1, c), inline_code_ != 0);
    }
  }
  // An element without content; it stands outside the inline marks.
  void leaf(const std::string& name) { add("<" + name + ">", true); }
  // A picture's label stands outside the inline marks too, inside its own
  // anchor when the picture is remote.
  void label(const std::string& t, bool remote) {
    if (remote) stack_.push_back("a!");
    for (char c : t) {
      if (!is_blank(c)) add(std::string(1, c), true);
    }
    if (remote) stack_.pop_back();
  }
  const std::vector<Unit>& units() const { return units_; }

 private:
  void add(std::string what, bool outside_marks) {
    Unit u{std::move(what), {}};
    for (const auto& n : stack_) {
      if (n.empty() || (outside_marks && is_style(n))) continue;
      u.path.push_back(n == "a!" ? "a" : n);
    }
    std::sort(u.path.begin(), u.path.end());
    // A mark inside the same mark is shown once.
    u.path.erase(std::unique(u.path.begin(), u.path.end(),
                             [](const std::string& a, const std::string& b) { return a == b && is_style(a); }),
                 u.path.end());
    units_.push_back(std::move(u));
  }
  std::vector<std::string> stack_;
  std::size_t inline_code_ = 0;
  std::vector<Unit> units_;
};

void view_units(const std::vector<Element>& blocks, Units& u) {
  struct Frame {
    const Element* e;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](const Element& e) {
    if (e.kind() == NodeKind::Text) {
      u.text(e.text());
      return false;
    }
    if (e.kind() != NodeKind::Tag) return false;
    const std::string t(e.tag());
    if (t == "br" || t == "hr" || t == "img" || t == "input") {
      u.leaf(t);
      return false;
    }
    u.open(t);
    return true;
  };
  for (const auto& b : blocks) {
    if (!visit(b)) continue;
    stack.push_back({&b, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.e->children().size()) {
        const Element& c = f.e->children()[f.next++];
        if (visit(c)) stack.push_back({&c, 0});
        continue;
      }
      u.close();
      stack.pop_back();
    }
  }
}

std::string html_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      auto semi = s.find(';', i);
      if (semi != std::string_view::npos) {
        std::string_view ent = s.substr(i, semi - i + 1);
        if (ent == "&amp;") out += '&';
        else if (ent == "&lt;") out += '<';
        else if (ent == "&gt;") out += '>';
        else if (ent == "&quot;") out += '"';
        else out += ent;
        i = semi + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string attribute(std::string_view tag, std::string_view name) {
  std::string key = " " + std::string(name) + "=\"";
  auto at = tag.find(key);
  if (at == std::string_view::npos) return {};
  auto start = at + key.size();
  auto end = tag.find('"', start);
  return html_unescape(tag.substr(start, end - start));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool link_accepted(const std::string& href) {
  std::string t = lower(href);
  while (!t.empty() && is_blank(t.front())) t.erase(0, 1);
  return t.empty() || t[0] == '#' || t.starts_with("https://") || t.starts_with("http://") || t.starts_with("mailto:");
}

// md_html's output read as the view renders it.
void oracle_units(const std::string& html, Units& u) {
  std::vector<bool> kept_anchor;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      auto next = html.find('<', i);
      if (next == std::string::npos) next = html.size();
      u.text(html_unescape(std::string_view(html).substr(i, next - i)));
      i = next;
      continue;
    }
    auto end = html.find('>', i);
    std::string_view tag = std::string_view(html).substr(i, end - i + 1);
    i = end + 1;
    bool closing = tag[1] == '/';
    std::size_t name_end = tag.find_first_of(" >/", closing ? 2 : 1);
    std::string name(tag.substr(closing ? 2 : 1, name_end - (closing ? 2 : 1)));
    if (name == "a") {
      if (closing) {
        if (!kept_anchor.empty() && kept_anchor.back()) u.close();
        if (!kept_anchor.empty()) kept_anchor.pop_back();
      } else {
        bool ok = link_accepted(percent_decode(attribute(tag, "href")));
        kept_anchor.push_back(ok);
        if (ok) u.open("a");
      }
      continue;
    }
    if (name == "img") {
      std::string src = percent_decode(attribute(tag, "src"));
      std::string alt = attribute(tag, "alt");
      std::string s = lower(src);
      if (s.starts_with("data:image/")) {
        u.leaf("img");
      } else {
        u.label("[" + (alt.empty() ? src : alt) + "]", s.starts_with("https://") || s.starts_with("http://"));
      }
      continue;
    }
    if (name == "br" || name == "hr" || name == "input") {
      u.leaf(name);
      continue;
    }
    if (closing) {
      u.close();
    } else {
      u.open(name);
    }
  }
}

// Whether the example holds raw HTML, which the view drops and md_html copies.
bool has_raw_html(const std::string& md) {
  bool found = false;
  MD_PARSER p{};
  p.flags = kFlags;
  p.enter_block = [](MD_BLOCKTYPE t, void*, void* u) {
    if (t == MD_BLOCK_HTML) *static_cast<bool*>(u) = true;
    return 0;
  };
  p.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  p.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  p.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  p.text = [](MD_TEXTTYPE t, const MD_CHAR*, MD_SIZE, void* u) {
    if (t == MD_TEXT_HTML) *static_cast<bool*>(u) = true;
    return 0;
  };
  md_parse(md.data(), static_cast<MD_SIZE>(md.size()), &p, &found);
  return found;
}

std::string describe(const std::vector<Unit>& units) {
  std::string out;
  for (const auto& u : units) {
    out += u.what + "{";
    for (const auto& n : u.path) out += n + ",";
    out += "} ";
  }
  return out;
}

// The view's units and md_html's for one text, as described above.
std::pair<std::string, std::string> both_units(const std::string& md, std::string& html) {
  md_html(md.data(), static_cast<MD_SIZE>(md.size()),
          [](const MD_CHAR* t, MD_SIZE n, void* u) { static_cast<std::string*>(u)->append(t, n); }, &html, kFlags, 0);
  Units ours;
  Units oracle;
  view_units(parlora_ui::components::markdown_view::markdown_blocks(md), ours);
  oracle_units(html, oracle);
  return {describe(ours.units()), describe(oracle.units())};
}

// Texts where the view once read the parser wrongly: a fence whose lines
// all hold "|" but which the parser reads as no table (its delimiter cells
// are too short for it), which stays code; and an autolink inside a link,
// after which the outer link's text keeps its anchor.
TEST(CommonMarkExamples, TextsWhereTheViewFollowsTheParser) {
  for (const std::string md : {"```\n| a | b |\n| - | - |\n| c | d |\n```\n", "[<ps:>[]](http:&#x2F;&#x2F;)\n",
                               "[see <https://a.example> and more](https://b.example)\n"}) {
    std::string html;
    const auto [ours, oracle] = both_units(md, html);
    EXPECT_EQ(ours, oracle) << md << "\nmd_html:\n" << html;
  }
  // A fence the parser does read as a table still renders as one.
  std::string html;
  const auto [table, code] = both_units("```\n| a | b |\n|---|---|\n| c | d |\n```\n", html);
  EXPECT_NE(table.find("a{table,th,thead,tr,}"), std::string::npos) << table;
}

TEST(CommonMarkExamples, RenderTheSameTextInTheSameElementsAsMdHtml) {
  nlohmann::json examples;
  std::string why;
  ASSERT_TRUE(load_examples(examples, why)) << why;
  ASSERT_GT(examples.size(), 600u);
  std::size_t compared = 0;
  std::size_t skipped = 0;
  for (const auto& ex : examples) {
    const std::string md = ex["md"].get<std::string>();
    if (has_raw_html(md)) {
      ++skipped;
      continue;
    }
    std::string html;
    const auto [ours, oracle] = both_units(md, html);
    EXPECT_EQ(ours, oracle)
        << "example " << ex["n"] << " (" << ex["section"].get<std::string>() << "):\n" << md << "\nmd_html:\n" << html;
    ++compared;
  }
  EXPECT_GT(compared, 500u);
  std::printf("compared %zu examples, %zu with raw HTML left out\n", compared, skipped);
}

}  // namespace
