#include "parlora_ui/components/contacts.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

Element address_block(const char* title, const std::string& address) {
  return h("div")
      .child(h("p").cls("text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark").text_child(title))
      .child(h("p")
                 .cls("mt-1 break-all font-mono text-sm text-zv-ink dark:text-zv-ink-dark")
                 .text_child(address.empty() ? std::string("\u2014") : address));
}

}  // namespace

Element OnionReachLine(const OnionReachLineProps& p) {
  return h("p")
      .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
      .text_child(p.live ? "Onion chat is live." : "You already have their onion address. Go live to send Hello over Tor.");
}

Element OnionReachAction(const OnionReachActionProps& p) {
  const char* label = p.busy ? "Connecting\u2026" : p.live ? "Reconnect" : "Go live";
  return component(Button, ButtonProps{ButtonVariant::Primary, MouseHandler([cb = p.on_go_live](Event& e) { cb(e); }),
                                       ui_runtime::text(label)});
}

Element OnionReachCard(const OnionReachCardProps& p) {
  Element card = h("div").cls("flex flex-col gap-3");
  card.child(p.line ? *p.line : component(OnionReachLine, OnionReachLineProps{p.live}));
  card.child(address_block("Their onion", p.peer_onion));
  if (!p.local_onion.empty()) card.child(address_block("Your onion", p.local_onion));
  if (!p.error.empty()) card.child(h("p").cls("text-xs text-red-700 dark:text-red-300").text_child(p.error));
  card.child(p.action ? *p.action : component(OnionReachAction, OnionReachActionProps{p.live, p.busy, p.on_go_live}));
  return card;
}

}  // namespace parlora_ui::components
