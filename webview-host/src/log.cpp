/*
 * Hands each message to the installed sink, or, when none is set, prints warnings and errors to
 * stderr and drops the rest.
 */
#include "webview_host/log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace webview_host {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warning";
    case LogLevel::Error: return "error";
  }
  return "error";
}

}  // namespace

void log(LogLevel level, std::string_view text) {
  // The sink is copied under the lock and called after its release, so a sink that logs or
  // replaces the sink does not deadlock.
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(level, text);
    return;
  }
  if (level == LogLevel::Warn || level == LogLevel::Error) {
    std::fprintf(stderr, "webview_host %s: %.*s\n", level_name(level), static_cast<int>(text.size()), text.data());
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace webview_host
