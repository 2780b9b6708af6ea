#include <ui_runtime/task.hpp>

#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using data::models::CallEntry;
using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

ui_runtime::Task<void> call_back(CallControllerSignal calls, nav::Nav nav, std::uint64_t contact, bool video) {
  if (calls.alive()) start_outgoing_call(calls, nav, contact, video);
  co_return;
}

const char* direction_text(data::models::CallKind d) {
  switch (d) {
    case data::models::CallKind::Incoming: return "Incoming";
    case data::models::CallKind::Outgoing: return "Outgoing";
    default: return "Missed";
  }
}

Element action_circle(IconKind kind, const char* label) {
  return ui_runtime::fragment(
      {h("div").cls("flex h-12 w-12 items-center justify-center rounded-full bg-zv-header dark:bg-zv-header-dark")
           .child(icon(kind, "h-6 w-6")),
       h("span").cls("text-xs font-medium").text_child(label)});
}

Element info_row(const char* heading, std::string value) {
  return h("div")
      .cls("border-t border-zv-border px-4 py-3 dark:border-zv-border-dark")
      .child(h("p").cls("text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark").text_child(heading))
      .child(h("p").cls("mt-1 text-sm text-zv-ink dark:text-zv-ink-dark").text_child(std::move(value)));
}

}  // namespace

Element CallDetails(const CallDetailsProps& p) {
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const nav::Nav nav = nav::use_nav();
  const char* message_cls = "flex h-full items-center justify-center text-sm text-zv-muted dark:text-zv-muted-dark";
  std::optional<CallEntry> entry;
  std::optional<Contact> contact;
  {
    const auto& s = app.read();
    for (const CallEntry& e : s.calls) {
      if (e.id == p.id) {
        entry = e;
        break;
      }
    }
    if (entry) {
      for (const Contact& c : s.contacts) {
        if (c.id == entry->contact_id) {
          contact = c;
          break;
        }
      }
    }
  }
  if (!entry) return h("div").cls(message_cls).text_child("Call not found.");
  if (!contact) return h("div").cls(message_cls).text_child("Contact not found.");

  const std::string direction = direction_text(entry->kind);
  const std::string kind = entry->video ? "Video" : "Voice";
  auto call_button = [&](bool video) {
    Element b = h("button");
    b.attr("type", "button").attr("title", video ? "Video call" : "Voice call").cls("flex flex-col items-center gap-1 text-zv-teal dark:text-zv-accent-dark");
    b.on("click", [calls, nav, id = entry->contact_id, video](ui_runtime::Event&) {
      ui_runtime::spawn(call_back(calls, nav, id, video));
    });
    b.child(action_circle(video ? IconKind::Videocam : IconKind::Call, video ? "Video" : "Call"));
    return b;
  };
  Element header =
      h("header")
          .cls("flex h-14 shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 dark:border-zv-border-dark "
               "dark:bg-zv-header-dark sm:px-4")
          .child(component(nav::NavLink,
                           nav::NavLinkProps{NavTarget::Calls(),
                                             "flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-zv-teal "
                                             "hover:bg-black/5 dark:text-zv-accent-dark dark:hover:bg-white/5 md:hidden",
                                             std::nullopt, icon(IconKind::ArrowBack, "h-6 w-6")}))
          .child(h("h1").cls("min-w-0 flex-1 truncate text-lg font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Call"));
  Element hero =
      h("div")
          .cls("bg-zv-teal px-4 pb-8 pt-6 text-white dark:bg-zv-teal-dark")
          .child(h("div").cls("flex flex-col items-center gap-3")
                     .child(component(Avatar, AvatarProps{contact->avatar, static_cast<std::size_t>(contact->color_seed),
                                                          AvatarSize::XLarge}))
                     .child(h("h2").cls("text-2xl font-semibold").text_child(contact->display_name))
                     .child(h("p").cls("text-sm text-white/80").text_child(entry->time_label + " · " + direction + " · " + kind)));
  Element section =
      h("section")
          .cls("bg-zv-panel dark:bg-zv-panel-dark")
          .child(h("div").cls("flex justify-center gap-8 px-4 py-6")
                     .child(call_button(false))
                     .child(call_button(true))
                     .child(component(nav::NavLink,
                                      nav::NavLinkProps{NavTarget::Chat(entry->contact_id),
                                                        "flex flex-col items-center gap-1 text-zv-teal dark:text-zv-accent-dark",
                                                        std::string("Message"), action_circle(IconKind::Chat, "Message")})))
          .child(info_row("When", entry->time_label))
          .child(info_row("Direction", direction))
          .child(info_row("Type", kind));
  Element body = ui_runtime::fragment(
      {header, hero, h("div").cls("mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4").child(section)});
  return component(PatternBackground,
                   PatternBackgroundProps{"relative z-10 flex h-full min-h-0 flex-col overflow-y-auto bg-zv-chat "
                                          "dark:bg-zv-chat-dark",
                                          body, PatternStyle::Random});
}

}  // namespace parlora_ui::components
