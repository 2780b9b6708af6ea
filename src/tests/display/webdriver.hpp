#pragma once
// A small WebDriver client for the window tests: WebKitWebDriver on a
// port of 127.0.0.1 starts the program (through a wrapper that records its
// exit status) and drives its one view.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <support/json.hpp>

namespace quarn_app_test {

struct Reply {
  long status = 0;
  support::Json body;
  // The "value" member of the answer.
  const support::Json& value() const;
};

// What a driver and its program run with beyond the tests' own
// environment: "NAME=value" entries that replace or add variables, and a
// file that takes the program's output (none: the tests' own).
struct Launch {
  std::vector<std::string> env;
  std::filesystem::path log;
};

class WebDriver {
 public:
  // Starts WebKitWebDriver; the session starts `program` with `args`
  // through a wrapper in `scratch` that writes the exit status to
  // "<scratch>/status".
  WebDriver(std::filesystem::path program, std::vector<std::string> args, std::filesystem::path scratch,
            Launch launch = {});
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  bool started() const { return !session_.empty(); }
  const std::string& error() const { return error_; }

  // A command, given up (no answer) after `limit`.
  Reply command(const std::string& method, const std::string& path, const support::Json& body = support::Json::object(),
                std::chrono::seconds limit = std::chrono::seconds(60));
  // Runs `script` (a function body; `arguments` as usual) in the page.
  support::Json execute(const std::string& script, support::Json args = support::Json::array(),
                        std::chrono::seconds limit = std::chrono::seconds(60));
  // The same with a promise: the script calls arguments[arguments.length - 1].
  support::Json execute_async(const std::string& script, support::Json args = support::Json::array());
  // Runs `script` until it returns true or the time is up.
  bool wait_for(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The element reference of a CSS selector, or none.
  std::optional<std::string> find(const std::string& css);
  // The same with an XPath expression.
  std::optional<std::string> find_xpath(const std::string& xpath);
  // The element a script returns (a function body), or none.
  std::optional<std::string> find_by_script(const std::string& script);
  bool click(const std::string& element);
  // Types `keys` into the element through the engine's own input path
  // (focus, key events); "\uE007" is Enter.
  // Types `keys` one at a time; `limit` bounds the whole typing (a long
  // text on a loaded machine takes more than a minute).
  bool send_keys(const std::string& element, const std::string& keys,
                 std::chrono::seconds limit = std::chrono::seconds(60));
  // The element's rendered text, or none.
  std::optional<std::string> text(const std::string& element);
  std::vector<std::uint8_t> screenshot();
  // Closes the window; the session ends with it.
  Reply close_window();
  // The program's exit status once the wrapper has it.
  std::optional<int> exit_status(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::string base_;
  std::string session_;
  std::string error_;
  pid_t driver_ = -1;
  std::filesystem::path scratch_;
};

}  // namespace quarn_app_test
