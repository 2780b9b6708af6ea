#include "driving.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace quarn_app_test {

using support::Json;
using namespace std::chrono_literals;

std::string sh(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::string js_string(const std::string& s) { return Json(s).dump(); }

std::optional<std::string> element(WebDriver& d, const std::string& xpath, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto e = d.find_xpath(xpath)) return e;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::string field_xpath(const std::string& label) { return "//label[span[text()='" + label + "']]/input"; }

std::string value_of(WebDriver& d, const std::string& xpath) {
  const Json v = d.execute(
      "const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);"
      "return r.singleNodeValue ? r.singleNodeValue.value : null;",
      Json::array({Json(xpath)}));
  return v.is_string() ? v.as_string() : "<none>";
}

void click(WebDriver& d, const std::string& xpath) {
  // A render between finding the element and clicking it can replace it;
  // then it is found again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto e = element(d, xpath);
    ASSERT_TRUE(e) << xpath;
    if (d.click(*e)) return;
    std::this_thread::sleep_for(200ms);
  }
  FAIL() << "the click on " << xpath << " was refused five times";
}

void type(WebDriver& d, const std::string& xpath, const std::string& keys) {
  const auto e = element(d, xpath);
  ASSERT_TRUE(e) << xpath;
  std::string typed = value_of(d, xpath);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(keys[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    const std::string key = keys.substr(i, n);
    i += n;
    typed += key;
    ASSERT_TRUE(d.send_keys(*e, key)) << xpath;
    ASSERT_TRUE(d.wait_for("return document.evaluate(" + js_string(xpath) +
                               ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value === " +
                               js_string(typed) + ";",
                           5s))
        << xpath << " shows " << value_of(d, xpath) << " after typing " << typed;
  }
}

void clear_field(WebDriver& d, const std::string& xpath) {
  const auto e = element(d, xpath);
  ASSERT_TRUE(e) << xpath;
  // Control, "a", the modifiers released, Backspace.
  ASSERT_TRUE(d.send_keys(*e, "\xEE\x80\x89" "a" "\xEE\x80\x80" "\xEE\x80\x83")) << xpath;
  ASSERT_TRUE(d.wait_for("return document.evaluate(" + js_string(xpath) +
                             ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value === '';",
                         5s))
      << xpath << " still shows " << value_of(d, xpath);
}

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string quoted_title(const std::string& title) { return "'^" + title + "$'"; }

}  // namespace

// The visible windows titled `title`, in its case: xdotool's search ignores
// case ("quarn" names GTK's popups, "Quarn" the main window).
std::vector<std::string> titled(const std::string& title) {
  std::vector<std::string> out;
  std::istringstream ids(sh("xdotool search --onlyvisible --name " + quoted_title(title) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty() && first_line(sh("xdotool getwindowname " + id + " 2>/dev/null")) == title) out.push_back(id);
  }
  return out;
}

std::optional<std::string> x_window(const std::string& title, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<std::string> ids = titled(title);
    if (!ids.empty()) return ids.front();
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool x_window_shown(const std::string& title) { return !titled(title).empty(); }

std::optional<std::pair<int, int>> screen_centre(WebDriver& d, const std::string& xpath) {
  const auto window = x_window("Quarn", 5s);
  if (!window) return std::nullopt;
  const Json r = d.execute(
      "const e = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
      ".singleNodeValue; if (!e) return null; e.scrollIntoView({block: 'nearest'});"
      "const b = e.getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];",
      Json::array({Json(xpath)}));
  if (!r.is_array() || r.items().size() != 2) return std::nullopt;
  int x = 0, y = 0;
  // "X=…\nY=…" of the window's place on the screen.
  const std::string place = sh("xdotool getwindowgeometry --shell " + *window);
  std::sscanf(place.c_str() + place.find("X="), "X=%d", &x);
  std::sscanf(place.c_str() + place.find("Y="), "Y=%d", &y);
  return std::pair{x + static_cast<int>(r.items()[0].as_int()), y + static_cast<int>(r.items()[1].as_int())};
}

bool x_hover(WebDriver& d, const std::string& xpath) {
  const auto at = screen_centre(d, xpath);
  if (!at) return false;
  sh("xdotool mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second));
  return true;
}

bool x_click(WebDriver& d, const std::string& xpath) {
  if (!x_hover(d, xpath)) return false;
  sh("xdotool click 1");
  return true;
}

namespace {

// A visible window the program made that is not its main window ("Quarn")
// nor a chooser: GTK names its popups after the program.
bool tooltip_now() { return !titled("quarn").empty(); }

}  // namespace

bool x_tooltip_shown(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (tooltip_now()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool x_tooltip_gone(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!tooltip_now()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool x_cancel(const std::string& title) {
  for (int round = 0; round < 40; ++round) {
    const auto id = x_window(title, 1s);
    if (!id) return true;
    sh("xdotool windowfocus --sync " + *id + " key Escape 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(250 + 50 * round));
  }
  return !x_window_shown(title);
}

}  // namespace quarn_app_test
