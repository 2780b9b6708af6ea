// Desktop notifications on the session bus.
#include <gio/gio.h>

#include "quarn_live/engine.hpp"

namespace quarn_live {

// Works in one pass over the input, so the ampersands it writes are not escaped again. "a<b" grows
// from 3 characters to 6.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

class DesktopNotifier final : public Notifier {
 public:
  void show(const std::string& summary, const std::string& body) override {
    // The call is posted and its answer dropped: a slow or missing service
    // never holds the interface thread.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the notification is dropped silently; the builders are not yet
    // started, so nothing needs clearing.
    if (bus == nullptr) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string s = escape_markup(summary);
    const std::string b = escape_markup(body);
    // The 0 asks for a new notification instead of replacing one, and -1 leaves its duration to
    // the service. g_variant_new uses up both builders, so they are not cleared here.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "", 0u, "", s.c_str(), b.c_str(), &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // g_bus_get_sync gave this method its own reference; the pending call holds what it needs.
    g_object_unref(bus);
  }
};

}  // namespace

std::shared_ptr<Notifier> desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace quarn_live
