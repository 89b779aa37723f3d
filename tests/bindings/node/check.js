'use strict';
// Drives bindings/node against the simulated encoder, under Wine.
//   node check.js cycles   DLL DIGEST   start/stop cycles at full speed, every byte hashed
//   node check.js settings DLL          settings round trip, a refused value, printInfo
//   node check.js events   DLL          removal and mode-change notifications, a non-ASCII name
//   node check.js order    DLL DIGEST   calls take effect in the order made, around a pending stop
//   node check.js lifecycle DLL DIGEST  settings checked, callback replacements, shutdown while capturing
//   node check.js worker   DLL          the module refuses to run in a Worker, the main thread records
//   node check.js recording DLL DIGEST  the Recording stream: iteration, events, stop, early exit
//   node check.js stream   DLL DIGEST   60 s real time through pipeline() into a sink that stalls 10 s
//   node check.js facts    DLL FACTS    the module's declarations against layout_probe's fact table
//   node check.js removed  DLL DIGEST   the Recording's device leaves: 'error' naming it, then 'close'
//   node check.js other-removed DLL DIGEST  another device leaves: the Recording goes on
//   node check.js exit     DLL MARK SHAPE  process.exit() or a throw while a stop is pending exits
// Exits 0 when every check passed; each failure is one "FAIL" line on stderr.

const fs = require('fs');
const path = require('path');
const tsr = require(path.join(__dirname, '..', '..', '..', 'bindings', 'node'));
const koffi = require('koffi');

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

  for (const [bad, kind] of [[-1, RangeError], [2 ** 31, RangeError], [1.5, TypeError], ['10', TypeError],
                              [null, TypeError]]) {
    let error = null;
    try { tsr.setBatchLatency(bad); } catch (e) { error = e; }
    check(error instanceof kind, `setBatchLatency(${JSON.stringify(bad)}) throws a ${kind.name}`);
  }
  tsr.setBatchLatency(10);
  tsr.setBatchLatency(0);

  // The console lines as events: a refused setting's line reaches the
  // listener; with the listener gone, standard output again.
  const heard = [];
  const listener = (line) => heard.push(line);
  tsr.consoleLines.on('line', listener);
  check(tsr.setEncodingSetting({ ...after, videoBitrate: 500000000 }) === false,
        'setEncodingSetting() with a refused bitrate, lines as events');
  check(JSON.stringify(heard) === JSON.stringify(['Unable to set bitrate']), `the 'line' events: ${JSON.stringify(heard)}`);
  tsr.consoleLines.off('line', listener);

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

// Records every batch in arrival order, into whichever sink is named.
function tally() {
  const t = { hash: new Fnv1a64(), bytes: 0, by: {}, pooled: 0 };
  t.into = (name) => (batch) => {
    if (batch.buffer.byteLength !== batch.length) ++t.pooled;
    t.hash.update(batch);
    t.bytes += batch.length;
    t.by[name] = (t.by[name] || 0) + batch.length;
  };
  t.matches = (digestFile, what) => {
    const digest = readDigest(digestFile);
    check(digest.bytes === t.bytes && digest.hash === t.hash.hex(),
          `${what}: the simulator sent ${digest.bytes} bytes (${digest.hash}), ${t.bytes} arrived (${t.hash.hex()})`);
  };
  return t;
}

function thrown(call) {
  try {
    call();
  } catch (error) {
    return error;
  }
  return null;
}

