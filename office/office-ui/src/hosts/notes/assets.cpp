#include <algorithm>
#include <memory>
#include <unordered_map>

#include <parlora_ui/volume/download.hpp>
#include <support/encoding.hpp>
#include <ui_runtime/document.hpp>

#include "office_ui/hosts/notes/notes.hpp"

namespace office_ui::hosts::notes {

namespace {

using Bytes = office::notes::model::Bytes;

// One encoded asset: the bytes it was made from (which never change while
// they live) and its URL.
struct CachedUrl {
  std::weak_ptr<const Bytes> bytes;
  std::string mime;
  std::string url;
};

// Interface-thread only, like every render; entries whose bytes are gone
// are dropped as the cache grows.
std::unordered_map<const Bytes*, CachedUrl>& url_cache() {
  thread_local std::unordered_map<const Bytes*, CachedUrl> cache;
  return cache;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The arguments of a colour function: numbers with an optional unit of
// letters or "%", separated by commas, spaces or one "/".
bool numeric_arguments(std::string_view args) {
  bool any_digit = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
    } else if (c == '.' || c == '%' || c == ',' || c == ' ' || c == '/' || c == '-' || c == '+' || is_alpha(c)) {
      // Units ("deg", "turn") and the exponent's "e" are letters.
    } else {
      return false;
    }
  }
  return any_digit;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return support::base64_encode(bytes); }

std::optional<std::string> asset_data_url(const Editor& editor, std::string_view id, std::string_view fallback_mime) {
  const office::notes::model::AssetStore& store = editor.peek().workspace.assets;
  const auto it = store.blobs.find(std::string(id));
  if (it == store.blobs.end() || !it->second) return std::nullopt;
  const office::notes::model::AssetMeta* meta = store.meta(id);
  const std::string mime = meta ? meta->mime : std::string(fallback_mime);
  auto& cache = url_cache();
  const Bytes* key = it->second.get();
  if (auto found = cache.find(key); found != cache.end()) {
    if (!found->second.bytes.expired() && found->second.mime == mime) return found->second.url;
  }
  if (cache.size() >= 64) std::erase_if(cache, [](const auto& e) { return e.second.bytes.expired(); });
  std::string url = "data:" + mime + ";base64," + base64_encode(*it->second);
  cache[key] = CachedUrl{it->second, mime, url};
  return url;
}

void trigger_download(std::string_view file_name, std::span<const std::uint8_t> bytes, std::string_view) {
  // The web view names the file from the script; its type plays no part in
  // where it lands.
  (void)ui_runtime::eval(parlora_ui::volume::download::download_bytes_script(file_name, bytes));
}

std::string css_color(std::string_view color, std::string_view fallback) {
  const std::string_view c = color;
  if (c.size() >= 2 && c.size() <= 9 && c[0] == '#') {
    const std::size_t n = c.size() - 1;
    if ((n == 3 || n == 4 || n == 6 || n == 8) && std::all_of(c.begin() + 1, c.end(), is_hex)) return std::string(c);
    return std::string(fallback);
  }
  if (!c.empty() && c.size() <= 40 && std::all_of(c.begin(), c.end(), is_alpha)) return std::string(c);
  const std::string low = lower_ascii(c);
  for (std::string_view fn : {"rgba(", "rgb(", "hsla(", "hsl("}) {
    if (low.size() > fn.size() + 1 && low.size() <= 80 && low.starts_with(fn) && low.back() == ')' &&
        numeric_arguments(std::string_view(low).substr(fn.size(), low.size() - fn.size() - 1))) {
      return std::string(c);
    }
  }
  return std::string(fallback);
}

std::string css_family(std::string_view family) {
  std::string out = "\"";
  for (const char ch : family) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      // A control character as its escape, so the string stays one token.
      static constexpr char kHex[] = "0123456789abcdef";
      out += '\\';
      if (b >= 16) out += kHex[b >> 4];
      out += kHex[b & 15];
      out += ' ';
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace office_ui::hosts::notes
