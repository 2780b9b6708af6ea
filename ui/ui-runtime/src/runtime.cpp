// Scopes, hooks, signals, effects and the VirtualDom's flush loop.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "text_format.hpp"

#include "runtime_internal.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {

namespace {
// Held while the sink runs, so a sink must not call log_error or set_log_sink itself.
std::mutex g_log_mutex;
LogSink& log_sink() {
  static LogSink sink;
  return sink;
}
constexpr int kPassLimit = 64;
}  // namespace

void fatal(const std::string& message) {
  std::fprintf(stderr, "ui_runtime fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void log_error(const std::string& message) {
  std::lock_guard l(g_log_mutex);
  if (log_sink()) {
    log_sink()(message);
  } else {
    std::fprintf(stderr, "ui_runtime: %s\n", message.c_str());
  }
}

// Hands back the previous sink so that a caller can restore it later.
LogSink set_log_sink(LogSink sink) {
  std::lock_guard l(g_log_mutex);
  return std::exchange(log_sink(), std::move(sink));
}

namespace detail {

namespace {
thread_local Runtime* t_runtime = nullptr;
thread_local Scope* t_scope = nullptr;
// Whoever is rendering or running as an effect, and so subscribes to the signals it reads; null
// means reads subscribe nobody.
thread_local ReactiveContext* t_reactive = nullptr;

std::string where_text(const std::source_location& w) {
  return detail::format("{}:{}", w.file_name(), w.line());
}
}  // namespace

Runtime* current_runtime() { return t_runtime; }
ReactiveContext* current_reactive() { return t_reactive; }
Scope* current_scope() { return t_scope; }

// Guards nest: the destructor puts back what was current before, so a render inside an event
// handler leaves the handler's scope as it was. The three values are set together, and passing a
// null reactive turns off subscribing.
CurrentGuard::CurrentGuard(Runtime* rt, Scope* scope, ReactiveContext* reactive)
    : prev_rt(t_runtime), prev_scope(t_scope), prev_reactive(t_reactive) {
  t_runtime = rt;
  t_scope = scope;
  t_reactive = reactive;
}
CurrentGuard::~CurrentGuard() {
  t_runtime = prev_rt;
  t_scope = prev_scope;
  t_reactive = prev_reactive;
}

Scope& rendering_scope(const char* what) {
  if (t_scope == nullptr) fatal(detail::format("{} called outside a component", what));
  return *t_scope;
}

const std::string& scope_name(const Scope& s) { return s.name; }

void own_in_scope(Scope& s, std::shared_ptr<void> value) { s.owned.push_back(std::move(value)); }

void own_in_root(std::shared_ptr<void> value, const char* what) {
  if (t_runtime == nullptr) fatal(detail::format("{} called outside a running component tree", what));
  t_runtime->root_scope->owned.push_back(std::move(value));
}

// Found by index at each use, so a HookRef stays good if the container moves its elements when
// later hooks are added.
std::shared_ptr<void>& HookRef::slot() const { return scope->hooks[index].second; }

// Hooks have no names; a hook is recognised by its position in the render. The first render
// appends slots, and later ones must ask for the same types in the same order. With slots [A, B],
// calling B first is fatal at hook 1. Too few calls are caught at the end of render_scope.
HookRef next_hook(const std::type_info& type, const char* hook) {
  Scope* s = t_scope;
  if (s == nullptr || !s->rendering) fatal(detail::format("{} called outside a component render", hook));
  std::size_t i = s->hook_cursor++;
  if (s->first_render) {
    s->hooks.emplace_back(&type, nullptr);
    return HookRef{s, i, true};
  }
  if (i >= s->hooks.size()) {
    fatal(detail::format("component {} called hooks in a different order: hook {} ({}) is new since its "
                      "last render",
                      s->name, i + 1, hook));
  }
  if (*s->hooks[i].first != type) {
    fatal(detail::format("component {} called hooks in a different order: hook {} ({}) was a {} at its "
                      "last render",
                      s->name, i + 1, hook, demangle(*s->hooks[i].first)));
  }
  return HookRef{s, i, false};
}

std::shared_ptr<void>* next_callback_slot(const std::type_info& type) {
  Scope* s = t_scope;
  if (s == nullptr || !s->rendering) return nullptr;
  std::size_t i = s->callback_cursor++;
  if (i >= s->callbacks.size()) s->callbacks.emplace_back(&type, nullptr);
  auto& slot = s->callbacks[i];
  // Unlike hooks, a callback whose type changed is not an error; its slot is emptied and used for
  // the new type.
  if (*slot.first != type) slot = {&type, nullptr};
  return &slot.second;
}

// The search starts at the current scope itself and goes up, so the nearest provider wins.
std::shared_ptr<void> find_context(std::type_index type) {
  for (Scope* s = t_scope; s != nullptr; s = s->parent) {
    auto it = s->contexts.find(type);
    if (it != s->contexts.end()) return it->second;
  }
  // With no scope current, as while the host drives the runtime, the root scope's contexts still
  // apply.
  if (t_runtime != nullptr && t_scope == nullptr) {
    auto& c = t_runtime->root_scope->contexts;
    auto it = c.find(type);
    if (it != c.end()) return it->second;
  }
  return nullptr;
}

void set_context(Scope& s, std::type_index type, std::shared_ptr<void> value) {
  s.contexts[type] = std::move(value);
}

void missing_context(const std::type_info& type) {
  std::string where = t_scope != nullptr ? t_scope->name : std::string("(no component)");
  fatal(detail::format("no context of type {} was provided above component {}", demangle(type), where));
}

void signal_gone(const std::source_location& where) {
  if (where.line() == 0) fatal("an empty signal handle was used");
  fatal(detail::format("signal made at {} was used after its owner was dropped", where_text(where)));
}

void SignalCore::track() {
  ReactiveContext* c = t_reactive;
  if (c == nullptr) return;
  // Reading a signal twice in one render overwrites the same entry. The stored generation ties the
  // subscription to this particular run of the reader.
  subscribers[c] = {c->weak_from_this(), c->generation};
}

void SignalCore::notify() {
  if (subscribers.empty()) return;
  // The list is taken out first because mark_dirty can run outside code; readers subscribe again
  // when they next run. A reader that subscribed at generation 4 and has since moved to 5 is
  // skipped, because its latest run did not read this signal.
  auto subs = std::move(subscribers);
  subscribers.clear();
  for (auto& [ptr, entry] : subs) {
    auto c = entry.first.lock();
    if (c && c->generation == entry.second) c->mark_dirty();
  }
}

void SignalCore::check_read() const {
  if (writing) fatal(detail::format("signal made at {} was read during its own write", where_text(where)));
}

void SignalCore::begin_write() {
  if (writing) fatal(detail::format("signal made at {} was written during its own write", where_text(where)));
  writing = true;
}

void SignalCore::end_write() {
  // Cleared before notify, so code reached from there may read the signal without tripping
  // check_read.
  writing = false;
  notify();
}

void ScopeReactive::mark_dirty() {
  if (scope != nullptr) scope->rt->mark_dirty(*scope);
}

void EffectState::mark_dirty() { queue_effect(*this); }

std::shared_ptr<EffectState> make_effect(Scope& s) {
  auto e = std::make_shared<EffectState>();
  e->scope = &s;
  return e;
}

// The queued flag keeps an effect in the list once, however many of its signals change before
// run_effects. A null scope means its component was dropped.
void queue_effect(EffectState& e) {
  if (e.queued || e.scope == nullptr) return;
  e.queued = true;
  Runtime* rt = e.scope->rt;
  rt->effects.push_back(std::static_pointer_cast<EffectState>(e.shared_from_this()));
  if (auto& q = rt->executor.wake_queue(); q) {
    std::function<void()> w;
    {
      std::lock_guard l(q->mutex);
      w = q->waker;
    }
    // No wake while this runtime is already current on the thread. The waker was copied so that it
    // runs without the queue's lock.
    if (w && t_runtime != rt) w();
  }
}

void register_drop(Scope& s, std::shared_ptr<DropState> d) { s.drops.push_back(std::move(d)); }

// ---- Runtime ----

Runtime::Runtime(std::shared_ptr<Clock> c) : clock(c ? c : std::make_shared<SteadyClock>()), executor(clock) {
  root_scope = std::make_unique<Scope>();
  root_scope->rt = this;
  root_scope->id = next_scope_id++;
  root_scope->name = "Root";
  root_scope->first_render = false;
  root_scope->reactive = std::make_shared<ScopeReactive>();
  scopes[root_scope->id] = root_scope.get();
  // Tasks run with their scope current but no reactive context: they can spawn and find contexts,
  // yet reading a signal in a task subscribes nothing.
  executor.resume_in_scope = [this](void* scope, std::uint64_t task, std::coroutine_handle<> h) {
    (void)task;
    CurrentGuard g(this, static_cast<Scope*>(scope), nullptr);
    h.resume();
  };
  executor.on_task_end = [this](void* scope, std::uint64_t task) {
    auto* s = static_cast<Scope*>(scope);
    if (s == nullptr || scopes.find(s->id) == scopes.end()) return;
    std::erase(s->tasks, task);
  };
}

Runtime::~Runtime() {
  // Cleanups and drop functions run below may ask for the current runtime.
  CurrentGuard g(this, nullptr, nullptr);
  // The tree goes before the root scope, so component cleanups can still reach the contexts kept
  // there.
  if (root) unmount(std::move(root), nullptr);
  drop_scope(*root_scope);
}

void Runtime::mark_dirty(Scope& s) {
  if (s.node == nullptr || scopes.find(s.id) == scopes.end()) return;
  if (!s.dirty) {
    // The set is ordered by height, then id, so a parent comes before its children when flush
    // walks it.
    s.dirty = true;
    dirty.insert({s.height, s.id});
  }
  // A wake from a task or an event: the host learns there is work.
  if (t_runtime != this || t_scope == nullptr || !t_scope->rendering) {
    std::function<void()> w;
    {
      std::lock_guard l(executor.wake_queue()->mutex);
      w = executor.wake_queue()->waker;
    }
    if (w) w();
  }
}

// Clearing the dirty mark comes before the render, so a signal written during it can mark the
// scope again for the next pass. Raising the generation voids the subscriptions of the previous
// render; the reads in this one make new ones.
Element Runtime::render_scope(Scope& s) {
  if (s.dirty) {
    s.dirty = false;
    dirty.erase({s.height, s.id});
  }
  s.reactive->generation++;
  CurrentGuard g(this, &s, s.reactive.get());
  s.hook_cursor = 0;
  s.callback_cursor = 0;
  s.rendering = true;
  Element out = s.props->render();
  s.rendering = false;
  // Catches a render that stopped short, such as 2 hooks after a render with 3; extra hooks are
  // already fatal in next_hook.
  if (!s.first_render && s.hook_cursor != s.hooks.size()) {
    fatal(detail::format("component {} called hooks in a different order: {} hooks at this render, {} at "
                      "the last",
                      s.name, s.hook_cursor, s.hooks.size()));
  }
  s.first_render = false;
  auto it = render_counts.find(s.name);
  if (it == render_counts.end()) {
    render_counts.emplace(s.name, 1);
  } else {
    ++it->second;
  }
  return out;
}

std::unique_ptr<Scope> Runtime::make_scope(Scope* parent, MNode* node, ComponentRef props) {
  auto s = std::make_unique<Scope>();
  s->id = next_scope_id++;
  s->parent = parent;
  s->rt = this;
  // One more than the parent, or 1 without a parent. It is part of the key in the dirty set, so it
  // must not change while the scope is dirty.
  s->height = parent != nullptr ? parent->height + 1 : 1;
  s->node = node;
  s->name = props->name();
  s->props = std::move(props);
  s->reactive = std::make_shared<ScopeReactive>();
  s->reactive->scope = s.get();
  scopes[s->id] = s.get();
  return s;
}

// The order matters: tasks are cancelled first, then drop functions and effect cleanups run while
// the hooks and owned values they may use still exist, and the containers are emptied last.
void Runtime::drop_scope(Scope& s) {
  CurrentGuard g(this, &s, nullptr);
  // Iterates over a copy, since cancelling destroys frames whose destructors could change the
  // list.
  for (auto task : std::vector<std::uint64_t>(s.tasks)) executor.cancel(task);
  s.tasks.clear();
  for (auto& d : s.drops) {
    if (d->fn) d->fn();
  }
  for (auto& [type, slot] : s.hooks) {
    (void)type;
    (void)slot;
  }
  // Effect cleanups run in hook order.
  for (auto& [type, slot] : s.hooks) {
    if (!slot) continue;
    if (*type == typeid(EffectState)) {
      auto* e = static_cast<EffectState*>(slot.get());
      // Detached before its cleanup runs, so an entry still waiting in the effects list is skipped
      // and later signal changes cannot queue it.
      e->scope = nullptr;
      if (auto c = std::move(e->cleanup)) c();
    }
  }
  for (auto& ctx : s.owned) (void)ctx;
  if (s.dirty) dirty.erase({s.height, s.id});
  s.dirty = false;
  // The reactive context is shared and may outlive the scope; with a null scope its mark_dirty
  // does nothing.
  if (s.reactive) s.reactive->scope = nullptr;
  scopes.erase(s.id);
  s.hooks.clear();
  s.callbacks.clear();
  s.owned.clear();
  s.contexts.clear();
  s.drops.clear();
}

void Runtime::run_effects() {
  // Taking the list out leaves effects queued by these runs for the next pass of flush.
  auto list = std::move(effects);
  effects.clear();
  for (auto& w : list) {
    auto e = w.lock();
    if (!e || e->scope == nullptr) continue;
    // Reset before the effect runs, so that it can be queued again by what it does itself.
    e->queued = false;
    if (auto c = std::move(e->cleanup)) c();
    // Old subscriptions lapse here, after the old cleanup and before the new run, which subscribes
    // to whatever it reads and returns the next cleanup.
    e->generation++;
    CurrentGuard g(this, e->scope, e.get());
    e->cleanup = e->run ? e->run() : std::function<void()>();
  }
}

// Each pass renders the dirty scopes and then runs the effects, which may dirty more scopes, until
// both lists are empty. A component whose effect writes a signal it also renders from would go on
// forever; the pass limit logs the names and returns, leaving the work still marked.
void Runtime::flush(EditEncoder& out) {
  for (int pass = 0;; ++pass) {
    if (dirty.empty() && effects.empty()) return;
    if (pass >= kPassLimit) {
      std::string names;
      for (auto& [h, id] : dirty) {
        auto it = scopes.find(id);
        if (it != scopes.end()) names += (names.empty() ? "" : ", ") + it->second->name;
      }
      log_error(detail::format("rendering stopped after {} passes with components still dirty: {}",
                            kPassLimit, names));
      return;
    }
    // A snapshot, because rendering adds to and removes from the set.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot(dirty.begin(), dirty.end());
    for (auto& [h, id] : snapshot) {
      auto it = scopes.find(id);
      // Rendering a parent may already have dropped this scope or rendered it too.
      if (it == scopes.end() || !it->second->dirty) continue;
      rerender(*this, *it->second, out);
    }
    run_effects();
  }
}

}  // namespace detail

// ---- VirtualDom ----

VirtualDom::VirtualDom(Element root, std::shared_ptr<Clock> clock)
    : rt_(std::make_unique<detail::Runtime>(std::move(clock))) {
  rt_->root_element = std::move(root);
}

VirtualDom::~VirtualDom() = default;

void VirtualDom::set_root_context(std::type_index type, std::shared_ptr<void> value) {
  rt_->root_scope->contexts[type] = std::move(value);
}

void VirtualDom::rebuild(EditEncoder& out) {
  if (!rt_->built) {
    detail::mount_root(*rt_, out);
    rt_->built = true;
  } else {
    detail::remount_root(*rt_, out);
  }
  // Effects queued by the mount run here, and their follow-up renders go into the same batch of
  // edits.
  rt_->flush(out);
}

void VirtualDom::render_dirty(EditEncoder& out) {
  if (!rt_->built) {
    rebuild(out);
    return;
  }
  rt_->flush(out);
}

bool VirtualDom::has_dirty() const { return !rt_->dirty.empty() || !rt_->effects.empty(); }

// Does not block: it runs the tasks and timers that are ready and reports whether a render is due.
// The host sleeps by means of the waker and next_timer_in_ms.
bool VirtualDom::wait_for_work() {
  {
    detail::CurrentGuard g(rt_.get(), nullptr, nullptr);
    rt_->executor.run_ready();
  }
  return has_dirty();
}

void VirtualDom::set_waker(std::function<void()> waker) { rt_->executor.set_waker(std::move(waker)); }

std::optional<std::int64_t> VirtualDom::next_timer_in_ms() const { return rt_->executor.next_timer_in_ms(); }

// One Event object travels the whole path, so what a handler sets on it is seen by the handlers
// further up. The result is whether the default action was prevented, and is also false for an
// unknown element.
bool VirtualDom::handle_event(std::string_view name, std::shared_ptr<const EventPayload> payload,
                              std::uint64_t element, bool bubbles) {
  detail::MNode* n = detail::find_node(*rt_, element);
  if (n == nullptr) return false;
  if (!payload) payload = std::make_shared<const EventPayload>();
  Event ev{std::string(name), std::move(payload), bubbles};
  // Keep the nodes on the path alive by id: a handler may not change the tree
  // (renders come later), so walking parents stays valid.
  for (detail::MNode* cur = n; cur != nullptr; cur = cur->parent) {
    if (cur->kind != NodeKind::Tag) continue;
    bool handled = false;
    // A copy: the element keeps its handlers for this dispatch.
    Element el = cur->el;
    for (const auto& l : el.listeners()) {
      if (l.name != name || !l.handler) continue;
      handled = true;
      ev.set_current_target(cur->id);
      // Handlers run in the scope of the component that owns the element, so a task spawned there
      // is cancelled with that component.
      detail::CurrentGuard g(rt_.get(), cur->owner, nullptr);
      l.handler(ev);
    }
    (void)handled;
    // Checked after the element's own listeners: stopping propagation spares the ancestors, not
    // the remaining listeners here. An event that does not bubble ends at the first tag node on
    // the path.
    if (!bubbles || !ev.propagates()) break;
  }
  return ev.default_prevented();
}

std::expected<bool, std::string> VirtualDom::handle_event_record(std::string_view json_text) {
  auto rec = decode_event_record(json_text);
  if (!rec) return std::unexpected(rec.error());
  // Checked here because handle_event returns the same false for a missing element as for an event
  // whose default was not prevented.
  if (detail::find_node(*rt_, rec->element) == nullptr) {
    return std::unexpected(detail::format("event \"{}\" for element {}, which does not exist", rec->name,
                                       rec->element));
  }
  return handle_event(rec->name, std::make_shared<const EventPayload>(std::move(rec->payload)),
                      rec->element, rec->bubbles);
}

// Counts are kept by component name, so instances of one component add up; a name not yet rendered
// gives 0.
std::uint64_t VirtualDom::render_count(std::string_view component) const {
  auto it = rt_->render_counts.find(component);
  return it == rt_->render_counts.end() ? 0 : it->second;
}

Clock& VirtualDom::clock() const { return *rt_->clock; }

}  // namespace ui_runtime
