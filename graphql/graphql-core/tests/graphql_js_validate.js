// Reports, for each request text of a JSON array, whether the reference
// implementation finds it valid against an SDL schema.
// Usage: node graphql_js_validate.js <module folder> <schema.graphql> <texts.json>
// Prints a JSON array of {"ok": bool, "error": text} in the same order.
'use strict';
const fs = require('fs');
const path = require('path');
const { buildSchema, parse, validate } = require(path.join(process.argv[2], 'node_modules', 'graphql'));
const schema = buildSchema(fs.readFileSync(process.argv[3], 'utf8'));
const texts = JSON.parse(fs.readFileSync(process.argv[4], 'utf8'));
const out = texts.map((text) => {
  try {
    const errors = validate(schema, parse(text));
    return { ok: errors.length === 0, error: errors.map((e) => e.message).join(' | ') };
  } catch (e) {
    return { ok: false, error: String(e && e.message) };
  }
});
process.stdout.write(JSON.stringify(out));
