#include <qrencode.h>

#include <charconv>
#include <memory>

#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/pairing.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::atomic<std::uint64_t> QR_HOST_SEQ{1};

namespace {

constexpr std::uint32_t kQuiet = 4;
constexpr const char* kDefaultBox =
    "mx-auto flex aspect-square w-full max-w-[16rem] items-center justify-center overflow-hidden rounded-xl border "
    "border-zv-border bg-white p-3 dark:border-zv-border-dark dark:bg-white";
constexpr const char* kSvgHolder = "h-full w-full [&>svg]:h-full [&>svg]:w-full";
constexpr const char* kNotice = "px-4 text-center text-sm text-zv-muted dark:text-zv-muted-dark";

void append_number(std::string& out, std::uint32_t n) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

Element svg_element(const QrPicture& pic) {
  const std::string w = std::to_string(pic.width);
  return h("svg")
      .attr("version", "1.1")
      .attr("width", w)
      .attr("height", w)
      .attr("viewBox", "0 0 " + w + " " + w)
      .attr("shape-rendering", "crispEdges")
      .child(h("rect").attr("x", "0").attr("y", "0").attr("width", w).attr("height", w).attr("fill", "#fff"))
      .child(h("path").attr("fill", "#000").attr("d", pic.path));
}

}  // namespace

std::expected<QrPicture, QrSvgError> qr_picture(std::string_view text) {
  if (data::text::trim(text).empty()) return std::unexpected(QrSvgError::Empty);
  // The encoder reads a C string: a NUL would end the code early.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(QrSvgError::TooLarge);
  const std::string owned(text);
  // 8-bit hint: the kanji hint would read UTF-8 as Shift-JIS and change the text.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return std::unexpected(QrSvgError::TooLarge);
  const auto modules = static_cast<std::uint32_t>(code->width);
  const std::uint32_t span = modules + 2 * kQuiet;
  const std::uint32_t side = std::max<std::uint32_t>(1, (span + 239) / span);
  QrPicture pic;
  pic.width = span * side;
  pic.module = side;
  pic.version = static_cast<std::uint32_t>(code->version);
  std::string side_text;
  append_number(side_text, side);
  pic.path.reserve(static_cast<std::size_t>(modules) * modules * 14);
  for (std::uint32_t y = 0; y < modules; ++y) {
    const std::uint32_t top = (y + kQuiet) * side;
    for (std::uint32_t x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;
      const std::uint32_t left = (x + kQuiet) * side;
      std::string& d = pic.path;
      d.push_back('M');
      append_number(d, left);
      d.push_back(' ');
      append_number(d, top);
      d.push_back('h');
      d.append(side_text);
      d.push_back('v');
      d.append(side_text);
      d.push_back('H');
      append_number(d, left);
      d.push_back('V');
      append_number(d, top);
    }
  }
  return pic;
}

std::expected<std::string, QrSvgError> qr_svg(std::string_view text) {
  auto pic = qr_picture(text);
  if (!pic) return std::unexpected(pic.error());
  std::string w;
  append_number(w, pic->width);
  std::string out;
  out.reserve(pic->path.size() + 300);
  out += "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + w +
         "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
  out += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#fff\"/>";
  out += "<path fill=\"#000\" d=\"";
  out += pic->path;
  out += "\"/></svg>";
  return out;
}

Element QrCode(const QrCodeProps& p) {
  const auto fullscreen = ui_runtime::use_signal(false);
  const bool open = fullscreen.read();
  const std::string id = p.id.empty() ? "qr-host-" + std::to_string(QR_HOST_SEQ.fetch_add(1)) : p.id;
  const std::string box = p.cls.empty() ? kDefaultBox : p.cls;
  const auto pic = qr_picture(p.value);

  Element outer = h("div").cls("flex flex-col items-center gap-2");
  if (pic) {
    outer.child(h("button")
                    .attr("type", "button")
                    .id(id)
                    .cls(box + " cursor-pointer")
                    .attr("title", "Tap to enlarge")
                    .attr("aria-label", "Tap to enlarge QR code")
                    .on("click", [fullscreen](Event&) { fullscreen.set(true); })
                    .child(h("div").cls(kSvgHolder).child(svg_element(*pic))));
  } else {
    outer.child(h("div").id(id).cls(box).child(h("p").cls(kNotice).text_child(
        pic.error() == QrSvgError::TooLarge ? "This code is too large to display \u2014 copy it instead"
                                            : "Code isn't ready yet")));
  }
  outer.child(p.caption.empty() ? ui_runtime::empty()
                                : h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").text_child(p.caption));
  if (open && pic) {
    Element close = h("button")
                        .attr("type", "button")
                        .cls("absolute right-3 top-3 rounded-full bg-black/40 p-2 text-white hover:bg-black/60")
                        .attr("title", "Close")
                        .attr("aria-label", "Close")
                        .on("click",
                            [fullscreen](Event& e) {
                              e.stop_propagation();
                              fullscreen.set(false);
                            })
                        .child(icon(IconKind::Close, "h-5 w-5"));
    Element big = h("button")
                      .attr("type", "button")
                      .cls("aspect-square w-full max-h-[min(90vw,90vh)] max-w-[min(90vw,90vh)] cursor-pointer "
                           "overflow-hidden rounded-xl bg-white p-6")
                      .attr("title", "Tap to close")
                      .attr("aria-label", "Tap to close QR code")
                      .on("click",
                          [fullscreen](Event& e) {
                            e.stop_propagation();
                            fullscreen.set(false);
                          })
                      .child(h("div").cls(kSvgHolder).child(svg_element(*pic)));
    outer.child(h("div")
                    .cls("fixed inset-0 z-[100] flex items-center justify-center bg-black/85 p-4")
                    .attr("role", "dialog")
                    .attr("aria-modal", "true")
                    .attr("aria-label", "QR code fullscreen")
                    .attr("tabindex", "0")
                    .on("click", [fullscreen](Event&) { fullscreen.set(false); })
                    .on("keydown",
                        [fullscreen](Event& e) {
                          if (e.keyboard().key == "Escape") fullscreen.set(false);
                        })
                    .child(close)
                    .child(big));
  } else {
    outer.child(ui_runtime::empty());
  }
  return outer;
}

}  // namespace parlora_ui::components