async function order(digestFile) {
  const t = tally();
  tsr.setMPEG2TSPacketCallback(t.into('first'));
  await attach();

  // startCapture() and initRecorders() right after stopCapture(): refused
  // while the stop is pending, not reported as a success with no capture.
  check(tsr.startCapture() >= 0, 'startCapture()');
  await until(() => t.bytes > 0, 20, 'a batch');
  const stopping = tsr.stopCapture();
  const restart = thrown(() => tsr.startCapture());
  check(restart !== null && /pending/.test(restart.message),
        `startCapture() during a pending stop is refused (${restart && restart.message})`);
  const reinit = thrown(() => tsr.initRecorders());
  check(reinit !== null && /pending/.test(reinit.message), 'initRecorders() during a pending stop is refused');
  // The callback dropped right after stopCapture(): the final batches still
  // go to the one that was current when the stop was called.
  tsr.setMPEG2TSPacketCallback(null);
  check((await stopping) >= 0, 'stopCapture() resolved with success');
  t.matches(digestFile, 'callback set to null after stopCapture()');

  // The next file's callback set right after stopCapture(): it gets none of
  // the old capture's tail, and all of the next capture.
  tsr.setMPEG2TSPacketCallback(t.into('first'));
  check(tsr.startCapture() >= 0, 'second startCapture()');
  const mark = t.bytes;
  await until(() => t.bytes > mark, 20, 'a batch');
  const second = tsr.stopCapture();
  tsr.setMPEG2TSPacketCallback(t.into('next'));
  await second;
  t.matches(digestFile, 'callback replaced after stopCapture()');
  check(!t.by.next, `the next file's callback got ${t.by.next} bytes of the stopped capture`);
  check(tsr.startCapture() >= 0, 'third startCapture()');
  await until(() => t.by.next > 0, 20, 'a batch for the next callback');
  await tsr.stopCapture();
  t.matches(digestFile, 'the capture after the replacement');

  // Two stops and a shutdown issued at once settle in order.
  check(tsr.startCapture() >= 0, 'fourth startCapture()');
  const settled = [];
  const all = [tsr.stopCapture().then(() => settled.push('stop')), tsr.stopCapture().then(() => settled.push('stop2')),
               tsr.shutdownRecorders().then(() => settled.push('shutdown'))];
  await Promise.all(all);
  check(settled.join() === 'stop,stop2,shutdown', `settled in the order ${settled.join()}`);
  t.matches(digestFile, 'a stop and a shutdown issued back to back');
  console.log(`node: calls in order; ${t.bytes} bytes as the simulator sent them`);
}

async function lifecycle(digestFile) {
  const warnings = [];
  process.on('warning', (warning) => warnings.push(warning));
  const t = tally();
  tsr.setMPEG2TSPacketCallback(t.into('a'));
  await attach();

  // Settings: only sound values are written; the rest throw and change nothing.
  const before = tsr.getEncodingSetting();
  check(typeof before.videoBitrate === 'number' && typeof before.audioBitrate === 'number',
        `bitrates read as numbers (${typeof before.videoBitrate}, ${typeof before.audioBitrate})`);
  const base = { ...before, videoBitrate: before.videoBitrate === 4000000 ? 6000000 : 4000000 };
  const { bFrames: _omitted, ...noBFrames } = base;
  const bad = [
    ['bFrames "false"', { ...base, bFrames: 'false' }, TypeError],
    ['cabac "no"', { ...base, cabac: 'no' }, TypeError],
    ['bFrames 1', { ...base, bFrames: 1 }, TypeError],
    ['bFrames missing', noBFrames, TypeError],
    ['videoBitrate 2^64+8000000n', { ...base, videoBitrate: 2n ** 64n + 8000000n }, RangeError],
    ['audioBitrate -2^63-1n', { ...base, audioBitrate: -(2n ** 63n) - 1n }, RangeError],
    ['videoBitrate "8000000"', { ...base, videoBitrate: '8000000' }, TypeError],
    ['videoBitrate 2^53', { ...base, videoBitrate: 2 ** 53 }, TypeError],
    ['framerateCode 25', { ...base, framerateCode: 25 }, RangeError],
    ['framerateCode 0x65323571', { ...base, framerateCode: 0x65323571 }, RangeError],
    ['framerateCode "e25p"', { ...base, framerateCode: 'e25p' }, TypeError],
  ];
  for (const [what, setting, type] of bad) {
    const error = thrown(() => tsr.setEncodingSetting(setting));
    check(error instanceof type, `setEncodingSetting(${what}) throws a ${type.name}, not ${error}`);
    check(JSON.stringify(tsr.getEncodingSetting()) === JSON.stringify(before), `setEncodingSetting(${what}) wrote nothing`);
  }
  check(tsr.setEncodingSetting({ ...before, videoBitrate: 6000000n }) === true, 'a BigInt bitrate in range applies');
  check(tsr.getEncodingSetting().videoBitrate === 6000000, 'and reads back as the number 6000000');

  // Thousands of callback replacements, as a long-running app makes them:
  // koffi's 8,192 slots are never used up, and no byte is lost.
  check(tsr.startCapture() >= 0, 'startCapture()');
  const replacements = 10000;
  for (let i = 0; i < replacements; ++i) {
    tsr.setMPEG2TSPacketCallback(t.into(i % 2 ? 'a' : 'b'));
    tsr.setDeviceDiscoverCallback(() => {});
    tsr.setDeviceRemovedCallback(() => {});
    tsr.setModeChangeCallback(() => {});
    if (i % 1000 === 0) await new Promise(setImmediate);  // let batches in between
  }
  const probe = koffi.register(() => {}, koffi.pointer(koffi.proto('void', [])));
  koffi.unregister(probe);
  await tsr.stopCapture();
  t.matches(digestFile, `a capture with ${replacements} callback replacements`);
  check(t.pooled === 0, `${t.pooled} batches were slices of a shared pool, not Buffers of their own`);

  // shutdownRecorders() with the capture still running: it stops it first,
  // every batch arrives, the warning comes once, and the process exits.
  for (let round = 0; round < 2; ++round) {
    if (round > 0) await attach();
    const bytes = t.bytes;
    check(tsr.startCapture() >= 0, `round ${round}: startCapture()`);
    await until(() => t.bytes > bytes, 20, 'a batch');
    await tsr.shutdownRecorders();
    t.matches(digestFile, `round ${round}: shutdownRecorders() with the capture running`);
  }
  const stopped = warnings.filter((w) => w.code === 'TSRECORDER_CAPTURE_STOPPED');
  check(stopped.length === 1, `the capture stopped by shutdownRecorders() was reported ${stopped.length} times, not once`);
  console.log(`node: settings checked; ${replacements} callback replacements; shutdown stopped the capture`);
}

