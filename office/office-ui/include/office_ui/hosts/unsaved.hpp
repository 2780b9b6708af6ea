#pragma once
// The one guard every way out of an open document passes through. The app
// hosts that edit register their unsaved flag and their own save with the
// nearest guard; whoever leaves (the drive's back button and its opening of
// another file, the navigation bridge, the window's close, the sign-out)
// hands the guard what leaving does. Nothing unsaved and no write of a
// save under way: it runs at once.
// Otherwise the guard asks Save, Discard or Cancel in a dialog: Cancel
// keeps everything as it was, Discard leaves, Save runs the host's save and
// leaves once what it handed on is written; a save the host does not go on
// with (it failed, or it asks for a name first) closes the question and
// stays, and a write that fails shows its reason in the dialog and stays.
//
// Everything runs on the interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts::unsaved {

// What the dialog shows while a way out waits for an answer.
struct Question {
  std::string name;                     // the unsaved file's name
  bool saving = false;                  // Save chosen, its write not finished
  std::optional<std::string> failure;   // why the last save did not finish
  friend bool operator==(const Question&, const Question&) = default;
};

struct GuardState;

class LeaveGuard {
 public:
  LeaveGuard() = default;
  // A guard whose question signal belongs to the calling component (call
  // from a hook initialiser of the component that provides it).
  static LeaveGuard create();

  // --- The hosts' side (see use_unsaved_work).
  // The host's save entry point answers whether the save went on: false
  // when it refused (it said why) or first asks for a name.
  std::uint64_t add(std::string name, ui_runtime::Signal<bool> dirty, std::function<bool()> save) const;
  void update(std::uint64_t id, std::string name, std::function<bool()> save) const;
  void remove(std::uint64_t id) const;

  // --- The side that writes what a host's save hands it (the drive). A
  // write's ticket names the documents it was started for: one that ends
  // after they all left counts for none of those that came after.
  struct WriteTicket {
    std::uint64_t generation = 0;
  };
  WriteTicket write_started() const;
  // `failure` is empty when the bytes were written.
  void write_finished(WriteTicket ticket, std::optional<std::string> failure) const;

  // --- The ways out.
  // Whether some registered work is unsaved (or its last write failed).
  bool unsaved() const;
  // Whether a way out has to wait: unsaved work, or a save's write still
  // under way (a window closed meanwhile would end the program before it).
  bool must_wait() const;
  // Runs `go` now when nothing has to wait. Otherwise unsaved work asks
  // first, and a write under way is waited for while the question says
  // so (a second way out while the question shows takes the first one's
  // place).
  void leave(std::function<void()> go) const;

  // --- The dialog's answers.
  void cancel() const;
  void discard() const;
  void save() const;
  ui_runtime::Signal<std::optional<Question>> question() const;

  explicit operator bool() const { return state_ != nullptr; }
  friend bool operator==(const LeaveGuard&, const LeaveGuard&) = default;

 private:
  void settle() const;
  std::shared_ptr<GuardState> state_;
};

// Registers a host's unsaved flag and save with the nearest guard while the
// host is mounted (nothing without a guard). `save` is kept as the newest
// closure given; call at every render of the host.
void use_unsaved_work(const std::string& name, ui_runtime::Signal<bool> dirty, std::function<bool()> save);

// The modal question over the window; nothing while no way out waits.
struct UnsavedDialogProps {
  LeaveGuard guard;
  friend bool operator==(const UnsavedDialogProps&, const UnsavedDialogProps&) = default;
};
ui_runtime::Element UnsavedDialog(const UnsavedDialogProps& props);

}  // namespace office_ui::hosts::unsaved
