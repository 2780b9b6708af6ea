// Runs the reference runtime on a list of jobs and prints their answers as
// one JSON array (test use only). Each job: {"model", "ids", "mode"}, where
// mode is "probs" (next-id probabilities after every id, as
// flat [id, p, id, p, ...] lists), "greedy"
// (the next "count" ids at temperature 0), "tokenize" (of "text"), or for
// benchmarks "decode" (the seconds from the first of "count" greedy ids to
// the last), "prefill" (the seconds to read "ids" in batches of "batch") and
// "chat" (for each of "turns", {ids, count}: its ids read after what the
// sequence holds, then greedy ids up to "count" in all; the seconds to the
// first of them and the ids the sequence holds before each turn).
// With "--serve" in place of the jobs file it loads the runtime once and
// reads lines "<jobs file>\t<answers file>" from its standard input, writing
// each list's answers to its file and a line "ok" or "failed: <why>" to
// descriptor 3.
import fs from "node:fs";
import readline from "node:readline";

const [, , moduleDir, jobsPath] = process.argv;
const { getLlama } = await import(moduleDir + "/node_modules/node-llama-cpp/dist/index.js");
const llama = await getLlama({ gpu: false, build: "never", logLevel: "error", progressLogs: false });
let loaded = null;
let model = null;

async function run(jobs) {
  try {
    return await answer(jobs);
  } finally {
    // Each list loads its models afresh, as a run of its own would.
    if (model) await model.dispose();
    model = null;
    loaded = null;
  }
}

async function answer(jobs) {
  const answers = [];
  for (const job of jobs) {
    if (loaded !== job.model) {
      if (model) await model.dispose();
      model = await llama.loadModel({ modelPath: job.model });
      loaded = job.model;
    }
    if (job.mode === "tokenize") {
      answers.push({ ids: Array.from(model.tokenize(job.text, job.special ?? false)) });
      continue;
    }
    const context = await model.createContext({
      contextSize: job.context ?? 256,
      batchSize: job.batch ?? 256,
      threads: job.threads ?? 1,
      sequences: 1,
    });
    const sequence = context.getSequence();
    if (job.mode === "probs") {
      const out = await sequence.controlledEvaluate(job.ids.map((id) => [id, { generateNext: { probabilities: true } }]));
      const rows = [];
      for (const item of out) {
        const pairs = [];
        for (const [token, p] of item.next.probabilities) pairs.push(token, p);
        rows.push(pairs);
      }
      answers.push({ probs: rows });
    } else if (job.mode === "greedy") {
      const ids = [];
      for await (const token of sequence.evaluate(job.ids, { temperature: 0, yieldEogToken: true })) {
        ids.push(token);
        if (ids.length >= job.count) break;
      }
      answers.push({ ids });
    } else if (job.mode === "decode") {
      let n = 0;
      let first = 0;
      for await (const token of sequence.evaluate(job.ids, { temperature: 0, yieldEogToken: true })) {
        void token;
        if (n++ === 0) first = performance.now();
        if (n >= job.count) break;
      }
      answers.push({ seconds: (performance.now() - first) / 1000, steps: n - 1 });
    } else if (job.mode === "chat") {
      const first = [];
      const held = [];
      for (const turn of job.turns) {
        held.push(sequence.contextTokens.length);
        const start = performance.now();
        let n = 0;
        for await (const token of sequence.evaluate(turn.ids, { temperature: 0, yieldEogToken: true })) {
          void token;
          if (n++ === 0) first.push((performance.now() - start) / 1000);
          if (n >= turn.count) break;
        }
      }
      answers.push({ first, held });
    } else if (job.mode === "prefill") {
      const start = performance.now();
      await sequence.evaluateWithoutGeneratingNewTokens(job.ids);
      answers.push({ seconds: (performance.now() - start) / 1000 });
    }
    await context.dispose();
  }
  return answers;
}

if (jobsPath === "--serve") {
  fs.writeSync(3, "ready\n");
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const [jobs, out] = line.split("\t");
    try {
      fs.writeFileSync(out, JSON.stringify(await run(JSON.parse(fs.readFileSync(jobs, "utf8")))));
      fs.writeSync(3, "ok\n");
    } catch (e) {
      fs.writeSync(3, "failed: " + String(e?.message ?? e).replaceAll("\n", " ") + "\n");
    }
  }
  // The runtime's own threads would keep the process alive.
  process.exit(0);
} else {
  process.stdout.write(JSON.stringify(await run(JSON.parse(fs.readFileSync(jobsPath, "utf8")))));
}
