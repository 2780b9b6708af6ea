#pragma once
// The component runtime's internal state: mounted nodes, scopes, the dirty
// set and the effect queue. Shared by the runtime's sources only.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui_runtime/clock.hpp"
#include "ui_runtime/edits.hpp"
#include "ui_runtime/element.hpp"
#include "ui_runtime/reactive.hpp"
#include "ui_runtime/task.hpp"

namespace ui_runtime::detail {

struct Runtime;
struct Scope;

// One node of the mounted tree. Tag, Text and Empty own one DOM node (id);
// Fragment and Component stand for the DOM nodes of their children.
struct MNode {
  // What a parent's diff reads for every child row comes first.
  NodeKind kind = NodeKind::Empty;
  // A component's element holds the placement its scope renders: the two
  // change together.
  Element el;
  std::unique_ptr<Scope> scope;  // Component
  std::uint64_t id = 0;
  MNode* parent = nullptr;
  Scope* owner = nullptr;  // the scope whose render produced this node
  std::vector<std::unique_ptr<MNode>> children;
  std::string ns;
  MNode() = default;
  MNode(const MNode&) = delete;
  MNode& operator=(const MNode&) = delete;
  ~MNode();
};

struct ScopeReactive final : ReactiveContext {
  Scope* scope = nullptr;
  void mark_dirty() override;
};

struct Scope {
  // What a parent's diff reads for every child row comes first, in one
  // cache line: whether the row must render and its props.
  bool dirty = false;
  bool first_render = true;
  bool rendering = false;
  std::uint32_t height = 0;
  ComponentRef props;
  std::uint64_t id = 0;
  Scope* parent = nullptr;
  Runtime* rt = nullptr;
  MNode* node = nullptr;  // the Component node (null for the root scope)
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> hooks;
  std::size_t hook_cursor = 0;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> callbacks;
  std::size_t callback_cursor = 0;
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts;
  std::vector<std::shared_ptr<void>> owned;
  std::vector<std::shared_ptr<DropState>> drops;
  std::vector<std::uint64_t> tasks;
  std::shared_ptr<ScopeReactive> reactive;
  std::string name;
};

struct Runtime {
  explicit Runtime(std::shared_ptr<Clock> c);
  ~Runtime();

  std::shared_ptr<Clock> clock;
  Executor executor;
  std::uint64_t next_dom_id = 1;
  std::uint64_t next_scope_id = 1;
  std::unique_ptr<Scope> root_scope;
  Element root_element;
  std::unique_ptr<MNode> root;  // the mounted root element
  bool built = false;
  std::unordered_map<std::uint64_t, MNode*> nodes;
  std::unordered_map<std::uint64_t, Scope*> scopes;
  std::set<std::pair<std::uint32_t, std::uint64_t>> dirty;
  std::vector<std::weak_ptr<EffectState>> effects;
  std::map<std::string, std::uint64_t, std::less<>> render_counts;

  void mark_dirty(Scope& s);
  void flush(EditEncoder& out);
  void run_effects();
  Element render_scope(Scope& s);
  void unmount(std::unique_ptr<MNode> n, EditEncoder* out);
  std::unique_ptr<Scope> make_scope(Scope* parent, MNode* node, ComponentRef props);
  void drop_scope(Scope& s);
};

// The runtime whose render, effect, handler or task runs on this thread.
Runtime* current_runtime();

struct CurrentGuard {
  CurrentGuard(Runtime* rt, Scope* scope, ReactiveContext* reactive);
  ~CurrentGuard();
  CurrentGuard(const CurrentGuard&) = delete;
  CurrentGuard& operator=(const CurrentGuard&) = delete;
  Runtime* prev_rt;
  Scope* prev_scope;
  ReactiveContext* prev_reactive;
};

// Mounting and diffing (diff.cpp).
void mount_root(Runtime& rt, EditEncoder& out);
void remount_root(Runtime& rt, EditEncoder& out);
void rerender(Runtime& rt, Scope& s, EditEncoder& out);
MNode* find_node(Runtime& rt, std::uint64_t id);

}  // namespace ui_runtime::detail
