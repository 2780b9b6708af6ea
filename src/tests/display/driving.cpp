/*
 * Drives the program under test from two sides: script and element calls sent through a WebDriver
 * session, and xdotool run in a shell for the real X windows and pointer. An XPath names an
 * element on both sides, and screen_centre joins them by turning a place in the page into a place
 * on the screen. Element, window and tooltip waits poll against a steady_clock deadline, while
 * waits on page state go to the driver's wait_for. click, type and clear_field report through
 * gtest's fatal assertions, which leave only the helper itself, so a caller that must not go on
 * has to check for a fatal failure.
 */
#include "driving.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace quarn_app_test {

using support::Json;
using namespace std::chrono_literals;

namespace {
// A key shows in its field within a frame or two; twenty seconds is a hang
// guard only.
constexpr auto kKeyShown = 20s;
}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes as they are.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shell parses the command, so callers quote what they put into it. Only standard output comes
// back: the exit status is dropped, and a command that could not be started looks like one that
// printed nothing.
std::string sh(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Needs at least the program's name in argv, which execvp looks up on the PATH. A failed fork
// returns -1, which stop ignores; any other pid stays a child of the test until stop reaps it.
pid_t spawn(const std::vector<std::string>& argv) {
  // The pointers borrow from argv's strings and the array ends in null, as execvp wants. It is
  // built before the fork, so the child has nothing to allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and the buffered output the child copied from the test
    // process. The parent still holds a valid pid then, so a program that could not be started
    // shows only by its missing effects.
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  // kill gives 0 and -1 a wider meaning, the whole process group and every process it may signal,
  // so a pid from a failed fork must not get there.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Reaps the child so that no zombie is left, and waits without a limit: the child has to end on
  // SIGTERM.
  waitpid(pid, nullptr, 0);
}

// The JSON form is a quoted and escaped literal that can be pasted into script text, as type and
// clear_field do with an XPath that holds quotes of its own.
std::string js_string(const std::string& s) { return Json(s).dump(); }

std::optional<std::string> element(WebDriver& d, const std::string& xpath, std::chrono::milliseconds limit) {
  // Looked for at least once, and once more after the limit (a busy page
  // may answer the last look late).
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time is read before the look, so giving up always follows a look begun after the
    // deadline. With a limit of zero the first pass is already the last.
    const bool last = std::chrono::steady_clock::now() >= end;
    if (auto e = d.find_xpath(xpath)) return e;
    if (last) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

// Matches an input that is a direct child of the label, beside a span with exactly this text. The
// label stands in single quotes, so it must not contain one.
std::string field_xpath(const std::string& label) { return "//label[span[text()='" + label + "']]/input"; }

std::string value_of(WebDriver& d, const std::string& xpath) {
  const Json v = d.execute(
      "const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);"
      "return r.singleNodeValue ? r.singleNodeValue.value : null;",
      Json::array({Json(xpath)}));
  // An empty field gives an empty string; the marker means that no node matched or that it had no
  // string value.
  return v.is_string() ? v.as_string() : "<none>";
}

void click(WebDriver& d, const std::string& xpath) {
  // A render between finding the element and clicking it can replace it,
  // and a toast can lie over it for the few seconds it shows; then it is
  // found and clicked again. The half minute is a hang guard only, ten
  // times a toast's life and more.
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    const auto e = element(d, xpath);
    // A missing element ends the click here, after element's own wait; only a refused click goes
    // round again.
    ASSERT_TRUE(e) << xpath;
    if (d.click(*e)) return;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  FAIL() << "the click on " << xpath << " was refused for half a minute";
}

// Sends one character at a time and goes on only when the field shows the old value plus all typed
// so far, so a lost or reordered key fails at the key concerned. This expects the caret at the end
// and a field that does not reformat its input.
void type(WebDriver& d, const std::string& xpath, const std::string& keys) {
  const auto e = element(d, xpath);
  ASSERT_TRUE(e) << xpath;
  std::string typed = value_of(d, xpath);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(keys[i]);
    // The first byte of a UTF-8 character tells its length, so no character is sent in pieces: "é"
    // is C3 A9, and C3 lies between C0 and E0, so n is 2. An ASCII byte keeps n at 1.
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
                           kKeyShown))
        << xpath << " shows " << value_of(d, xpath) << " after typing " << typed;
  }
}