async function worker(dll) {
  const { Worker } = require('worker_threads');
  // What an application bug does in a Worker: its callback throws and the
  // Worker dies with a batch on its way to it.
  const code = `
    const { parentPort, workerData } = require('worker_threads');
    const tsr = require(workerData.binding);
    let loaded = true;
    try { tsr.load(workerData.dll); } catch (error) { loaded = false; }
    if (!loaded) {
      const refused = [];
      for (const call of [() => tsr.load(workerData.dll), () => tsr.initRecorders(), () => tsr.startCapture()]) {
        try { call(); } catch (error) { refused.push(error.message); }
      }
      parentPort.postMessage({ refused });
    } else {
      tsr.setMPEG2TSPacketCallback(() => { throw new Error('a bug in the application'); });
      tsr.setDeviceDiscoverCallback(() => tsr.startCapture());
      tsr.initRecorders();
    }`;
  const binding = path.join(__dirname, '..', '..', '..', 'bindings', 'node');
  const w = new Worker(code, { eval: true, workerData: { binding, dll } });
  const messages = [];
  w.on('message', (m) => messages.push(m));
  w.on('error', () => {});
  await new Promise((resolve) => w.on('exit', resolve));
  const refused = messages.length === 1 ? messages[0].refused : [];
  check(refused.length === 3 && refused.every((m) => /main thread/.test(m) && /Worker/.test(m)),
        `load(), initRecorders() and startCapture() in a Worker are refused: ${JSON.stringify(refused)}`);

  // The main thread records as usual, and the process exits by itself.
  tsr.load(dll);
  let bytes = 0;
  tsr.setMPEG2TSPacketCallback((batch) => { bytes += batch.length; });
  await attach();
  check(tsr.startCapture() >= 0, 'startCapture() on the main thread');
  await until(() => bytes > 0, 20, 'a batch on the main thread');
  check((await tsr.stopCapture()) >= 0, 'stopCapture() on the main thread');
  await tsr.shutdownRecorders();
  console.log(`node: the module refused the Worker; the main thread recorded ${bytes} bytes`);
}

