// Reports, for each text of a JSON array, whether the reference parser
// accepts it. Usage: node graphql_js_parse.js <module folder> <texts.json>
// Prints a JSON array of {"ok": bool, "error": text} in the same order.
'use strict';
const fs = require('fs');
const path = require('path');
const { parse } = require(path.join(process.argv[2], 'node_modules', 'graphql'));
const texts = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const out = texts.map((text) => {
  try {
    parse(text);
    return { ok: true, error: '' };
  } catch (e) {
    return { ok: false, error: String(e && e.message) };
  }
});
process.stdout.write(JSON.stringify(out));