// Selects everything and deletes it with real keys, so the page sees the change as a user's edit.
// The key string is split into several literals because a hex escape runs on over hex digits and
// would swallow the "a".
void clear_field(WebDriver& d, const std::string& xpath) {
  const auto e = element(d, xpath);
  ASSERT_TRUE(e) << xpath;
  // Control, "a", the modifiers released, Backspace.
  ASSERT_TRUE(d.send_keys(*e, "\xEE\x80\x89" "a" "\xEE\x80\x80" "\xEE\x80\x83")) << xpath;
  ASSERT_TRUE(d.wait_for("return document.evaluate(" + js_string(xpath) +
                             ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value === '';",
                         kKeyShown))
      << xpath << " still shows " << value_of(d, xpath);
}

namespace {

// Blends each visible text's colour over its backdrop and takes the WCAG contrast ratio. Black on
// white gives (1 + 0.05) / (0 + 0.05) = 21, the highest possible, which is also the starting value
// of the three minima: a page without samples reports 21, and only count and ticks tell that apart
// from a good result. Ratios are rounded before they meet the floor, so 4.496 becomes 4.5 and
// passes a floor of 4.5. Disabled controls are left out, and a password field is measured with a
// placeholder letter, so its content never reaches the result.
constexpr const char* kContrastSweep = R"JS(
const floor = arguments[0];
const parse = (text) => {
  const n = (text.match(/-?[\d.]+/g) || []).map(Number);
  if (n.length < 3) return null;
  return {r: n[0], g: n[1], b: n[2], a: n.length > 3 ? n[3] : 1};
};
const over = (top, under) => {
  const a = top.a + under.a * (1 - top.a);
  if (a === 0) return {r: 0, g: 0, b: 0, a: 0};
  const mix = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
  return {r: mix('r'), g: mix('g'), b: mix('b'), a};
};
const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
const ratio = (x, y) => { const a = luminance(x), b = luminance(y); return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
// The opacity of an element as drawn: its own and its ancestors'.
const opacityOf = (el) => { let o = 1; for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
// The background colours behind an element down to an opaque one: its own
// and its ancestors', then, for an element laid over others (a toast, a
// menu), those of what is drawn under its middle; the page's white last.
const backdrop = (el) => {
  const layers = [];
  const take = (n) => {
    const bg = parse(getComputedStyle(n).backgroundColor);
    if (!bg || bg.a === 0) return false;
    bg.a *= opacityOf(n);
    layers.push(bg);
    return bg.a >= 1;
  };
  let opaque = false;
  for (let n = el; n && !opaque; n = n.parentElement) opaque = take(n);
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (!opaque && x >= 0 && y >= 0 && x < innerWidth && y < innerHeight) {
    const under = document.elementsFromPoint(x, y).find((n) => !n.contains(el) && !el.contains(n));
    for (let n = under; n && !opaque && !n.contains(el); n = n.parentElement) opaque = take(n);
  }
  let c = {r: 255, g: 255, b: 255, a: 1};
  for (let i = layers.length - 1; i >= 0; --i) c = over(layers[i], c);
  return c;
};
const path = (el) => {
  const parts = [];
  for (let n = el; n && n.nodeType === 1 && parts.length < 4; n = n.parentElement) {
    parts.unshift(n.tagName.toLowerCase() + (n.className && typeof n.className === 'string' ? '.' + n.className.trim().split(/\s+/).slice(0, 4).join('.') : ''));
  }
  return parts.join(' > ');
};
const shown = (el) => {
  for (let n = el; n; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
  }
  const r = el.getBoundingClientRect();
  return r.width > 1 && r.height > 1;
};
const exempt = (el) => !!el.closest('button:disabled, input:disabled, textarea:disabled, select:disabled, fieldset:disabled, [aria-disabled="true"]');
const samples = [];
const look = (el, text, colour) => {
  if (!/[\p{L}\p{N}]/u.test(text) || !shown(el) || exempt(el)) return;
  const fg = parse(colour);
  if (!fg) return;
  fg.a *= opacityOf(el);
  const bg = backdrop(el);
  const drawn = over(fg, bg);
  samples.push({text: text.trim().slice(0, 60), ratio: Math.round(ratio(drawn, bg) * 100) / 100,
                fg: colour, bg: `rgb(${Math.round(bg.r)}, ${Math.round(bg.g)}, ${Math.round(bg.b)})`, path: path(el)});
};
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
  const el = t.parentElement;
  if (!el || ['SCRIPT', 'STYLE', 'TITLE', 'OPTION'].includes(el.tagName)) continue;
  look(el, t.textContent, getComputedStyle(el).color);
}
for (const f of document.querySelectorAll('input, textarea, select')) {
  if (f.type === 'hidden' || f.type === 'checkbox' || f.type === 'radio' || f.type === 'file') continue;
  const value = f.tagName === 'SELECT' ? (f.selectedOptions[0] || {}).textContent || '' : f.type === 'password' ? (f.value ? 'x' : '') : f.value;
  if (value) look(f, value, getComputedStyle(f).color);
}
const low = samples.filter((s) => s.ratio < floor).sort((a, b) => a.ratio - b.ratio);
const lowest = samples.reduce((m, s) => Math.min(m, s.ratio), 21);
// The delivery ticks: each against its backdrop, and on the own bubbles
// the read ones against the others on the same bubble colour.
const rounded = (x) => Math.round(x * 100) / 100;
const marks = [];
for (const svg of document.querySelectorAll('svg[data-ticks]')) {
  if (!shown(svg)) continue;
  const fg = parse(getComputedStyle(svg).color);
  if (!fg) continue;
  fg.a *= opacityOf(svg);
  const bg = backdrop(svg);
  const drawn = over(fg, bg);
  marks.push({ticks: svg.dataset.ticks, drawn, bg, ratio: rounded(ratio(drawn, bg)),
              onBubble: !!svg.closest('[class*="bg-zv-bubble"]')});
}
const same = (x, y) => ['r', 'g', 'b'].every((k) => Math.abs(x[k] - y[k]) < 0.5);
let ticksApart = 21;
for (const r of marks.filter((m) => m.onBubble && m.ticks === 'read'))
  for (const o of marks.filter((m) => m.onBubble && m.ticks !== 'read' && same(m.bg, r.bg)))
    ticksApart = Math.min(ticksApart, rounded(ratio(r.drawn, o.drawn)));
const ticksLowest = marks.reduce((m, s) => Math.min(m, s.ratio), 21);
return {lowest, count: samples.length, low, ticks: marks.length, ticksLowest, ticksApart};
)JS";

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The anchors keep longer titles out of the search. The title goes into a regular expression
// inside shell quotes, so it must not hold a single quote.
std::string quoted_title(const std::string& title) { return "'^" + title + "$'"; }

}  // namespace

