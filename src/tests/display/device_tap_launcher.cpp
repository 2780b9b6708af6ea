// The program as a test starts it to see what its device link sends: every
// text sent on the link is appended to the file given, one a line, before
// it goes. Only this launcher records; the program a user installs has no
// such recorder.
//
//   quarn_device_tap_launcher <tap-file>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <ui_runtime/task.hpp>

#include "gui/device_tap.hpp"
#include "gui/program.hpp"

namespace {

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
ui_runtime::Task<quarn_app::device_pair::Done> tap_then_send(
    std::string file, std::function<ui_runtime::Task<quarn_app::device_pair::Done>(std::string)> send,
    std::string text) {
  auto writing = ui_runtime::spawn_blocking([file, text] { append(file, text); });
  co_await std::move(writing);
  auto sending = send(std::move(text));
  co_return co_await std::move(sending);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: quarn_device_tap_launcher <absolute tap-file>\n");
    return 2;
  }
  const std::string file = argv[1];
  quarn_app::gui::set_device_link_wrap([file](quarn_app::device_pair::Link link) {
    link.send = [file, send = std::move(link.send)](std::string text) {
      return tap_then_send(file, send, std::move(text));
    };
    return link;
  });
  quarn_app::gui::run_program();
}
