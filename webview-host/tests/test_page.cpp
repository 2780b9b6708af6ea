#include "test_page.hpp"

namespace webview_host_test {

webview_host::PageScripts test_page_scripts() {
  webview_host::PageScripts s;
  s.interpreter_core = R"JS(
const toBase64 = (text) => {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
};
)JS";
  s.native_bindings = R"JS(
class NativeInterpreter {
  constructor(editsUrl, eventsUrl) {
    this.editsUrl = editsUrl;
    this.eventsUrl = eventsUrl;
    this.applied = 0;
  }
  initialize(root) {
    this.root = root;
    for (const name of ["click", "input", "keydown"]) {
      root.addEventListener(name, (event) => this.handle(name, event));
    }
  }
  serializeIpcMessage(method, params = {}) {
    return JSON.stringify({ method: method, params: params });
  }
  node(id) { return this.root.querySelector('[data-uid="' + id + '"]'); }
  sendEvent(name, data, element, bubbles) {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", this.eventsUrl, false);
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.setRequestHeader("uihost-data", toBase64(JSON.stringify({ name: name, data: data, element: element, bubbles: bubbles })));
    xhr.send();
    try { return JSON.parse(xhr.responseText).preventDefault === true; } catch (e) { return false; }
  }
  handle(name, event) {
    const target = event.target.closest("[data-uid]");
    if (name === "click" && event.target.matches && event.target.matches('input[type="file"][data-uid]')) {
      event.preventDefault();
      const input = event.target;
      window.ipc.postMessage(this.serializeIpcMessage("file_dialog", {
        accept: input.getAttribute("accept"),
        multiple: input.hasAttribute("multiple"),
        directory: input.getAttribute("webkitdirectory") === "true",
        event: "change&input",
        target: Number(input.dataset.uid),
        bubbles: event.bubbles,
      }));
      return;
    }
    let prevented = false;
    if (target) {
      const data = name === "keydown" ? { key: event.key, shift_key: event.shiftKey }
                 : name === "input" ? { value: event.target.value } : {};
      prevented = this.sendEvent(name, data, Number(target.dataset.uid), event.bubbles);
      if (prevented) event.preventDefault();
    }
    if (name === "click" && !prevented) {
      const link = event.target.closest("a[href]");
      if (link) {
        event.preventDefault();
        window.ipc.postMessage(this.serializeIpcMessage("browser_open", { href: link.getAttribute("href") }));
      }
    }
  }
  async waitForRequest(headless) {
    for (;;) {
      let response;
      try { response = await fetch(this.editsUrl); } catch (e) { continue; }
      if (!response.ok) { await new Promise((r) => setTimeout(r, 50)); continue; }
      const batch = JSON.parse(await response.text());
      this.root.innerHTML = batch.html;
      this.applied++;
    }
  }
  getClientRect(id) {
    const n = this.node(id);
    if (!n) return null;
    const r = n.getBoundingClientRect();
    return { origin: [r.x, r.y], size: [r.width, r.height] };
  }
  getScrollWidth(id) { const n = this.node(id); return n ? n.scrollWidth : null; }
  getScrollHeight(id) { const n = this.node(id); return n ? n.scrollHeight : null; }
  getScrollLeft(id) { const n = this.node(id); return n ? n.scrollLeft : null; }
  getScrollTop(id) { const n = this.node(id); return n ? n.scrollTop : null; }
  scrollTo(id, behavior) { const n = this.node(id); if (!n) return false; n.scrollIntoView({ behavior: behavior }); return true; }
  setFocus(id, focus) { const n = this.node(id); if (!n) return false; if (focus) n.focus(); else n.blur(); return true; }
}
)JS";
  s.query_channel = R"JS(
const queries = new Map();
window.createQuery = (id) => {
  const post = (data) => window.ipc.postMessage(JSON.stringify({ method: "query", params: { id: id, data: data } }));
  const inbox = [];
  const waiting = [];
  const query = {
    send(value) { post({ method: "send", data: value }); },
    recv() { return inbox.length ? Promise.resolve(inbox.shift()) : new Promise((resolve) => waiting.push(resolve)); },
    hostSend(value) { if (waiting.length) waiting.shift()(value); else inbox.push(value); },
  };
  queries.set(id, query);
  return query;
};
window.getQuery = (id) => queries.get(id);
)JS";
  return s;
}

}  // namespace webview_host_test
