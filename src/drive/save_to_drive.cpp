/*
 * Shows the attachments of one chat or contact and stores a picked one in a drive. Picking a row
 * puts it in the pending signal, which opens a dialog over the list; the dialog's radios write the
 * destination signal, and Save hands both values to a spawned task. That task decodes the row's
 * data URL and stores the bytes in the scope the destination string names. The shared drive is
 * offered only when the ids of the chat or contact resolve to an API id.
 */
#include "drive/save_to_drive.hpp"

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/buttons.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"
#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {

namespace lib = parlora_ui::components;
namespace cd = quarn_client::drive;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

struct SaveProps {
  std::optional<std::uint64_t> chat_id;
  std::optional<std::uint64_t> contact_id;
  friend bool operator==(const SaveProps&, const SaveProps&) = default;
};

// Splits at the first ":", so "group:g7" gives the group scope with id "g7" and an id may itself
// contain colons. A string without a colon, such as "personal", or with another kind falls through
// to the personal drive.
cd::DriveScope scope_of_destination(std::string_view dest) {
  const auto colon = dest.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view kind = dest.substr(0, colon);
    const std::string id(dest.substr(colon + 1));
    if (kind == "group") return cd::DriveScope::group(id);
    if (kind == "contact") return cd::DriveScope::contact(id);
  }
  return cd::DriveScope::personal();
}

// The arguments are taken by value because the coroutine outlives the click handler that starts
// it.
ui_runtime::Task<void> save_task(parlora_ui::state::SharedFileRow row, std::string destination,
                                 quarn_client::handle::ApiHandlePtr api) {
  std::vector<std::uint8_t> bytes;
  if (row.data_url) bytes = decode_data_url(*row.data_url).value_or(std::vector<std::uint8_t>{});
  // A row without a data URL, a failed decode and empty content all arrive here as empty bytes,
  // and the task ends with nothing stored.
  if (bytes.empty()) co_return;
  // Beside a file of the same name, never over it.
  auto stored = cd::store_beside(api, scope_of_destination(destination), row.name, std::move(bytes));
  (void)co_await std::move(stored);
}

Element radio(bool checked, std::function<void()> on_change, std::string label) {
  return h("label")
      .cls("flex items-center gap-2")
      .child(h("input")
                 .attr("type", "radio")
                 .attr("name", "drive-dest")
                 .checked(checked)
                 .on("change", [on_change = std::move(on_change)](Event&) { on_change(); }))
      .child(ui_runtime::text(std::move(label)));
}

Element SaveToDrive(const SaveProps& p) {
  const auto client = ui_runtime::use_context<gui::ClientCtx>();
  const auto state = ui_runtime::use_context<parlora_ui::AppStateSignal>();
  const auto pending = ui_runtime::use_signal(std::optional<parlora_ui::state::SharedFileRow>{});
  const auto destination = ui_runtime::use_signal(std::string("personal"));
  const auto on_save = ui_runtime::use_callback<void(parlora_ui::state::SharedFileRow)>(
      [=](parlora_ui::state::SharedFileRow row) {
        // Reset before the dialog opens, so a destination chosen for an earlier file does not
        // carry over to this one.
        destination.set("personal");
        pending.set(std::move(row));
      });
  const std::optional<ScopeOption> option =
      scope_option(state.read(), client.contact_ids.read(), client.group_ids.read(), p.chat_id, p.contact_id);
  Element page = h("div");
  page.cls("h-full min-h-0").child(
      component(lib::AttachmentsPage, lib::AttachmentsPageProps{p.chat_id, p.contact_id, 0, on_save}));
  if (const auto& row = pending.read()) {
    const std::string dest = destination.read();
    Element content = h("div");
    content.cls("flex flex-col gap-2 text-sm")
        .child(radio(dest == "personal", [destination] { destination.set("personal"); }, "My Drive"));
    if (option) {
      // This is the form scope_of_destination takes apart, for example "contact:" followed by the
      // API id; the two must change together.
      const std::string value = option->kind + ":" + option->id;
      content.child(radio(dest == value, [destination, value] { destination.set(value); }, option->label));
    }
    // The button's handler keeps its own copy of the row, since it clears pending before the task
    // is given the row.
    const parlora_ui::state::SharedFileRow shown = *row;
    content.child(component(
        lib::Button, lib::ButtonProps{lib::ButtonVariant::Primary, lib::MouseHandler([=](Event&) {
                                        const quarn_client::handle::ApiHandlePtr api = client.api.peek();
                                        // Without an API handle the click does nothing and the
                                        // dialog stays open, because pending is cleared only
                                        // further down.
                                        if (!api) return;
                                        const std::string chosen = destination.peek();
                                        pending.set(std::nullopt);
                                        ui_runtime::spawn_app(save_task(shown, chosen, api));
                                      }),
                                      ui_runtime::text("Save")}));
    page.child(component(lib::OverlayDialog,
                         lib::OverlayDialogProps{"Save to Drive", true,
                                                 lib::MouseHandler([pending](Event&) { pending.set(std::nullopt); }),
                                                 std::move(content), std::nullopt}));
  }
  return page;
}

}  // namespace

// For "data:text/plain;base64,SGk=" the part after the comma is "SGk=", which decodes to the two
// bytes of "Hi". The text before the comma is not looked at, so the payload is decoded as Base64
// whatever the header says.
std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view data = url.substr(comma + 1);
  // With no second comma find gives npos, and substr then keeps the whole rest.
  data = data.substr(0, data.find(','));
  auto bytes = support::base64_decode_long(data);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<ScopeOption> scope_option(const parlora_ui::state::AppState& state,
                                        const std::map<std::uint64_t, std::string>& contact_api_ids,
                                        const std::map<std::uint64_t, std::string>& group_api_ids,
                                        std::optional<std::uint64_t> chat_id, std::optional<std::uint64_t> contact_id) {
  // A contact id decides alone: when it has no API id the answer is nothing, even if a chat id was
  // given too.
  if (contact_id) {
    auto it = contact_api_ids.find(*contact_id);
    if (it == contact_api_ids.end()) return std::nullopt;
    return ScopeOption{"contact", it->second, "This contact"};
  }
  if (!chat_id) return std::nullopt;
  const auto* chat = state.chat(*chat_id);
  if (chat == nullptr) return std::nullopt;
  // A direct chat is looked up by its peer's contact id, while a group is looked up by the chat id
  // itself.
  if (const auto* direct = chat->direct()) {
    auto it = contact_api_ids.find(direct->contact_id);
    if (it == contact_api_ids.end()) return std::nullopt;
    return ScopeOption{"contact", it->second, "This chat"};
  }
  if (chat->group() != nullptr) {
    auto it = group_api_ids.find(*chat_id);
    if (it == group_api_ids.end()) return std::nullopt;
    return ScopeOption{"group", it->second, "This group"};
  }
  return std::nullopt;
}

Element save_to_drive_page(std::optional<std::uint64_t> chat_id, std::optional<std::uint64_t> contact_id) {
  return component(SaveToDrive, SaveProps{chat_id, contact_id});
}

}  // namespace quarn_app::drive
