#pragma once
// The transport's event log: a level, a target (the module), a message and
// named fields. Warnings go to standard error unless a sink is installed.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tor_core::log {

enum class Level { Debug, Info, Warn };

struct Field {
  std::string name;
  std::string value;
};

struct Entry {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Entry&)>;

// Replaces the sink; an empty one restores the default. Returns the old one.
Sink set_sink(Sink sink);
void write(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

}  // namespace tor_core::log
