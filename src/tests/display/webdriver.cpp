/*
 * Runs a program under WebKitWebDriver and steers its page over HTTP on the loopback. The
 * constructor merges the environment, checks it with tor_refusal, writes a shell wrapper, spawns
 * the driver, waits until it answers and opens a session whose binary is the wrapper. From then on
 * the page operations go through command(), which puts the session's URL in front of the path and
 * calls http(). The wrapper leaves the program's exit code in the scratch directory, where
 * exit_status() polls for it. A constructor step that fails puts its reason in error_ and returns
 * with session_ empty, and the destructor ends only what was reached.
 */
#include "webdriver.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <support/encoding.hpp>
#include <webrtc_core/native_peer.hpp>

#include "private_tor.hpp"

extern char** environ;

namespace quarn_app_test {

namespace fs = std::filesystem;
using support::Json;

namespace {

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed because the driver has to bind that port itself.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// libcurl may deliver one answer in several pieces, hence the append; returning any other count
// than the one received would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A failed transfer returns the Reply as constructed, and an answer that is not JSON keeps its
// status but leaves the body unset, so callers test the status or the value's type.
Reply http(const std::string& method, const std::string& url, const std::string* body, long limit_s = 60) {
  Reply r;
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limit_s);
  // Bypasses any proxy named in the environment, which could not reach this machine's loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // libcurl keeps the pointer without copying the text, so the body has to outlive the transfer.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    if (auto parsed = support::parse_json(answer)) r.body = std::move(*parsed);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace

// The reference points into this reply's body, or to a shared empty value when there is none, so
// it must not outlive the Reply. execute() returns a copy, made before its temporary reply is
// gone.
const Json& Reply::value() const {
  static const Json none;
  const Json* v = body.is_object() ? body.find("value") : nullptr;
  return v ? *v : none;
}

WebDriver::WebDriver(fs::path program, std::vector<std::string> args, fs::path scratch, Launch launch)
    : scratch_(std::move(scratch)) {
  // The environment: the tests' own with the launch's entries in place.
  std::vector<std::string> env_text = launch.env;
  // An inherited entry is dropped when the launch sets the same name: with QUARN_TOR=off in the
  // launch, an inherited QUARN_TOR=on does not get through.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& own : launch.env) replaced = replaced || own.substr(0, own.find('=')) == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  // Nor public STUN servers: without a list of the test's own, the
  // program's WebRTC asks a loopback address (nothing answers there unless
  // the test runs a responder).
  const std::string stun_setting = std::string(webrtc_core::native_peer::kStunEnvVar) + "=";
  if (std::none_of(env_text.begin(), env_text.end(),
                   [&](const std::string& e) { return e.starts_with(stun_setting); })) {
    env_text.push_back(stun_setting + "stun:127.0.0.1:3478");
  }
  // No program a test starts may reach the public Tor network.
  if (std::string why = tor_refusal(program, args, env_text); !why.empty()) {
    error_ = "refused to start " + program.string() + ": " + why;
    return;
  }
  fs::create_directories(scratch_);
  const fs::path wrapper = scratch_ / "run-program.sh";
  {
    std::ofstream w(wrapper);
    // The program runs as a child of the shell, not through exec, so the shell is still there to
    // record its exit code; "$@" hands on the driver's arguments unsplit.
    w << "#!/bin/sh\n\"" << program.string() << "\" \"$@\"";
    if (!launch.log.empty()) w << " >>\"" << launch.log.string() << "\" 2>&1";
    // The code goes to a temporary name first and is then renamed, so exit_status() finds either
    // no file or a complete number.
    w << "\necho $? > \"" << (scratch_ / "status").string()
      << ".tmp\"\nmv \"" << (scratch_ / "status").string() << ".tmp\" \"" << (scratch_ / "status").string() << "\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  std::error_code ec;
  // A status left by an earlier run in the same directory would otherwise be read as this run's.
  fs::remove(scratch_ / "status", ec);

  const int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  const std::string port_arg = "--port=" + std::to_string(port);
  const std::string host_arg = "--host=127.0.0.1";
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()),
                  const_cast<char*>(host_arg.c_str()), nullptr};
  std::vector<char*> envp;
  // These pointers reach into env_text, which must not change before the spawn.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (posix_spawnp(&driver_, "WebKitWebDriver", nullptr, &attr, argv, envp.data()) != 0) {
    error_ = "cannot start WebKitWebDriver";
    // A failed spawn leaves the process id unspecified; -1 keeps the destructor from signalling
    // some other process.
    driver_ = -1;
    return;
  }
  posix_spawnattr_destroy(&attr);
  // It answers within a second; a minute is a hang guard only.
  bool up = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); !up;) {
    // Until the driver listens the connection is refused, which does not count as 200, so the loop
    // tries again after 50 ms.
    up = http("GET", base_ + "/status", nullptr, 5).status == 200;
    if (up || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) {
    error_ = "WebKitWebDriver does not answer";
    return;
  }
  Json list = Json::array();
  for (const auto& a : args) list.push_back(a);
  Json options = Json::object();
  options.set("binary", wrapper.string());
  options.set("args", std::move(list));
  Json always = Json::object();
  always.set("webkitgtk:browserOptions", std::move(options));
  Json caps = Json::object();
  caps.set("alwaysMatch", std::move(always));
  Json body = Json::object();
  body.set("capabilities", std::move(caps));
  const std::string text = body.dump();
  const Reply r = http("POST", base_ + "/session", &text);
  // The pointer reaches into r's body, so r has to stay alive until the id is copied into
  // session_.
  const Json* id = r.value().is_object() ? r.value().find("sessionId") : nullptr;
  if (r.status != 200 || !id || !id->is_string()) {
    error_ = "no session: " + r.body.dump();
    return;
  }
  session_ = id->as_string();
}