async function recording(digestFile) {
  const t = tally();
  const modes = [];
  // Iterated to its end: every byte, in order, once the stop has been asked for.
  const rec = new tsr.Recording({ maxQueueBytes: 64 << 20 });
  const devices = [];
  rec.on('device', (name) => devices.push(name));
  rec.on('mode', (mode) => modes.push(mode));
  check((await rec.start()) === rec, 'start() resolves with the Recording');
  check(rec.device === 'Simulated Encoder' && devices.join() === rec.device, `the device event named ${devices}`);
  const twice = await rec.start().then(() => null, (error) => error);
  check(twice !== null && /already/.test(twice.message), 'a second start() is refused');
  const other = await tsr.Recording.start().then(() => null, (error) => error);
  check(other !== null && /another Recording/.test(other.message), 'a second Recording at once is refused');
  let stopping = null;
  for await (const batch of rec) {
    t.into('rec')(batch);
    if (t.bytes > 2 << 20 && stopping === null) stopping = rec.stop();
  }
  check(stopping !== null && (await stopping) >= 0, 'stop() resolved with success');
  check(rec.dropped.batches === 0, `${rec.dropped.batches} batches dropped with a queue larger than the run`);
  t.matches(digestFile, 'a Recording iterated to its end');
  check(rec.received.bytes === t.bytes, `received ${rec.received.bytes}, iterated ${t.bytes}`);
  await until(() => modes.length > 0, 20, 'the mode change');
  check(modes.includes(tsr.DeviceMode.ENCODING), `mode events ${modes}`);

  // Options and settings checked before anything starts.
  for (const [what, options, type] of [
    ['bFrames "yes"', { settings: { bFrames: 'yes' } }, TypeError],
    ['a misspelt setting', { settings: { bframes: true } }, TypeError],
    ['a frame rate of 25', { settings: { framerateCode: 25 } }, RangeError],
    ['a misspelt option', { maxQueue: 1 << 20 }, TypeError],
    ['a queue of 0 bytes', { maxQueueBytes: 0 }, RangeError],
    ['a queue of 1.5 bytes', { maxQueueBytes: 1.5 }, TypeError],
    ['a negative batch latency', { batchLatencyMs: -1 }, RangeError],
    ['a device timeout beyond setTimeout()', { deviceTimeoutMs: 2 ** 31 }, RangeError],
    ['a device timeout as text', { deviceTimeoutMs: '10000' }, TypeError],
  ]) {
    const error = thrown(() => new tsr.Recording(options));
    check(error instanceof type, `a Recording with ${what} is refused with a ${type.name} (${error})`);
  }

  // Stopped before anything was read: the stream still holds every batch.
  const lines = [];
  const events = [];
  const unread = new tsr.Recording({ settings: { framerateCode: tsr.FRAMERATE_50P, videoBitrate: 6000000 },
                                     onConsoleLine: (line) => lines.push(line) });
  unread.on('console', (line) => events.push(line));
  await unread.start();
  check(lines.includes('New setting applied') && events.join() === lines.join(),
        `the library's lines reached onConsoleLine and 'console': ${JSON.stringify(lines)}`);
  const applied = tsr.getEncodingSetting();
  check(applied.framerateCode === tsr.FRAMERATE_50P && applied.videoBitrate === 6000000,
        `the Recording's settings were applied: ${JSON.stringify(applied)}`);
  await until(() => unread.received.batches >= 2, 20, 'two batches');
  await unread.stop();
  for await (const batch of unread) t.into('unread')(batch);
  t.matches(digestFile, 'a Recording stopped before it was read');

  // Destroyed while it waits for its device: start() fails, nothing is left running.
  const abandoned = new tsr.Recording();
  const starting = abandoned.start();
  abandoned.destroy();
  const abandonError = await starting.then(() => null, (error) => error);
  check(abandonError !== null && /destroyed/.test(abandonError.message),
        `start() of a Recording destroyed meanwhile fails (${abandonError && abandonError.message})`);

  // Leaving the loop early stops and shuts down; the next Recording starts.
  const early = await tsr.Recording.start();
  let n = 0;
  for await (const batch of early) {
    if (batch.length > 0 && ++n === 2) break;
  }
  await until(() => early.destroyed && early.closed, 20, 'the Recording to close after the loop was left');
  const again = await tsr.Recording.start({ batchLatencyMs: 20 });
  check((await again.stop()) >= 0, 'a Recording after one left early starts and stops');

  // Two in a row straight after the guide's for-await ... break: each start()
  // waits for the close of the one before instead of refusing.
  for (let round = 0; round < 2; ++round) {
    const rec = await tsr.Recording.start();
    // While it runs, the flat calls that would take its capture away are refused.
    for (const [what, call] of [['setMPEG2TSPacketCallback', () => tsr.setMPEG2TSPacketCallback(() => {})],
                                ['stopCapture', () => tsr.stopCapture()], ['startCapture', () => tsr.startCapture()],
                                ['initRecorders', () => tsr.initRecorders()],
                                ['shutdownRecorders', () => tsr.shutdownRecorders()],
                                ['setDeviceRemovedCallback', () => tsr.setDeviceRemovedCallback(null)]]) {
      const error = thrown(call);
      check(error !== null && /Recording owns the capture/.test(error.message), `${what}() during a Recording: ${error}`);
    }
    let got = 0;
    for await (const batch of rec) {
      got += batch.length;
      if (got > 0) break;
    }
    check(got > 0, `round ${round}: a batch before the break`);
  }
  // An AbortSignal stops it; one aborted already fails the start.
  const controller = new AbortController();
  const aborted = await tsr.Recording.start({ signal: controller.signal });
  let abortedBytes = 0;
  setTimeout(() => controller.abort(), 200);
  for await (const batch of aborted) abortedBytes += batch.length;
  check(abortedBytes > 0 && aborted.readableEnded, `the abort ended the stream after ${abortedBytes} bytes`);
  const early2 = await tsr.Recording.start({ signal: AbortSignal.abort() }).then(() => null, (error) => error);
  check(early2 !== null && /aborted before it started/.test(early2.message), `an aborted signal: ${early2}`);
  const badSignal = thrown(() => new tsr.Recording({ signal: 'stop' }));
  check(badSignal instanceof TypeError, `a signal that is no AbortSignal: ${badSignal}`);

  const after = await tsr.Recording.start();
  check((await after.stop()) >= 0, 'a Recording straight after two loops left early');
  await until(() => after.readableEnded || after.destroyed || after.readableLength === 0, 20, 'the end');
  tsr.setMPEG2TSPacketCallback(null);  // the flat calls are taken again once no Recording runs
  console.log(`node: Recording iterated, events, settings, early exit; ${t.bytes} bytes`);
}

