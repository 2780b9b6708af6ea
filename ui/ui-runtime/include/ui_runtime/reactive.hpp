#pragma once
// Signals, hooks, contexts, effects and callbacks. Everything here runs on the
// interface thread, inside the render, effect, handler or task of a component
// scope of a running `VirtualDom`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "ui_runtime/element.hpp"

namespace ui_runtime {

// Misuse of the framework (a changed hook order, a missing context, a signal
// read after its owner is gone): prints the message and stops the program.
[[noreturn]] void fatal(const std::string& message);
// Faults that do not stop the program (a duplicate key, an unknown event).
void log_error(const std::string& message);
// Where logged faults go (default: standard error). Returns the previous sink.
using LogSink = std::function<void(const std::string&)>;
LogSink set_log_sink(LogSink sink);

namespace detail {

struct Scope;

struct ReactiveContext : std::enable_shared_from_this<ReactiveContext> {
  std::uint64_t generation = 0;
  virtual ~ReactiveContext() = default;
  virtual void mark_dirty() = 0;
};

ReactiveContext* current_reactive();
Scope* current_scope();
// The scope that is rendering now, or a fatal error naming `what`.
Scope& rendering_scope(const char* what);
const std::string& scope_name(const Scope& s);

// Keeps `value` alive as long as the scope (or the root scope).
void own_in_scope(Scope& s, std::shared_ptr<void> value);
void own_in_root(std::shared_ptr<void> value, const char* what);

struct HookRef {
  Scope* scope;
  std::size_t index;
  bool created;
  std::shared_ptr<void>& slot() const;
};
// The next positional hook of the rendering scope; fatal when the order or
// kind of hooks changed since the last render.
HookRef next_hook(const std::type_info& type, const char* hook);
// The next callback slot of the rendering scope (null scope outside a render).
std::shared_ptr<void>* next_callback_slot(const std::type_info& type);

std::shared_ptr<void> find_context(std::type_index type);
void set_context(Scope& s, std::type_index type, std::shared_ptr<void> value);
[[noreturn]] void missing_context(const std::type_info& type);

struct SignalCore {
  std::source_location where;
  bool writing = false;
  std::unordered_map<ReactiveContext*, std::pair<std::weak_ptr<ReactiveContext>, std::uint64_t>>
      subscribers;
  explicit SignalCore(std::source_location w) : where(w) {}
  void track();
  void notify();
  void check_read() const;
  void begin_write();
  void end_write();
};

template <typename T>
struct SignalCell final : SignalCore {
  T value;
  SignalCell(T v, std::source_location w) : SignalCore(w), value(std::move(v)) {}
};

[[noreturn]] void signal_gone(const std::source_location& where);

struct EffectState : ReactiveContext {
  Scope* scope = nullptr;
  std::function<std::function<void()>()> run;
  std::function<void()> cleanup;
  bool queued = false;
  void mark_dirty() override;
};
std::shared_ptr<EffectState> make_effect(Scope& s);
void queue_effect(EffectState& e);

struct DropState {
  std::function<void()> fn;
};
void register_drop(Scope& s, std::shared_ptr<DropState> d);

template <typename F>
std::function<std::function<void()>()> effect_runner(F fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    return [fn = std::move(fn)]() mutable -> std::function<void()> {
      fn();
      return {};
    };
  } else {
    return [fn = std::move(fn)]() mutable -> std::function<void()> { return std::function<void()>(fn()); };
  }
}

}  // namespace detail

// A copyable handle on a value owned by a component scope. `read` subscribes
// the running render or effect; writes notify subscribers when they end.
template <typename T>
class Signal {
 public:
  Signal() = default;