WebDriver::~WebDriver() {
  // The session is closed while the driver still runs to answer; only then is the driver stopped,
  // and waited for so that no zombie stays behind.
  if (!session_.empty()) http("DELETE", base_ + "/session/" + session_, nullptr);
  if (driver_ > 0) {
    kill(driver_, SIGTERM);
    waitpid(driver_, nullptr, 0);
  }
}

Reply WebDriver::command(const std::string& method, const std::string& path, const Json& body,
                         std::chrono::seconds limit) {
  const std::string url = base_ + "/session/" + session_ + path;
  if (method == "GET" || method == "DELETE") return http(method, url, nullptr, static_cast<long>(limit.count()));
  const std::string text = body.dump();
  return http(method, url, &text, static_cast<long>(limit.count()));
}

Json WebDriver::execute(const std::string& script, Json args, std::chrono::seconds limit) {
  Json body = Json::object();
  body.set("script", script);
  body.set("args", std::move(args));
  // When a script fails, the value is the driver's error object instead of a result, so callers
  // check the type they expect.
  return command("POST", "/execute/sync", body, limit).value();
}

Json WebDriver::execute_async(const std::string& script, Json args) {
  Json body = Json::object();
  body.set("script", script);
  body.set("args", std::move(args));
  return command("POST", "/execute/async", body).value();
}

bool WebDriver::wait_for(const std::string& script, std::chrono::milliseconds limit) {
  // The page is asked at least once, and once more after the limit: a
  // limit of nothing looks at the page as it is now, and a look that a
  // busy page answered late is not the last one.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read before the page is asked: a look that starts at 90 ms of a 100 ms limit and returns at
    // 300 ms is followed by one more.
    const bool last = std::chrono::steady_clock::now() >= end;
    const Json v = execute(script);
    if (v.is_bool() && v.as_bool()) return true;
    if (last) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// The reference inside a WebDriver element object.
std::optional<std::string> element_ref(const Json& v) {
  if (!v.is_object() || v.members().empty()) return std::nullopt;
  // The object's single key is a fixed identifier from the WebDriver standard, so the first member
  // is taken without checking its name.
  const Json& ref = v.members().front().second;
  if (!ref.is_string()) return std::nullopt;
  return ref.as_string();
}

}  // namespace

std::optional<std::string> WebDriver::find(const std::string& css) {
  Json body = Json::object();
  body.set("using", "css selector");
  body.set("value", css);
  const Reply r = command("POST", "/element", body);
  // An error reply also carries an object of strings, which element_ref would take for an element,
  // so the status is checked first.
  if (r.status != 200) return std::nullopt;
  return element_ref(r.value());
}

std::optional<std::string> WebDriver::find_xpath(const std::string& xpath) {
  Json body = Json::object();
  body.set("using", "xpath");
  body.set("value", xpath);
  const Reply r = command("POST", "/element", body);
  if (r.status != 200) return std::nullopt;
  return element_ref(r.value());
}

std::optional<std::string> WebDriver::find_by_script(const std::string& script) {
  return element_ref(execute(script));
}

bool WebDriver::send_keys(const std::string& element, const std::string& keys, std::chrono::seconds limit) {
  Json body = Json::object();
  body.set("text", keys);
  return command("POST", "/element/" + element + "/value", body, limit).status == 200;
}

std::optional<std::string> WebDriver::text(const std::string& element) {
  const Reply r = command("GET", "/element/" + element + "/text");
  // An element without text gives an empty string; nullopt means that the text could not be had.
  if (r.status != 200 || !r.value().is_string()) return std::nullopt;
  return r.value().as_string();
}

bool WebDriver::click(const std::string& element) {
  return command("POST", "/element/" + element + "/click").status == 200;
}

std::vector<std::uint8_t> WebDriver::screenshot() {
  const Reply r = command("GET", "/screenshot");
  if (!r.value().is_string()) return {};
  auto bytes = support::base64_decode_long(r.value().as_string());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

Reply WebDriver::close_window() {
  Reply r = command("DELETE", "/window");
  return r;
}

std::optional<int> WebDriver::exit_status(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(scratch_ / "status");
    int code = -1;
    // A file that is not there yet fails this read and is tried again. The code is the shell's, so
    // a program killed by signal 11 gives 128 + 11 = 139.
    if (in >> code) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace quarn_app_test
