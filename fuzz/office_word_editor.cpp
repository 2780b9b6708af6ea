// The word editor driven by a byte stream of operations, the host also
// writing carets outside the document. After each operation that moves or
// clamps the caret both its ends lie inside the document, and an
// operation that records one undo step is undone to the state before it
// and redone to the state after it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <office/word/docx.hpp>
#include <office/word/edit.hpp>

namespace {

class ByteReaderWf {
 public:
  ByteReaderWf(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text() {
    const std::size_t n = next() % 8;
    std::string s;
    for (std::size_t i = 0; i < n && !done(); ++i) s += static_cast<char>(next());
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void fail_wf(const char* what) {
  std::fprintf(stderr, "word editor: %s\n", what);
  std::abort();
}

office::edit::Position clamped_wf(const office::edit::Editor& ed, office::edit::Position p) {
  p.paragraph = std::min(p.paragraph, ed.document.paragraphs.size() - 1);
  p.offset = std::min(p.offset, ed.document.paragraphs[p.paragraph].char_len());
  return p;
}

bool inside_wf(const office::edit::Editor& ed, const office::edit::Position& p) {
  return p.paragraph < ed.document.paragraphs.size() && p.offset <= ed.document.paragraphs[p.paragraph].char_len();
}

void check_caret_wf(const office::edit::Editor& ed) {
  if (ed.document.paragraphs.empty() || !inside_wf(ed, ed.caret.anchor) || !inside_wf(ed, ed.caret.focus))
    fail_wf("caret outside the document");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace oe = office::edit;
  ByteReaderWf in(data, size);
  oe::Editor ed(office::docx::import_plain_lines("# Title\nfirst line\n\nsecond"));
  int steps = 0;
  // A caret the host wrote stays as written until an operation clamps it.
  bool wild = false;
  while (!in.done() && steps++ < 200) {
    const std::uint8_t op = in.next();
    const bool check_undo = (op & 0x80) != 0;
    const oe::Snapshot before{ed.document, ed.caret};
    bool one_step = false;
    bool clamps = true;
    switch (op % 24) {
      case 0: {
        const std::size_t p = in.next() % 8;
        ed.move_to(p, in.next() % 32);
        break;
      }
      case 1:
        // A caret written by the host, possibly outside the document.
        ed.caret = {{in.next() % 8u, in.next() % 40u}, {in.next() % 8u, in.next() % 40u}};
        wild = true;
        continue;
      case 2: ed.insert_text(in.text()); one_step = true; break;
      case 3: ed.insert_paragraph_break(); one_step = true; break;
      case 4: ed.delete_backward(); one_step = true; break;
      case 5: ed.delete_selection(); break;
      case 6: (void)ed.selected_text(); clamps = false; break;
      case 7: ed.select_word_at_caret(); break;
      case 8: {
        // Whether a selection is left once the editor has clamped the caret.
        const bool selection = clamped_wf(ed, ed.caret.anchor) != clamped_wf(ed, ed.caret.focus);
        ed.copy(true);
        one_step = selection;
        break;
      }
      case 9: ed.copy(false); break;
      case 10: one_step = clamps = ed.clipboard.has_value(); ed.paste(); break;
      case 11: clamps = ed.undo(); break;
      case 12: clamps = ed.redo(); break;
      case 13: ed.toggle_bold(); break;
      case 14: ed.toggle_italic(); break;
      case 15: ed.set_font_size(static_cast<float>(in.next() % 40)); break;
      case 16: ed.set_alignment(static_cast<office::style::Alignment>(in.next() % 3)); break;
      case 17: ed.apply_paragraph_style(static_cast<office::style::StyleId>(in.next() % 5)); break;
      case 18: ed.toggle_bullet(); one_step = true; break;
      case 19: ed.indent_list(); one_step = true; break;
      case 20: ed.outdent_list(); one_step = true; break;
      case 21: ed.find_query = in.text(); ed.find_next(); clamps = !ed.find_query.empty(); break;
      case 22:
        (void)ed.stats();
        if (ed.layout_snapshot() != office::layout::LayoutEngine{ed.styles, ed.layout.page}.layout(ed.document))
          fail_wf("the reused layout differs from a fresh one");
        clamps = false;
        break;
      case 23: ed.insert_table_placeholder(); break;
    }
    if (clamps) wild = false;
    if (!wild) check_caret_wf(ed);
    if (one_step && check_undo) {
      const oe::Snapshot after{ed.document, ed.caret};
      if (!ed.undo() || ed.document != before.document) fail_wf("undo did not restore the state before");
      check_caret_wf(ed);
      if (!ed.redo() || ed.document != after.document || ed.caret != after.caret)
        fail_wf("redo did not restore the state after");
    }
  }
  return 0;
}
