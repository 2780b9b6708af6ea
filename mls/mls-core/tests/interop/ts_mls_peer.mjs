// The independent side of the MLS interop test. It speaks a line protocol
// on stdin/stdout, every byte string in hex:
//   out "KP <key package>"           (its key package, made at start)
//   in  "WELCOME <welcome>" and "APP <application message>"
//   out "READ <plaintext>"           (it joined and opened the message)
//   out "COMMIT <commit>" and "APP <application message>"
//   in  "DONE"                       then it exits 0
// Arguments: the ts-mls install folder, its credential identity, the text it
// replies with, and "public" or "private" framing for its commit.
// Any failure is printed as "ERROR <text>" and exits 1.
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";

const [moduleDir, identity, reply, commitFraming] = process.argv.slice(2);
const mls = await import(pathToFileURL(`${moduleDir}/node_modules/ts-mls/dist/src/index.js`).href);

const hex = (b) => Buffer.from(b).toString("hex");
const unhex = (s) => new Uint8Array(Buffer.from(s, "hex"));
const say = (line) => process.stdout.write(line + "\n");

const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function expect(tag) {
  const { value, done } = await lines.next();
  if (done) throw new Error(`input ended before ${tag}`);
  const [got, arg = ""] = value.trim().split(" ");
  if (got !== tag) throw new Error(`expected ${tag}, got ${got}`);
  return arg;
}
function decode(bytes, wireformat) {
  const decoded = mls.decodeMlsMessage(bytes, 0);
  if (!decoded) throw new Error(`not an MLS message where ${wireformat} was expected`);
  const [msg, used] = decoded;
  if (used !== bytes.length) throw new Error(`trailing bytes after ${wireformat}`);
  if (msg.wireformat !== wireformat) throw new Error(`expected ${wireformat}, got ${msg.wireformat}`);
  return msg;
}

try {
  const impl = await mls.getCiphersuiteImpl(
    mls.getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"));
  const credential = { credentialType: "basic", identity: new TextEncoder().encode(identity) };
  const kp = await mls.generateKeyPackage(credential, mls.defaultCapabilities(), mls.defaultLifetime, [], impl);
  say("KP " + hex(mls.encodeMlsMessage({ keyPackage: kp.publicPackage, wireformat: "mls_key_package", version: "mls10" })));

  const welcome = decode(unhex(await expect("WELCOME")), "mls_welcome");
  const app = decode(unhex(await expect("APP")), "mls_private_message");
  // No tree passed: it must come from the Welcome's ratchet_tree extension.
  let state = await mls.joinGroup(welcome.welcome, kp.publicPackage, kp.privatePackage, mls.emptyPskIndex, impl);
  const opened = await mls.processPrivateMessage(state, app.privateMessage, mls.emptyPskIndex, impl);
  if (opened.kind !== "applicationMessage") throw new Error("expected an application message");
  state = opened.newState;
  say("READ " + hex(opened.message));

  // An empty commit: a full update path that renews our leaf, framed as a
  // public or a private message as asked.
  const commit = await mls.createCommit({ state, cipherSuite: impl },
    { wireAsPublicMessage: commitFraming === "public" });
  state = commit.newState;
  say("COMMIT " + hex(mls.encodeMlsMessage(commit.commit)));
  const sent = await mls.createApplicationMessage(state, new TextEncoder().encode(reply), impl);
  state = sent.newState;
  say("APP " + hex(mls.encodeMlsMessage({ privateMessage: sent.privateMessage, wireformat: "mls_private_message", version: "mls10" })));
  await expect("DONE");
  process.exit(0);
} catch (e) {
  say("ERROR " + String(e && e.stack ? e.stack : e).replace(/\n/g, " | "));
  process.exit(1);
}
