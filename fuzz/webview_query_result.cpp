// "query" message parameters applied to a table of open queries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/query.hpp"

namespace {

class NullScripts final : public webview_host::ScriptRunner {
 public:
  void evaluate(std::string, std::function<void(std::optional<std::string>)> done) override {
    if (done) done(std::nullopt);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = support::parse_json(text);
  if (!json) return 0;
  auto desktop = std::make_shared<webview_host::DesktopService>();
  desktop->scripts = std::make_shared<NullScripts>();
  webview_host::Query a = desktop->query.new_query("return 1;", desktop);
  webview_host::Query b = desktop->query.new_query("return 2;", desktop);
  if (auto r = webview_host::read_query_result(*json)) desktop->query.send(*r);
  (void)a.poll_result([] {});
  (void)b.poll_recv([] {});
  return 0;
}
