// A launched host whose window is destroyed once its page has started: the
// process must end with status 0.
#include <gtk/gtk.h>

#include "fakes.hpp"
#include "test_page.hpp"
#include "webview_host/launch.hpp"

namespace {

class ClosingTree final : public webview_host::VirtualTree {
 public:
  webview_host::PageScripts page_scripts() const override { return webview_host_test::test_page_scripts(); }
  void provide_host_contexts(const webview_host::HostContexts&) override {}
  void rebuild(std::vector<std::uint8_t>& encoder) override {
    const std::string batch = R"({"html":"<p>closing</p>"})";
    encoder.assign(batch.begin(), batch.end());
    g_timeout_add(200, [](gpointer) -> gboolean {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL) {
          gtk_widget_destroy(GTK_WIDGET(w->data));
          break;
        }
      }
      g_list_free(windows);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  void render_dirty(std::vector<std::uint8_t>&) override {}
  bool poll_work(const webview_host::Waker&) override { return false; }
  std::expected<bool, std::string> handle_event(const std::vector<std::string>&, webview_host::EventPayload,
                                                std::uint64_t, bool) override {
    return false;
  }
};

}  // namespace

int main() { webview_host::launch_virtual_dom(std::make_shared<ClosingTree>(), webview_host::Config{}); }