// 60 s of real time piped into a sink that stalls for 10 s: the queue keeps
// to its bound, the drops are counted, and what the sink got is the stream
// less exactly the dropped batches.
async function stream(digestFile) {
  const { Writable } = require('stream');
  const { pipeline } = require('stream/promises');
  const v8 = require('v8');
  const vm = require('vm');
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const bound = 512 * 1024;
  const rec = await tsr.Recording.start({ maxQueueBytes: bound });
  const drops = [];
  rec.on('drop', (drop) => drops.push(drop));
  const whole = new Fnv1a64();
  let wholeBytes = 0;
  let delivered = 0;
  let pending = 0;  // dropped bytes this test still holds
  const joinDrops = (offset) => {
    while (drops.length > 0 && drops[0].offset === offset) {
      const drop = drops.shift();
      whole.update(drop.batch);
      wholeBytes += drop.size;
      pending -= drop.size;
    }
  };
  rec.on('drop', (drop) => { pending += drop.size; });
  const started = Date.now();
  let stalled = false;
  const samples = [];
  const sink = new Writable({
    write(chunk, encoding, callback) {
      joinDrops(delivered);
      whole.update(chunk);
      wholeBytes += chunk.length;
      delivered += chunk.length;
      if (!stalled && Date.now() - started > 5000) {
        stalled = true;
        const sampler = setInterval(() => {
          gc();
          samples.push({ external: process.memoryUsage().arrayBuffers - pending, queued: rec.queuedBytes });
        }, 250);
        setTimeout(() => { clearInterval(sampler); callback(); }, 10000);
      } else {
        callback();
      }
    },
  });
  setTimeout(() => rec.stop(), 60000);
  await pipeline(rec, sink);
  joinDrops(delivered);
  const digest = readDigest(digestFile);
  check(rec.dropped.batches > 0 && drops.length === 0, `${rec.dropped.batches} batches dropped, ${drops.length} unplaced`);
  check(rec.maxQueuedBytes <= bound, `the queue held up to ${rec.maxQueuedBytes} bytes, over its bound of ${bound}`);
  const most = Math.max(...samples.map((s) => s.external));
  // The queue, one batch in the stream's buffer and one in the sink's.
  const allowed = bound + 3 * 131072 + (1 << 20);
  check(samples.length > 20 && most <= allowed, `${samples.length} samples, up to ${most} bytes of buffers, allowed ${allowed}`);
  check(digest.bytes === wholeBytes && digest.hash === whole.hex(),
        `the simulator sent ${digest.bytes} bytes (${digest.hash}); delivered plus dropped: ${wholeBytes} (${whole.hex()})`);
  check(delivered === digest.bytes - rec.dropped.bytes, `delivered ${delivered} = sent ${digest.bytes} - dropped ${rec.dropped.bytes}`);
  console.log(`node: 60 s real time, sink stalled 10 s: ${delivered} bytes delivered, ` +
              `${rec.dropped.batches} batches (${rec.dropped.bytes} bytes) dropped, queue up to ${rec.maxQueuedBytes}`);
}

