// Runs under its own X server (xvfb-run): copies through each native way and
// reads the clipboard back with xclip.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "clipboard_reader.hpp"
#include "parlora_ui/native_clipboard.hpp"

using namespace parlora_ui::native_clipboard;

namespace {

const std::string kTricky = "a \"quoted\" 'text'\\ with \\n escapes\nline two\r\nline three\t€ \u2028 end";

std::string big_text() {
  std::string s;
  s.reserve(5 << 20);
  for (int i = 0; s.size() < (5u << 20); ++i) s += "line " + std::to_string(i) + " \"q\" 'x' \\ é\n";
  return s;
}

}  // namespace

TEST(NativeClipboard, ToolkitRouteKeepsEveryCharacter) {
  ASSERT_TRUE(copy_text_native(kTricky));
  EXPECT_EQ(read_clipboard(), kTricky);
  const std::string big = big_text();
  ASSERT_TRUE(copy_text_native(big));
  EXPECT_EQ(read_clipboard(), big);
  EXPECT_FALSE(copy_text_native(""));
}

TEST(NativeClipboard, ProgramRoutesKeepEveryCharacter) {
  ASSERT_TRUE(copy_via_stdin("xclip", {"-selection", "clipboard"}, kTricky));
  EXPECT_EQ(read_clipboard(), kTricky);
  ASSERT_TRUE(copy_via_stdin("xsel", {"--clipboard", "--input"}, kTricky + "!"));
  EXPECT_EQ(read_clipboard(), kTricky + "!");
  // Several MiB, beyond any pipe buffer.
  const std::string big = big_text();
  ASSERT_TRUE(copy_via_stdin("xclip", {"-selection", "clipboard"}, big));
  EXPECT_EQ(read_clipboard(), big);
}

TEST(NativeClipboard, FailingProgramsReportFalse) {
  EXPECT_FALSE(copy_via_stdin("parlora-no-such-clipboard-program", {}, "x"));
  EXPECT_FALSE(copy_via_stdin("sh", {"-c", "cat >/dev/null; exit 1"}, "x"));
  EXPECT_FALSE(copy_via_stdin("sh", {"-c", "kill -9 $$"}, "x"));
  EXPECT_TRUE(copy_via_stdin("sh", {"-c", "cat >/dev/null"}, "x"));
}

TEST(NativeClipboard, AProgramThatExitsBeforeReadingDoesNotEndTheProcess) {
  // xclip without a display exits at once; the write of a large text then
  // meets a closed pipe.
  const std::string big = big_text();
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":65000", 1);
  EXPECT_FALSE(copy_via_stdin("xclip", {"-selection", "clipboard"}, big));
  EXPECT_FALSE(copy_via_stdin("true", {}, big));
  setenv("DISPLAY", saved.c_str(), 1);
  // No SIGPIPE was left pending for this thread.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(NativeClipboard, AHungProgramIsKilledAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(copy_via_stdin("sleep", {"30"}, big_text(), std::chrono::milliseconds(300)));
  EXPECT_FALSE(copy_via_stdin("sh", {"-c", "cat >/dev/null; sleep 30"}, "x", std::chrono::milliseconds(300)));
  // A hang guard: both programs sleep 30 s unless the limits end them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Started by the test below in a fresh process without a display or any
// clipboard program: it exits 0 when the native copy reported success.
TEST(NativeClipboardChild, CopyWithNothingButStandardOutput) {
  if (std::getenv("PARLORA_UI_CLIPBOARD_CHILD") == nullptr) GTEST_SKIP() << "run by TerminalSequenceOnlyOnATerminal";
  std::_Exit(copy_text_native("hi\n") ? 0 : 1);
}

namespace {

// Runs the child test above with standard output on a pseudo terminal
// (`terminal` true) or on /dev/null; returns its exit code and what the
// terminal showed.
std::pair<int, std::string> run_child(bool terminal) {
  int master = -1;
  const pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    if (!terminal) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("PATH", "/nonexistent", 1);
    setenv("PARLORA_UI_CLIPBOARD_CHILD", "1", 1);
    execl("/proc/self/exe", "clipboard_child", "--gtest_filter=NativeClipboardChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  if (terminal) {
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen};
}

}  // namespace

TEST(NativeClipboard, TerminalSequenceOnlyOnATerminal) {
  EXPECT_EQ(osc52_sequence("hi\n"), "\x1b]52;c;aGkK\x07");
  const auto [tty_code, shown] = run_child(true);
  EXPECT_EQ(tty_code, 0);
  EXPECT_NE(shown.find("\x1b]52;c;aGkK\x07"), std::string::npos);
  // Standard output that is not a terminal takes the bytes but copies
  // nothing, so the copy reports false and the web view is tried next.
  EXPECT_EQ(run_child(false).first, 1);
}
