// Runs the page's WebRTC helper in node, with werift standing in for the
// web view's RTCPeerConnection, and evaluates expressions as the host's
// bridge does: one JSON line {"id", "expr"} in, one {"id", "text"} out, the
// text being String(value) or "__ERR__:" and the thrown value's message.
"use strict";
const path = require("path");
const readline = require("readline");

const [, , weriftFolder, helperPath] = process.argv;
const werift = require(path.join(weriftFolder, "node_modules", "werift"));

globalThis.window = globalThis;
window.RTCPeerConnection = werift.RTCPeerConnection;
require(helperPath);

const reply = (id, text) => process.stdout.write(JSON.stringify({ id, text }) + "\n");

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (_) {
    return;
  }
  (async () => {
    try {
      const v = await (0, eval)(cmd.expr);
      reply(cmd.id, v == null ? "" : String(v));
    } catch (e) {
      reply(cmd.id, "__ERR__:" + (e && e.message ? String(e.message) : String(e)));
    }
  })();
}).on("close", () => process.exit(0));
