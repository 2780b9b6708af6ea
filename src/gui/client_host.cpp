#include "gui/client_host.hpp"

#include <ui_runtime/router.hpp>

#include "gui/contexts.hpp"
#include "gui/route.hpp"

namespace quarn_app::gui {

ui_runtime::Element ClientHost(const ClientHostProps&) {
  ui_runtime::provide_context(ui_runtime::use_hook([] { return make_client_ctx(); }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return make_dialog_flags(); }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return make_group_members_edit(); }));
  return ui_runtime::component(ui_runtime::Router<Route>, ui_runtime::RouterProps<Route>{});
}

}  // namespace quarn_app::gui
