#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/pairing.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

PairingPlatform pairing_platform() { return PairingPlatform{}; }

ui_runtime::Task<std::expected<void, std::string>> nfc_write(std::string) {
  co_return std::unexpected(std::string("unsupported"));
}

ui_runtime::Task<std::expected<std::string, std::string>> nfc_read() {
  co_return std::unexpected(std::string("unsupported"));
}

std::string nfc_failure_message(std::string_view failure) {
  if (failure == "abort") return "NFC timed out. Try again.";
  if (failure == "no-nfc" || failure == "unsupported") return "This device has no NFC.";
  if (failure == "gesture") return "Tap the NFC button again to continue.";
  if (failure == "too-small") return "That tag is too small. Use a larger tag or QR.";
  if (data::text::trim(failure).empty()) return "Couldn't use NFC. Try again.";
  return "Couldn't use NFC: " + std::string(failure);
}

void report_nfc_fail(std::string_view failure, ui_runtime::Signal<bool> nfc_supported,
                     ui_runtime::Signal<std::string> nfc_status, TextHandler on_nfc_error, VoidHandler on_copy_error) {
  if (failure == "no-nfc" || failure == "unsupported") nfc_supported.set(false);
  const std::string message = nfc_failure_message(failure);
  nfc_status.set(message);
  on_nfc_error(message);
  if (failure != "abort") on_copy_error();
}

namespace {

struct NfcSignals {
  ui_runtime::Signal<bool> supported;
  ui_runtime::Signal<std::string> status;
};

ui_runtime::Task<void> copy_task(std::string payload, VoidHandler ok, VoidHandler fail) {
  (co_await copy_text(std::move(payload))) ? ok() : fail();
}

ui_runtime::Task<void> blank_check_task(bool blank, VoidHandler on_copy_error) {
  if (blank) on_copy_error();
  co_return;
}

ui_runtime::Task<void> picture_task(std::string input_id, TextHandler on_code, VoidHandler on_copy_error) {
  auto r = co_await decode_qr_from_file_input(std::move(input_id));
  r ? on_code(std::move(*r)) : on_copy_error();
}

ui_runtime::Task<void> nfc_write_task(std::string code, NfcSignals s, TextHandler on_nfc_error, VoidHandler on_copy_error) {
  auto r = co_await nfc_write(std::move(code));
  if (!r) report_nfc_fail(r.error(), s.supported, s.status, on_nfc_error, on_copy_error);
}

ui_runtime::Task<void> nfc_read_task(NfcSignals s, TextHandler on_code, TextHandler on_nfc_error, VoidHandler on_copy_error) {
  auto r = co_await nfc_read();
  if (!r) {
    report_nfc_fail(r.error(), s.supported, s.status, on_nfc_error, on_copy_error);
  } else {
    on_code(std::move(*r));
  }
}

Element labelled(IconKind kind, const char* label) {
  return h("span").cls("inline-flex items-center gap-2").child(icon(kind, "h-4 w-4")).child(ui_runtime::text(label));
}

}  // namespace

