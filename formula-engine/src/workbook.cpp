#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "engine_impl.hpp"

namespace formula_engine {

namespace {

// Sheet names compare without letter case, by Unicode case folding.
std::string fold_name_wb(std::string_view name) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t code_points_wb(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

EngineError cell_range_error_wb(std::uint32_t row, std::uint32_t col) {
  return EngineError{fmt::format("cell out of range: row {}, column {} (at most {} rows and {} columns)", row, col,
                                 kMaxRows, kMaxCols)};
}

}  // namespace

std::optional<std::string> sheet_name_problem(std::string_view name) {
  const std::size_t n = code_points_wb(name);
  if (n == 0) return "sheet name is empty";
  if (n > kMaxSheetNameLength)
    return fmt::format("sheet name longer than {} characters: {}", kMaxSheetNameLength, name);
  if (name.find_first_of("[]:*?/\\") != std::string_view::npos)
    return fmt::format("sheet name may not contain any of []:*?/\\: {}", name);
  return std::nullopt;
}

// ------------------------------------------------------------------ store

std::optional<std::int32_t> Workbook::Impl::sheet_id(std::string_view name) const {
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].name == name) return static_cast<std::int32_t>(i);
  const std::string folded = fold_name_wb(name);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (fold_name_wb(sheets[i].name) == folded) return static_cast<std::int32_t>(i);
  return std::nullopt;
}

