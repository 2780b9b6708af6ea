#include "support/record.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "support/secret_bytes.hpp"

namespace support {

namespace {

std::string float_text(double v) {
  // The reader names a float the way the writer prints it.
  Json j(v);
  return j.dump();
}

template <typename T>
ReadResult read_unsigned(const Json& v, T& out, std::string_view name) {
  if (v.is_uint()) {
    if (v.as_uint() > std::numeric_limits<T>::max())
      return std::unexpected(at(invalid_value(v, name), v));
    out = static_cast<T>(v.as_uint());
    return {};
  }
  if (v.is_int()) return std::unexpected(at(invalid_value(v, name), v));
  return std::unexpected(at(invalid_type(v, name), v));
}

template <typename T>
ReadResult read_signed(const Json& v, T& out, std::string_view name) {
  if (v.is_uint()) {
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(at(invalid_value(v, name), v));
    out = static_cast<T>(v.as_uint());
    return {};
  }
  if (v.is_int()) {
    if (v.as_int() < std::numeric_limits<T>::min())
      return std::unexpected(at(invalid_value(v, name), v));
    out = static_cast<T>(v.as_int());
    return {};
  }
  return std::unexpected(at(invalid_type(v, name), v));
}

}  // namespace

std::string describe_found(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Json::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Json::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Json::Kind::Float: return "floating point `" + float_text(v.as_float()) + "`";
    case Json::Kind::String: return "string " + quote_json_string(v.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return "value";
}

JsonError invalid_type(const Json& found, std::string_view expected) {
  return JsonError{"invalid type: " + describe_found(found) + ", expected " + std::string(expected)};
}

JsonError invalid_value(const Json& found, std::string_view expected) {
  return JsonError{"invalid value: " + describe_found(found) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view key) {
  return JsonError{"missing field `" + std::string(key) + "`"};
}

JsonError duplicate_field(std::string_view key) {
  return JsonError{"duplicate field `" + std::string(key) + "`"};
}

JsonError invalid_length(std::size_t n, std::string_view expected) {
  return JsonError{"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

JsonError unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 2) {
    expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += "`" + std::string(names[i]) + "`";
    }
  }
  return JsonError{"unknown variant `" + std::string(found) + "`, expected " + expected};
}

JsonError at(JsonError e, const Json& v) {
  if (e.line == 0 && v.line() != 0) {
    e.line = v.line();
    e.column = v.column();
  }
  return e;
}

ReadResult read_value(const Json& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(at(invalid_type(v, "a boolean"), v));
  out = v.as_bool();
  return {};
}

ReadResult read_value(const Json& v, std::uint8_t& out) { return read_unsigned(v, out, "u8"); }
ReadResult read_value(const Json& v, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }
ReadResult read_value(const Json& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
ReadResult read_value(const Json& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }
ReadResult read_value(const Json& v, std::int32_t& out) { return read_signed(v, out, "i32"); }
ReadResult read_value(const Json& v, std::int64_t& out) { return read_signed(v, out, "i64"); }

ReadResult read_value(const Json& v, double& out) {
  if (!v.is_number()) return std::unexpected(at(invalid_type(v, "f64"), v));
  out = v.as_float();
  return {};
}

ReadResult read_value(const Json& v, float& out) {
  if (!v.is_number()) return std::unexpected(at(invalid_type(v, "f32"), v));
  out = static_cast<float>(v.as_float());
  return {};
}

ReadResult read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(at(invalid_type(v, "a string"), v));
  out = v.as_string();
  return {};
}

ReadResult read_value(const Json& v, Json& out) {
  out = v;
  return {};
}

ReadResult read_value(const Json& v, Bytes& out) {
  if (!v.is_array()) return std::unexpected(at(invalid_type(v, "a sequence"), v));
  Bytes result;
  result.reserve(v.items().size());
  for (const Json& item : v.items()) {
    std::uint8_t b = 0;
    if (auto r = read_value(item, b); !r) return r;
    result.push_back(b);
  }
  out = std::move(result);
  return {};
}

ReadResult read_value(const Json& v, SecretBytes& out) {
  SecretBytes result;
  if (auto r = read_value(v, static_cast<Bytes&>(result)); !r) return r;
  out = std::move(result);
  return {};
}

ReadResult read_record(const Json& v, std::string_view type_text, std::span<const Field> fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.members()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return std::unexpected(at(duplicate_field(key), value));
        seen[i] = true;
        if (auto r = fields[i].read(value); !r) return std::unexpected(at(r.error(), value));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      if (fields[i].presence == Presence::Required)
        return std::unexpected(at(missing_field(fields[i].key), v));
      if (fields[i].presence == Presence::Optional) {
        // An absent optional field reads as none, exactly like null.
        if (auto r = fields[i].read(Json()); !r) return std::unexpected(at(r.error(), v));
      }
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.items();
    std::string expectation = std::string(type_text) + " with " + std::to_string(fields.size()) +
                              (fields.size() == 1 ? " element" : " elements");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < items.size()) {
        if (auto r = fields[i].read(items[i]); !r) return std::unexpected(at(r.error(), items[i]));
        continue;
      }
      // Every later position must be one that may be left off.
      for (std::size_t k = i; k < fields.size(); ++k) {
        if (fields[k].presence == Presence::Required)
          return std::unexpected(at(invalid_length(items.size(), expectation), v));
      }
      for (std::size_t k = i; k < fields.size(); ++k) {
        if (fields[k].presence == Presence::Optional) {
          if (auto r = fields[k].read(Json()); !r) return std::unexpected(at(r.error(), v));
        }
      }
      return {};
    }
    if (items.size() > fields.size()) {
      std::string count = std::to_string(fields.size()) +
                          (fields.size() == 1 ? " element in sequence" : " elements in sequence");
      return std::unexpected(at(invalid_length(items.size(), count), v));
    }
    return {};
  }
  return std::unexpected(at(invalid_type(v, type_text), v));
}

}  // namespace support
