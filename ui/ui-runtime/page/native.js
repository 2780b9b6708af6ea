// The page's bindings to the host: edit batches are fetched from the edits
// URL, events are sent synchronously to the events URL (the serialized event
// in the "uihost-data" header; a key no listener claims goes without
// waiting) and script messages go through window.ipc.
"use strict";

class NativeInterpreter extends UiInterpreter {
  constructor(editsUrl, eventsUrl) {
    super();
    this.editsUrl = editsUrl;
    this.eventsUrl = eventsUrl;
  }

  serializeIpcMessage(method, params = {}) {
    return JSON.stringify({ method, params });
  }

  postIpc(method, params) {
    if (window.ipc) window.ipc.postMessage(this.serializeIpcMessage(method, params));
  }

  // The page waits for the answer: a listener decides on the default action
  // while the event is being dispatched.
  sendEvent(name, data, element, bubbles) {
    const text = JSON.stringify({ name, data, element, bubbles });
    const xhr = new XMLHttpRequest();
    xhr.open("POST", this.eventsUrl, false);
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.setRequestHeader("uihost-data", uiToBase64(text));
    try {
      xhr.send();
      const answer = JSON.parse(xhr.responseText);
      this.batchesBeforeEvent = typeof answer.batches === "number" ? answer.batches : undefined;
      return answer.preventDefault === true;
    } catch (e) {
      console.error("event " + name + " was not delivered: " + e);
      return false;
    }
  }

  // The same record, the page not waiting: the host's answer cannot
  // prevent a default the page has already gone on with.
  postEvent(name, data, element, bubbles) {
    const text = JSON.stringify({ name, data, element, bubbles });
    const xhr = new XMLHttpRequest();
    xhr.open("POST", this.eventsUrl, true);
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.setRequestHeader("uihost-data", uiToBase64(text));
    xhr.onerror = () => console.error("event " + name + " was not delivered");
    xhr.send();
  }

  // Fetches one batch at a time; each request follows the application of
  // the batch before it, so the host knows the page is caught up.
  async waitForRequest(headless) {
    for (;;) {
      let bytes, whole;
      try {
        const resp = await fetch(this.editsUrl);
        whole = resp.headers.get("uihost-batch") === "whole";
        bytes = new Uint8Array(await resp.arrayBuffer());
      } catch (e) {
        console.error("edits request failed: " + e);
        await new Promise((r) => setTimeout(r, 250));
        continue;
      }
      if (headless || typeof requestAnimationFrame !== "function") {
        this.applyOrRecover(bytes, whole);
      } else {
        await new Promise((r) => requestAnimationFrame(() => {
          this.applyOrRecover(bytes, whole);
          r();
        }));
      }
    }
  }

  // A batch that does not apply leaves the page out of step with the tree:
  // the page asks for the whole tree and passes over the batches before it.
  applyOrRecover(bytes, whole) {
    if (whole) {
      this.reset();
      this.awaitingWhole = false;
    } else if (this.awaitingWhole) {
      return;
    }
    try {
      this.applyBatch(bytes);
    } catch (e) {
      console.error("edit batch not applied, asking for the whole tree: " + e);
      this.awaitingWhole = true;
      this.postIpc("full_render", {});
    }
  }
}
window.NativeInterpreter = NativeInterpreter;