  const T& read() const {
    auto& c = cell();
    c.check_read();
    c.track();
    return c.value;
  }
  const T& peek() const {
    auto& c = cell();
    c.check_read();
    return c.value;
  }
  T get() const { return read(); }
  void set(T v) const {
    auto& c = cell();
    c.begin_write();
    c.value = std::move(v);
    c.end_write();
  }
  template <typename F>
  decltype(auto) with_mut(F&& fn) const {
    auto& c = cell();
    c.begin_write();
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(fn)(c.value);
      c.end_write();
    } else {
      auto r = std::forward<F>(fn)(c.value);
      c.end_write();
      return r;
    }
  }
  // Whether the owning scope still exists.
  bool alive() const { return !cell_.expired(); }
  const std::source_location& made_at() const { return where_; }

  friend bool operator==(const Signal& a, const Signal& b) {
    return !a.cell_.owner_before(b.cell_) && !b.cell_.owner_before(a.cell_);
  }

  // Wraps a cell; used by the hooks below.
  Signal(std::weak_ptr<detail::SignalCell<T>> c, std::source_location w)
      : cell_(std::move(c)), where_(w) {}

 private:
  detail::SignalCell<T>& cell() const {
    auto p = cell_.lock();
    if (!p) detail::signal_gone(where_);
    // The owner keeps the cell; the lock only checks that it is there.
    return *p;
  }
  std::weak_ptr<detail::SignalCell<T>> cell_;
  std::source_location where_;
};

// A signal owned by the current scope (for hook initialisers).
template <typename T>
Signal<T> create_signal(T init, std::source_location where = std::source_location::current()) {
  auto& s = detail::rendering_scope("create_signal");
  auto cell = std::make_shared<detail::SignalCell<T>>(std::move(init), where);
  detail::own_in_scope(s, cell);
  return Signal<T>(cell, where);
}

// A signal owned by the root scope: it lives as long as the component tree.
template <typename T>
Signal<T> create_root_signal(T init, std::source_location where = std::source_location::current()) {
  auto cell = std::make_shared<detail::SignalCell<T>>(std::move(init), where);
  detail::own_in_root(cell, "create_root_signal");
  return Signal<T>(cell, where);
}

// A value stored in the root scope's storage: valid for as long as the
// component tree exists, whichever component created it.
template <typename T>
class Stored {
 public:
  Stored() = default;
  explicit Stored(std::weak_ptr<T> v) : value_(std::move(v)) {}
  T& get() const {
    auto p = value_.lock();
    if (!p) fatal("a value of root storage was used after the component tree was torn down");
    return *p;
  }
  bool alive() const { return !value_.expired(); }
  friend bool operator==(const Stored& a, const Stored& b) {
    return !a.value_.owner_before(b.value_) && !b.value_.owner_before(a.value_);
  }

 private:
  std::weak_ptr<T> value_;
};

template <typename T>
Stored<T> store_in_root(T value) {
  auto p = std::make_shared<T>(std::move(value));
  detail::own_in_root(p, "store_in_root");
  return Stored<T>(p);
}

// ---- hooks (positional: call them in the same order at every render) ----

// Runs `init` at the first render and gives the stored value at every render.
template <typename F>
auto& use_hook(F&& init) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  auto ref = detail::next_hook(typeid(T), "use_hook");
  if (ref.created) {
    auto v = std::make_shared<T>(init());
    ref.slot() = std::move(v);
  }
  return *static_cast<T*>(ref.slot().get());
}

template <typename T>
Signal<T> use_signal(T init, std::source_location where = std::source_location::current()) {
  auto ref = detail::next_hook(typeid(detail::SignalCell<T>), "use_signal");
  if (ref.created) ref.slot() = std::make_shared<detail::SignalCell<T>>(std::move(init), where);
  auto cell = std::static_pointer_cast<detail::SignalCell<T>>(ref.slot());
  return Signal<T>(cell, cell->where);
}

// Like use_signal with an initialiser run once.
template <typename F>
auto use_signal_with(F&& init, std::source_location where = std::source_location::current()) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  auto ref = detail::next_hook(typeid(detail::SignalCell<T>), "use_signal");
  if (ref.created) ref.slot() = std::make_shared<detail::SignalCell<T>>(init(), where);
  auto cell = std::static_pointer_cast<detail::SignalCell<T>>(ref.slot());
  return Signal<T>(cell, cell->where);
}

// A handle that keeps its identity across renders and calls the newest closure.
template <typename Sig>
class Callback;

template <typename R, typename... A>
class Callback<R(A...)> {
  struct Cell {
    std::function<R(A...)> fn;
  };