// The device leaves during a Recording ('removed': the Recording's own; 'other':
// another one): its own ends with 'error' naming it, then 'close'; another's
// leaves it running.
async function removal(digestFile, which) {
  const rec = await tsr.Recording.start({ batchLatencyMs: 50 });
  const events = [];
  const removed = [];
  rec.on('removed', (name) => removed.push(name));
  rec.on('error', (error) => events.push(['error', error]));
  rec.on('close', () => events.push(['close']));
  if (which === 'removed') {
    let failure = null;
    let bytes = 0;
    try {
      for await (const batch of rec) bytes += batch.length;
    } catch (error) {
      failure = error;
    }
    check(failure instanceof tsr.DeviceRemovedError && failure.device === 'Simulated Encoder' &&
          /"Simulated Encoder" was removed/.test(failure.message), `the loop ended with ${failure}`);
    await until(() => events.some((e) => e[0] === 'close'), 20, "'close'");
    check(events.map((e) => e[0]).join() === 'error,close', `the events: ${events.map((e) => e[0])}`);
    const sent = readDigest(digestFile).bytes;
    check(bytes > 0 && bytes <= sent, `${bytes} bytes before the removal, the simulator sent ${sent}`);
    console.log(`node: the device's removal ended its Recording: ${failure && failure.message}`);
  } else {
    await until(() => removed.length > 0, 20, "the other device's removal");
    const mark = rec.received.bytes;
    await until(() => rec.received.bytes > mark, 20, 'a batch after the other device left');
    check(events.length === 0 && !rec.destroyed, `the Recording still runs (${events.map((e) => e[0])})`);
    await rec.stop();
    for await (const batch of rec) check(batch.length > 0, 'a batch');
    check(readDigest(digestFile).bytes === rec.received.bytes, 'every byte arrived');
    console.log(`node: the removal of ${removed} left the Recording running`);
  }
}
// process.exit() (or an uncaught exception) while a stop is pending: the
// process exits with its code, as the SIGINT handler of the guide does it.
// MARK gets the time of the exit call, for node_e2e.sh to time the exit.
async function exiting(mark, shape) {
  const marked = () => fs.writeFileSync(mark, String(Date.now()));
  if (shape === 'sigint') {
    const rec = await tsr.Recording.start();
    process.on('SIGINT', () => { rec.stop(); marked(); process.exit(0); });
    rec.once('data', () => process.emit('SIGINT'));
  } else {
    tsr.setMPEG2TSPacketCallback(() => {});
    await attach();
    tsr.startCapture();
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (shape === 'stopCapture') {
      tsr.stopCapture();
      marked();
      process.exit(3);
    } else if (shape === 'shutdown') {
      tsr.shutdownRecorders();
      marked();
      process.exit(4);
    } else if (shape === 'throw') {
      tsr.stopCapture();
      marked();
      setImmediate(() => { throw new Error('an application error while a stop is pending'); });
    } else {
      throw new Error(`unknown shape ${shape}`);
    }
  }
}

