#include "support/encoding.hpp"
#include "ui_runtime/edits.hpp"

#include "text_format.hpp"

namespace ui_runtime {

void EditEncoder::start() {
  bytes_.clear();
  bytes_.push_back('Q');
  bytes_.push_back('E');
  bytes_.push_back(1);
}

std::vector<std::uint8_t> EditEncoder::take() {
  std::vector<std::uint8_t> out = std::move(bytes_);
  start();
  return out;
}

void EditEncoder::num(std::uint64_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(v));
}

void EditEncoder::str(std::string_view s) {
  if (support::is_valid_utf8(s)) {
    num(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return;
  }
  // The page reads every text strictly; outside text that is not UTF-8 (a
  // file's name or content) goes as U+FFFD where it is ill-formed.
  const std::string text = support::lossy_utf8(s);
  num(text.size());
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void EditEncoder::create_element(std::uint64_t id, std::string_view tag, std::string_view ns) {
  op(EditOp::CreateElement);
  num(id);
  str(tag);
  str(ns);
}
void EditEncoder::create_text(std::uint64_t id, std::string_view text) {
  op(EditOp::CreateText);
  num(id);
  str(text);
}
void EditEncoder::create_placeholder(std::uint64_t id) {
  op(EditOp::CreatePlaceholder);
  num(id);
}
void EditEncoder::push_root(std::uint64_t id) {
  op(EditOp::PushRoot);
  num(id);
}
void EditEncoder::append_children(std::uint64_t n) {
  op(EditOp::AppendChildren);
  num(n);
}
void EditEncoder::append_to(std::uint64_t id, std::uint64_t n) {
  op(EditOp::AppendTo);
  num(id);
  num(n);
}
void EditEncoder::insert_before(std::uint64_t id, std::uint64_t n) {
  op(EditOp::InsertBefore);
  num(id);
  num(n);
}
void EditEncoder::insert_after(std::uint64_t id, std::uint64_t n) {
  op(EditOp::InsertAfter);
  num(id);
  num(n);
}
void EditEncoder::replace_with(std::uint64_t id, std::uint64_t n) {
  op(EditOp::ReplaceWith);
  num(id);
  num(n);
}
void EditEncoder::remove(std::uint64_t id) {
  op(EditOp::Remove);
  num(id);
}
void EditEncoder::set_attribute(std::uint64_t id, std::string_view name, std::string_view ns,
                                std::string_view value) {
  op(EditOp::SetAttribute);
  num(id);
  str(name);
  str(ns);
  str(value);
}
void EditEncoder::remove_attribute(std::uint64_t id, std::string_view name, std::string_view ns) {
  op(EditOp::RemoveAttribute);
  num(id);
  str(name);
  str(ns);
}
void EditEncoder::set_property(std::uint64_t id, std::string_view name, std::string_view value) {
  op(EditOp::SetProperty);
  num(id);
  str(name);
  str(value);
}
void EditEncoder::set_text(std::uint64_t id, std::string_view text) {
  op(EditOp::SetText);
  num(id);
  str(text);
}
void EditEncoder::new_listener(std::uint64_t id, std::string_view name) {
  op(EditOp::NewListener);
  num(id);
  str(name);
}
void EditEncoder::remove_listener(std::uint64_t id, std::string_view name) {
  op(EditOp::RemoveListener);
  num(id);
  str(name);
}
void EditEncoder::save_template(std::uint64_t t, std::uint64_t n) {
  op(EditOp::SaveTemplate);
  num(t);
  num(n);
}
void EditEncoder::load_template(std::uint64_t t, std::uint64_t index, std::uint64_t id) {
  op(EditOp::LoadTemplate);
  num(t);
  num(index);
  num(id);
}

namespace {
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool done() const { return pos_ >= b_.size(); }
  std::size_t pos() const { return pos_; }
  std::expected<std::uint8_t, std::string> byte() {
    if (pos_ >= b_.size()) return std::unexpected(detail::format("batch ends inside an operation at byte {}", pos_));
    return b_[pos_++];
  }
  std::expected<std::uint64_t, std::string> num() {
    std::uint64_t v = 0;
    std::size_t start = pos_;
    for (int shift = 0;; shift += 7) {
      if (shift > 49) return std::unexpected(detail::format("number at byte {} is too large", start));
      auto b = byte();
      if (!b) return std::unexpected(b.error());
      v |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
      if ((*b & 0x80) == 0) break;
    }
    if (v > kMaxEditNumber) return std::unexpected(detail::format("number at byte {} is too large", start));
    return v;
  }
  std::expected<std::string, std::string> str() {
    std::size_t start = pos_;
    auto n = num();
    if (!n) return std::unexpected(n.error());
    if (*n > b_.size() - pos_) {
      return std::unexpected(detail::format("text at byte {} runs past the end of the batch", start));
    }
    std::string s(reinterpret_cast<const char*>(b_.data() + pos_), static_cast<std::size_t>(*n));
    pos_ += static_cast<std::size_t>(*n);
    if (!support::is_valid_utf8(s)) return std::unexpected(detail::format("text at byte {} is not UTF-8", start));
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};
}  // namespace

#define UI_TRY_ASSIGN(lhs, expr)                                   \
  do {                                                             \
    auto _r = (expr);                                              \
    if (!_r) return std::unexpected(std::move(_r.error()));        \
    lhs = std::move(*_r);                                          \
  } while (0)

std::expected<std::vector<Edit>, std::string> decode_batch(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < EditEncoder::kHeaderSize || bytes[0] != 'Q' || bytes[1] != 'E') {
    return std::unexpected("not an edit batch (missing \"QE\" header)");
  }
  if (bytes[2] != 1) return std::unexpected(detail::format("unsupported edit batch version {}", bytes[2]));
  Reader r(bytes.subspan(EditEncoder::kHeaderSize));
  std::vector<Edit> out;
  while (!r.done()) {
    std::size_t at = r.pos() + EditEncoder::kHeaderSize;
    std::uint8_t code = 0;
    UI_TRY_ASSIGN(code, r.byte());
    Edit e;
    e.op = static_cast<EditOp>(code);
    switch (e.op) {
      case EditOp::CreateElement:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.name, r.str());
        UI_TRY_ASSIGN(e.ns, r.str());
        break;
      case EditOp::CreateText:
      case EditOp::SetText:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.value, r.str());
        break;
      case EditOp::CreatePlaceholder:
      case EditOp::PushRoot:
      case EditOp::Remove:
        UI_TRY_ASSIGN(e.id, r.num());
        break;
      case EditOp::AppendChildren:
        UI_TRY_ASSIGN(e.n, r.num());
        break;
      case EditOp::AppendTo:
      case EditOp::InsertBefore:
      case EditOp::InsertAfter:
      case EditOp::ReplaceWith:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.n, r.num());
        break;
      case EditOp::SetAttribute:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.name, r.str());
        UI_TRY_ASSIGN(e.ns, r.str());
        UI_TRY_ASSIGN(e.value, r.str());
        break;
      case EditOp::RemoveAttribute:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.name, r.str());
        UI_TRY_ASSIGN(e.ns, r.str());
        break;
      case EditOp::SetProperty:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.name, r.str());
        UI_TRY_ASSIGN(e.value, r.str());
        break;
      case EditOp::NewListener:
      case EditOp::RemoveListener:
        UI_TRY_ASSIGN(e.id, r.num());
        UI_TRY_ASSIGN(e.name, r.str());
        break;
      case EditOp::SaveTemplate:
        UI_TRY_ASSIGN(e.tmpl, r.num());
        UI_TRY_ASSIGN(e.n, r.num());
        break;
      case EditOp::LoadTemplate:
        UI_TRY_ASSIGN(e.tmpl, r.num());
        UI_TRY_ASSIGN(e.n, r.num());
        UI_TRY_ASSIGN(e.id, r.num());
        break;
      default:
        return std::unexpected(detail::format("unknown edit operation {} at byte {}", code, at));
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ui_runtime