 public:
  Callback() = default;
  // Made during a render: the n-th callback of that render reuses the n-th
  // handle of the last render, pointed at this closure.
  template <typename F>
    requires(std::is_invocable_r_v<R, F&, A...> && !std::is_same_v<std::decay_t<F>, Callback>)
  Callback(F fn) {  // NOLINT: implicit on purpose, props take closures
    auto* slot = detail::next_callback_slot(typeid(Cell));
    if (slot != nullptr) {
      if (!*slot) *slot = std::make_shared<Cell>();
      cell_ = std::static_pointer_cast<Cell>(*slot);
    } else {
      cell_ = std::make_shared<Cell>();
    }
    cell_->fn = std::move(fn);
  }

  R operator()(A... args) const {
    if (!cell_ || !cell_->fn) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    // A copy: the closure may be replaced while it runs.
    auto fn = cell_->fn;
    return fn(std::forward<A>(args)...);
  }
  explicit operator bool() const { return cell_ && cell_->fn; }
  friend bool operator==(const Callback& a, const Callback& b) { return a.cell_ == b.cell_; }

  // Points this handle at `fn` (used by use_callback).
  void replace(std::function<R(A...)> fn) const {
    if (cell_) cell_->fn = std::move(fn);
  }
  static Callback fresh() {
    Callback c;
    c.cell_ = std::make_shared<Cell>();
    return c;
  }

 private:
  std::shared_ptr<Cell> cell_;
};

// A positional callback hook: the same handle at every render, always the
// newest closure.
template <typename Sig, typename F>
Callback<Sig> use_callback(F fn) {
  auto ref = detail::next_hook(typeid(Callback<Sig>), "use_callback");
  if (ref.created) ref.slot() = std::make_shared<Callback<Sig>>(Callback<Sig>::fresh());
  auto& cb = *static_cast<Callback<Sig>*>(ref.slot().get());
  cb.replace(std::move(fn));
  return cb;
}

// Runs after the render that scheduled it (the first render), again when a
// signal it read changed; `fn` may return a cleanup run before the next run
// and on unmount.
template <typename F>
void use_effect(F fn) {
  auto ref = detail::next_hook(typeid(detail::EffectState), "use_effect");
  if (ref.created) ref.slot() = detail::make_effect(*ref.scope);
  auto& e = *static_cast<detail::EffectState*>(ref.slot().get());
  e.run = detail::effect_runner(std::move(fn));
  if (ref.created) detail::queue_effect(e);
}

// As above, and again whenever `key` compares unequal to the last render's.
template <typename K, typename F>
void use_effect(K key, F fn) {
  struct Keyed {
    std::shared_ptr<detail::EffectState> effect;
    K key;
  };
  auto ref = detail::next_hook(typeid(Keyed), "use_effect");
  bool run = ref.created;
  if (ref.created) {
    ref.slot() = std::make_shared<Keyed>(Keyed{detail::make_effect(*ref.scope), key});
  }
  auto& k = *static_cast<Keyed*>(ref.slot().get());
  if (!run && !(k.key == key)) {
    k.key = std::move(key);
    run = true;
  }
  k.effect->run = detail::effect_runner(std::move(fn));
  if (run) detail::queue_effect(*k.effect);
}

// Runs `fn` (the newest one) when the component leaves the tree.
template <typename F>
void use_drop(F fn) {
  auto ref = detail::next_hook(typeid(detail::DropState), "use_drop");
  if (ref.created) {
    auto d = std::make_shared<detail::DropState>();
    ref.slot() = d;
    detail::register_drop(*ref.scope, d);
  }
  static_cast<detail::DropState*>(ref.slot().get())->fn = std::move(fn);
}

// Provides `value` to the component's subtree (set at the first render).
template <typename T>
T provide_context(T value) {
  auto ref = detail::next_hook(typeid(T), "provide_context");
  if (ref.created) {
    auto p = std::make_shared<T>(std::move(value));
    ref.slot() = p;
    detail::set_context(*ref.scope, std::type_index(typeid(T)), p);
  }
  return *static_cast<T*>(ref.slot().get());
}

template <typename T>
std::optional<T> try_use_context() {
  auto p = detail::find_context(std::type_index(typeid(T)));
  if (!p) return std::nullopt;
  return *static_cast<T*>(p.get());
}

// The nearest provided value of type T; fatal, naming the type, when none.
template <typename T>
T use_context() {
  auto p = detail::find_context(std::type_index(typeid(T)));
  if (!p) detail::missing_context(typeid(T));
  return *static_cast<T*>(p.get());
}

}  // namespace ui_runtime
