#include <ui_runtime/document.hpp>

#include "parlora_ui/components/icon.hpp"
#include "support/encoding.hpp"
#include "parlora_ui/components/pairing.hpp"
#include "parlora_ui/data/text.hpp"
#include "parlora_ui_scan_assets.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::atomic<std::uint64_t> SCAN_SEQ{1};

std::string_view scan_status_line(ScanStatus status) {
  switch (status) {
    case ScanStatus::Scanning: return "Point the camera at their code";
    case ScanStatus::Starting: return "Starting camera\u2026";
    case ScanStatus::CameraUnavailable: return "Camera isn\u2019t available. Upload a picture of their code instead.";
    case ScanStatus::CameraBlocked: return "This app can\u2019t use the camera here. Upload a picture of their code instead.";
    case ScanStatus::NoLiveDecoder: return "This browser can\u2019t read a live camera feed. Upload a picture instead.";
    case ScanStatus::Unreadable: return "Couldn\u2019t read this picture. Try another one.";
  }
  return "";
}

namespace {


std::optional<unsigned> hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::string> json_object_string(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + quoted.size();
  const std::size_t next = text.find(quoted, pos);
  const std::string_view rest = text.substr(0, next == std::string_view::npos ? text.size() : next);
  auto skip_space = [&] {
    while (pos < rest.size()) {
      const auto d = data::text::decode_at(rest, pos);
      if (!data::text::is_white_space(d.ch) || d.ch == U'\uFFFD') break;
      pos += d.len;
    }
  };
  skip_space();
  if (pos >= rest.size() || rest[pos] != ':') return std::nullopt;
  ++pos;
  skip_space();
  if (pos >= rest.size() || rest[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < rest.size()) {
    const char c = rest[pos];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      ++pos;
      continue;
    }
    if (pos + 1 >= rest.size()) return std::nullopt;
    const char e = rest[pos + 1];
    pos += 2;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case '"': case '\\': case '/': out.push_back(e); break;
      case 'u': {
        // The page writes control characters and lone surrogates this way;
        // a pair stands for one character beyond the first plane.
        const auto hi = hex4(rest, pos);
        if (!hi) return std::nullopt;
        pos += 4;
        char32_t ch = *hi;
        if (*hi >= 0xD800 && *hi <= 0xDBFF && pos + 6 <= rest.size() && rest[pos] == '\\' && rest[pos + 1] == 'u') {
          const auto lo = hex4(rest, pos + 2);
          if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
            ch = 0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00);
            pos += 6;
          }
        }
        // A lone surrogate has no UTF-8 form: it stands as U+FFFD.
        if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD;
        support::append_utf8(out, ch);
        break;
      }
      default: out.push_back(e); break;
    }
  }
  return std::nullopt;
}

std::variant<std::string, ScanStatus> parse_scan_msg(std::string_view message) {
  if (auto value = json_object_string(message, "value"); value && !data::text::trim(*value).empty()) return *value;
  const auto error = json_object_string(message, "error");
  if (!error) return ScanStatus::CameraUnavailable;
  if (*error == "insecure") return ScanStatus::CameraBlocked;
  if (*error == "no-decoder") return ScanStatus::NoLiveDecoder;
  if (*error == "image" || *error == "unreadable") return ScanStatus::Unreadable;
  if (*error == "camera") {
    const auto name = json_object_string(message, "name");
    if (name && (*name == "TypeError" || *name == "SecurityError")) return ScanStatus::CameraBlocked;
  }
  return ScanStatus::CameraUnavailable;
}

std::string script_safe_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c != '\\' && c != '"' && c != '\'' && c != '<' && c != '>') out.push_back(c);
  }
  return out;
}

