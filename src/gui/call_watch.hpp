#pragma once
// The application's side of calls: it watches the call controller, so that
// what the library's call screen and the call timers do reaches the peer
// (accept, reject, hang-up over the contact's live link), a call that rings
// here opens its page, and a call's media start on its accept and stop at its
// end. Mounted once, beside the pages, for the life of the window.
#include <ui_runtime/element.hpp>

namespace quarn_app::gui {

struct CallWatchProps {
  friend bool operator==(const CallWatchProps&, const CallWatchProps&) = default;
};
ui_runtime::Element CallWatch(const CallWatchProps& props);

}  // namespace quarn_app::gui
