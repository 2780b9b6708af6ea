// Applies the runtime's edit batches with the page interpreter inside jsdom,
// plays the host's part for events and script messages, and prints what the
// page did as JSON: the serial form of the root after each batch, the event
// records the page sent, the script messages it posted, the anchors it
// clicked itself, and whether each simulated event had its default prevented.
"use strict";
const fs = require("fs");
const path = require("path");
const util = require("util");

const [, , jsdomPath, inputPath] = process.argv;
const { JSDOM } = require(path.join(jsdomPath, "node_modules", "jsdom"));
const input = JSON.parse(fs.readFileSync(inputPath, "utf8"));

const dom = new JSDOM('<!DOCTYPE html><html><head></head><body><div id="main"></div></body></html>', {
  runScripts: "outside-only",
});
const w = dom.window;
if (typeof w.TextEncoder !== "function") w.TextEncoder = util.TextEncoder;
if (typeof w.TextDecoder !== "function") w.TextDecoder = util.TextDecoder;

const sent = [];
const ipc = [];
let answers = [];
w.ipc = { postMessage: (text) => ipc.push(text) };
w.XMLHttpRequest = class {
  open(method, url, async) {
    this.method = method;
    this.url = url;
    this.async = async;
    this.headers = {};
  }
  setRequestHeader(k, v) {
    this.headers[k] = v;
  }
  send(body) {
    const text = Buffer.from(this.headers["uihost-data"], "base64").toString("utf8");
    sent.push({ text, method: this.method, url: this.url, sync: this.async === false,
                type: this.headers["Content-Type"], body: body === undefined ? null : body });
    const prevent = answers.length ? answers.shift() : false;
    this.responseText = JSON.stringify({ preventDefault: prevent });
  }
};

// Anchors the page clicks itself (its downloads) are recorded, not followed.
const clicked = [];
w.HTMLAnchorElement.prototype.click = function () {
  clicked.push({ href: this.getAttribute("href"), download: this.getAttribute("download"),
                 attached: this.isConnected });
};

w.eval(input.scripts.join("\n") +
       "\nwindow.interpreter = new NativeInterpreter('uihost://index.html/__edits', 'uihost://index.html/__events');");
// A tree a hundred thousand deep is applied under a root outside the
// document: jsdom's own connection steps recurse over descendants.
const root = input.detached ? w.document.createElement("div") : w.document.getElementById("main");
w.interpreter.initialize(root);

const SVG = "http://www.w3.org/2000/svg";
function esc(s, attr) {
  let out = s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  if (attr) out = out.replace(/"/g, "&quot;");
  return out;
}
function serialize(r) {
  let out = "";
  const stack = [];
  for (let c = r.lastChild; c; c = c.previousSibling) stack.push([c, false]);
  while (stack.length) {
    const [n, close] = stack.pop();
    const tag = n.nodeType === 1 ? (n.namespaceURI === SVG ? "svg:" : "") + n.localName : "";
    if (close) {
      out += "</" + tag + ">";
    } else if (n.nodeType === 3) {
      out += esc(n.data, false);
    } else if (n.nodeType === 8) {
      out += "<!--" + n.data + "-->";
    } else {
      out += "<" + tag;
      for (const a of n.attributes) out += " " + a.name + '="' + esc(a.value, true) + '"';
      out += ">";
      stack.push([n, true]);
      for (let c = n.lastChild; c; c = c.previousSibling) stack.push([c, false]);
    }
  }
  return out;
}

const out = { serialized: [], properties: [], prevented: [], error: null };
try {
  for (const b of input.batches) {
    w.interpreter.applyBatch(Uint8Array.from(Buffer.from(b, "base64")));
    out.serialized.push(input.summary_only ? serialize(root).length : serialize(root));
  }
  for (const p of input.properties || []) {
    const el = w.interpreter.nodes.get(p.id);
    out.properties.push(el ? String(el[p.name]) : null);
  }
  for (const e of input.events || []) {
    answers = e.answers || [];
    const el = w.interpreter.nodes.get(e.id);
    if (e.set_value !== undefined) el.value = e.set_value;
    const ev = new w[e.ctor](e.type, e.init || {});
    el.dispatchEvent(ev);
    out.prevented.push(ev.defaultPrevented);
  }
} catch (err) {
  out.error = String(err && err.stack || err);
}
out.sent = sent;
out.ipc = ipc;
out.clicked = clicked;
process.stdout.write(JSON.stringify(out));
