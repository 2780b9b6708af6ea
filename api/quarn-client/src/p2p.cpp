/*
 * Holds stateless text rules for peer connections: which contact statuses block the composer,
 * which status to display over the stored one, and how to recognise signaling data or errors
 * already dealt with. The comparisons of statuses and errors ignore ASCII case.
 */
#include "quarn_client/p2p.hpp"

#include <array>

#include "parlora_ui/data/text.hpp"
#include "support/json.hpp"

namespace quarn_client::p2p {

namespace text = parlora_ui::data::text;

namespace {

std::string normalized(std::string_view status) { return text::to_lower(text::trim(status)); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  return text::ascii_lower(a) == text::ascii_lower(b) && a.size() == b.size();
}

}  // namespace

bool composer_blocked(std::string_view status) { return composer_disabled_hint(status).has_value(); }

// An unknown or empty status gives no hint, and composer_blocked then leaves the composer open.
std::optional<std::string_view> composer_disabled_hint(std::string_view status) {
  const std::string s = normalized(status);
  if (s == "failed" || s == "unreachable") return kHintUnreachable;
  if (s == "pending") return kHintPending;
  return std::nullopt;
}

std::string overlay_contact_status(std::string_view status, bool live, bool connecting, bool failed) {
  if (live) return "Live";
  if (failed) return "Failed";
  if (connecting) return "Connecting";
  // With no flag set, a stored connection word is not repeated as current: a stored "live" shows
  // as "Active". Other statuses pass unchanged.
  for (std::string_view word : {"live", "failed", "offering", "connecting"}) {
    if (ascii_iequal(status, word)) return "Active";
  }
  return std::string(status);
}

// The sdp text is preferred to the time, so a bundle stored again with a new updated_at but the
// same sdp keeps its fingerprint. The raw bundle is the last resort.
std::string signaling_fingerprint(std::string_view tag, std::string_view bundle,
                                  std::optional<std::int64_t> updated_at) {
  std::string out(tag);
  if (auto parsed = support::parse_json(bundle); parsed && parsed->is_object()) {
    const support::Json* sdp = parsed->find("sdp");
    if (sdp != nullptr && sdp->is_string() && !sdp->as_string().empty()) {
      out += ':';
      out += sdp->as_string();
      return out;
    }
  }
  if (updated_at) {
    out += ":at:";
    out += std::to_string(*updated_at);
    return out;
  }
  out += ':';
  out += bundle;
  return out;
}

bool signaling_already_applied(std::string_view error) {
  const std::string lowered = text::ascii_lower(error);
  for (std::string_view fragment : {"wrong state", "invalidstateerror", "already applied", "same sdp"}) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quarn_client::p2p
