#include "office_ui/hosts/mount.hpp"

#include "office_ui/hosts/media_viewer.hpp"
#include "office_ui/hosts/sheet/host.hpp"
#include "office_ui/hosts/slides/host.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/hosts/text.hpp"
#include "office_ui/hosts/word/host.hpp"

namespace office_ui::hosts {

ui_runtime::Element MountPreparedApp(const MountPreparedAppProps& p) {
  using ui_runtime::component;
  // The callbacks go to the host as they came: the caller sees exactly the
  // calls the host makes.
  return std::visit(
      [&](const auto& payload) -> ui_runtime::Element {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, TextPayload>) {
          // The text host takes its language from the name itself, and its
          // editor id is its own.
          return component(text::TextMarkdownAppHost,
                           text::TextMarkdownAppHostProps{payload.text, p.file_name, p.on_save, p.on_dirty,
                                                          p.read_only, false, std::nullopt});
        } else if constexpr (std::is_same_v<T, WordTextPayload>) {
          return component(word::WordAppHost,
                           word::WordAppHostProps{payload.text, std::nullopt, p.file_name, p.on_save, p.on_dirty,
                                                  false, p.read_only, p.on_save_as});
        } else if constexpr (std::is_same_v<T, DocxPayload>) {
          return component(word::WordAppHost,
                           word::WordAppHostProps{std::nullopt, payload.bytes, p.file_name, p.on_save, p.on_dirty,
                                                  false, p.read_only, p.on_save_as});
        } else if constexpr (std::is_same_v<T, SheetCsvPayload>) {
          return component(sheet::SpreadsheetAppHost,
                           sheet::SpreadsheetAppHostProps{payload.text, std::nullopt, std::nullopt, p.file_name,
                                                          p.on_save, p.on_dirty, false, p.read_only, p.on_save_as});
        } else if constexpr (std::is_same_v<T, SheetJsonPayload>) {
          return component(sheet::SpreadsheetAppHost,
                           sheet::SpreadsheetAppHostProps{std::nullopt, payload.text, std::nullopt, p.file_name,
                                                          p.on_save, p.on_dirty, false, p.read_only, p.on_save_as});
        } else if constexpr (std::is_same_v<T, XlsxPayload>) {
          return component(sheet::SpreadsheetAppHost,
                           sheet::SpreadsheetAppHostProps{std::nullopt, std::nullopt, payload.bytes, p.file_name,
                                                          p.on_save, p.on_dirty, false, p.read_only, p.on_save_as});
        } else if constexpr (std::is_same_v<T, PptxPayload>) {
          return component(slides::SlideDeckAppHost,
                           slides::SlideDeckAppHostProps{payload.bytes, p.file_name, p.on_save, p.on_dirty, false,
                                                         p.read_only});
        } else if constexpr (std::is_same_v<T, NotePayload>) {
          return component(notes::NotePadAppHost,
                           notes::NotePadAppHostProps{payload.bytes, p.file_name, p.on_save, p.on_dirty, p.read_only});
        } else if constexpr (std::is_same_v<T, ImagePayload>) {
          return component(MediaViewerHost, MediaViewerHostProps{payload.file, MediaKind::Image});
        } else if constexpr (std::is_same_v<T, VideoPayload>) {
          return component(MediaViewerHost, MediaViewerHostProps{payload.file, MediaKind::Video});
        } else if constexpr (std::is_same_v<T, AudioPayload>) {
          return component(MediaViewerHost, MediaViewerHostProps{payload.file, MediaKind::Audio});
        } else {
          return component(MediaViewerHost, MediaViewerHostProps{payload.file, MediaKind::Pdf});
        }
      },
      p.prepared.value);
}

}  // namespace office_ui::hosts