std::int64_t Workbook::Impl::now_ms() const {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

std::string upper_name_wb(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace

std::string Workbook::Impl::formula_text(const Formula& f) const {
  return print_formula(f, [this](const Reference& r) {
    if (r.sheet_id >= 0 && static_cast<std::size_t>(r.sheet_id) < sheets.size())
      return sheets[static_cast<std::size_t>(r.sheet_id)].name;
    return r.sheet;
  });
}

void Workbook::Impl::bind_names(std::int32_t sheet, Formula& f) const {
  if (names.empty()) return;
  const std::string own = sheet >= 0 && static_cast<std::size_t>(sheet) < sheets.size()
                              ? upper_name_wb(sheets[static_cast<std::size_t>(sheet)].name)
                              : std::string();
  for (auto& n : f.nodes) {
    if (n.kind != NodeKind::Name) continue;
    const std::string upper = upper_name_wb(n.text);
    const NameEntry* found = nullptr;
    for (const auto& e : names) {
      if (e.upper != upper) continue;
      if (e.given.scope) {
        if (upper_name_wb(*e.given.scope) == own) {
          found = &e;
          break;
        }
      } else if (!found) {
        found = &e;
      }
    }
    if (!found) continue;
    f.refs.push_back(found->ref);
    n.kind = NodeKind::Ref;
    n.ref = static_cast<std::int32_t>(f.refs.size() - 1);
  }
}

void Workbook::Impl::bind(std::int32_t sheet, Formula& f, bool& has_unbound) const {
  has_unbound = false;
  for (auto& r : f.refs) {
    if (r.sheet.empty()) {
      r.sheet_id = sheet;
      continue;
    }
    auto id = sheet_id(r.sheet);
    r.sheet_id = id ? *id : kUnboundSheet;
    if (!id) has_unbound = true;
  }
}

void Workbook::Impl::index_formula(std::uint64_t key, const Formula& f) {
  for (const auto& r : f.refs) {
    if (r.sheet_id < 0) continue;
    if (r.row1 == r.row2 && r.col1 == r.col2) {
      cell_readers[cell_key(r.sheet_id, r.row1, r.col1)].push_back(key);
    } else {
      range_readers[static_cast<std::size_t>(r.sheet_id)].add(RangeKey{r.row1, r.col1, r.row2, r.col2}, key);
    }
  }
}

bool Workbook::Impl::reads(std::uint64_t reader, std::uint64_t target) const {
  auto it = formula_cells.find(reader);
  if (it == formula_cells.end()) return false;
  const std::int32_t s = key_sheet(target);
  const std::uint32_t row = key_row(target), col = key_col(target);
  for (const auto& r : it->second->formula->refs)
    if (r.sheet_id == s && row >= r.row1 && row <= r.row2 && col >= r.col1 && col <= r.col2) return true;
  return false;
}

void Workbook::Impl::readers_of(std::uint64_t key, std::vector<std::uint64_t>& out) {
  // Stale entries (a formula since replaced) are dropped as they are met.
  if (auto it = cell_readers.find(key); it != cell_readers.end()) {
    auto& v = it->second;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::erase_if(v, [&](std::uint64_t r) { return !reads(r, key); });
    out.insert(out.end(), v.begin(), v.end());
    if (v.empty()) cell_readers.erase(it);
  }
  const std::int32_t s = key_sheet(key);
  const std::uint32_t row = key_row(key), col = key_col(key);
  auto& index = range_readers[static_cast<std::size_t>(s)];
  index.holding(row, col, holding_);
  for (const RangeKey& rk : holding_) {
    auto it = index.readers.find(rk);
    if (it == index.readers.end()) continue;
    auto& v = it->second;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::erase_if(v, [&](std::uint64_t r) {
      auto f = formula_cells.find(r);
      if (f == formula_cells.end()) return true;
      for (const auto& ref : f->second->formula->refs)
        if (ref.sheet_id == s && ref.row1 == rk.row1 && ref.row2 == rk.row2 && ref.col1 == rk.col1 &&
            ref.col2 == rk.col2)
          return false;
      return true;
    });
    out.insert(out.end(), v.begin(), v.end());
    if (v.empty()) index.readers.erase(it);
  }
}

void Workbook::Impl::store(std::int32_t sheet, std::uint32_t row, std::uint32_t col, CellContent content) {
  Sheet& sh = sheets[static_cast<std::size_t>(sheet)];
  const std::uint64_t key = cell_key(sheet, row, col);
  Cell* existing = sh.find(row, col);
  ++generation;
  if (log_enabled && !replaying) {
    if (!group_open) {
      undo.push_back(Group{});
      group_open = true;
      if (undo.size() > kMaxChangeGroups) undo.erase(undo.begin());
    }
    CellContent old;
    if (existing) old = CellContent{true, existing->value, existing->formula};
    undo.back().changes.push_back(Change{key, std::move(old)});
    redo.clear();
  }
  const bool had_formula = existing && existing->formula;
  if (had_formula) {
    formula_cells.erase(key);
    sh.cols[col].formulas.erase(row);
  }
  if (!content.present) {
    if (had_formula) sh.cols[col].formula_dense_valid = false;
    if (existing) {
      sh.cols[col].cells.erase(row);
      sh.cols[col].dense_valid = false;
      ++layout;
      --sh.cell_count;
    }
    return;
  }
  if (col >= sh.cols.size()) sh.cols.resize(col + 1);
  Cell* c = existing;
  if (!c) {
    auto& cells = sh.cols[col].cells;
    c = &cells.emplace_hint(cells.empty() || row > cells.rbegin()->first ? cells.end() : cells.lower_bound(row), row,
                            Cell{})
             ->second;
    sh.cols[col].dense_valid = false;
    ++layout;
    ++sh.cell_count;
  }
  sh.cols[col].assign(*c, std::move(content.value));
  c->formula = std::move(content.formula);
  if (c->formula) {
    bool has_unbound = false;
    bind(sheet, *c->formula, has_unbound);
    formula_cells[key] = c;
    sh.cols[col].formulas[row] = c;
    if (!had_formula) {
      sh.cols[col].formula_dense_valid = false;
      ++layout;
    }
    index_formula(key, *c->formula);
    if (has_unbound) unbound.push_back(key);
  } else if (had_formula) {
    sh.cols[col].formula_dense_valid = false;
    ++layout;
  }
}

// Formulas that named a sheet that did not exist try again.
void Workbook::Impl::bind_unbound() {
  auto pending = std::move(unbound);
  unbound.clear();
  for (auto k : pending) {
    auto it = formula_cells.find(k);
    if (it == formula_cells.end()) continue;
    bool has_unbound = false;
    bind(key_sheet(k), *it->second->formula, has_unbound);
    index_formula(k, *it->second->formula);
    if (has_unbound) unbound.push_back(k);
  }
}

// ------------------------------------------------------------- evaluation

void Workbook::Impl::precedents(std::uint64_t key, const Cell& c, std::vector<std::pair<std::uint64_t, Cell*>>& out,
                                 bool& self, const std::vector<std::uint64_t>* members) const {
  self = false;
  for (const auto& r : c.formula->refs) {
    if (r.sheet_id < 0) continue;
    const Sheet& sh = sheets[static_cast<std::size_t>(r.sheet_id)];
    if (r.row1 == r.row2 && r.col1 == r.col2) {
      const std::uint64_t k = cell_key(r.sheet_id, r.row1, r.col1);
      if (k == key) self = true;
      if (const Cell* p = ref_formula_cell(r)) out.emplace_back(k, const_cast<Cell*>(p));
      continue;
    }
    if (members) {
      // A few cells take part: those of the range are found among them
      // (keys sort by sheet, column, row) rather than among all its cells.
      auto it = std::lower_bound(members->begin(), members->end(), cell_key(r.sheet_id, r.row1, r.col1));
      const auto end = std::upper_bound(members->begin(), members->end(), cell_key(r.sheet_id, r.row2, r.col2));
      for (; it < end; ++it) {
        const std::uint32_t row = key_row(*it);
        if (row < r.row1 || row > r.row2) continue;
        if (*it == key) self = true;
        if (auto f = formula_cells.find(*it); f != formula_cells.end()) out.emplace_back(*it, f->second);
      }
      continue;
    }
    const std::uint32_t last = std::min<std::uint32_t>(r.col2, static_cast<std::uint32_t>(sh.cols.size()) - 1);
    for (std::uint32_t col = r.col1; sh.cols.size() > 0 && col <= last; ++col) {
      const auto& fm = sh.cols[col].formula_walk();
      auto it = std::lower_bound(fm.begin(), fm.end(), r.row1,
                                 [](const auto& e, std::uint32_t row) { return e.first < row; });
      for (; it != fm.end() && it->first <= r.row2; ++it) {
        if (it->second == &c) self = true;
        out.emplace_back(cell_key(r.sheet_id, it->first, col), it->second);
      }
    }
  }
}

Value Workbook::Impl::evaluate_formula(std::uint64_t key, const Formula& f) {
  Evaluator ev(*this, key, f);
  Value v = ev.run();
  // A formula that yields an empty cell shows 0, as =A1 of an empty A1 does.
  if (v.is_empty() || v.kind() == ValueKind::Pending) return Value(0.0);
  return v;
}

// Tarjan's strongly connected components, iteratively: a component comes
// out after every component it reads, which is the evaluation order. With
// `restricted`, only cells of this run's epoch that were marked beforehand
// take part; the rest count as evaluated.
void Workbook::Impl::evaluate_ordered(std::vector<std::pair<std::uint64_t, Cell*>> roots, bool restricted) {
  const std::uint32_t visit = ++epoch;
  // The precedents of all open frames lie in one array, each frame's at
  // the end of its parent's, so no frame allocates.
  struct Frame {
    Cell* cell;
    std::uint64_t key;
    std::size_t begin, end;
    std::size_t pos;
    bool self;
  };
  std::vector<Frame> frames;
  std::vector<std::pair<std::uint64_t, Cell*>> edges;
  std::vector<Cell*> stack;
  std::vector<std::uint64_t> stack_keys;
  std::uint32_t counter = 0;
  auto eligible = [&](Cell* c) {
    if (!restricted) return true;
    return c->epoch == visit - 1 || c->epoch == visit;
  };
  auto push = [&](Cell* c, std::uint64_t key) {
    c->epoch = visit;
    c->index = c->low = counter++;
    c->on_stack = true;
    stack.push_back(c);
    stack_keys.push_back(key);
    Frame fr{c, key, edges.size(), 0, 0, false};
    precedents(key, *c, edges, fr.self, restricted ? &members_ : nullptr);
    fr.end = edges.size();
    fr.pos = fr.begin;
    frames.push_back(fr);
  };
  for (auto& [root_key, root] : roots) {
    if (root->epoch == visit || !eligible(root)) continue;
    push(root, root_key);
    while (!frames.empty()) {
      Frame& fr = frames.back();
      if (fr.pos < fr.end) {
        auto [nk, n] = edges[fr.pos++];
        if (!eligible(n)) continue;
        if (n->epoch != visit) {
          push(n, nk);
        } else if (n->on_stack) {
          fr.cell->low = std::min(fr.cell->low, n->index);
        }
        continue;
      }
      Cell* c = fr.cell;
      const bool self = fr.self;
      const std::uint64_t key = fr.key;
      edges.resize(fr.begin);
      frames.pop_back();
      if (!frames.empty()) frames.back().cell->low = std::min(frames.back().cell->low, c->low);
      if (c->low != c->index) continue;
      // c roots a component: everything above it on the stack.
      std::size_t start = stack.size() - 1;
      while (stack[start] != c) --start;
      const bool cycle = stack.size() - start > 1 || self;
      for (std::size_t i = start; i < stack.size(); ++i) {
        stack[i]->on_stack = false;
        if (cycle) column_of(stack_keys[i])->assign(*stack[i], Value(ErrorCode::Circ));
      }
      if (!cycle) column_of(key)->assign(*c, evaluate_formula(key, *c->formula));
      stack.resize(start);
      stack_keys.resize(start);
    }
  }
}

void Workbook::Impl::evaluate_set(const std::vector<std::uint64_t>& keys) {
  // Every formula reached from the keys through the readers index, marked
  // with this epoch so the ordering run below walks only them.
  const std::uint32_t mark = ++epoch;
  std::vector<std::uint64_t> todo(keys.begin(), keys.end());
  std::vector<std::pair<std::uint64_t, Cell*>> roots;
  std::unordered_set<std::uint64_t> seen;
  std::vector<std::uint64_t> found;
  while (!todo.empty()) {
    const std::uint64_t k = todo.back();
    todo.pop_back();
    if (!seen.insert(k).second) continue;
    if (auto it = formula_cells.find(k); it != formula_cells.end()) {
      it->second->epoch = mark;
      roots.emplace_back(k, it->second);
    }
    found.clear();
    readers_of(k, found);
    for (auto r : found)
      if (!seen.contains(r)) todo.push_back(r);
  }
  std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  members_.clear();
  for (const auto& [k, c] : roots) members_.push_back(k);
  evaluate_ordered(std::move(roots), true);
}

// ----------------------------------------------------------------- public

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> out;
  out.reserve(impl_->sheets.size());
  for (const auto& s : impl_->sheets) out.push_back(s.name);
  return out;
}

EngineResult<void> Workbook::add_sheet(std::string_view name) {
  if (auto p = sheet_name_problem(name)) return std::unexpected(EngineError{*p});
  if (impl_->sheets.size() >= kMaxSheets)
    return std::unexpected(EngineError{fmt::format("a workbook holds at most {} sheets", kMaxSheets)});
  if (impl_->sheet_id(name)) return std::unexpected(EngineError{fmt::format("duplicate sheet name: {}", name)});
  Sheet s;
  s.name = std::string(name);
  impl_->sheets.push_back(std::move(s));
  impl_->range_readers.emplace_back();
  // Formulas that named this sheet before it existed now read it.
  impl_->bind_unbound();
  return {};
}

EngineResult<void> Workbook::rename_sheet(std::string_view old_name, std::string_view new_name) {
  auto id = impl_->sheet_id(old_name);
  if (!id) return std::unexpected(EngineError{fmt::format("no sheet {}", old_name)});
  if (auto p = sheet_name_problem(new_name)) return std::unexpected(EngineError{*p});
  if (auto other = impl_->sheet_id(new_name); other && *other != *id)
    return std::unexpected(EngineError{fmt::format("duplicate sheet name: {}", new_name)});
  impl_->sheets[static_cast<std::size_t>(*id)].name = std::string(new_name);
  // References keep their sheet by number and print the new name; the
  // written name follows too, and unbound ones may now find their sheet.
  for (auto& [k, c] : impl_->formula_cells)
    for (auto& r : c->formula->refs)
      if (r.sheet_id == *id && !r.sheet.empty()) r.sheet = std::string(new_name);
  impl_->bind_unbound();
  return {};
}

EngineResult<void> Workbook::set_value(std::string_view sheet, std::uint32_t row, std::uint32_t col, Value value) {
  auto id = impl_->sheet_id(sheet);
  if (!id) return std::unexpected(EngineError{fmt::format("no sheet {}", sheet)});
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return std::unexpected(cell_range_error_wb(row, col));
  CellContent c;
  c.present = !value.is_empty();
  c.value = std::move(value);
  impl_->store(*id, row, col, std::move(c));
  return {};
}

EngineResult<void> Workbook::set_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col,
                                         std::string_view text) {
  auto id = impl_->sheet_id(sheet);
  if (!id) return std::unexpected(EngineError{fmt::format("no sheet {}", sheet)});
  if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return std::unexpected(cell_range_error_wb(row, col));
  auto f = parse_formula(text);
  if (!f) return std::unexpected(f.error());
  impl_->bind_names(*id, *f);
  CellContent c;
  c.present = true;
  c.value = Value(Pending{});
  c.formula = std::make_shared<Formula>(std::move(*f));
  impl_->store(*id, row, col, std::move(c));
  return {};
}

