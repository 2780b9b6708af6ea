#pragma once
// Driving the program's window as a person does, shared by the window tests:
// fields found by their labels and typed into a key at a time, clicks by
// WebDriver, and real pointer and key input through xdotool on the tests' X
// display (where a native chooser or a tooltip lives, beyond the page).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "webdriver.hpp"

namespace quarn_app_test {

// WebDriver's Enter key (U+E007).
inline constexpr const char* kEnter = "\xEE\x80\x87";
// Hang guards of the tests that log in and cross between mailboxes: a login
// generates keys and pushes a first commit; the offers loop polls every ten
// seconds, and a step that crosses from one mailbox to the other gets
// several rounds.
inline constexpr std::chrono::seconds kLogin{120};
inline constexpr std::chrono::seconds kCrossStep{60};

// A file's whole text; "" when it cannot be read.
std::string file_text(const std::filesystem::path& file);
// A shell command's standard output.
std::string sh(const std::string& command);
// Starts a program beside the test (its output to /dev/null); its id, or -1.
pid_t spawn(const std::vector<std::string>& argv);
// Ends a program `spawn` started and waits for it.
void stop(pid_t pid);
// `s` as a JavaScript string literal.
std::string js_string(const std::string& s);

// The element of an XPath expression once it is there, or none after `limit`.
std::optional<std::string> element(WebDriver& d, const std::string& xpath,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
// The input of a form field by its label's text.
std::string field_xpath(const std::string& label);
// The value of the input an XPath expression names ("<none>" without one).
std::string value_of(WebDriver& d, const std::string& xpath);
// Clicks through WebDriver (fails the test when the element never comes).
void click(WebDriver& d, const std::string& xpath);
// Types `keys` into the field a key at a time, each once the field shows
// the one before: WebDriver types faster than any person, and a key that
// lands while the page writes the field's previous value back is lost.
void type(WebDriver& d, const std::string& xpath, const std::string& keys);

// Empties the field as a person does: all selected, then Backspace.
void clear_field(WebDriver& d, const std::string& xpath);

// The contrast of every text the page shows against what lies behind it:
// the computed colour of each text node (and of each typed field value),
// its alpha and its elements' opacity composited over the background
// colours of the elements it sits in, down to the page's white. Texts of
// disabled controls (exempt, as inactive interface parts are), hidden ones
// and those without a letter or digit are left out. The answer: "lowest"
// (the lowest ratio, 21 without any text), "count", and "low": every text
// below `floor` with its ratio, colours and the path of its element. For
// the delivery ticks (svg[data-ticks]): "ticks" (how many show),
// "ticksLowest" (the lowest against its backdrop) and "ticksApart" (on the
// own bubbles, the lowest contrast between read ticks and the others on
// the same colour; 21 unless both show).
support::Json contrast_sweep(WebDriver& d, double floor = 4.5);
// Puts the window's frame in the dark theme or back in the light one, as
// the theme setting does (the "dark" class on the frame). Transitions and
// animations stop from the first call on, so colours are final at once.
void set_dark(WebDriver& d, bool dark);

// The "Connect" dialog covers the page until a login.
inline constexpr const char* kConnectShown = "return !!document.querySelector('form input[type=password]');";
// A login on this device (a new mailbox in the program's data folder): the
// password in every password field and a display name for the profile;
// true once the dialog is gone.
bool connect_on_this_device(WebDriver& d);

// --- Real input on the display (DISPLAY of the tests' process).

// The X window id of the visible window titled `title` exactly, or none
// after `limit`.
std::optional<std::string> x_window(const std::string& title,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));
// Whether a window titled `title` is visible now.
bool x_window_shown(const std::string& title);
// Where the centre of the element an XPath expression names lies on the
// screen (the view fills the program's window), or none.
std::optional<std::pair<int, int>> screen_centre(WebDriver& d, const std::string& xpath);
// Moves the pointer there, or clicks there with the first button.
bool x_hover(WebDriver& d, const std::string& xpath);
bool x_click(WebDriver& d, const std::string& xpath);
// Whether the program shows a tooltip (a visible window of its own that is
// not its main window), now or within `limit`; and whether none shows
// within `limit`.
bool x_tooltip_shown(std::chrono::milliseconds limit);
bool x_tooltip_gone(std::chrono::milliseconds limit);
// Rests the pointer on the element until its tooltip shows, as a hand
// does: one warp of the pointer is a single motion event, which a web
// process busy with a render may fold into the next one, so the pointer
// is nudged within the element a few times before giving up.
bool x_hover_until_tooltip(WebDriver& d, const std::string& xpath);
// Closes the chooser titled `title` with Escape, again while it stays (a key
// sent before it takes input is lost); true once it is gone.
bool x_cancel(const std::string& title);

}  // namespace quarn_app_test
