#include "office_ui/hosts/text_host_mount.hpp"

#include "office_ui/hosts/stand_ins.hpp"

namespace office_ui::hosts {

namespace {

struct TextStandInProps {
  std::string file_name;
  friend bool operator==(const TextStandInProps&, const TextStandInProps&) = default;
};
ui_runtime::Element TextMarkdownAppHost(const TextStandInProps& p) { return app_stand_in(p.file_name); }

}  // namespace

ui_runtime::Element mount_text_host(const std::string&, const std::string& file_name,
                                    const ui_runtime::Callback<void(std::vector<std::uint8_t>)>&,
                                    const ui_runtime::Callback<void(bool)>&, bool) {
  return ui_runtime::component(TextMarkdownAppHost, TextStandInProps{file_name});
}

}  // namespace office_ui::hosts
