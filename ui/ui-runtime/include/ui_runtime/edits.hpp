#pragma once
// The edit batch: a binary stack machine over element ids that the page's
// interpreter (and the test DOM) apply as one unit.
//
// A batch is the bytes "QE" and a version byte (1), then operations until the
// end. Each operation is one opcode byte followed by its arguments. Numbers
// are unsigned LEB128 (at most 2^53 - 1, so the page reads them exactly);
// texts are a number (the byte length) and that many bytes of UTF-8. Id 0 is
// the root element the page bound the interpreter to; ids are never reused
// within a page load.
//
//   CreateElement id tag ns     push a new element (ns empty: HTML)
//   CreateText id text          push a new text node
//   CreatePlaceholder id        push a new empty placeholder (a comment)
//   PushRoot id                 push an existing node (to move it)
//   AppendChildren n            pop n nodes, append them to the node on top
//   AppendTo id n               pop n nodes, append them to node id
//   InsertBefore id n           pop n nodes, insert them before node id
//   InsertAfter id n            pop n nodes, insert them after node id
//   ReplaceWith id n            pop n nodes, put them where node id is, remove it
//   Remove id                   remove node id and forget it and its descendants
//   SetAttribute id name ns value
//   RemoveAttribute id name ns
//   SetProperty id name value   a form property ("value", "checked", "selected")
//   SetText id text
//   NewListener id name         the page reports events of this name on id
//   RemoveListener id name
//   Templates:
//   SaveTemplate t n            pop n nodes and keep deep copies as template t
//   LoadTemplate t index id     push a copy of root `index` of template t; the
//                               copy's root gets `id`, then DOM descendants in
//                               document order get id+1, id+2, ...
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_runtime {

enum class EditOp : std::uint8_t {
  CreateElement = 1,
  CreateText = 2,
  CreatePlaceholder = 3,
  PushRoot = 4,
  AppendChildren = 5,
  AppendTo = 6,
  InsertBefore = 7,
  InsertAfter = 8,
  ReplaceWith = 9,
  Remove = 10,
  SetAttribute = 11,
  RemoveAttribute = 12,
  SetProperty = 13,
  SetText = 14,
  NewListener = 15,
  RemoveListener = 16,
  SaveTemplate = 17,
  LoadTemplate = 18,
};

inline constexpr std::uint64_t kMaxEditNumber = (std::uint64_t{1} << 53) - 1;

class EditEncoder {
 public:
  EditEncoder() { start(); }
  void create_element(std::uint64_t id, std::string_view tag, std::string_view ns);
  void create_text(std::uint64_t id, std::string_view text);
  void create_placeholder(std::uint64_t id);
  void push_root(std::uint64_t id);
  void append_children(std::uint64_t n);
  void append_to(std::uint64_t id, std::uint64_t n);
  void insert_before(std::uint64_t id, std::uint64_t n);
  void insert_after(std::uint64_t id, std::uint64_t n);
  void replace_with(std::uint64_t id, std::uint64_t n);
  void remove(std::uint64_t id);
  void set_attribute(std::uint64_t id, std::string_view name, std::string_view ns, std::string_view value);
  void remove_attribute(std::uint64_t id, std::string_view name, std::string_view ns);
  void set_property(std::uint64_t id, std::string_view name, std::string_view value);
  void set_text(std::uint64_t id, std::string_view text);
  void new_listener(std::uint64_t id, std::string_view name);
  void remove_listener(std::uint64_t id, std::string_view name);
  void save_template(std::uint64_t t, std::uint64_t n);
  void load_template(std::uint64_t t, std::uint64_t index, std::uint64_t id);

  // Whether any operation was written since the last take.
  bool empty() const { return bytes_.size() <= kHeaderSize; }
  std::size_t size() const { return bytes_.size(); }
  // The batch written so far; the encoder starts a new one.
  std::vector<std::uint8_t> take();

  static constexpr std::size_t kHeaderSize = 3;

 private:
  void start();
  void op(EditOp o) { bytes_.push_back(static_cast<std::uint8_t>(o)); }
  void num(std::uint64_t v);
  void str(std::string_view s);
  std::vector<std::uint8_t> bytes_;
};

// One decoded operation; unused members are zero or empty.
struct Edit {
  EditOp op{};
  std::uint64_t id = 0;
  std::uint64_t n = 0;  // counts, template root index
  std::uint64_t tmpl = 0;  // template number
  std::string name;     // tag, attribute, property, listener name
  std::string ns;
  std::string value;    // text, attribute or property value
};

// Decodes a whole batch; fails with a clear text on any malformed byte.
std::expected<std::vector<Edit>, std::string> decode_batch(std::span<const std::uint8_t> bytes);

}  // namespace ui_runtime
