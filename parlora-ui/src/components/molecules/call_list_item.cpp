#include <ui_runtime/task.hpp>

#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

void start_outgoing_call(CallControllerSignal calls, const nav::Nav& nav, std::uint64_t contact_id, bool video) {
  const std::uint64_t session =
      calls.with_mut([&](call_state::CallController& c) { return c.start_call(contact_id, data::models::CallKind::Outgoing, video); });
  call_spawn::spawn_outbound_phases(calls, session);
  nav.go(NavTarget::ActiveCall(contact_id, video ? "video" : "voice"));
}

namespace {

ui_runtime::Task<void> call_back(CallControllerSignal calls, nav::Nav nav, std::uint64_t contact, bool video) {
  if (calls.alive()) start_outgoing_call(calls, nav, contact, video);
  co_return;
}

struct Look {
  const char* label;
  IconKind icon;
  const char* name_cls;
  const char* line_cls;
};

Look look_of(data::models::CallKind direction) {
  switch (direction) {
    case data::models::CallKind::Incoming:
      return {"Incoming", IconKind::CallReceived, "text-zv-ink dark:text-zv-ink-dark", "text-zv-muted dark:text-zv-muted-dark"};
    case data::models::CallKind::Outgoing:
      return {"Outgoing", IconKind::CallMade, "text-zv-ink dark:text-zv-ink-dark", "text-zv-muted dark:text-zv-muted-dark"};
    default:
      return {"Missed", IconKind::CallMissed, "text-red-500", "text-red-500"};
  }
}

}  // namespace

Element CallListItem(const CallListItemProps& p) {
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const nav::Nav nav = nav::use_nav();
  const data::models::CallEntry& e = p.entry;
  const MouseHandler on_call_back([calls, nav, contact = e.contact_id, video = e.video](ui_runtime::Event&) {
    ui_runtime::spawn(call_back(calls, nav, contact, video));
  });
  std::optional<Contact> contact;
  for (const Contact& c : app.read().contacts) {
    if (c.id == e.contact_id) {
      contact = c;
      break;
    }
  }
  if (!contact) return ui_runtime::empty();
  const Look look = look_of(e.kind);
  Element info = h("div");
  info.cls("min-w-0 flex-1 border-b border-zv-border dark:border-zv-border-dark pb-3");
  info.child(h("div").cls("flex items-center justify-between gap-2")
                 .child(h("span").cls(std::string("truncate font-medium ") + look.name_cls).text_child(contact->display_name))
                 .child(h("span").cls("shrink-0 text-xs text-zv-muted dark:text-zv-muted-dark").text_child(e.time_label)));
  info.child(h("div").cls(std::string("mt-0.5 flex items-center gap-1 text-sm ") + look.line_cls)
                 .child(icon(look.icon, "h-3.5 w-3.5"))
                 .child(h("span").text_child(look.label))
                 .child(h("span").cls("text-zv-muted dark:text-zv-muted-dark").text_child("·"))
                 .child(h("span").cls("text-zv-muted dark:text-zv-muted-dark").text_child(e.video ? "Video" : "Voice")));
  Element link_children = ui_runtime::fragment(
      {component(Avatar, AvatarProps{contact->avatar, static_cast<std::size_t>(contact->color_seed), AvatarSize::Medium}),
       info});
  Element button = h("button");
  button.attr("type", "button")
      .cls("mr-3 flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-zv-teal hover:bg-black/5 "
           "dark:text-zv-accent-dark dark:hover:bg-white/5")
      .attr("title", e.video ? "Video call" : "Voice call");
  button.on("click", [on_call_back](ui_runtime::Event& ev) { on_call_back(ev); });
  button.child(icon(e.video ? IconKind::Videocam : IconKind::Call, "h-5 w-5"));
  return h("div")
      .cls(std::string("flex w-full items-center ") +
           (p.active ? "bg-zv-header dark:bg-zv-header-dark" : "hover:bg-zv-header/70 dark:hover:bg-zv-header-dark/70"))
      .child(component(nav::NavLink,
                       nav::NavLinkProps{NavTarget::Call(e.id),
                                         "flex min-w-0 flex-1 items-center gap-3 px-4 py-3 text-left transition-colors",
                                         std::nullopt, link_children}))
      .child(button);
}

}  // namespace parlora_ui::components