// The visible windows titled `title`, in its case: xdotool's search ignores
// case ("quarn" names GTK's popups, "Quarn" the main window).
std::vector<std::string> titled(const std::string& title) {
  std::vector<std::string> out;
  std::istringstream ids(sh("xdotool search --onlyvisible --name " + quoted_title(title) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    // The name is asked for again because only this comparison respects case. A window that closed
    // since the search yields an empty name and drops out.
    if (!id.empty() && first_line(sh("xdotool getwindowname " + id + " 2>/dev/null")) == title) out.push_back(id);
  }
  return out;
}

std::optional<std::string> x_window(const std::string& title, std::chrono::milliseconds limit) {
  // Looked for at least once, and once more after the limit: a search that
  // a busy X server answered late is not the last one.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= end;
    const std::vector<std::string> ids = titled(title);
    // When several windows share the title, the first in xdotool's order is taken.
    if (!ids.empty()) return ids.front();
    if (last) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

bool x_window_shown(const std::string& title) { return !titled(title).empty(); }

// Adds the element's centre in the page to the window's origin, which holds while the page fills
// the window from its top left corner at one CSS pixel per screen pixel. A window at 100,50 and a
// 40 by 20 box at 20,10 give the centre 40,20 and the screen point 140,70.
std::optional<std::pair<int, int>> screen_centre(WebDriver& d, const std::string& xpath) {
  // The window is up already; the half minute is a hang guard only.
  const auto window = x_window("Quarn", 30s);
  if (!window) return std::nullopt;
  // Scrolling comes before measuring, or the box would be that of the old position. A missing
  // element returns null, which the array check below turns into nullopt.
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

// Moves the real pointer, so the toolkit sees the motion as it would a user's. True means the
// place was found and the move was asked for, not that anything reacted.
bool x_hover(WebDriver& d, const std::string& xpath) {
  const auto at = screen_centre(d, xpath);
  if (!at) return false;
  sh("xdotool mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second));
  return true;
}

// The button press goes to whatever lies on top at that point, since nothing here checks that it
// is the element.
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

// Looks before it checks the time, so even a limit of zero gets one look.
bool x_tooltip_shown(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (tooltip_now()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Also true at once when no tooltip was ever up, so it says something only after x_tooltip_shown
// has succeeded.
bool x_tooltip_gone(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!tooltip_now()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool x_hover_until_tooltip(WebDriver& d, const std::string& xpath) {
  if (!x_hover(d, xpath)) return false;
  for (int nudge = 0; nudge < 3; ++nudge) {
    if (x_tooltip_shown(3s)) return true;
    // A resting pointer sends no motion events, so a small move gives the toolkit a new one. The
    // moves alternate, which keeps the pointer within two pixels of the centre, and the bare "--"
    // stops -2 from being read as an option.
    sh(nudge % 2 == 0 ? "xdotool mousemove_relative --sync 2 1" : "xdotool mousemove_relative --sync -- -2 -1");
  }
  return x_tooltip_shown(3s);
}

// Measures the page as it stands, so set_dark has to come first. The floor only decides what is
// listed in low; the other results do not depend on it.
Json contrast_sweep(WebDriver& d, double floor) {
  return d.execute(kContrastSweep, Json::array({Json(floor)}));
}

// The style element is added once, found again by its id, and stays in the page. toggle with a
// second argument sets the class instead of flipping it, so repeating a call changes nothing.
void set_dark(WebDriver& d, bool dark) {
  // Without transitions the other theme's colours are there at once, not
  // part of the way from the old ones.
  d.execute("if (!document.getElementById('still-for-sweep')) {"
            "  const s = document.createElement('style'); s.id = 'still-for-sweep';"
            "  s.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';"
            "  document.head.appendChild(s);"
            "}"
            "const f = document.querySelector('div.overflow-hidden[class*=\"h-[100dvh]\"]');"
            "if (f) f.classList.toggle('dark', arguments[0]);",
            Json::array({Json(dark)}));
}

// Sends Escape until no window with the title turns up within a second, which is also the answer
// when there was none to begin with. The pauses grow from 250 to 2200 ms, 49 seconds over all
// forty rounds, to give a slow window time to close.
bool x_cancel(const std::string& title) {
  for (int round = 0; round < 40; ++round) {
    const auto id = x_window(title, 1s);
    if (!id) return true;
    // Escape goes to the window that has the focus, so the command waits for the focus before it
    // sends the key.
    sh("xdotool windowfocus --sync " + *id + " key Escape 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(250 + 50 * round));
  }
  // The last round's Escape has not been checked yet, so one more look decides.
  return !x_window_shown(title);
}

// Fills and sends the login form until its password fields are gone. The ten second wait for a
// second password field may run out without harm, since a form can ask only once; its result is
// dropped for that reason.
bool connect_on_this_device(WebDriver& d) {
  if (!d.wait_for(kConnectShown)) return false;
  // The password in every password field and a display name for a new
  // profile. A new mailbox asks twice once the program has looked at the
  // folder: asked after the fields were filled, the login refuses and the
  // new field waits empty, so the fields are filled and sent again.
  (void)d.wait_for("return document.querySelectorAll('form input[type=password]').length >= 2;",
                   std::chrono::seconds(10));
  // A login takes seconds; the two minutes are a hang guard only.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    // Setting a value from script fires no event, so an input event is sent by hand for the page
    // to notice it. Fields that already hold the right value, and a display name already given,
    // are left alone.
    d.execute(R"JS(const set = (i, v) => { i.value = v; i.dispatchEvent(new Event('input', {bubbles: true})); };
for (const i of document.querySelectorAll('form input[type=password]')) if (i.value !== 'window test password') set(i, 'window test password');
const name = Array.from(document.querySelectorAll('form label')).find((l) => l.textContent.startsWith('Display name'));
if (name && !name.querySelector('input').value) set(name.querySelector('input'), 'Window Tester');)JS");
    // Confirms that the page kept the values before the form is sent. It also holds when there are
    // no password fields left.
    if (!d.wait_for("return Array.from(document.querySelectorAll('form input[type=password]')).every((i) => i.value === "
                    "'window test password');")) {
      return false;
    }
    d.execute("const b = document.querySelector('form button[type=submit]'); if (b) b.click();");
    // Two outcomes end this wait: the password fields are gone, or one of them is empty because
    // the form asks again. The find below tells them apart, and the second leads to another round.
    const bool settled = d.wait_for(
        "return !document.querySelector('form input[type=password]') || "
        "Array.from(document.querySelectorAll('form input[type=password]')).some((i) => i.value === '');",
        std::chrono::seconds(120));
    if (settled && !d.find("form input[type=password]")) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace quarn_app_test
