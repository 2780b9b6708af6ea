#include "gui/own_sync.hpp"

#include <algorithm>
#include <cctype>

namespace quarn_app::gui {

using support::Json;

namespace {

std::optional<std::string> text_member(const Json& o, const char* key) {
  const Json* v = o.is_object() ? o.find(key) : nullptr;
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

bool true_member(const Json& o, const char* key) {
  const Json* v = o.is_object() ? o.find(key) : nullptr;
  return v != nullptr && v->is_bool() && v->as_bool();
}

bool contains_folded(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

}  // namespace

std::string sync_error_words(std::string_view git_error) {
  // The line git ends on ("fatal: …") says most; without one, the first.
  std::string_view line = git_error.substr(0, git_error.find('\n'));
  for (std::size_t at = 0; at < git_error.size();) {
    const std::size_t end = std::min(git_error.find('\n', at), git_error.size());
    if (git_error.substr(at, end - at).starts_with("fatal:")) {
      line = git_error.substr(at, end - at);
      break;
    }
    at = end + 1;
  }
  std::string first(line);
  while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back()))) first.pop_back();
  struct Rule {
    const char* seen;
    const char* said;
  };
  static constexpr Rule kRules[] = {
      {"could not resolve host", "the remote cannot be reached (check the network or the address)"},
      {"connection refused", "the remote cannot be reached (check the network or the address)"},
      {"connection timed out", "the remote cannot be reached (check the network or the address)"},
      {"network is unreachable", "the remote cannot be reached (check the network or the address)"},
      {"failed to connect", "the remote cannot be reached (check the network or the address)"},
      {"authentication failed", "the remote refused your access token (check it in Settings)"},
      {"error: 403", "the remote refused your access token (check it in Settings)"},
      {"error: 401", "the remote refused your access token (check it in Settings)"},
      {"permission denied", "the remote refused your access token (check it in Settings)"},
      {"does not appear to be a git repository", "the remote repository is not there (check its address)"},
      {"repository not found", "the remote repository is not there (check its address)"},
      {"no space left", "the remote has no room left"},
  };
  for (const Rule& r : kRules) {
    if (contains_folded(git_error, r.seen)) return std::string(r.said) + " \u2014 " + first;
  }
  return first.empty() ? std::string("the remote did not take the changes") : first;
}

OwnSync read_own_sync(const Json& poll_body, const OwnSync& before, std::int64_t now_ms) {
  const Json* metrics = poll_body.is_object() ? poll_body.find("metrics") : nullptr;
  if (metrics == nullptr || !metrics->is_object()) return before;
  const Json* own = metrics->find("own_push");
  OwnSync out = before;
  if (own == nullptr || !own->is_object() || own->size() == 0) {
    // No remote to send to: the mailbox lives on this device alone.
    out.kind = OwnSync::Kind::LocalOnly;
    out.error.clear();
    return out;
  }
  const std::optional<std::string> head = text_member(*own, "head");
  const std::optional<std::string> pushed = text_member(*own, "last_pushed");
  if (pushed != before.last_pushed) {
    out.last_pushed = pushed;
    if (pushed) out.last_sent_ms = now_ms;
  }
  std::optional<std::string> error = text_member(*own, "error");
  if (!error) error = text_member(*metrics, "own_sync_error");
  const bool waiting = true_member(*own, "dirty") || head != pushed;
  if (error && waiting) {
    out.kind = OwnSync::Kind::Failed;
    out.error = sync_error_words(*error);
  } else if (true_member(*own, "diverged")) {
    out.kind = OwnSync::Kind::Diverged;
    out.error.clear();
  } else if (waiting) {
    out.kind = OwnSync::Kind::Waiting;
    out.error.clear();
  } else {
    out.kind = OwnSync::Kind::UpToDate;
    out.error.clear();
  }
  return out;
}

std::string own_sync_text(const OwnSync& sync) {
  switch (sync.kind) {
    case OwnSync::Kind::Unknown: return "Checking your remote\u2026";
    case OwnSync::Kind::LocalOnly: return "This device only: no remote to send changes to";
    case OwnSync::Kind::UpToDate: return "Up to date with your remote";
    case OwnSync::Kind::Waiting: return "Saved on this device; being sent to your remote";
    case OwnSync::Kind::Diverged: return "Joining changes from your other devices";
    case OwnSync::Kind::Failed: return "Saved on this device only, not sent to your remote: " + sync.error;
  }
  return {};
}

parlora_ui::explorer::SyncState as_sync_state(const OwnSync& sync) {
  using parlora_ui::explorer::SyncState;
  switch (sync.kind) {
    case OwnSync::Kind::Unknown: return SyncState{SyncState::Kind::Checking, {}};
    case OwnSync::Kind::LocalOnly: return SyncState::idle();
    case OwnSync::Kind::UpToDate: return SyncState::synced("with your remote");
    case OwnSync::Kind::Waiting:
    case OwnSync::Kind::Diverged: return SyncState::syncing();
    case OwnSync::Kind::Failed: return SyncState::error(own_sync_text(sync));
  }
  return SyncState::idle();
}

}  // namespace quarn_app::gui
