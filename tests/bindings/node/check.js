'use strict';
// Drives bindings/node against the simulated encoder, under Wine.
//   node check.js cycles   DLL DIGEST   start/stop cycles at full speed, every byte hashed
//   node check.js settings DLL          settings round trip, a refused value, printInfo
//   node check.js events   DLL          removal and mode-change notifications, a non-ASCII name
// Exits 0 when every check passed; each failure is one "FAIL" line on stderr.

const fs = require('fs');
const path = require('path');
const tsr = require(path.join(__dirname, '..', '..', '..', 'bindings', 'node'));

let failures = 0;
function check(condition, what) {
  if (!condition) {
    console.error(`FAIL ${what}`);
    ++failures;
  }
  return condition;
}

// Waits until `test()` holds, checking every few milliseconds.
function until(test, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (test()) return resolve();
      if (Date.now() > deadline) return reject(new Error(`timed out after ${seconds} s waiting for ${what}`));
      setTimeout(poll, 2);
    };
    poll();
  });
}

// 64-bit FNV-1a over 32-bit halves, as the simulator's digest= file has it.
class Fnv1a64 {
  constructor() { this.hi = 0xcbf29ce4; this.lo = 0x84222325; }
  update(bytes) {
    let { hi, lo } = this;
    for (let i = 0; i < bytes.length; ++i) {
      const x = (lo ^ bytes[i]) >>> 0;
      // (hi:x) * 0x100000001b3 mod 2^64 = (hi:x) * 0x1b3 + (x << 40)
      const product = x * 0x1b3;  // below 2^41: exact in a double
      lo = product >>> 0;
      hi = (Math.imul(hi, 0x1b3) + Math.floor(product / 0x100000000) + (x << 8)) >>> 0;
    }
    this.hi = hi;
    this.lo = lo;
    return this;
  }
  hex() { return this.hi.toString(16).padStart(8, '0') + this.lo.toString(16).padStart(8, '0'); }
}

function readDigest(file) {
  const text = fs.readFileSync(file, 'utf8');
  const match = /^bytes=(\d+) fnv1a64=([0-9a-f]{16})$/m.exec(text);
  if (!match) throw new Error(`${file} holds no digest line: ${JSON.stringify(text)}`);
  return { bytes: Number(match[1]), hash: match[2] };
}

// Nothing of this script keeps Node's event loop alive while it waits (the
// time limit's timer is unref'd): the module must, or Node exits early and
// the summary line the runner looks for never comes.
async function attach(seconds = 20) {
  const found = new Promise((resolve) => tsr.setDeviceDiscoverCallback(resolve));
  if (!check(tsr.initRecorders() === true, 'initRecorders() started discovery')) throw new Error('no discovery');
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no device within ${seconds} s`)), seconds * 1000);
    timer.unref();
  });
  try {
    return await Promise.race([found, late]);
  } finally {
    clearTimeout(timer);
  }
}

async function cycles(digestFile) {
  const cycleCount = 30;
  const maxBatch = 131071;
  const hash = new Fnv1a64();
  let received = 0;
  let batches = 0;
  let outOfSync = 0;
  let oversized = 0;
  const kept = [];  // the first batch of each cycle, with its hash at arrival
  const batchesAtCycleStart = [];

  const onBatch = (batch) => {
    check(Buffer.isBuffer(batch), 'a batch arrives as a Buffer');
    for (let i = (188 - (received % 188)) % 188; i < batch.length; i += 188) {
      if (batch[i] !== 0x47) ++outOfSync;
    }
    if (batch.length > maxBatch) ++oversized;
    hash.update(batch);
    received += batch.length;
    ++batches;
    if (kept.length < batchesAtCycleStart.length) {
      kept.push({ batch, hex: new Fnv1a64().update(batch).hex() });
    }
  };
  tsr.setMPEG2TSPacketCallback(onBatch);

  const name = await attach();
  check(name === 'Simulated Encoder', `the device's name is "Simulated Encoder", not ${JSON.stringify(name)}`);

  // Refused rather than hanging the thread that runs the callbacks.
  let refused = null;
  try { tsr.initRecorders(); } catch (error) { refused = error; }
  check(refused !== null && /already running/.test(refused.message),
        'initRecorders() while running throws instead of blocking');

  for (let cycle = 0; cycle < cycleCount; ++cycle) {
    const startBatches = batches;
    batchesAtCycleStart.push(startBatches);
    const hr = tsr.startCapture();
    if (!check(hr >= 0, `cycle ${cycle}: startCapture() returned ${hr}`)) break;
    // Two batches at least, so each cycle crosses the batch threshold. In
    // between, a new callback takes over mid-capture (the replaced one may
    // still be queued for this thread): no byte may be lost or doubled.
    await until(() => batches >= startBatches + 1, 20, `a batch in cycle ${cycle}`);
    tsr.setMPEG2TSPacketCallback((batch) => onBatch(batch));
    await until(() => batches >= startBatches + 2, 20, `two batches in cycle ${cycle}`);
    const stopping = tsr.stopCapture();
    check(stopping instanceof Promise, 'stopCapture() returns a Promise');
    const stopped = await stopping;
    check(stopped >= 0, `cycle ${cycle}: stopCapture() resolved with ${stopped}`);
    // Every byte the simulator sent has arrived once stopCapture() resolved.
    const digest = readDigest(digestFile);
    check(digest.bytes === received, `cycle ${cycle}: the simulator sent ${digest.bytes} bytes, ${received} arrived`);
    check(digest.hash === hash.hex(), `cycle ${cycle}: digest ${digest.hash}, received bytes hash to ${hash.hex()}`);
  }
  const shutdown = tsr.shutdownRecorders();
  check(shutdown instanceof Promise, 'shutdownRecorders() returns a Promise');
  await shutdown;
  tsr.setMPEG2TSPacketCallback(null);

  check(received % 188 === 0, `${received} bytes are whole TS packets`);
  check(outOfSync === 0, `${outOfSync} packets do not start with the sync byte`);
  check(oversized === 0, `${oversized} batches are larger than ${maxBatch} bytes`);
  // The Buffers were copies: the library's memory has been reused many times since.
  const changed = kept.filter((k) => new Fnv1a64().update(k.batch).hex() !== k.hex).length;
  check(kept.length === cycleCount && changed === 0,
        `${changed} of ${kept.length} kept batches changed after their callback returned`);
  console.log(`node: ${cycleCount} cycles, ${batches} batches, ${received} bytes, fnv1a64 ${hash.hex()}`);
}

