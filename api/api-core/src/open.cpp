// Opening the mailbox of a login off the interface thread.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "api_core/app.hpp"
#include "api_core/open.hpp"
#include "git_core/workdir.hpp"

namespace api_core {

std::string default_mailbox_dir() {
  return (git_core::app_data_root() / "amber-lantern-works" / "quarn" / "mailbox").string();
}

ApiResult<Database> run_opening(std::function<ApiResult<Database>()> work) {
  auto promise = std::make_shared<std::promise<ApiResult<Database>>>();
  std::future<ApiResult<Database>> result = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_value(std::unexpected(ApiError::storage("mailbox opening failed")));
    }
  }).detach();
  // Look every 16 ms; the worker's end always fulfils or breaks the promise.
  while (result.wait_for(std::chrono::milliseconds(16)) != std::future_status::ready) {
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected(ApiError::storage("mailbox opening ended without a result"));
  }
}

ApiResult<Database> open_database_inner(const ConnectOpts& opts, const db_core::Schema& /*schema*/) {
  ConnectOpts effective = opts;
  // A local mailbox without a folder of its own keeps its data in the data
  // directory's mailbox folder, so that the next start finds it again.
  if (effective.remotes.empty() && !effective.workdir) effective.workdir = default_mailbox_dir();
  return std::unexpected(ApiError::from(
      db_core::DbError::storage("the git-backed mailbox is not available in this build")));
}

ApiResult<Database> open_database(const ConnectOpts& opts, const db_core::Schema& schema) {
  return run_opening([opts, schema] { return open_database_inner(opts, schema); });
}

}  // namespace api_core
