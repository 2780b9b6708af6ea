/*
 * Hands each log entry to one process-wide sink; with none set, warnings go to stderr and other
 * levels are dropped.
 */
#include "tor_core/log.hpp"

#include <cstdio>
#include <mutex>

namespace tor_core::log {
namespace {
std::mutex sink_mutex;
Sink current_sink;

void default_sink(const Entry& entry) {
  if (entry.level != Level::Warn) return;
  std::string line = entry.target + ": " + entry.message;
  for (const auto& f : entry.fields) line += " " + f.name + "=" + f.value;
  std::fprintf(stderr, "%s\n", line.c_str());
}
}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  std::swap(current_sink, sink);
  return sink;
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  Entry entry{level, std::string(target), std::move(message), std::move(fields)};
  Sink sink;
  {
    // The sink is copied under the lock and called outside it, so it may itself log or call
    // set_sink without deadlock.
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  if (sink) sink(entry);
  else default_sink(entry);
}

}  // namespace tor_core::log