async function settings() {
  await attach();
  const before = tsr.getEncodingSetting();
  console.log(`node: settings before ${JSON.stringify(before)}`);
  const rates = [tsr.FRAMERATE_24P, tsr.FRAMERATE_25P, tsr.FRAMERATE_30P, tsr.FRAMERATE_50P, tsr.FRAMERATE_60P];
  check(rates.includes(before.framerateCode), `framerateCode ${before.framerateCode} is one of the five codes`);
  check(typeof before.bFrames === 'boolean' && typeof before.cabac === 'boolean', 'bFrames and cabac are booleans');

  const wanted = {
    framerateCode: before.framerateCode === tsr.FRAMERATE_50P ? tsr.FRAMERATE_30P : tsr.FRAMERATE_50P,
    videoBitrate: before.videoBitrate === 4000000 ? 6000000 : 4000000,
    bFrames: !before.bFrames,
    audioBitrate: before.audioBitrate === 128000 ? 192000 : 128000,
    cabac: !before.cabac,
  };
  check(tsr.setEncodingSetting(wanted) === true, 'setEncodingSetting() applied the new settings');
  const after = tsr.getEncodingSetting();
  check(JSON.stringify(after) === JSON.stringify(wanted),
        `read back ${JSON.stringify(after)}, wrote ${JSON.stringify(wanted)}`);

  // A bitrate the device refuses: nothing changes.
  check(tsr.setEncodingSetting({ ...after, videoBitrate: 500000000, cabac: !after.cabac }) === false,
        'setEncodingSetting() with a refused bitrate returns false');
  check(JSON.stringify(tsr.getEncodingSetting()) === JSON.stringify(after), 'a refused write changes nothing');

  for (const bad of [null, 'fast', { ...after, videoBitrate: 1.5 }, { ...after, framerateCode: undefined }]) {
    let error = null;
    try { tsr.setEncodingSetting(bad); } catch (e) { error = e; }
    check(error instanceof TypeError, `setEncodingSetting(${JSON.stringify(bad)}) throws a TypeError`);
  }

  // Its lines go to the process's standard output; the test runner reads them.
  tsr.printInfo();
  await tsr.shutdownRecorders();
  console.log(`node: settings round trip ${JSON.stringify(after)}`);
}

async function events() {
  const removed = [];
  const modes = [];
  tsr.setDeviceRemovedCallback((name) => removed.push(name));
  tsr.setModeChangeCallback((mode) => modes.push(mode));
  const name = await attach();
  check(name === 'Encoder \u00dcbung', `the device's name is "Encoder \u00dcbung", not ${JSON.stringify(name)}`);
  await until(() => removed.length > 0 && modes.length > 0, 20, 'the removal and the mode change');
  check(removed.length === 1 && removed[0] === name, `removed ${JSON.stringify(removed)}`);
  check(modes.length === 1 && modes[0] === tsr.DeviceMode.ENCODING, `mode changes ${JSON.stringify(modes)}`);
  await tsr.shutdownRecorders();
  console.log(`node: removal of ${JSON.stringify(removed[0])} and mode ${modes[0]} reached JavaScript`);
}

async function main() {
  const [kind, dll, digest] = process.argv.slice(2);
  tsr.load(dll);
  if (kind === 'cycles') await cycles(digest);
  else if (kind === 'settings') await settings();
  else if (kind === 'events') await events();
  else throw new Error(`unknown case ${kind}`);
}

process.exitCode = 1;  // unless main() gets to the end
main().then(
  () => { process.exitCode = failures === 0 ? 0 : 1; },
  (error) => { console.error(`FAIL ${error.stack || error}`); process.exitCode = 1; });
