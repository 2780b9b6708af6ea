#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using data::models::Contact;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element new_call_contact_rows(std::vector<Contact> contacts, std::function<void(std::uint64_t, bool)> start) {
  auto shared_start = std::make_shared<std::function<void(std::uint64_t, bool)>>(std::move(start));
  std::vector<Element> rows;
  rows.reserve(contacts.size());
  for (const Contact& c : contacts) {
    auto call_button = [&](bool video) {
      return h("button")
          .attr("type", "button")
          .cls("flex h-10 w-10 items-center justify-center rounded-full text-zv-teal hover:bg-zv-header "
               "dark:text-zv-accent-dark dark:hover:bg-zv-header-dark")
          .attr("title", video ? "Video call" : "Voice call")
          .on("click", [shared_start, id = c.id, video](Event&) { (*shared_start)(id, video); })
          .child(icon(video ? IconKind::Videocam : IconKind::Call, "h-5 w-5"));
    };
    rows.push_back(
        h("div")
            .cls("flex items-center gap-2 border-b border-zv-border px-3 py-2 dark:border-zv-border-dark")
            .child(component(Avatar, AvatarProps{c.avatar, static_cast<std::size_t>(c.color_seed), AvatarSize::Medium}))
            .child(h("div")
                       .cls("min-w-0 flex-1")
                       .child(h("p").cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").text_child(c.display_name))
                       .child(h("p")
                                  .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                                  .text_child(url_without_user_info(c.git_url))))
            .child(call_button(false))
            .child(call_button(true)));
  }
  return ui_runtime::fragment(std::move(rows));
}

}  // namespace parlora_ui::components
