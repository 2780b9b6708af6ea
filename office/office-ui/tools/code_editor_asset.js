// Builds the page's code-editor asset: CodeMirror's library and the two
// modes Markdown needs, its stylesheet with the dark theme (which the
// wrapper puts into the page's head as a style element when it mounts the
// first editor), and our wrapper, as one classic script.
//   node code_editor_asset.js <out.js> <codemirror package dir> <wrapper.js>
"use strict";
const fs = require("fs");
const path = require("path");

const [out, pkg, wrapper] = process.argv.slice(2);
if (!out || !pkg || !wrapper) {
  console.error("usage: node code_editor_asset.js <out.js> <codemirror dir> <wrapper.js>");
  process.exit(2);
}
const read = (rel) => fs.readFileSync(path.join(pkg, rel), "utf8");
const version = JSON.parse(read("package.json")).version;
const css = read("lib/codemirror.css") + "\n" + read("theme/material-darker.css");
const parts = [
  `/* The page's code editor: CodeMirror ${version} (MIT, see its licence below) with its xml and markdown modes. */`,
  "/*\n" + read("LICENSE").trim() + "\n*/",
  read("lib/codemirror.js"),
  read("mode/xml/xml.js"),
  read("mode/markdown/markdown.js"),
  // The wrapper sees the stylesheet as CODE_EDITOR_CSS, in a block of its own.
  "{\nconst CODE_EDITOR_CSS = " + JSON.stringify(css) + ";\n" + fs.readFileSync(wrapper, "utf8") + "\n}",
];
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out + ".tmp", parts.join("\n;\n"));
fs.renameSync(out + ".tmp", out);