// Devices as objects: two twins listed and recorded at once, each into its own
// stream, each equal to the simulator's digest of that device ('devices');
// the second twin leaving ends its stream with 'error' naming "Cam#2", the
// first records on ('device-leaves').
async function deviceObjects(digestBase, which) {
  const arrivals = [];
  tsr.devices.on('arrival', (device) => arrivals.push(device));
  const list = await tsr.waitForDevices(2);
  check(JSON.stringify(list.map((d) => [d.name, d.ordinal, d.twins, d.label])) ===
        JSON.stringify([['Cam', 1, 2, 'Cam#1'], ['Cam', 2, 2, 'Cam#2']]), `listDevices() gave ${JSON.stringify(list)}`);
  const [a, b] = [await tsr.openDevice(list[0]), await tsr.openDevice(list[1].id)];
  const busy = await tsr.openDevice(list[0]).then(() => null, (error) => error);
  check(busy instanceof tsr.TsrError && busy.hresult === tsr.E_BUSY, `a second open: ${busy}`);
  check(tsr.listDevices().every((d) => d.open), 'the list says both are open');
  if (which === 'devices') {
    const ra = await a.record({ maxQueueBytes: 64 << 20 });
    const rb = await b.record({ maxQueueBytes: 64 << 20 });
    const read = async (rec) => {
      const hash = new Fnv1a64();
      let bytes = 0;
      for await (const batch of rec) {
        hash.update(batch);
        bytes += batch.length;
        if (bytes > 1 << 20) rec.stop();
      }
      return { bytes, hash: hash.hex() };
    };
    const [ga, gb] = await Promise.all([read(ra), read(rb)]);
    for (const [n, got] of [[1, ga], [2, gb]]) {
      const sent = readDigest(`${digestBase}${n}.txt`);
      check(sent.bytes === got.bytes && sent.hash === got.hash,
            `device ${n}: the simulator sent ${sent.bytes} bytes (${sent.hash}), its stream got ${got.bytes} (${got.hash})`);
    }
    check(ga.hash !== gb.hash, 'the two devices\' streams differ');
    console.log(`node: two devices recorded at once, each equal to its digest (${ga.bytes} and ${gb.bytes} bytes)`);
  } else {
    const ra = await a.record({ batchLatencyMs: 50 });
    const rb = await b.record({ batchLatencyMs: 50 });
    ra.resume();
    let failure = null;
    try {
      for await (const batch of rb) check(batch.length > 0, 'a batch');
    } catch (error) {
      failure = error;
    }
    check(failure instanceof tsr.DeviceRemovedError && failure.device === 'Cam#2', `the second twin ended with ${failure}`);
    const mark = ra.received.bytes;
    await until(() => ra.received.bytes > mark, 20, "a batch of the first twin after the second left");
    check(!ra.destroyed, 'the first twin records on');
    await ra.stop();
    console.log(`node: the second twin left (${failure && failure.message}); the first recorded on`);
  }
  await a.close();
  await b.close();
  check(arrivals.length >= 2, `${arrivals.length} arrivals heard`);
}

// The fact table layout_probe printed from the header and the export list.
function readFacts(file) {
  const facts = { export: {}, callback: {}, mode: {}, hresult: {}, event: {}, flag: {}, constant: {}, framerate: {},
                  struct: {}, field: {} };
  for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    const w = line.split(' ');
    if (w[0] === 'export') facts.export[w[1]] = w.slice(3);
    else if (w[0] === 'callback') facts.callback[w[1]] = w.slice(2);
    else if (w[0] === 'field') (facts.field[w[1]] = facts.field[w[1]] || {})[w[2]] = [Number(w[3]), Number(w[4])];
    else if (w[0] in facts) facts[w[0]][w[1]] = Number(w[2]);
  }
  return facts;
}

