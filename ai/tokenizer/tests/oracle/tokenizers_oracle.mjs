// The reference tokenizers on a description and a list of texts (test use
// only): for each text the ids without and with special tokens, and the
// decoding of the latter with and without special tokens skipped. With
// "rounds" (benchmarks) the fastest of that many encodings of the first text
// instead, in seconds, and its number of ids.
import fs from "node:fs";
import { createRequire } from "node:module";

const [, , moduleDir, inputPath] = process.argv;
const require = createRequire(import.meta.url);
const { Tokenizer } = require(moduleDir + "/node_modules/tokenizers");
const input = JSON.parse(fs.readFileSync(inputPath, "utf8"));
const tokenizer = Tokenizer.fromString(input.json);
if (input.rounds) {
  let best = Infinity;
  let count = 0;
  for (let r = 0; r < input.rounds; ++r) {
    const start = performance.now();
    const encoding = await tokenizer.encode(input.texts[0], null, { addSpecialTokens: false });
    best = Math.min(best, (performance.now() - start) / 1000);
    count = encoding.getIds().length;
  }
  process.stdout.write(JSON.stringify({ seconds: best, ids: count }));
  process.exit(0);
}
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
