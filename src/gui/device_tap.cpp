#include "gui/device_tap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <ui_runtime/task.hpp>

namespace quarn_app::gui {

namespace {

std::string tap_file() {
  const char* automation = std::getenv("QUARN_AUTOMATION");
  const char* tap = std::getenv("QUARN_DEVICE_SEND_TAP");
  if (automation == nullptr || std::string_view(automation) != "1" || tap == nullptr || tap[0] != '/') return {};
  return tap;
}

// Appends the text and a line break; owner-only, as the program's own files.
void append(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Everything by value: the frame outlives the call that made it.
ui_runtime::Task<device_pair::Done> tap_then_send(std::string file,
                                                  std::function<ui_runtime::Task<device_pair::Done>(std::string)> send,
                                                  std::string text) {
  auto writing = ui_runtime::spawn_blocking([file, text] { append(file, text); });
  co_await std::move(writing);
  auto sending = send(std::move(text));
  co_return co_await std::move(sending);
}

}  // namespace

device_pair::Link tapped_device_link(device_pair::Link link) {
  std::string file = tap_file();
  if (file.empty()) return link;
  link.send = [file = std::move(file), send = std::move(link.send)](std::string text) {
    return tap_then_send(file, send, std::move(text));
  };
  return link;
}

}  // namespace quarn_app::gui
