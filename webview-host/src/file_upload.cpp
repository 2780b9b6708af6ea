#include "support/encoding.hpp"
#include "webview_host/file_upload.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

#include "support/record.hpp"
#include "webview_host/protocol.hpp"

namespace webview_host {

Filters Filters::parse(std::string_view entry) {
  if (entry.empty()) return {Kind::Mime, ""};
  if (entry.front() == '.') return {Kind::Extension, std::string(entry.substr(1))};
  if (entry == "audio/*") return {Kind::Audio, {}};
  if (entry == "video/*") return {Kind::Video, {}};
  if (entry == "image/*") return {Kind::Image, {}};
  return {Kind::Mime, std::string(entry)};
}

std::vector<std::string> Filters::as_extensions() const {
  switch (kind) {
    case Kind::Extension: return {text};
    case Kind::Mime: return {};
    case Kind::Audio: return {"mp3", "wav", "ogg"};
    case Kind::Video: return {"mp4", "webm"};
    case Kind::Image: return {"png", "jpg", "jpeg", "gif", "webp"};
  }
  return {};
}

std::vector<std::string> FileDialogRequest::filter_extensions() const {
  std::vector<std::string> out;
  const std::string all = accept.value_or("");
  std::size_t start = 0;
  while (true) {
    auto comma = all.find(',', start);
    std::string_view piece = std::string_view(all).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    for (auto& e : Filters::parse(piece).as_extensions()) out.push_back(std::move(e));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<FileDialogRequest> read_file_dialog_request(const support::Json& params) {
  if (!params.is_object()) return std::nullopt;
  FileDialogRequest r;
  if (!support::read_record(params, "struct FileDialogRequest",
                            {support::optional("accept", r.accept), support::required("multiple", r.multiple),
                             support::required("directory", r.directory), support::required("event", r.event),
                             support::required("target", r.target), support::required("bubbles", r.bubbles)})) {
    return std::nullopt;
  }
  return r;
}

std::vector<std::string> NativeFileEngine::files() const {
  std::vector<std::string> out;
  for (const auto& p : paths_) {
    if (support::is_valid_utf8(p)) out.push_back(p);
  }
  return out;
}

std::optional<std::uint64_t> NativeFileEngine::file_size(const std::string& name) {
  std::error_code ec;
  auto size = std::filesystem::file_size(name, ec);
  if (ec) return std::nullopt;
  return size;
}

std::optional<std::vector<std::uint8_t>> NativeFileEngine::read_file(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> NativeFileEngine::read_file_to_string(const std::string& name) {
  auto bytes = read_file(name);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!support::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> NativeFileHover::drag_paths() const {
  if (!current_) return {};
  if (current_->kind == DragReport::Kind::Entered || current_->kind == DragReport::Kind::Dropped) {
    return current_->paths;
  }
  return {};
}

}  // namespace webview_host
