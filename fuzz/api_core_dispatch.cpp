// Requests as the interface could send them: a method line, a path line and
// a JSON body. Whatever arrives, the dispatch answers one of its statuses
// with a JSON object and never touches anything outside the store in memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_core/app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static api_core::ApiApp* app = [] {
    auto* a = new api_core::ApiApp();
    a->session().logged_in = true;
    a->session().password = "pw";
    a->session().profile_id = "p";
    a->session().private_key = {1};
    // Logging in would open a mailbox on disk; this target stays in memory.
    a->set_opener([](const api_core::ConnectOpts&, const db_core::Schema&) -> api_core::ApiResult<api_core::Database> {
      return std::unexpected(api_core::ApiError::storage("no mailbox here"));
    });
    return a;
  }();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t a = in.find('\n');
  if (a == std::string_view::npos) return 0;
  const std::size_t b = in.find('\n', a + 1);
  if (b == std::string_view::npos) return 0;
  std::string_view method = in.substr(0, a);
  std::string_view path = in.substr(a + 1, b - a - 1);
  // The logout route would close the store the other inputs work on.
  if (path.find("logout") != std::string_view::npos) return 0;
  auto body = support::parse_json(in.substr(b + 1));
  api_core::Response r = app->dispatch(method, path, body ? std::move(*body) : support::Json::object());
  const std::uint16_t s = r.status;
  if (!r.body.is_object()) std::abort();
  if (s != 200 && s != 400 && s != 401 && s != 404 && s != 409 && s != 500) std::abort();
  if (s != 200 && s != 409 && r.body.find("error") == nullptr && r.body.find("authFailed") == nullptr) std::abort();
  return 0;
}