// The module's declarations against the fact table, each difference a failure.
function facts(file) {
  const table = readFacts(file);
  const { PROTOTYPES, DECLARATIONS } = tsr.declarations;
  const scalar = { void: 'void', int: 'i32', int32_t: 'i32', uint32_t: 'i32', uint8_t: 'u8', int64_t: 'i64',
                   'void *': 'ptr' };
  const word = (type) => {
    if (type in scalar) return scalar[type];
    const pointee = type.replace(/ \*$/, '');
    if (pointee in PROTOTYPES) {
      const [result, args] = PROTOTYPES[pointee];
      return `callback(${[result, ...args].map(word).join(' ')})`;
    }
    return pointee !== type ? `${pointee}*` : `unknown ${type}`;
  };
  const spelled = (w) => (w in table.callback ? `callback(${table.callback[w].join(' ')})` : w);
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const mine = Object.keys(DECLARATIONS).sort();
  const theirs = Object.keys(table.export).sort();
  check(same(mine, theirs), `the module declares ${mine}; the library exports ${theirs}`);
  for (const [name, words] of Object.entries(table.export)) {
    if (!(name in DECLARATIONS)) continue;
    const [result, args] = DECLARATIONS[name];
    const declared = [result, ...args].map(word);
    const header = words.map(spelled);
    // A record's address may be declared as a plain pointer, decoded by koffi.
    declared.forEach((w, i) => { if (w === 'ptr' && /\*$/.test(header[i] || '')) declared[i] = header[i]; });
    check(same(declared, header), `${name} is declared ${declared.join(' ')}; the header has ${header.join(' ')}`);
  }
  check(same({ ...tsr.DeviceMode }, table.mode), `DeviceMode is ${JSON.stringify(tsr.DeviceMode)}; the header has ` +
        JSON.stringify(table.mode));
  const prefixed = (prefix) => Object.fromEntries(Object.keys(tsr).filter((k) => k.startsWith(prefix))
    .sort().map((k) => [k.slice(prefix.length), tsr[k]]));
  const sorted = (o) => Object.fromEntries(Object.entries(o).sort());
  check(same(prefixed('E_'), sorted(table.hresult)),
        `the E_ constants are ${JSON.stringify(prefixed('E_'))}; the header has ${JSON.stringify(table.hresult)}`);
  check(same(prefixed('EVENT_'), sorted(table.event)),
        `the EVENT_ constants are ${JSON.stringify(prefixed('EVENT_'))}; the header has ${JSON.stringify(table.event)}`);
  for (const kind of ['flag', 'constant']) {
    for (const [name, value] of Object.entries(table[kind])) {
      check(tsr[name] === value, `${name} is ${tsr[name]}; the header has ${value}`);
    }
  }
  check(same(prefixed('FRAMERATE_'), sorted(table.framerate)),
        `the FRAMERATE_ codes are ${JSON.stringify(prefixed('FRAMERATE_'))}; the header has ${JSON.stringify(table.framerate)}`);
  const structs = { EncodingSetting: tsr.EncodingSettingType, TsrDeviceInfo: tsr.TsrDeviceInfoType,
                    TsrEvent: tsr.TsrEventType };
  check(same(Object.keys(structs).sort(), Object.keys(table.struct).sort()),
        `records ${Object.keys(structs)}; the header has ${Object.keys(table.struct)}`);
  for (const [name, size] of Object.entries(table.struct)) {
    const type = structs[name];
    if (type === undefined) continue;
    check(koffi.sizeof(type) === size, `koffi.sizeof(${name}) is ${koffi.sizeof(type)}, the header's ${size}`);
    const info = koffi.type(type);
    const members = Array.isArray(info.members) ? info.members
      : Object.entries(info.members || {}).map(([member, m]) => ({ ...m, name: m.name || member }));
    const fields = Object.fromEntries(members.map((m) => [m.name, [koffi.offsetof(type, m.name), koffi.sizeof(m.type)]]));
    check(same(sorted(fields), sorted(table.field[name])),
          `${name}'s fields [offset, size] are ${JSON.stringify(fields)}; the header has ${JSON.stringify(table.field[name])}`);
  }
  // Where the module finds the DLL without a path (node_e2e.sh sets TSRECORDER_DLL).
  const named = process.env.TSRECORDER_DLL;
  check(tsr.findLibrary() === named, `findLibrary() gave ${tsr.findLibrary()} with TSRECORDER_DLL=${named}`);
  process.env.TSRECORDER_DLL = 'C:\\nonexistent\\tsrecorder.dll';
  const wrong = thrown(() => tsr.findLibrary());
  check(wrong !== null && /TSRECORDER_DLL names C:\\nonexistent/.test(wrong.message), `a TSRECORDER_DLL of no file: ${wrong}`);
  delete process.env.TSRECORDER_DLL;
  check(tsr.findLibrary() === 'tsrecorder.dll', `findLibrary() without TSRECORDER_DLL gave ${tsr.findLibrary()}`);
  process.env.TSRECORDER_DLL = named;
  tsr.load();
  check(tsr.native !== null && typeof tsr.native.initRecorders === 'function', 'load() without a path loaded the DLL');
  console.log(`node: the declarations match the fact table (${theirs.length} exports)`);
}

async function main() {
  const [kind, dll, digest] = process.argv.slice(2);
  if (kind === 'worker') return worker(dll);
  if (kind === 'facts') return facts(digest);
  tsr.load(dll);
  if (kind === 'removed' || kind === 'other-removed') return removal(digest, kind);
  if (kind === 'exit') return exiting(digest, process.argv[5]);
  if (kind === 'devices' || kind === 'device-leaves') return deviceObjects(digest, kind);
  if (kind === 'cycles') await cycles(digest);
  else if (kind === 'settings') await settings();
  else if (kind === 'events') await events();
  else if (kind === 'order') await order(digest);
  else if (kind === 'lifecycle') await lifecycle(digest);
  else if (kind === 'recording') await recording(digest);
  else if (kind === 'stream') await stream(digest);
  else throw new Error(`unknown case ${kind}`);
}

process.exitCode = 1;  // unless main() gets to the end
main().then(
  () => { process.exitCode = failures === 0 ? 0 : 1; },
  (error) => { console.error(`FAIL ${error.stack || error}`); process.exitCode = 1; });
