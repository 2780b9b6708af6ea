// The reference tokenizers on a description and a list of texts (test use
// only): for each text the ids without and with special tokens, and the
// decoding of the latter with and without special tokens skipped.
import fs from "node:fs";
import { createRequire } from "node:module";

const [, , moduleDir, inputPath] = process.argv;
const require = createRequire(import.meta.url);
const { Tokenizer } = require(moduleDir + "/node_modules/tokenizers");
const input = JSON.parse(fs.readFileSync(inputPath, "utf8"));
const tokenizer = Tokenizer.fromString(input.json);
const out = [];
for (const text of input.texts) {
  const plain = Array.from((await tokenizer.encode(text, null, { addSpecialTokens: false })).getIds());
  const special = Array.from((await tokenizer.encode(text, null, { addSpecialTokens: true })).getIds());
  const singles = [];
  for (const id of special) singles.push(await tokenizer.decode([id], true));
  out.push({
    plain,
    special,
    decode_skip: await tokenizer.decode(special, true),
    decode_keep: await tokenizer.decode(special, false),
    singles,
  });
}
process.stdout.write(JSON.stringify(out));