namespace {

std::string stop_script(std::string_view hook_name) {
  const std::string hook = script_safe_name(hook_name);
  // The mark tells a camera script whose stream is still on its way that
  // the scanner has gone, so it stops the stream as soon as it arrives.
  return "try { window[\"" + hook + "Stopped\"] = true; window[\"" + hook + "\"]?.(); } catch (e) {} return \"ok\";";
}

void stop_scan_in(const std::shared_ptr<ui_runtime::Document>& doc, std::string_view hook_name) {
  if (doc) doc->eval(stop_script(hook_name));
}

// The QR decoder (a quarter of a megabyte of script) is loaded when a scan
// first needs it, not with the page: the decoder as a classic script, then
// the module that reads a canvas with it. One load serves every scan; a
// failed one is tried again by the next scan.
std::string decoder_loader() {
  return "const loadQrDecoder = () => {\n"
         "  if (typeof window.QrDecode === \"function\") return Promise.resolve(true);\n"
         "  if (!window.__qrDecoderLoad) {\n"
         "    window.__qrDecoderLoad = new Promise((done) => {\n"
         "      const add = (src, module, next) => {\n"
         "        const script = document.createElement(\"script\");\n"
         "        if (module) script.type = \"module\";\n"
         "        script.src = src;\n"
         "        script.onload = next;\n"
         "        script.onerror = () => { script.remove(); done(false); };\n"
         "        document.head.appendChild(script);\n"
         "      };\n"
         "      const decoder = \"" + std::string(assets::kJsQRJs) + "\";\n"
         "      const reader = \"" + std::string(assets::kQrScanJs) + "\";\n"
         "      const read = () => add(reader, true, () => done(typeof window.QrDecode === \"function\"));\n"
         "      if (typeof window.jsQR === \"function\") read(); else add(decoder, false, read);\n"
         "    }).then((ok) => { if (!ok) window.__qrDecoderLoad = null; return ok; });\n"
         "  }\n"
         "  return window.__qrDecoderLoad;\n"
         "};\n";
}

// The picture is drawn onto a canvas at most this many pixels on its long
// side, and refused when its header claims more than this many pixels: a
// photo of any camera stays readable, a picture that inflates to
// gigabytes is never decoded.
constexpr const char* kPictureHelpers = R"JS(
  const send = (o) => uihost.send(JSON.stringify(o));
  const longSide = 2048;
  const maxPixels = 120000000;
  const claimedSize = async (file) => {
    const head = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
    const be32 = (i) => ((head[i] << 24) >>> 0) + (head[i + 1] << 16) + (head[i + 2] << 8) + head[i + 3];
    if (head.length >= 24 && head[0] === 0x89 && head[1] === 0x50 && head[2] === 0x4e && head[3] === 0x47) {
      return [be32(16), be32(20)];
    }
    if (head.length >= 4 && head[0] === 0xff && head[1] === 0xd8) {
      let i = 2;
      while (i + 9 < head.length) {
        if (head[i] !== 0xff) { i++; continue; }
        const marker = head[i + 1];
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
          return [(head[i + 7] << 8) + head[i + 8], (head[i + 5] << 8) + head[i + 6]];
        }
        i += 2 + (head[i + 2] << 8) + head[i + 3];
      }
    }
    return null;
  };
  const decodeCanvas = async (canvas) => {
    let value = "";
    if (typeof BarcodeDetector === "function") {
      try {
        const found = await new BarcodeDetector({ formats: ["qr_code"] }).detect(canvas);
        if (found && found[0] && found[0].rawValue) value = found[0].rawValue;
      } catch (e) {}
    }
    if (!value && await loadQrDecoder()) {
      try { value = window.QrDecode(canvas) || ""; } catch (e) {}
    }
    return value ? String(value) : "";
  };
  const readPicture = async (input) => {
    const file = input && input.files && input.files[0];
    if (!file) { send({ error: "missing" }); return; }
    let bitmap = null;
    try {
      const size = await claimedSize(file);
      if (size && (size[0] === 0 || size[1] === 0 || size[0] * size[1] > maxPixels)) throw new Error("size");
      let options = undefined;
      if (size && Math.max(size[0], size[1]) > longSide) {
        const scale = longSide / Math.max(size[0], size[1]);
        options = { resizeWidth: Math.max(1, Math.round(size[0] * scale)),
                    resizeHeight: Math.max(1, Math.round(size[1] * scale)), resizeQuality: "high" };
      }
      bitmap = await createImageBitmap(file, options);
    } catch (e) {
      send({ error: "image" });
      return;
    }
    const scale = Math.min(1, longSide / Math.max(bitmap.width, bitmap.height, 1));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    if (bitmap.close) bitmap.close();
    const value = await decodeCanvas(canvas);
    send(value ? { value } : { error: "unreadable" });
  };
)JS";

}  // namespace

void stop_scan(std::string_view hook_name) { ui_runtime::eval(stop_script(hook_name)); }

