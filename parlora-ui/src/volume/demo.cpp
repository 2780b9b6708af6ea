// The sample tree of the demo volume: a few texts, a one-pixel image, a
// badge, a short tone, a one-page document and a tiny clip, so that every
// preview of the explorer has something to show without a mounted folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "parlora_ui/volume/memory.hpp"
#include "support/encoding.hpp"

namespace parlora_ui::volume {

namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// 0.2 s of a 440 Hz tone at 8000 samples per second, 16-bit mono PCM.
Bytes tone_wav() {
  constexpr std::uint32_t kSamples = 1600;
  constexpr std::uint32_t kData = kSamples * 2;
  Bytes b;
  put_text(b, "RIFF");
  put_u32(b, kData + 36);
  put_text(b, "WAVEfmt ");
  put_u32(b, 16);
  put_u16(b, 1);
  put_u16(b, 1);
  put_u32(b, 8000);
  put_u32(b, 16000);
  put_u16(b, 2);
  put_u16(b, 16);
  put_text(b, "data");
  put_u32(b, kData);
  for (std::uint32_t n = 0; n < kSamples; ++n) {
    double x = std::sin(static_cast<double>(n) / 8000.0 * 440.0 * (2.0 * std::numbers::pi)) * 0.3;
    double s = std::clamp(x * 32767.0, -32768.0, 32767.0);
    put_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  }
  return b;
}

// A one-page document that shows "Hello", with its cross-reference table.
Bytes hello_pdf() {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += body;
  };
  const std::string stream = "BT /F1 24 Tf 72 720 Td (Hello) Tj ET";
  object("1 0 obj<< /Type /Catalog /Pages 2 0 R >>endobj\n");
  object("2 0 obj<< /Type /Pages /Kids [3 0 R] /Count 1 >>endobj\n");
  object("3 0 obj<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>endobj\n");
  object("4 0 obj<< /Length " + std::to_string(stream.size()) + " >>stream\n" + stream + "\nendstream\nendobj\n");
  object("5 0 obj<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>endobj\n");
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return text_bytes(out);
}

// 1 x 1, 8-bit RGB, one red pixel.
constexpr std::uint8_t kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xf7,
    0x03, 0x41, 0x43, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// An EBML header with DocType "webm", then a Segment with one 16 x 16 VP8
// track and a cluster holding one key frame.
constexpr std::string_view kClipBase64 =
    "GkXfo59ChoEBQveBAULygQRC84EIQoKEd2VibUKHgQRChYECGFOAZ0DzFUmpZp4q17GDD0JARImEQiAAAE2AhXF1YXJuV0G"
    "FcXVhcm4WVK5rm66Z14EBc8WBAYOBAYaFVl9WUDjghrCBELqBEB9DtnVAqueBAKO2gQAAgFACAJ0BKhAAEAAAAQIDBAUGBw"
    "gJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYn7O0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

constexpr std::string_view kBadge =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n"
    "  <rect width=\"128\" height=\"128\" rx=\"16\" fill=\"#0d9488\"/>\n"
    "  <circle cx=\"64\" cy=\"64\" r=\"36\" fill=\"#f8fafc\"/>\n"
    "  <text x=\"64\" y=\"72\" text-anchor=\"middle\" font-size=\"28\" font-family=\"sans-serif\" "
    "fill=\"#0f766e\">OK</text>\n"
    "</svg>";

}  // namespace

MemoryVolume MemoryVolume::demo() {
  MemoryVolume v("Demo");
  auto dir = [&](const char* path) { v.entries_.emplace(path, Node{Node::Kind::Dir, {}}); };
  auto file = [&](const char* path, Bytes bytes) { v.entries_.emplace(path, Node{Node::Kind::File, std::move(bytes)}); };
  dir("Documents");
  dir("Pictures");
  dir("Media");
  file("readme.txt",
       text_bytes("Welcome to the Files explorer.\n\nTry Pictures/ and Media/ for thumbnails, Quick Look (Space), and "
                  "Open.\nMount a real folder for larger media.\n"));
  file("Documents/notes.txt", text_bytes("# Notes\n\n- Ship the explorer\n- Mount local volumes\n"));
  file("Documents/todo.md", text_bytes("- [x] Plan\n- [ ] Implement\n- [ ] Verify\n"));
  file("Documents/sales.csv", text_bytes("Product,Qty,Revenue\nWidgets,12,480\nGadgets,7,350\n"));
  file("Pictures/sample.png", Bytes(std::begin(kPng), std::end(kPng)));
  file("Pictures/badge.svg", text_bytes(kBadge));
  file("Media/tone.wav", tone_wav());
  file("Media/hello.pdf", hello_pdf());
  // The constant is checked by the tests; a broken text would leave the clip empty.
  file("Media/clip.webm", support::base64_decode(kClipBase64).value_or(Bytes{}));
  return v;
}

}  // namespace parlora_ui::volume
