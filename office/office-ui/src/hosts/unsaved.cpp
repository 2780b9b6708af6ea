#include "office_ui/hosts/unsaved.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <parlora_ui/components/buttons.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <ui_runtime/events.hpp>

namespace office_ui::hosts::unsaved {

namespace lib = parlora_ui::components;
using ui_runtime::Element;
using ui_runtime::h;

struct Work {
  std::uint64_t id = 0;
  std::string name;
  ui_runtime::Signal<bool> dirty;
  std::function<bool()> save;
  bool is_dirty() const { return dirty.alive() && dirty.peek(); }
};

struct GuardState {
  std::vector<Work> works;
  std::uint64_t next_id = 1;
  // The way out that waits for the answer.
  std::function<void()> go;
  int writes = 0;
  // Moves on whenever the last document leaves, which drops the writes
  // started for it.
  std::uint64_t generation = 0;
  // The last write of a save failed: what the host holds is not on disk,
  // whatever the host's own flag says since it handed the bytes on.
  bool failed = false;
  bool saving = false;
  ui_runtime::Signal<std::optional<Question>> question;

  Work* find(std::uint64_t id) {
    const auto it = std::find_if(works.begin(), works.end(), [id](const Work& w) { return w.id == id; });
    return it == works.end() ? nullptr : &*it;
  }
  std::string name() const {
    for (const Work& w : works) {
      if (w.is_dirty()) return w.name;
    }
    return works.empty() ? std::string() : works.front().name;
  }
  void ask(std::optional<std::string> failure) {
    if (question.alive()) question.set(Question{name(), saving, std::move(failure)});
  }
  void close_question() {
    if (question.alive() && question.peek()) question.set(std::nullopt);
  }
};

LeaveGuard LeaveGuard::create() {
  LeaveGuard g;
  g.state_ = std::make_shared<GuardState>();
  g.state_->question = ui_runtime::create_signal(std::optional<Question>{});
  return g;
}

std::uint64_t LeaveGuard::add(std::string name, ui_runtime::Signal<bool> dirty, std::function<bool()> save) const {
  const std::uint64_t id = state_->next_id++;
  state_->works.push_back(Work{id, std::move(name), dirty, std::move(save)});
  return id;
}

void LeaveGuard::update(std::uint64_t id, std::string name, std::function<bool()> save) const {
  if (Work* w = state_->find(id)) {
    w->name = std::move(name);
    w->save = std::move(save);
  }
}

void LeaveGuard::remove(std::uint64_t id) const {
  auto& works = state_->works;
  std::erase_if(works, [id](const Work& w) { return w.id == id; });
  if (works.empty()) {
    state_->failed = false;
    state_->writes = 0;
    ++state_->generation;
  }
}

LeaveGuard::WriteTicket LeaveGuard::write_started() const {
  ++state_->writes;
  return WriteTicket{state_->generation};
}

void LeaveGuard::write_finished(WriteTicket ticket, std::optional<std::string> failure) const {
  GuardState& s = *state_;
  if (ticket.generation != s.generation) return;
  if (s.writes > 0) --s.writes;
  if (failure) {
    s.failed = true;
    // A save asked for by a way out stays asked: the reason shows with the
    // three answers, and nothing leaves.
    if (s.saving) {
      s.saving = false;
      s.ask(std::move(failure));
    }
    return;
  }
  if (s.writes == 0) s.failed = false;
  settle();
}

bool LeaveGuard::unsaved() const {
  if (!state_) return false;
  if (state_->failed && !state_->works.empty()) return true;
  return std::any_of(state_->works.begin(), state_->works.end(), [](const Work& w) { return w.is_dirty(); });
}

bool LeaveGuard::must_wait() const { return unsaved() || (state_ && state_->writes > 0); }

void LeaveGuard::leave(std::function<void()> go) const {
  if (!go) return;
  if (!must_wait()) {
    go();
    return;
  }
  GuardState& s = *state_;
  s.go = std::move(go);
  if (s.saving) return;  // the question shows the save under way already
  // Saved, but not yet written: the way out goes once the write has ended
  // well, as after Save.
  if (!unsaved()) s.saving = true;
  s.ask(std::nullopt);
}

void LeaveGuard::cancel() const {
  GuardState& s = *state_;
  s.go = nullptr;
  s.saving = false;
  s.close_question();
}

void LeaveGuard::discard() const {
  GuardState& s = *state_;
  std::function<void()> go = std::exchange(s.go, nullptr);
  s.saving = false;
  s.failed = false;
  s.close_question();
  if (go) go();
}

void LeaveGuard::save() const {
  GuardState& s = *state_;
  if (!s.go || s.saving) return;
  s.saving = true;
  s.ask(std::nullopt);
  // Copies: a save may render, and a render may register or update works.
  std::vector<std::function<bool()>> saves;
  for (const Work& w : s.works) {
    if ((w.is_dirty() || s.failed) && w.save) saves.push_back(w.save);
  }
  bool went_on = true;
  for (const auto& save : saves) went_on = save() && went_on;
  if (!s.saving) return;  // a write failed already
  if (!went_on) {
    // The host said why, or asks for a name: the person answers that
    // first and is never taken away meanwhile.
    s.go = nullptr;
    s.saving = false;
    s.close_question();
    return;
  }
  settle();
}

ui_runtime::Signal<std::optional<Question>> LeaveGuard::question() const { return state_->question; }

void LeaveGuard::settle() const {
  GuardState& s = *state_;
  // Leaves once the save wrote everything: no write under way and nothing
  // unsaved (a host that saves later is still unsaved until it hands on).
  if (!s.saving || s.writes > 0 || unsaved()) return;
  std::function<void()> go = std::exchange(s.go, nullptr);
  s.saving = false;
  s.close_question();
  if (go) go();
}

void use_unsaved_work(const std::string& name, ui_runtime::Signal<bool> dirty, std::function<bool()> save) {
  struct Held {
    LeaveGuard guard;
    std::uint64_t id = 0;
  };
  const auto& held = ui_runtime::use_hook([&] {
    auto held = std::make_shared<Held>();
    if (const auto guard = ui_runtime::try_use_context<LeaveGuard>(); guard && *guard) {
      held->guard = *guard;
      held->id = guard->add(name, dirty, save);
    }
    return held;
  });
  if (held->guard) held->guard.update(held->id, name, std::move(save));
  ui_runtime::use_drop([held] {
    if (held->guard) held->guard.remove(held->id);
  });
}

namespace {

// A drive path's last part: the name the person knows the file by.
std::string shown_name(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

Element UnsavedDialog(const UnsavedDialogProps& p) {
  if (!p.guard) return ui_runtime::empty();
  const std::optional<Question>& q = p.guard.question().read();
  if (!q) return ui_runtime::empty();
  const LeaveGuard guard = p.guard;
  Element body = h("div");
  body.cls("flex flex-col gap-2 text-sm")
      .child(h("p").text_child("\u201C" + shown_name(q->name) + "\u201D has changes that are not saved."));
  if (q->failure) {
    body.child(h("p").attr("role", "alert").cls("text-red-700 dark:text-red-300").text_child("Not saved: " + *q->failure));
  }
  if (q->saving) body.child(h("p").cls("text-zv-muted dark:text-zv-muted-dark").text_child("Saving\u2026"));
  auto button = [](lib::ButtonVariant variant, std::string caption, std::function<void()> fn) {
    return ui_runtime::component(
        lib::Button, lib::ButtonProps{variant, lib::MouseHandler([fn = std::move(fn)](ui_runtime::Event&) { fn(); }),
                                      ui_runtime::text(std::move(caption))});
  };
  Element footer = h("div");
  footer.cls("flex flex-wrap justify-end gap-2")
      .child(button(lib::ButtonVariant::Secondary, "Cancel", [guard] { guard.cancel(); }))
      .child(button(lib::ButtonVariant::Secondary, "Discard", [guard] { guard.discard(); }))
      .child(button(lib::ButtonVariant::Primary, "Save", [guard] { guard.save(); }));
  return ui_runtime::component(
      lib::OverlayDialog,
      lib::OverlayDialogProps{"Unsaved changes", true, lib::MouseHandler([guard](ui_runtime::Event&) { guard.cancel(); }),
                              std::move(body), std::move(footer)});
}

}  // namespace office_ui::hosts::unsaved