std::string camera_script(std::string_view video_id, std::string_view hook_name) {
  const std::string video = script_safe_name(video_id);
  const std::string hook = script_safe_name(hook_name);
  return "const videoId = \"" + video + "\";\nconst hook = \"" + hook + "\";\n" + decoder_loader() + R"JS(
const send = (o) => uihost.send(JSON.stringify(o));
try {
  const video = document.getElementById(videoId);
  if (!video) { send({ error: "missing" }); return; }
  if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== "function") {
    send({ error: "insecure" });
    return;
  }
  let stream = null;
  let failure = null;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment" }, audio: false });
  } catch (e) { failure = e; }
  if (!stream) {
    try { stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: false }); } catch (e) { failure = e; }
  }
  if (!stream) {
    send({ error: "camera", name: (failure && failure.name) || "camera",
           message: (failure && failure.message) || String(failure) });
    return;
  }
  const stopTracks = () => { for (const t of stream.getTracks()) { try { t.stop(); } catch (e) {} } };
  if (window[hook + "Stopped"]) { stopTracks(); return; }
  let stopped = false;
  window[hook] = () => {
    stopped = true;
    stopTracks();
    try { video.srcObject = null; } catch (e) {}
  };
  video.srcObject = stream;
  try { const p = video.play(); if (p && p.catch) p.catch(() => {}); } catch (e) {}
  send({ ready: "ok" });
  // The decoder reads what a native detector, where there is one, cannot.
  await loadQrDecoder();
  if (stopped) return;
  if (typeof BarcodeDetector !== "function" && typeof window.QrDecode !== "function") {
    send({ error: "no-decoder" });
    return;
  }
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  let detector = null;
  if (typeof BarcodeDetector === "function") { try { detector = new BarcodeDetector({ formats: ["qr_code"] }); } catch (e) {} }
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (stopped) return;
    if (video.readyState < 2 || !(video.videoWidth > 0)) continue;
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    let value = "";
    if (detector) {
      try { const found = await detector.detect(canvas); if (found && found[0] && found[0].rawValue) value = found[0].rawValue; } catch (e) {}
    }
    if (!value && typeof window.QrDecode === "function") { try { value = window.QrDecode(canvas) || ""; } catch (e) {} }
    if (stopped) return;
    if (value) { send({ value: String(value) }); return; }
  }
} catch (e) {
  send({ error: "camera", name: (e && e.name) || "Error", message: (e && e.message) || String(e) });
}
)JS";
}

std::string picture_script(std::string_view input_id) {
  return "const inputId = \"" + script_safe_name(input_id) + "\";\n" + decoder_loader() + kPictureHelpers + R"JS(
try {
  await readPicture(document.getElementById(inputId));
} catch (e) {
  send({ error: (e && e.message) || String(e) });
}
)JS";
}

ui_runtime::Task<std::expected<std::string, std::string>> decode_qr_from_file_input(std::string input_id) {
  const ui_runtime::Evaluator ev = ui_runtime::eval(picture_script(input_id));
  auto msg = co_await ev.recv();
  if (!msg) co_return std::unexpected(msg.error().message);
  if (!msg->is_string()) co_return std::unexpected(std::string("unreadable"));
  auto value = json_object_string(msg->as_string(), "value");
  if (!value || data::text::trim(*value).empty()) co_return std::unexpected(std::string("unreadable"));
  co_return *value;
}

namespace {

struct ScanState {
  std::string video_id;
  std::string input_id;
  std::string hook;
  std::shared_ptr<ui_runtime::Document> doc;
  // A pairing takes one code: the camera and a picture may both read one.
  bool delivered = false;
};

ui_runtime::Evaluator start_script(const std::shared_ptr<ScanState>& st, std::string script) {
  return st->doc ? st->doc->eval(std::move(script)) : ui_runtime::eval(std::move(script));
}

// The newest callbacks, for tasks that outlive a render.
struct ScanCallbacks {
  ScanHandler on_scan;
};

void deliver(const std::shared_ptr<ScanState>& st, const ScanHandler& on_scan, std::string value) {
  stop_scan_in(st->doc, st->hook);
  if (st->delivered) return;
  st->delivered = true;
  on_scan(std::move(value));
}

ui_runtime::Task<void> camera_task(std::shared_ptr<ScanState> st, ui_runtime::Signal<ScanStatus> status, ScanHandler on_scan) {
  const ui_runtime::Evaluator ev = start_script(st, camera_script(st->video_id, st->hook));
  for (;;) {
    auto msg = co_await ev.recv();
    if (!msg || !msg->is_string()) {
      status.set(ScanStatus::CameraUnavailable);
      co_return;
    }
    const std::string& text = msg->as_string();
    if (json_object_string(text, "ready")) {
      status.set(ScanStatus::Scanning);
      continue;
    }
    auto outcome = parse_scan_msg(text);
    if (auto* value = std::get_if<std::string>(&outcome)) {
      deliver(st, on_scan, std::move(*value));
    } else {
      status.set(std::get<ScanStatus>(outcome));
    }
    co_return;
  }
}

ui_runtime::Task<void> picture_task(std::shared_ptr<ScanState> st, ui_runtime::Signal<ScanStatus> status, ScanHandler on_scan) {
  const ui_runtime::Evaluator ev = start_script(st, picture_script(st->input_id));
  auto msg = co_await ev.recv();
  if (!msg || !msg->is_string()) {
    status.set(ScanStatus::CameraUnavailable);
    co_return;
  }
  auto outcome = parse_scan_msg(msg->as_string());
  if (auto* value = std::get_if<std::string>(&outcome)) {
    deliver(st, on_scan, std::move(*value));
  } else {
    status.set(std::get<ScanStatus>(outcome));
  }
}

}  // namespace

