#include <cstdio>

#include "parlora_ui/data/text.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::state {

std::string shared_size_label(std::uint64_t size) {
  if (size < 1024) return std::to_string(size) + " B";
  if (size < 1048576) return std::to_string(size / 1024 + (size % 1024 != 0 ? 1 : 0)) + " KB";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size) / 1048576.0);
  return buf;
}

std::vector<const Chat*> AppState::chats_for(std::optional<std::uint64_t> chat_id,
                                             std::optional<std::uint64_t> contact_id) const {
  std::vector<const Chat*> out;
  if (chat_id) {
    if (const Chat* c = chat(*chat_id)) out.push_back(c);
  } else if (contact_id) {
    for (const Chat& c : chats) {
      if (const auto* d = c.direct(); d && d->contact_id == *contact_id) out.push_back(&c);
    }
  }
  return out;
}

std::vector<SharedFileRow> AppState::shared_files(std::optional<std::uint64_t> chat_id,
                                                  std::optional<std::uint64_t> contact_id) const {
  std::vector<SharedFileRow> rows;
  for (const Chat* c : chats_for(chat_id, contact_id)) {
    const std::string title = chat_title(*c);
    for (const Message& m : c->messages) {
      const data::models::MessageAttachment* a = m.attachment ? &*m.attachment : nullptr;
      const data::models::FileTransferView* t = m.transfer ? &*m.transfer : nullptr;
      if (!a && !t) continue;
      std::string name = a ? a->name : t->file_name;
      std::string mime = a ? a->mime : t->mime.value_or("");
      const std::uint64_t size = a ? a->size : t->bytes_total;
      const explorer::FileKind kind =
          explorer::file_kind(name, mime.empty() ? std::nullopt : std::optional<std::string_view>(mime));
      std::string meta = title + " · " + m.time_label + " · " + shared_size_label(size);
      rows.push_back(SharedFileRow{std::move(name), std::move(meta), std::move(mime), m.time_label,
                                   a ? a->data_url : std::nullopt, size, kind});
    }
  }
  return rows;
}

std::vector<SharedLinkRow> AppState::shared_links(std::optional<std::uint64_t> chat_id,
                                                  std::optional<std::uint64_t> contact_id) const {
  std::vector<SharedLinkRow> rows;
  for (const Chat* c : chats_for(chat_id, contact_id)) {
    const std::string title = chat_title(*c);
    for (const Message& m : c->messages) {
      for (std::string& url : extract_http_urls(m.text)) {
        SharedLinkRow row;
        const std::size_t scheme = url.find("://");
        const std::string_view rest =
            scheme == std::string::npos ? std::string_view(url) : std::string_view(url).substr(scheme + 3);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
          row.host = std::string(rest);
        } else {
          row.host = std::string(rest.substr(0, slash));
          row.path = "/" + std::string(rest.substr(slash + 1));
        }
        row.url = std::move(url);
        row.time_label = m.time_label;
        row.chat_title = title;
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

std::vector<std::string> extract_http_urls(std::string_view s) {
  std::vector<std::string> out;
  // The next occurrence of each scheme, found once and reused while it lies
  // ahead, so a text full of one scheme is not rescanned for the other.
  std::size_t next_http = s.find("http://");
  std::size_t next_https = s.find("https://");
  std::size_t pos = 0;
  while (true) {
    if (next_http != std::string_view::npos && next_http < pos) next_http = s.find("http://", pos);
    if (next_https != std::string_view::npos && next_https < pos) next_https = s.find("https://", pos);
    const std::size_t start = std::min(next_http, next_https);
    if (start == std::string_view::npos) break;
    std::size_t end = start;
    while (end < s.size()) {
      const data::text::Decoded d = data::text::decode_at(s, end);
      if (data::text::is_white_space(d.ch) || d.ch == U'"' || d.ch == U'\'' || d.ch == U')' || d.ch == U'<' ||
          d.ch == U'>' || d.ch == U']') {
        break;
      }
      end += d.len;
    }
    std::string_view link = s.substr(start, end - start);
    while (!link.empty()) {
      const char last = link.back();
      if (last == ',' || last == '.' || last == '!' || last == ':' || last == ';' || last == '?') {
        link.remove_suffix(1);
      } else if (link.ends_with("\u2014")) {
        link.remove_suffix(3);
      } else {
        break;
      }
    }
    if (link.size() >= 8 && link.find("://") != std::string_view::npos) out.emplace_back(link);
    pos = std::max(end, start + 1);
  }
  return out;
}

}  // namespace parlora_ui::state