std::optional<Value> Workbook::get_value(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  auto id = impl_->sheet_id(sheet);
  if (!id) return std::nullopt;
  const Cell* c = impl_->cell(*id, row, col);
  if (!c) return std::nullopt;
  return c->value;
}

std::optional<std::string> Workbook::get_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col) const {
  auto id = impl_->sheet_id(sheet);
  if (!id) return std::nullopt;
  const Cell* c = impl_->cell(*id, row, col);
  if (!c || !c->formula) return std::nullopt;
  return impl_->formula_text(*c->formula);
}

void Workbook::evaluate_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col) {
  auto id = impl_->sheet_id(sheet);
  if (!id || row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return;
  impl_->evaluate_set({cell_key(*id, row, col)});
}

EngineResult<void> Workbook::evaluate_all() {
  impl_->group_open = false;
  std::vector<std::pair<std::uint64_t, Cell*>> roots;
  roots.reserve(impl_->formula_cells.size());
  for (std::size_t s = 0; s < impl_->sheets.size(); ++s) {
    const auto& sh = impl_->sheets[s];
    for (std::uint32_t col = 1; col < sh.cols.size(); ++col)
      for (const auto& [row, c] : sh.cols[col].formula_walk())
        roots.emplace_back(cell_key(static_cast<std::int32_t>(s), row, col), c);
  }
  impl_->evaluate_ordered(std::move(roots), false);
  return {};
}

bool Workbook::change_log_enabled() const { return impl_->log_enabled; }

void Workbook::set_change_log(bool on) {
  impl_->log_enabled = on;
  impl_->group_open = false;
}

void Workbook::begin_group(std::string_view label) {
  if (!impl_->log_enabled) return;
  impl_->undo.push_back(Group{std::string(label), {}});
  if (impl_->undo.size() > kMaxChangeGroups) impl_->undo.erase(impl_->undo.begin());
  impl_->group_open = true;
}

void Workbook::end_action() {
  if (!impl_->log_enabled) return;
  impl_->group_open = false;
  // A group that recorded nothing is no step to take back.
  if (!impl_->undo.empty() && impl_->undo.back().changes.empty()) impl_->undo.pop_back();
}

std::size_t Workbook::undo_depth() const {
  std::size_t n = 0;
  for (const auto& g : impl_->undo) n += !g.changes.empty();
  return n;
}

std::size_t Workbook::redo_depth() const { return impl_->redo.size(); }

std::optional<std::string> Workbook::undo_label() const {
  for (auto it = impl_->undo.rbegin(); it != impl_->undo.rend(); ++it)
    if (!it->changes.empty()) return it->label;
  return std::nullopt;
}

namespace {

// Takes the last group of `from` back, moving what it replaced to `to`.
EngineResult<void> replay_group_wb(Workbook::Impl& w, std::vector<Group>& from, std::vector<Group>& to,
                                   std::string_view nothing) {
  w.group_open = false;
  while (!from.empty() && from.back().changes.empty()) from.pop_back();
  if (from.empty()) return std::unexpected(EngineError{std::string(nothing)});
  Group g = std::move(from.back());
  from.pop_back();
  Group back{g.label, {}};
  back.changes.reserve(g.changes.size());
  std::vector<std::uint64_t> touched;
  touched.reserve(g.changes.size());
  w.replaying = true;
  for (auto it = g.changes.rbegin(); it != g.changes.rend(); ++it) {
    const std::uint64_t k = it->key;
    const Cell* now = w.cell(key_sheet(k), key_row(k), key_col(k));
    CellContent current;
    if (now) current = CellContent{true, now->value, now->formula};
    back.changes.push_back(Change{k, std::move(current)});
    w.store(key_sheet(k), key_row(k), key_col(k), std::move(it->content));
    touched.push_back(k);
  }
  w.replaying = false;
  to.push_back(std::move(back));
  if (to.size() > kMaxChangeGroups) to.erase(to.begin());
  w.evaluate_set(touched);
  return {};
}

}  // namespace

EngineResult<void> Workbook::undo() { return replay_group_wb(*impl_, impl_->undo, impl_->redo, "nothing to undo"); }
EngineResult<void> Workbook::redo() { return replay_group_wb(*impl_, impl_->redo, impl_->undo, "nothing to redo"); }

void Workbook::clear_history() {
  impl_->undo.clear();
  impl_->redo.clear();
  impl_->group_open = false;
}

void Workbook::set_clock(Clock clock) { impl_->clock = std::move(clock); }

std::pair<std::uint32_t, std::uint32_t> Workbook::used_extent(std::string_view sheet) const {
  auto id = impl_->sheet_id(sheet);
  if (!id) return {0, 0};
  const Sheet& sh = impl_->sheets[static_cast<std::size_t>(*id)];
  std::uint32_t rows = 0, cols = 0;
  for (std::uint32_t col = 1; col < sh.cols.size(); ++col) {
    if (sh.cols[col].cells.empty()) continue;
    cols = col;
    rows = std::max(rows, sh.cols[col].cells.rbegin()->first);
  }
  return {rows, cols};
}

}  // namespace formula_engine