Element QrScannerActive(const QrScannerActiveProps& p) {
  const auto st = ui_runtime::use_hook([] {
    const std::uint64_t n = SCAN_SEQ.fetch_add(1);
    auto s = std::make_shared<ScanState>();
    s->video_id = "qr-scan-video-" + std::to_string(n);
    s->input_id = "qr-scan-upload-" + std::to_string(n);
    s->hook = "__qrScanStop_" + std::to_string(n);
    if (auto doc = ui_runtime::try_use_context<std::shared_ptr<ui_runtime::Document>>()) s->doc = *doc;
    return s;
  });
  const auto status = ui_runtime::use_signal(ScanStatus::Starting);
  // Tasks call the newest on_scan through this stable handle.
  const ScanHandler on_scan = ui_runtime::use_callback<void(std::string)>([cb = p.on_scan](std::string v) { cb(std::move(v)); });
  ui_runtime::use_drop([st] { stop_scan_in(st->doc, st->hook); });
  ui_runtime::use_hook([st, status, on_scan] {
    ui_runtime::spawn(camera_task(st, status, on_scan));
    return 0;
  });

  const ScanStatus now = status.read();
  const bool live = now == ScanStatus::Scanning || now == ScanStatus::Starting;
  Element root = h("div").cls("absolute inset-0 z-[100] flex flex-col bg-black text-white");
  root.child(h("video")
                 .id(st->video_id)
                 .flag("autoplay", true)
                 .flag("muted", true)
                 .flag("playsinline", true)
                 .cls(live ? "absolute inset-0 h-full w-full object-cover" : "hidden"));
  root.child(live ? ui_runtime::empty() : h("div").cls("absolute inset-0 bg-neutral-950"));
  root.child(h("div")
                 .cls("pointer-events-none absolute inset-0 flex items-center justify-center")
                 .child(h("div").cls("h-56 w-56 rounded-2xl border-2 border-white/80 shadow-[0_0_0_9999px_rgba(0,0,0,0.35)]")));
  root.child(h("div")
                 .cls("relative z-10 flex items-center justify-between px-3 py-3")
                 .child(h("button")
                            .attr("type", "button")
                            .attr("title", "Show my code")
                            .cls("flex h-10 w-10 items-center justify-center rounded-full bg-black/40 hover:bg-black/60")
                            .on("click",
                                [st, cb = p.on_close](Event& e) {
                                  stop_scan_in(st->doc, st->hook);
                                  cb(e);
                                })
                            .child(icon(IconKind::Close, "h-5 w-5")))
                 .child(h("p").cls("text-sm font-medium").text_child("Scan their code"))
                 .child(h("div").cls("h-10 w-10")));
  Element upload = h("input")
                       .attr("type", "file")
                       .attr("accept", "image/*")
                       .cls("sr-only")
                       .id(st->input_id)
                       .on("change", [st, status, on_scan](Event&) { ui_runtime::spawn(picture_task(st, status, on_scan)); });
  root.child(h("div")
                 .cls("relative z-10 mt-auto flex flex-col items-center gap-3 px-4 pb-8")
                 .child(h("p")
                            .cls(now == ScanStatus::Scanning ? "max-w-sm text-center text-sm text-white/80"
                                                             : "max-w-sm text-center text-sm text-white/90")
                            .text_child(std::string(scan_status_line(now))))
                 .child(h("label")
                            .cls("inline-flex cursor-pointer items-center gap-2 rounded-lg bg-white/15 px-4 py-2 text-sm "
                                 "font-semibold hover:bg-white/25")
                            .child(upload)
                            .child(icon(IconKind::Image, "h-4 w-4"))
                            .child(ui_runtime::text("Upload a picture"))));
  return root;
}

Element QrScannerOverlay(const QrScannerOverlayProps& p) {
  if (!p.open) return ui_runtime::empty();
  return component(QrScannerActive, QrScannerActiveProps{p.on_close, p.on_scan});
}

}  // namespace parlora_ui::components
