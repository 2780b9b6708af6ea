#pragma once
// The host's diagnostic event log: warnings and errors with their level, never
// shown to the user. Lines never carry a page's payload.
#include <functional>
#include <string_view>

namespace webview_host {

enum class LogLevel { Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view)>;

void log(LogLevel level, std::string_view text);
// Replaces the sink (the default writes warnings and errors to stderr);
// returns the previous one. An empty sink restores the default.
LogSink set_log_sink(LogSink sink);

}  // namespace webview_host
