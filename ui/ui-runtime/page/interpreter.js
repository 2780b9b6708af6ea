// The page side of the component runtime: applies edit batches to the DOM
// under the root element and reports the events components listen for.
// Every walk keeps its own stack, so one line of outside input that nests
// a hundred thousand elements deep cannot exhaust the call stack.
// UIHOST_EVENT_TABLE (the event table shared with the runtime) is defined
// before this script.
"use strict";

const UI_OP = {
  CreateElement: 1, CreateText: 2, CreatePlaceholder: 3, PushRoot: 4, AppendChildren: 5,
  AppendTo: 6, InsertBefore: 7, InsertAfter: 8, ReplaceWith: 9, Remove: 10, SetAttribute: 11,
  RemoveAttribute: 12, SetProperty: 13, SetText: 14, NewListener: 15, RemoveListener: 16,
  SaveTemplate: 17, LoadTemplate: 18,
};

function uiToBase64(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

// An element that listens for keys may name, in "data-claimed-keys", the
// only keys whose default its listener can prevent: space-separated keys as
// the event's `key` gives them ("Escape"), each optionally after "mod+"
// (Ctrl or Meta held). A one-character name takes every key beginning with
// that character in either case, so "mod+s" takes Ctrl+Shift+S too. A key
// it does not name is sent without the page waiting for the answer, so
// typing does not wait on the host. Without the attribute every key may be
// claimed.
function uiKeyClaimed(el, ev) {
  const claims = el.getAttribute ? el.getAttribute("data-claimed-keys") : null;
  if (claims === null) return true;
  const key = typeof ev.key === "string" ? ev.key : "";
  const first = String.fromCodePoint(key.codePointAt(0) || 0).toLowerCase();
  for (const claim of claims.split(/\s+/)) {
    if (claim === "") continue;
    const mod = claim.startsWith("mod+");
    const want = mod ? claim.slice(4) : claim;
    if (mod && !ev.ctrlKey && !ev.metaKey) continue;
    if (want === key) return true;
    if (want !== "" && [...want].length === 1 && want.toLowerCase() === first) return true;
  }
  return false;
}

// The name a download is offered under: the web view's download cannot
// carry control characters or the two line separators (a line feed there
// stalls the page), so each becomes "_"; a name of nothing else is "download".
const UI_UNSAFE_NAME_CHARS = /[\u0000-\u001f\u007f\u2028\u2029]/g;
function uiDownloadName(name) {
  const text = typeof name === "string" ? name : "";
  if (text.replace(UI_UNSAFE_NAME_CHARS, "") === "") return "download";
  return text.replace(UI_UNSAFE_NAME_CHARS, "_");
}

class UiBatchReader {
  constructor(bytes) {
    this.b = bytes;
    this.pos = 0;
    this.decoder = new TextDecoder("utf-8", { fatal: true });
  }
  byte() {
    if (this.pos >= this.b.length) throw new Error("batch ends inside an operation at byte " + this.pos);
    return this.b[this.pos++];
  }
  num() {
    let v = 0;
    for (let shift = 0; ; shift += 7) {
      if (shift > 49) throw new Error("number too large at byte " + this.pos);
      const b = this.byte();
      v += (b & 0x7f) * 2 ** shift;
      if ((b & 0x80) === 0) return v;
    }
  }
  str() {
    const n = this.num();
    if (n > this.b.length - this.pos) throw new Error("text runs past the end of the batch");
    const s = this.decoder.decode(this.b.subarray(this.pos, this.pos + n));
    this.pos += n;
    return s;
  }
}

class UiInterpreter {
  constructor() {
    // Batches applied so far, numbered as the host counts those it hands out.
    this.batchesApplied = 0;
    this.nodes = new Map();
    this.templates = new Map();
    this.root = null;
    this.delegated = new Set();
    this.mountedQueue = [];
    this.kindFields = new Map();
    this.resizeObserver = null;
    this.visibleObserver = null;
  }

  initialize(root) {
    this.root = root;
    this.nodes.clear();
    this.nodes.set(0, root);
    root.__uiId = 0;
    // Link clicks, file inputs and drops are always watched.
    for (const name of ["click", "dragover", "drop"]) this.delegate(name);
  }

  // Empties the root for the whole tree again: the nodes, templates and
  // batch count go with it.
  reset() {
    const root = this.root;
    while (root.firstChild) root.removeChild(root.firstChild);
    this.nodes.clear();
    this.nodes.set(0, root);
    this.templates.clear();
    this.mountedQueue = [];
    this.batchesApplied = 0;
    if (this.resizeObserver) this.resizeObserver.disconnect();
    if (this.visibleObserver) this.visibleObserver.disconnect();
  }

  // ---- edit batches ----

  applyBatch(bytes) {
    if (!(bytes instanceof Uint8Array)) bytes = new Uint8Array(bytes);
    if (bytes.length < 3 || bytes[0] !== 0x51 || bytes[1] !== 0x45) throw new Error("not an edit batch");
    if (bytes[2] !== 1) throw new Error("unsupported edit batch version " + bytes[2]);
    const batchNumber = ++this.batchesApplied;
    const held = this.holdAnchors();
    const r = new UiBatchReader(bytes.subarray(3));
    const stack = [];
    const doc = this.root.ownerDocument;
    const node = (id) => {
      const n = this.nodes.get(id);
      if (n === undefined) throw new Error("no node with id " + id);
      return n;
    };
    const popN = (n) => {
      if (n > stack.length) throw new Error(n + " nodes asked of a stack of " + stack.length);
      return stack.splice(stack.length - n, n);
    };
    const adopt = (n, id) => {
      n.__uiId = id;
      this.nodes.set(id, n);
      return n;
    };
    while (r.pos < r.b.length) {
      const op = r.byte();
      switch (op) {
        case UI_OP.CreateElement: {
          const id = r.num(), tag = r.str(), ns = r.str();
          stack.push(adopt(ns ? doc.createElementNS(ns, tag) : doc.createElement(tag), id));
          break;
        }
        case UI_OP.CreateText: {
          const id = r.num();
          stack.push(adopt(doc.createTextNode(r.str()), id));
          break;
        }
        case UI_OP.CreatePlaceholder:
          stack.push(adopt(doc.createComment("placeholder"), r.num()));
          break;
        case UI_OP.PushRoot:
          stack.push(node(r.num()));
          break;
        case UI_OP.AppendChildren: {
          const list = popN(r.num());
          const parent = stack[stack.length - 1];
          for (const c of list) parent.appendChild(c);
          break;
        }
        case UI_OP.AppendTo: {
          const parent = node(r.num());
          for (const c of popN(r.num())) parent.appendChild(c);
          break;
        }
        case UI_OP.InsertBefore: {
          const t = node(r.num());
          for (const c of popN(r.num())) t.parentNode.insertBefore(c, t);
          break;
        }
        case UI_OP.InsertAfter: {
          const t = node(r.num());
          const list = popN(r.num());
          const parent = t.parentNode, ref = t.nextSibling;
          for (const c of list) parent.insertBefore(c, ref);
          break;
        }
        case UI_OP.ReplaceWith: {
          const t = node(r.num());
          for (const c of popN(r.num())) t.parentNode.insertBefore(c, t);
          this.forget(t);
          t.remove();
          break;
        }
        case UI_OP.Remove: {
          const t = node(r.num());
          this.forget(t);
          t.remove();
          break;
        }
        case UI_OP.SetAttribute: {
          const el = node(r.num()), name = r.str(), ns = r.str(), value = r.str();
          if (ns) el.setAttributeNS(ns, name, value);
          else el.setAttribute(name, value);
          break;
        }
        case UI_OP.RemoveAttribute: {
          const el = node(r.num()), name = r.str(), ns = r.str();
          if (ns) el.removeAttributeNS(ns, name.includes(":") ? name.split(":")[1] : name);
          else el.removeAttribute(name);
          break;
        }
        case UI_OP.SetProperty: {
          const el = node(r.num()), name = r.str(), value = r.str();
          if (name === "value" && el.__uiValueStaleThrough !== undefined && batchNumber <= el.__uiValueStaleThrough) break;
          if (name === "checked" || name === "selected") el[name] = value === "true";
          else el[name] = value;
          break;
        }
        case UI_OP.SetText:
          node(r.num()).data = r.str();
          break;
        case UI_OP.NewListener: {
          const id = r.num(), name = r.str();
          this.listen(node(id), id, name);
          break;
        }
        case UI_OP.RemoveListener: {
          const el = node(r.num()), name = r.str();
          if (el.__uiListeners) el.__uiListeners.delete(name);
          break;
        }
        case UI_OP.SaveTemplate: {
          const t = r.num();
          const list = popN(r.num());
          this.templates.set(t, list.map((n) => this.copy(n, null)));
          for (const n of list) {
            this.forget(n);
            n.remove();
          }
          break;
        }
        case UI_OP.LoadTemplate: {
          const t = r.num(), index = r.num(), id = r.num();
          const roots = this.templates.get(t);
          if (!roots || index >= roots.length) throw new Error("no template " + t + " root " + index);
          stack.push(this.copy(roots[index], id));
          break;
        }
        default:
          throw new Error("unknown edit operation " + op + " at byte " + (r.pos + 2));
      }
    }
    this.restoreAnchors(held);
    this.fitInView();
    const mounted = this.mountedQueue;
    this.mountedQueue = [];
    for (const id of mounted) {
      if (this.nodes.has(id)) this.sendEvent("mounted", {}, id, false);
    }
  }

  // The view's engine has no scroll anchoring of its own. The rows of an
  // element marked "data-scroll-anchor" (its children, but those marked
  // "data-no-anchor") scroll in its parent; what a batch adds or removes
  // above the first row in view leaves that row where the user sees it.
  // Marked "end", a scroller that shows its end before a batch shows it
  // after, and one the batch places starts at its end.
  holdAnchors() {
    const held = [];
    for (const rows of this.root.querySelectorAll("[data-scroll-anchor]")) {
      const scroller = rows.parentElement;
      const h = { rows, scroller, end: false, inView: [] };
      held.push(h);
      if (!scroller) continue;
      if (rows.getAttribute("data-scroll-anchor") === "end" &&
          scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
        h.end = true;
        continue;
      }
      if (scroller.scrollHeight <= scroller.clientHeight) continue;
      const top = scroller.getBoundingClientRect().top;
      const kids = rows.children;
      // The rows stand one below the other: the first whose bottom is below
      // the scroller's top, by halves.
      let lo = 0, hi = kids.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (kids[mid].getBoundingClientRect().bottom > top) hi = mid;
        else lo = mid + 1;
      }
      // A few, for the batch may take the first away.
      for (let k = lo; k < kids.length && h.inView.length < 3; ++k) {
        if (!kids[k].hasAttribute("data-no-anchor")) h.inView.push([kids[k], kids[k].getBoundingClientRect().top]);
      }
    }
    return held;
  }

  restoreAnchors(held) {
    for (const h of held) {
      if (!h.scroller || !h.rows.isConnected || h.rows.parentElement !== h.scroller) continue;
      if (h.end) {
        h.scroller.scrollTop = h.scroller.scrollHeight;
      } else {
        const kept = h.inView.find(([row]) => row.isConnected);
        if (!kept) continue;
        const moved = kept[0].getBoundingClientRect().top - kept[1];
        if (moved !== 0) h.scroller.scrollTop += moved;
      }
    }
    for (const rows of this.root.querySelectorAll('[data-scroll-anchor="end"]')) {
      if (held.some((h) => h.rows === rows) || !rows.parentElement) continue;
      rows.parentElement.scrollTop = rows.parentElement.scrollHeight;
    }
  }

  // An element marked "data-fit-view" (a menu opened at the pointer) is kept
  // inside the window: one that would run past the bottom opens above its
  // place when it fits there, else as low as it fits, and one past the right
  // edge opens to the left; one taller than the window scrolls. Done again
  // whenever the host moves it (its style changes).
  fitInView() {
    const margin = 8;
    for (const el of this.root.querySelectorAll("[data-fit-view]")) {
      const style = el.getAttribute("style") || "";
      if (el.__fittedStyle === style) continue;
      el.style.maxHeight = (window.innerHeight - 2 * margin) + "px";
      el.style.overflowY = "auto";
      const r = el.getBoundingClientRect();
      if (r.bottom > window.innerHeight - margin) {
        const above = r.top - r.height;
        el.style.top = Math.max(margin, above >= margin ? above : window.innerHeight - margin - r.height) + "px";
      }
      if (r.right > window.innerWidth - margin) {
        const left = r.left - r.width;
        el.style.left = Math.max(margin, left >= margin ? left : window.innerWidth - margin - r.width) + "px";
      }
      el.__fittedStyle = el.getAttribute("style") || "";
    }
  }

  // Forgets the ids of a node and its descendants.
  forget(n) {
    const stack = [n];
    while (stack.length) {
      const x = stack.pop();
      if (x.__uiId !== undefined) this.nodes.delete(x.__uiId);
      for (let c = x.firstChild; c; c = c.nextSibling) stack.push(c);
    }
  }

  // A deep copy with its listener names; with `firstId`, the copies take
  // consecutive ids in document order.
  copy(src, firstId) {
    const top = src.cloneNode(true);
    let next = firstId;
    const stack = [[src, top]];
    while (stack.length) {
      const [a, b] = stack.pop();
      if (a.__uiListeners) b.__uiListeners = new Set(a.__uiListeners);
      if (next !== null) {
        b.__uiId = next;
        this.nodes.set(next++, b);
      }
      const kids = [];
      for (let x = a.firstChild, y = b.firstChild; x; x = x.nextSibling, y = y.nextSibling) kids.push([x, y]);
      for (let i = kids.length - 1; i >= 0; --i) stack.push(kids[i]);
    }
    return top;
  }

  // ---- events ----

  listen(el, id, name) {
    if (!el.__uiListeners) el.__uiListeners = new Set();
    el.__uiListeners.add(name);
    if (name === "mounted") {
      this.mountedQueue.push(id);
    } else if (name === "resize") {
      if (typeof ResizeObserver === "function") {
        if (!this.resizeObserver) {
          this.resizeObserver = new ResizeObserver((entries) => {
            for (const e of entries) this.observed("resize", e);
          });
        }
        this.resizeObserver.observe(el);
      }
    } else if (name === "visible") {
      if (typeof IntersectionObserver === "function") {
        if (!this.visibleObserver) {
          this.visibleObserver = new IntersectionObserver((entries) => {
            for (const e of entries) this.observed("visible", e);
          });
        }
        this.visibleObserver.observe(el);
      }
    } else {
      this.delegate(name);
    }
  }

  observed(name, entry) {
    const el = entry.target;
    if (el.__uiId === undefined || !el.__uiListeners || !el.__uiListeners.has(name)) return;
    this.sendEvent(name, this.serializeEvent(entry, UIHOST_EVENT_TABLE.events[name]), el.__uiId, false);
  }

  delegate(name) {
    if (this.delegated.has(name)) return;
    this.delegated.add(name);
    this.root.addEventListener(name, (ev) => this.onEvent(ev), true);
  }

  onEvent(ev) {
    const name = ev.type;
    let start = ev.target;
    if (start && start.nodeType !== 1) start = start.parentNode;
    let target = null;
    if (ev.bubbles) {
      for (let n = start; n && n !== this.root.parentNode; n = n.parentNode) {
        if (n.__uiListeners && n.__uiListeners.has(name)) {
          target = n;
          break;
        }
      }
    } else if (start && start.__uiListeners && start.__uiListeners.has(name)) {
      target = start;
    }
    const kind = UIHOST_EVENT_TABLE.events[name];
    // A field whose text the host takes as it is typed (marked
    // data-ui-takes-text) tells of no input inside a composition: the
    // field holds the text composed so far, and the composition's end
    // carries the result.
    const takesText = !!(start && start.hasAttribute && start.hasAttribute("data-ui-takes-text"));
    if (takesText && name === "input" && ev.isComposing) return;
    if (target && target.__uiId !== undefined && kind !== undefined) {
      this.batchesBeforeEvent = undefined;
      const data = this.serializeEvent(ev, kind);
      if (kind === "keyboard" && !uiKeyClaimed(target, ev)) {
        // The listener never decides on this key's default: the page goes
        // on with the key while the host hears of it.
        this.postEvent(name, data, target.__uiId, ev.bubbles);
      } else if (this.sendEvent(name, data, target.__uiId, ev.bubbles)) {
        ev.preventDefault();
      }
      // Batches the host made before it had this text write an older value
      // into the field; while they arrive, the field keeps what was typed.
      if ((name === "input" || name === "change") && start && this.batchesBeforeEvent !== undefined) {
        start.__uiValueStaleThrough = this.batchesBeforeEvent;
      }
      // Such a field is emptied once the host has heard its text: each
      // input then carries only what was typed since, however far the
      // host's answers lag.
      if (takesText && (name === "input" || name === "compositionend")) start.value = "";
    }
    this.defaults(ev, start);
  }

  // What the page itself does after the components had their say.
  defaults(ev, start) {
    if (ev.type === "dragover") {
      if (!(start && start.localName === "input")) ev.preventDefault();
      return;
    }
    if (ev.type === "drop") {
      ev.preventDefault();
      return;
    }
    if (ev.type !== "click" || !start) return;
    if (start.localName === "input" && start.type === "file" && start.__uiId !== undefined) {
      ev.preventDefault();
      this.postIpc("file_dialog", {
        accept: start.getAttribute("accept"),
        directory: start.getAttribute("webkitdirectory") === "true",
        multiple: start.hasAttribute("multiple"),
        event: "change&input",
        target: start.__uiId,
        bubbles: ev.bubbles,
      });
      return;
    }
    if (ev.defaultPrevented) return;
    const link = start.closest ? start.closest("a") : null;
    if (!link || !this.root.contains(link)) return;
    const href = link.getAttribute("href");
    if (typeof href !== "string" || href === "") return;
    ev.preventDefault();
    const address = href.trim();
    // The page's own data with a name to save it under downloads into the
    // user's download folder; web and mail addresses go to the desktop;
    // anything else goes nowhere.
    if (link.hasAttribute("download") && /^(data|blob):/i.test(address)) {
      this.download(address, link.getAttribute("download"));
    } else if (/^(https?|mailto):/i.test(address)) {
      this.postIpc("browser_open", { href: address });
    }
  }

  // A fresh anchor outside the root, so its click is no component's.
  download(href, name) {
    const doc = this.root.ownerDocument;
    const a = doc.createElement("a");
    a.href = href;
    a.download = uiDownloadName(name);
    a.style.display = "none";
    doc.body.appendChild(a);
    a.click();
    a.remove();
  }

  fields(kind) {
    let list = this.kindFields.get(kind);
    if (list) return list;
    list = [];
    for (const f of UIHOST_EVENT_TABLE.kinds[kind] || []) {
      if (typeof f === "string") list.push(...this.fields(f));
      else list.push(f);
    }
    this.kindFields.set(kind, list);
    return list;
  }

  serializeEvent(ev, kind) {
    const out = {};
    for (const [key, prop, type] of this.fields(kind)) {
      out[key] = prop.startsWith("@") ? this.special(prop, ev) : this.coerce(type, ev[prop]);
    }
    return out;
  }

  coerce(type, v) {
    switch (type) {
      case "number": return typeof v === "number" && isFinite(v) ? v : 0;
      case "int": return typeof v === "number" && isFinite(v) ? Math.trunc(v) : 0;
      case "uint": return typeof v === "number" && isFinite(v) && v > 0 ? Math.trunc(v) : 0;
      case "bool": return !!v;
      case "string": return typeof v === "string" ? v : v == null ? "" : String(v);
      case "touch_list": {
        const fields = UIHOST_EVENT_TABLE.types.touch_point;
        return Array.from(v || []).map((t) => {
          const p = {};
          for (const [key, prop, ty] of fields) p[key] = this.coerce(ty, t[prop]);
          return p;
        });
      }
      default: return null;
    }
  }

  special(prop, ev) {
    const t = ev.target || {};
    const rect = (r) => ({
      x: this.coerce("number", r && (r.x ?? r.left)), y: this.coerce("number", r && (r.y ?? r.top)),
      width: this.coerce("number", r && r.width), height: this.coerce("number", r && r.height),
    });
    const size = (list) => {
      const s = list && (list[0] || list);
      return { width: this.coerce("number", s && s.inlineSize), height: this.coerce("number", s && s.blockSize) };
    };
    switch (prop) {
      case "@has_files": return !!(ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes("Files"));
      case "@value":
        if (t.type === "checkbox" || t.type === "radio") return t.checked ? "true" : "false";
        return typeof t.value === "string" ? t.value : "";
      case "@valid": return t.validity ? !!t.validity.valid : true;
      case "@values": {
        const out = {};
        const form = t.localName === "form" ? t : t.form;
        if (form && typeof FormData === "function") {
          for (const [k, v] of new FormData(form).entries()) {
            if (typeof v !== "string") continue;
            (out[k] = out[k] || []).push(v);
          }
        }
        return out;
      }
      case "@load_error": return ev.type === "error";
      case "@border_box_size": return size(ev.borderBoxSize);
      case "@content_box_size": return size(ev.contentBoxSize);
      case "@bounding_client_rect": return rect(ev.boundingClientRect);
      case "@intersection_rect": return rect(ev.intersectionRect);
      case "@root_bounds": return rect(ev.rootBounds);
      default: return null;
    }
  }

  // Overridden by the native bindings.
  sendEvent() {
    return false;
  }
  postEvent(name, data, element, bubbles) {
    this.sendEvent(name, data, element, bubbles);
  }
  postIpc() {}

  // ---- element operations ----

  getClientRect(id) {
    const el = this.nodes.get(id);
    if (!el || typeof el.getBoundingClientRect !== "function") return null;
    const r = el.getBoundingClientRect();
    return { origin: [r.x ?? r.left, r.y ?? r.top], size: [r.width, r.height] };
  }
  getScrollWidth(id) {
    const el = this.nodes.get(id);
    return el && typeof el.scrollWidth === "number" ? el.scrollWidth : null;
  }
  getScrollHeight(id) {
    const el = this.nodes.get(id);
    return el && typeof el.scrollHeight === "number" ? el.scrollHeight : null;
  }
  getScrollLeft(id) {
    const el = this.nodes.get(id);
    return el && typeof el.scrollLeft === "number" ? el.scrollLeft : null;
  }
  getScrollTop(id) {
    const el = this.nodes.get(id);
    return el && typeof el.scrollTop === "number" ? el.scrollTop : null;
  }
  scrollTo(id, behavior) {
    const el = this.nodes.get(id);
    if (!el || typeof el.scrollIntoView !== "function") return false;
    el.scrollIntoView({ behavior: behavior === "smooth" ? "smooth" : "instant" });
    return true;
  }
  setFocus(id, focus) {
    const el = this.nodes.get(id);
    if (!el || typeof el.focus !== "function") return false;
    if (focus) el.focus();
    else el.blur();
    return true;
  }
}