Element ShareCodePanel(const ShareCodePanelProps& p) {
  const std::string& qr_host_id =
      ui_runtime::use_hook([] { return "qr-host-" + std::to_string(QR_HOST_SEQ.fetch_add(1)); });
  const std::string upload_input_id = qr_host_id + "-upload";
  const auto show_more = ui_runtime::use_signal(false);
  const auto paste_text = ui_runtime::use_signal(std::string());
  const PairingPlatform platform = ui_runtime::use_hook([] { return pairing_platform(); });
  const auto nfc_supported = ui_runtime::use_signal(platform.nfc);
  const auto share_supported = ui_runtime::use_signal(platform.share);
  const auto nfc_status = ui_runtime::use_signal(std::string());
  const auto share_status = ui_runtime::use_signal(std::string());
  const auto write_armed = ui_runtime::use_signal(false);
  const auto nfc_busy = ui_runtime::use_signal(false);
  const auto last_written = ui_runtime::use_signal(std::string());
  const auto payload_seen = ui_runtime::use_signal(p.payload);
  const auto busy_seen = ui_runtime::use_signal(p.busy);
  const NfcSignals nfc{nfc_supported, nfc_status};

  // Becoming busy drops any NFC line about an older code.
  ui_runtime::use_effect([busy_seen, write_armed, nfc_busy, last_written, nfc_status] {
    if (busy_seen.read()) {
      write_armed.set(false);
      nfc_busy.set(false);
      last_written.set(std::string());
      nfc_status.set(std::string());
    }
  });
  // A write that waited for the code starts once the code is ready.
  ui_runtime::use_effect([write_armed, nfc_busy, payload_seen, last_written, nfc_status, nfc,
                          on_waiting = p.on_nfc_waiting, on_error = p.on_nfc_error, on_copy_error = p.on_copy_error] {
    const std::string payload = payload_seen.read();
    if (write_armed.read() && !nfc_busy.read() && !data::text::trim(payload).empty() && payload != last_written.read()) {
      write_armed.set(false);
      const std::string waiting = "Hold a writable tag to the phone\u2026";
      nfc_status.set(waiting);
      on_waiting(waiting);
      ui_runtime::spawn(nfc_write_task(payload, nfc, on_error, on_copy_error));
    }
  });

  if (payload_seen.peek() != p.payload) payload_seen.set(p.payload);
  if (busy_seen.peek() != p.busy) busy_seen.set(p.busy);
  const bool has_image = qr_picture(p.payload).has_value();
  const bool blank = data::text::trim(p.payload).empty();

  Element root = h("div").cls("flex flex-col items-center gap-4");
  if (p.busy) {
    root.child(h("div")
                   .cls("flex aspect-square w-full max-w-[16rem] items-center justify-center rounded-xl border "
                        "border-dashed border-zv-border bg-zv-panel p-6 text-center text-sm text-zv-muted "
                        "dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-muted-dark")
                   .text_child(p.busy_label.empty() ? std::string("Preparing your code\u2026") : p.busy_label));
  } else {
    root.child(component(QrCode, QrCodeProps{p.payload, "Your code", qr_host_id, ""}));
  }
  root.child(component(Button, ButtonProps{ButtonVariant::Primary,
                                           MouseHandler([cb = p.on_toggle_scan](Event& e) { cb(e); }),
                                           labelled(IconKind::Camera, "Scan their code")}));
  const bool more = show_more.read();
  root.child(h("button")
                 .attr("type", "button")
                 .cls("text-sm font-medium text-sky-700 hover:underline dark:text-sky-400")
                 .on("click", [show_more](Event&) { show_more.set(!show_more.peek()); })
                 .text_child(more ? "Hide other ways to connect" : "More ways to connect"));
  if (!more) return root;

  Element row = h("div").cls("flex flex-wrap gap-2");
  if (share_supported.read()) {
    row.child(component(Button, ButtonProps{ButtonVariant::Secondary,
                                            MouseHandler([share_status, fail = p.on_copy_error](Event&) {
                                              share_status.set(std::string());
                                              // No system share on this build.
                                              ui_runtime::spawn(blank_check_task(true, fail));
                                            }),
                                            labelled(IconKind::Share, has_image ? "Share QR Code" : "Share unavailable")}));
  } else {
    row.child(component(Button, ButtonProps{ButtonVariant::Secondary,
                                            MouseHandler([blank, fail = p.on_copy_error](Event&) {
                                              ui_runtime::spawn(blank_check_task(blank, fail));
                                            }),
                                            labelled(IconKind::Download, has_image ? "Save QR Code" : "Save unavailable")}));
  }
  Element file = h("input")
                     .attr("type", "file")
                     .attr("accept", "image/*")
                     .cls("sr-only")
                     .id(upload_input_id)
                     .on("change", [upload_input_id, on_code = p.on_code, fail = p.on_copy_error](Event&) {
                       ui_runtime::spawn(picture_task(upload_input_id, on_code, fail));
                     });
  row.child(h("label")
                .cls("inline-flex cursor-pointer items-center")
                .child(file)
                .child(h("span")
                           .cls("inline-flex items-center gap-2 rounded-lg border border-slate-300 px-4 py-2 font-semibold "
                                "text-slate-700 hover:bg-slate-100 active:scale-95 dark:border-zv-border-dark "
                                "dark:text-zv-ink-dark dark:hover:bg-zv-header-dark")
                           .child(icon(IconKind::Image, "h-4 w-4"))
                           .child(ui_runtime::text("Upload QR Code"))));
  if (nfc_supported.read()) {
    row.child(component(
        Button, ButtonProps{ButtonVariant::Secondary,
                            MouseHandler([write_armed, nfc_busy, nfc, blank, payload = p.payload, waiting = p.on_nfc_waiting,
                                          err = p.on_nfc_error, fail = p.on_copy_error](Event&) {
                              write_armed.set(false);
                              nfc_busy.set(false);
                              if (blank) {
                                fail();
                                return;
                              }
                              const std::string text = "Hold a writable tag to the phone\u2026";
                              nfc.status.set(text);
                              waiting(text);
                              ui_runtime::spawn(nfc_write_task(payload, nfc, err, fail));
                            }),
                            labelled(IconKind::Nfc, "Write to NFC tag")}));
    row.child(component(
        Button, ButtonProps{ButtonVariant::Secondary,
                            MouseHandler([write_armed, nfc_busy, nfc, on_code = p.on_code, waiting = p.on_nfc_waiting,
                                          err = p.on_nfc_error, fail = p.on_copy_error](Event&) {
                              write_armed.set(false);
                              nfc_busy.set(false);
                              const std::string text = "Hold their tag to the phone\u2026";
                              nfc.status.set(text);
                              waiting(text);
                              ui_runtime::spawn(nfc_read_task(nfc, on_code, err, fail));
                            }),
                            labelled(IconKind::Nfc, "Read NFC tag")}));
  }
  Element options = h("div").cls("flex w-full flex-col gap-3 rounded-lg border border-zv-border p-3 dark:border-zv-border-dark");
  options.child(row);
  if (const std::string s = nfc_status.read(); !s.empty()) {
    options.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").text_child(s));
  }
  if (const std::string s = share_status.read(); !s.empty()) {
    options.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").text_child(s));
  }
  options.child(component(Button, ButtonProps{ButtonVariant::Secondary,
                                              MouseHandler([payload = p.payload, ok = p.on_copied, fail = p.on_copy_error](Event&) {
                                                ui_runtime::spawn(copy_task(payload, ok, fail));
                                              }),
                                              labelled(IconKind::ContentCopy, "Copy code")}));
  options.child(component(TextAreaField, TextAreaFieldProps{"Paste a code", paste_text.read(),
                                                            TextHandler([paste_text](std::string v) { paste_text.set(std::move(v)); }),
                                                            3}));
  options.child(component(Button, ButtonProps{ButtonVariant::Primary,
                                              MouseHandler([paste_text, on_code = p.on_code](Event&) {
                                                const std::string text = paste_text.peek();
                                                if (!data::text::trim(text).empty()) on_code(text);
                                              }),
                                              ui_runtime::text("Use this code")}));
  root.child(options);
  return root;
}

}  // namespace parlora_ui::components
