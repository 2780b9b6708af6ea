#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

const Contact* find_contact(const state::AppState& state, std::uint64_t id) {
  // A scan for every row would make a long list quadratic to render.
  if (id >= 1 && id <= state.contacts.size() && state.contacts[id - 1].id == id) return &state.contacts[id - 1];
  return state.contact(id);
}

std::string url_without_user_info(std::string_view url) {
  // Only a URL with an authority ("scheme://") has user information; the
  // authority ends at the first "/", "?" or "#", the user part at its last "@".
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

Element ContactListItem(const ContactListItemProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  std::string name;
  std::string avatar;
  std::string url;
  std::uint64_t seed = 0;
  ConnectionStatus status;
  {
    const state::AppState& s = app.read();
    const Contact* c = find_contact(s, p.contact_id);
    if (c == nullptr) return ui_runtime::empty();
    name = c->display_name;
    avatar = c->avatar;
    url = url_without_user_info(c->git_url);
    seed = c->color_seed;
    status = ConnectionStatus::parse(c->status);
  }
  Element info = h("div").cls("min-w-0 flex-1 border-b border-zv-border dark:border-zv-border-dark pb-3");
  info.child(h("div")
                 .cls("flex items-center justify-between gap-2")
                 .child(h("span")
                            .cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark")
                            .text_child(std::move(name)))
                 .child(component(ConnectionBadge, ConnectionBadgeProps{status})));
  info.child(h("p").cls("mt-0.5 truncate text-sm text-zv-muted dark:text-zv-muted-dark").text_child(std::move(url)));
  Element link = component(
      nav::NavLink,
      nav::NavLinkProps{NavTarget::Contact(p.contact_id), "flex min-w-0 flex-1 items-center gap-3", std::nullopt,
                        ui_runtime::fragment({component(Avatar, AvatarProps{std::move(avatar),
                                                                            static_cast<std::size_t>(seed),
                                                                            AvatarSize::Medium}),
                                              info})});
  // Joined once rather than at every row's render.
  static const std::string kRow = "flex w-full items-center gap-3 px-3 py-3 transition-colors ";
  static const std::string kActiveRow = kRow + "bg-zv-header dark:bg-zv-header-dark";
  static const std::string kIdleRow = kRow + "hover:bg-zv-header/70 dark:hover:bg-zv-header-dark/70";
  Element row = h("div").cls(p.active ? kActiveRow : kIdleRow);
  row.child(std::move(link));
  const bool retryable = status == ConnectionStatus::Pending || status == ConnectionStatus::Unreachable;
  if (retryable && p.on_retry) {
    row.child(h("button")
                  .attr("type", "button")
                  .cls("shrink-0 rounded-lg border border-zv-border px-2 py-1 text-xs text-zv-ink hover:bg-zv-header "
                       "dark:border-zv-border-dark dark:text-zv-ink-dark")
                  .on("click", [cb = *p.on_retry, id = p.contact_id](Event&) { cb(id); })
                  .text_child("Retry"));
  }
  return row;
}

}  // namespace parlora_ui::components