namespace formula_engine {

bool known_function(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return find_builtin(upper) != nullptr;
}

EngineResult<void> Workbook::define_name(std::string_view name, std::optional<std::string_view> scope,
                                         std::string_view reference) {
  if (name.empty()) return std::unexpected(EngineError{"a defined name needs a name"});
  if (scope && !impl_->sheet_id(*scope)) return std::unexpected(EngineError{fmt::format("no sheet {}", *scope)});
  auto f = parse_formula(reference);
  if (!f) return std::unexpected(f.error());
  if (f->nodes.empty() || f->nodes[f->root].kind != NodeKind::Ref)
    return std::unexpected(EngineError{fmt::format("the name {} stands for no range", name)});
  Reference ref = f->refs[static_cast<std::size_t>(f->nodes[f->root].ref)];
  // A reference without a sheet means the scope's sheet, as it is read there.
  if (ref.sheet.empty() && scope) ref.sheet = std::string(*scope);
  ref.found = nullptr;
  ref.found_at = 0;
  Impl::NameEntry entry{upper_name_wb(name),
                        DefinedName{std::string(name), scope ? std::optional<std::string>(std::string(*scope)) : std::nullopt,
                                    std::string(reference)},
                        std::move(ref)};
  for (auto& e : impl_->names) {
    if (e.upper == entry.upper && e.given.scope.has_value() == entry.given.scope.has_value() &&
        (!e.given.scope || upper_name_wb(*e.given.scope) == upper_name_wb(*entry.given.scope))) {
      e = std::move(entry);
      return {};
    }
  }
  impl_->names.push_back(std::move(entry));
  return {};
}

std::vector<Workbook::DefinedName> Workbook::defined_names() const {
  std::vector<DefinedName> out;
  out.reserve(impl_->names.size());
  for (const auto& e : impl_->names) out.push_back(e.given);
  return out;
}

void Workbook::for_each_cell(std::string_view sheet, const CellVisitor& visit) const {
  auto id = impl_->sheet_id(sheet);
  if (!id) return;
  const Sheet& sh = impl_->sheets[static_cast<std::size_t>(*id)];
  // Cells are kept by column; the visit goes by row, so they are sorted once.
  struct Placed {
    std::uint32_t row, col;
    const Cell* cell;
  };
  std::vector<Placed> cells;
  cells.reserve(sh.cell_count);
  for (std::uint32_t col = 1; col < sh.cols.size(); ++col)
    for (const auto& [row, cell] : sh.cols[col].walk()) cells.push_back(Placed{row, col, cell});
  std::stable_sort(cells.begin(), cells.end(), [](const Placed& a, const Placed& b) { return a.row < b.row; });
  std::string text;
  for (const auto& p : cells) {
    if (p.cell->formula) {
      text = impl_->formula_text(*p.cell->formula);
      visit(p.row, p.col, p.cell->value, &text);
    } else {
      visit(p.row, p.col, p.cell->value, nullptr);
    }
  }
}

}  // namespace formula_engine
