'use strict';
// Node.js binding of tsrecorder.dll, over the koffi FFI (Windows x64).
//
// The DLL is loaded on the first call that needs it: from `load(path)`, else
// from where findLibrary() finds it (TSRECORDER_DLL, beside this module, the
// release zip's bin/), else as "tsrecorder.dll" through the normal DLL search
// (the folder of node.exe, the system folders, PATH).
//
// Two calls return Promises: stopCapture() and shutdownRecorders(). Both wait
// inside the library until the SDK's threads have finished their callbacks,
// and koffi runs those callbacks on the JavaScript thread, so a synchronous
// call from that thread could never return. They run on a koffi worker
// thread instead, while the JavaScript thread stays free to run the final
// callbacks. Everything else is a plain call.
//
// From a successful initRecorders() until shutdownRecorders() has resolved
// the module keeps the process alive, as a listening server would.
//
// Callbacks run on the JavaScript thread, between other JavaScript. Batches
// arrive as Buffers of their own (copied before the library reuses its
// memory); names as strings decoded from the system ANSI code page.

const { EventEmitter } = require('events');
const { EOL } = require('os');
const koffi = require('koffi');
const { isMainThread } = require('worker_threads');

// Frame-rate codes of EncodingSetting.framerateCode ('e24p' ... 'e60p').
const FRAMERATE_24P = 0x65323470;
const FRAMERATE_25P = 0x65323570;
const FRAMERATE_30P = 0x65333070;
const FRAMERATE_50P = 0x65353070;
const FRAMERATE_60P = 0x65363070;

// What the mode-change callback receives.
// UNKNOWN: the device interface, until the SDK reports a mode.
const DeviceMode = Object.freeze({ UNKNOWN: -1, IDLE: 0, ENCODING: 1, STOPPING: 2, OTHER: 3 });

// The library's record: 40 bytes, natural alignment (offsets 0, 8, 16, 24, 32).
// Anonymous koffi types, so that two copies of this module can coexist.
const EncodingSettingType = koffi.struct({
  framerateCode: 'int32_t',
  videoBitrate: 'int64_t',
  bFrames: 'uint8_t',
  audioBitrate: 'int64_t',
  cabac: 'uint8_t',
});
// The callback types and every export, with koffi's type names; a name of
// TYPES stands for the type object beside it. tests/bindings compares these
// tables with the header's.
// The device interface's records, as the header lays them out (anonymous too).
const TsrEventType = koffi.struct({
  size: 'uint32_t', kind: 'int32_t', device: 'int32_t', mode: 'int32_t', name: 'const char *',  // UTF-8
});
const DEVICE_NAME_SIZE = 256;
const TsrDeviceInfoType = koffi.struct({
  size: 'uint32_t', id: 'int32_t', name: koffi.array('char', DEVICE_NAME_SIZE, 'String'), nameOrdinal: 'int32_t',
  nameCount: 'int32_t', mode: 'int32_t', flags: 'uint32_t',
});
const PROTOTYPES = {
  NameCallback: ['void', ['void *']],
  ModeChangeCallback: ['void', ['int32_t']],
  TsPacketCallback: ['void', ['void *', 'int32_t']],
  // The device interface's callbacks, each with the user pointer last.
  TsrEventCallback: ['void', ['TsrEvent *', 'void *']],
  TsrPacketCallback: ['void', ['void *', 'int32_t', 'void *']],
  TsrLineCallback: ['void', ['void *', 'void *']],
};
const TYPES = {
  'EncodingSetting *': koffi.pointer(EncodingSettingType),
  'TsrEvent *': koffi.pointer(TsrEventType),
  'TsrDeviceInfo *': koffi.pointer(TsrDeviceInfoType),
};
const typeOf = (name) => TYPES[name] || name;
const proto = (name) => koffi.proto(typeOf(PROTOTYPES[name][0]), PROTOTYPES[name][1].map(typeOf));
const NameCallbackType = proto('NameCallback');
const ModeChangeCallbackType = proto('ModeChangeCallback');
const TsPacketCallbackType = proto('TsPacketCallback');
const TsrEventCallbackType = proto('TsrEventCallback');
const TsrPacketCallbackType = proto('TsrPacketCallback');
const TsrLineCallbackType = proto('TsrLineCallback');
Object.assign(TYPES, {
  'NameCallback *': koffi.pointer(NameCallbackType),
  'ModeChangeCallback *': koffi.pointer(ModeChangeCallbackType),
  'TsPacketCallback *': koffi.pointer(TsPacketCallbackType),
  'TsrEventCallback *': koffi.pointer(TsrEventCallbackType),
  'TsrPacketCallback *': koffi.pointer(TsrPacketCallbackType),
  'TsrLineCallback *': koffi.pointer(TsrLineCallbackType),
});
const DECLARATIONS = {
  setDeviceDiscoverCallback: ['void', ['NameCallback *']],
  setDeviceRemovedCallback: ['void', ['NameCallback *']],
  setModeChangeCallback: ['void', ['ModeChangeCallback *']],
  setMPEG2TSPacketCallback: ['void', ['TsPacketCallback *']],
  initRecorders: ['int', []],
  shutdownRecorders: ['void', []],
  startCapture: ['int32_t', []],
  stopCapture: ['int32_t', []],
  getEncodingSetting: ['void *', []],
  setEncodingSetting: ['uint8_t', ['EncodingSetting *']],
  printInfo: ['void', []],
  setBatchLatency: ['int', ['int32_t']],
  setConsoleLineCallback: ['void', ['NameCallback *']],
  // The device interface, declared as the header has it.
  tsrCreateContext: ['int32_t', ['TsrEventCallback *', 'void *', 'void *']],
  tsrDestroyContext: ['int32_t', ['void *']],
  tsrListDevices: ['int32_t', ['void *', 'void *', 'int32_t', 'void *']],
  tsrGetDeviceInfo: ['int32_t', ['void *', 'int32_t', 'TsrDeviceInfo *']],
  tsrOpenDevice: ['int32_t', ['void *', 'int32_t', 'void *']],
  tsrCloseDevice: ['int32_t', ['void *']],
  tsrSetPacketCallback: ['int32_t', ['void *', 'TsrPacketCallback *', 'void *']],
  tsrSetBatchLatency: ['int32_t', ['void *', 'int32_t']],
  tsrStartCapture: ['int32_t', ['void *']],
  tsrStopCapture: ['int32_t', ['void *']],
  tsrGetEncodingSetting: ['int32_t', ['void *', 'EncodingSetting *']],
  tsrSetEncodingSetting: ['int32_t', ['void *', 'EncodingSetting *']],
  tsrPrintInfo: ['int32_t', ['void *', 'TsrLineCallback *', 'void *']],
};

// startCapture() and stopCapture() without an attached device (0x8007048F).
const E_DEVICE_NOT_CONNECTED = -2147023729;
// The device interface's HRESULTs, as signed numbers.
const HRESULTS = {
  E_DEVICE_GONE: E_DEVICE_NOT_CONNECTED,   // the device left
  E_BUSY: -2147024726,            // 0x800700AA: open through another handle, or attached by the flat calls
  E_UNKNOWN_DEVICE: -2147023728,  // 0x80070490: no device has this id
  E_INVALID_HANDLE: -2147024890,  // 0x80070006: a closed or made-up handle
  E_BUFFER_TOO_SMALL: -2147024774,  // 0x8007007A
  E_IN_CALLBACK: -2147023765,     // 0x8007046B: a call that would wait, from inside a callback
};
// TsrEvent.kind and TsrDeviceInfo.flags.
const EVENTS = { EVENT_ARRIVED: 1, EVENT_REMOVED: 2, EVENT_MODE_CHANGED: 3 };
const FLAGS = { DEVICE_OPEN: 0x1, DEVICE_GONE: 0x2, DEVICE_ATTACHED: 0x4 };

let native = null;   // the loaded functions
let nativePath = null;

// Where load() looks when given no path: the file TSRECORDER_DLL names;
// tsrecorder.dll beside this module; the release zip's bin/tsrecorder.dll
// (this module in bindings/node/); else "tsrecorder.dll" for the DLL search.
function findLibrary() {
  const fs = require('fs');
  const path = require('path');
  const named = process.env.TSRECORDER_DLL;
  if (named) {
    if (!fs.existsSync(named) || !fs.statSync(named).isFile()) {
      throw new Error(`tsrecorder: TSRECORDER_DLL names ${named}, which is not a file; point it at tsrecorder.dll or unset it`);
    }
    return named;
  }
  for (const candidate of [path.join(__dirname, 'tsrecorder.dll'), path.join(__dirname, '..', '..', 'bin', 'tsrecorder.dll')]) {
    if (fs.existsSync(candidate)) return path.normalize(candidate);
  }
  return 'tsrecorder.dll';
}

function load(path) {
  if (native !== null) {
    if (path !== undefined && path !== nativePath) {
      throw new Error(`tsrecorder: ${nativePath} is already loaded; load() takes one DLL per process`);
    }
    return module.exports;
  }
  if (process.platform !== 'win32') {
    throw new Error(`tsrecorder: tsrecorder.dll runs on Windows x64 only, not on ${process.platform}; the module ` +
                    'imports anywhere (for type checks and tests), but load() needs Windows');
  }
  if (!isMainThread) {
    throw new Error('tsrecorder: the module runs on the main thread only, not in a worker_threads Worker: ' +
                    'a Worker that ends while the SDK\'s thread is inside one of its callbacks leaves that ' +
                    'thread blocked for good, and stopCapture() and the process\'s exit with it. Record on ' +
                    'the main thread and hand the batches to the Worker with postMessage()');
  }
  if (path === undefined) path = findLibrary();
  let dll;
  try {
    dll = koffi.load(path);
  } catch (error) {
    throw new Error(`tsrecorder: cannot load ${path} (${error.message}); ` +
                    'pass its full path to load() or name it in TSRECORDER_DLL, or put it beside node.exe or on PATH');
  }
  const kernel32 = koffi.load('kernel32.dll');
  const functions = {};
  for (const [name, [result, args]] of Object.entries(DECLARATIONS)) {
    functions[name] = dll.func(name, typeOf(result), args.map(typeOf));
  }
  native = Object.assign(functions, {
    // int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH in, int inLength, LPWSTR out, int outLength)
    multiByteToWideChar: kernel32.func('MultiByteToWideChar', 'int',
                                       ['uint32_t', 'uint32_t', 'void *', 'int', 'void *', 'int']),
    getCurrentProcess: kernel32.func('GetCurrentProcess', 'void *', []),
    terminateProcess: kernel32.func('TerminateProcess', 'int', ['void *', 'uint32_t']),
  });
  process.on('exit', leaveAtExit);
  nativePath = path;
  return module.exports;
}

function lib() {
  return native !== null ? native : load().native;
}
Object.defineProperty(module.exports, 'native', { get: () => native });

// A device name in the system ANSI code page, as the library hands it over.
function decodeName(pointer) {
  if (pointer === null) return '';
  const CP_ACP = 0;
  const units = native.multiByteToWideChar(CP_ACP, 0, pointer, -1, null, 0);
  if (units <= 1) return '';
  const wide = Buffer.alloc(units * 2);
  native.multiByteToWideChar(CP_ACP, 0, pointer, -1, wide, units);
  return wide.toString('utf16le', 0, (units - 1) * 2);
}

// koffi turns an exception thrown by a callback into a silent return; raise
// it again outside the library, where Node reports it like any other.
function guarded(fn) {
  return (...args) => {
    try {
      fn(...args);
    } catch (error) {
      setImmediate(() => { throw error; });
    }
  };
}

// One koffi callback per setter for the life of the process, dispatching to
// whatever JavaScript function is current when the call reaches this thread.
// koffi has at most 8,192 callback slots per process and a registered one
// cannot be released while the library may still be calling it, so
// replacing a function never registers a new one. A replacement takes effect
// from the next call JavaScript receives.
function copyBatch(data, size) {
  // allocUnsafeSlow: memory of its own, not a slice of Node's shared pool.
  const batch = Buffer.allocUnsafeSlow(size);
  if (size > 0) batch.set(new Uint8Array(koffi.view(data, size)));
  return batch;
}
const slots = {
  discover: { setter: 'setDeviceDiscoverCallback', type: NameCallbackType, fn: null, handle: null,
              dispatch: (name) => { const f = slots.discover.fn; if (f) f(decodeName(name)); } },
  removed: { setter: 'setDeviceRemovedCallback', type: NameCallbackType, fn: null, handle: null,
             dispatch: (name) => { const f = slots.removed.fn; if (f) f(decodeName(name)); } },
  mode: { setter: 'setModeChangeCallback', type: ModeChangeCallbackType, fn: null, handle: null,
          dispatch: (mode) => { const f = slots.mode.fn; if (f) f(mode); } },
  packet: { setter: 'setMPEG2TSPacketCallback', type: TsPacketCallbackType, fn: null, handle: null,
            dispatch: (data, size) => { const f = slots.packet.fn; if (f) f(copyBatch(data, size)); } },
};
// A packet callback set while a stop is pending: installed once it resolves,
// so the stopped capture's final batches reach the function that was current
// when stopCapture() was called. undefined: none waiting.
let nextPacketFn;

function checkCallback(setter, fn) {
  if (fn !== null && fn !== undefined && typeof fn !== 'function') {
    throw new TypeError(`tsrecorder: ${setter} takes a function or null, not ${typeof fn}`);
  }
  return fn || null;
}

function install(slot, fn) {
  const f = lib();
  const wasSet = slot.fn !== null;
  slot.fn = fn;
  if (fn !== null && slot.handle === null) {
    slot.handle = koffi.register(guarded(slot.dispatch), koffi.pointer(slot.type));
  }
  if (wasSet !== (fn !== null)) f[slot.setter](fn !== null ? slot.handle : null);
}

function setDeviceDiscoverCallback(fn) {
  refuseOwned('setDeviceDiscoverCallback()');
  install(slots.discover, checkCallback('setDeviceDiscoverCallback', fn));
}
function setDeviceRemovedCallback(fn) {
  refuseOwned('setDeviceRemovedCallback()');
  install(slots.removed, checkCallback('setDeviceRemovedCallback', fn));
}
function setModeChangeCallback(fn) {
  refuseOwned('setModeChangeCallback()');
  install(slots.mode, checkCallback('setModeChangeCallback', fn));
}
// fn(batch: Buffer): the Buffer is the caller's to keep. While a
// stopCapture() or shutdownRecorders() is pending, the new function takes
// over once it has resolved.
function setMPEG2TSPacketCallback(fn) {
  fn = checkCallback('setMPEG2TSPacketCallback', fn);
  refuseOwned('setMPEG2TSPacketCallback()');
  if (state.inFlight > 0) {
    lib();
    nextPacketFn = fn;
  } else {
    install(slots.packet, fn);
  }
}

// What this process has started, so that the calls that would block the
// JavaScript thread are refused instead of hanging it. inFlight counts the
// stopCapture() and shutdownRecorders() calls issued and not yet resolved;
// they run one after the other, in the order they were made.
const state = {
  running: false, capturing: false, stopQueued: false, inFlight: 0, tail: null, keepAlive: null,
  devices: 0,  // devices open and captures under way through the device interface (devices.js)
  context: false,  // the device interface's context runs (its events may come at any time)
  warnedShutdownStop: false,
};

// The SDK's callbacks reach JavaScript through koffi, which holds no handle
// on the event loop: without one of our own, Node would exit while waiting
// for a device or a batch. Held while discovery or a capture runs, and while
// a stop or shutdown is pending.
// An exit (process.exit(), an uncaught exception) while the library may still
// call JavaScript: the SDK's thread waits inside a koffi callback for this
// thread, a pending stop on a koffi worker waits for the SDK's thread, and
// Node's exit waits for that worker, for good. Once the other 'exit' listeners
// have run, the process ends here with its exit code instead.
function leaveAtExit(code) {
  if (!(state.running || state.capturing || state.inFlight > 0 || state.devices > 0 || state.context)) return;
  const listeners = process.listeners('exit');
  for (const listener of listeners.slice(listeners.indexOf(leaveAtExit) + 1)) {
    try {
      listener.call(process, code);
    } catch (error) {
      process._rawDebug(`tsrecorder: an 'exit' listener threw: ${error && error.stack}`);
    }
  }
  const exitCode = process.exitCode !== undefined && process.exitCode !== null ? Number(process.exitCode) : code;
  native.terminateProcess(native.getCurrentProcess(), exitCode >>> 0);
}

// A Recording owns the callbacks and the capture from its start to its end:
// the flat calls that would starve it or strand its capture are refused,
// except those it makes itself (asOwner).
let owner = null;
let ownCall = false;
function refuseOwned(call) {
  if (owner !== null && !ownCall) {
    throw new Error(`tsrecorder: ${call} was called while a Recording owns the capture; use the Recording's own ` +
                    'methods, or stop() it first');
  }
}
function asOwner(fn) {
  const outer = ownCall;
  ownCall = true;
  try {
    return fn();
  } finally {
    ownCall = outer;
  }
}

function updateKeepAlive() {
  const wanted = state.running || state.capturing || state.inFlight > 0 || state.devices > 0;
  if (wanted && state.keepAlive === null) {
    state.keepAlive = setInterval(() => {}, 0x7fffffff);
  } else if (!wanted && state.keepAlive !== null) {
    clearInterval(state.keepAlive);
    state.keepAlive = null;
  }
}

function refusePending(call) {
  if (state.inFlight > 0) {
    throw new Error(`tsrecorder: ${call} was called while stopCapture() or shutdownRecorders() is still ` +
                    'pending; await its Promise first');
  }
}

// Returns true when device discovery is running; the device-discovered
// callback follows. Throws while an earlier start is still running or a
// stop is pending: await stopCapture() and shutdownRecorders() first
// (ending it from here would wait for callbacks that need this thread).
function initRecorders() {
  refuseOwned('initRecorders()');
  refusePending('initRecorders()');
  if (state.running || state.capturing) {
    throw new Error('tsrecorder: the recorder is already running; await stopCapture() and ' +
                    'shutdownRecorders() before calling initRecorders() again');
  }
  const ok = lib().initRecorders() === 1;
  state.running = ok;
  updateKeepAlive();
  return ok;
}

// Issues an export on a koffi worker thread: now when nothing else is
// pending, else as soon as the earlier one has settled. Either way its place
// in the order is taken before this returns.
function serial(name, after) {
  const f = lib();
  const run = () => new Promise((resolve, reject) => {
    f[name].async((error, result) => (error ? reject(error) : resolve(result)));
  });
  const issued = state.inFlight === 0 ? run() : state.tail.then(run, run);
  ++state.inFlight;
  updateKeepAlive();
  const result = issued.finally(() => {
    after();
    if (--state.inFlight === 0) {
      if (nextPacketFn !== undefined) {
        install(slots.packet, nextPacketFn);
        nextPacketFn = undefined;
      }
    }
    updateKeepAlive();
  });
  state.tail = result.catch(() => {});
  return result;
}

function queueStop() {
  state.stopQueued = true;
  return serial('stopCapture', () => {
    state.capturing = false;
    state.stopQueued = false;
  });
}

// Resolves when discovery has ended and the last batch has been delivered.
// A capture still running is stopped first (said once per process), so that
// every batch of it arrives and the process can exit.
function shutdownRecorders() {
  refuseOwned('shutdownRecorders()');
  lib();
  if (state.capturing && !state.stopQueued) {
    if (!state.warnedShutdownStop) {
      state.warnedShutdownStop = true;
      process.emitWarning('tsrecorder: shutdownRecorders() stopped the capture that was still running; ' +
                          'await stopCapture() before shutdownRecorders() to see its result',
                          { code: 'TSRECORDER_CAPTURE_STOPPED' });
    }
    queueStop().catch(() => {});
  }
  return serial('shutdownRecorders', () => { state.running = false; });
}

// Returns the device's HRESULT (negative: failure). Throws while a stop or
// shutdown is pending: await it first.
function startCapture() {
  refuseOwned('startCapture()');
  refusePending('startCapture()');
  const hr = lib().startCapture();
  if (hr >= 0) state.capturing = true;
  updateKeepAlive();
  return hr;
}

// Issues the stop at once and resolves with the device's HRESULT once the
// capture has stopped and every batch of it has reached the packet callback
// that was current when stopCapture() was called.
function stopCapture() {
  refuseOwned('stopCapture()');
  return queueStop();
}

const FRAMERATE_CODES = [FRAMERATE_24P, FRAMERATE_25P, FRAMERATE_30P, FRAMERATE_50P, FRAMERATE_60P];
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

// A bitrate as koffi reads it: a number when it is exact in one (every value
// a device has), else a BigInt.
function bitrateOut(value) {
  return typeof value === 'bigint' && value >= BigInt(Number.MIN_SAFE_INTEGER) &&
         value <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(value) : value;
}

// The device's current settings as a plain object:
//   { framerateCode, videoBitrate, bFrames, audioBitrate, cabac }
// (bFrames and cabac as booleans, the bitrates as numbers). With no device
// attached, all zero. The library's record is not freed: it has no export
// for that (40 bytes).
function getEncodingSetting() {
  const pointer = lib().getEncodingSetting();
  if (pointer === null) throw new Error('tsrecorder: getEncodingSetting() ran out of memory');
  const raw = koffi.decode(pointer, EncodingSettingType);
  return {
    framerateCode: raw.framerateCode,
    videoBitrate: bitrateOut(raw.videoBitrate),
    bFrames: raw.bFrames !== 0,
    audioBitrate: bitrateOut(raw.audioBitrate),
    cabac: raw.cabac !== 0,
  };
}

// The record setEncodingSetting() writes, every field checked first: a
// TypeError for a value of the wrong type, a RangeError for one outside its
// field. Nothing reaches the device unless all five are sound.
function validSetting(setting, call) {
  if (setting === null || typeof setting !== 'object') {
    throw new TypeError(`tsrecorder: ${call} takes an object as getEncodingSetting() returns, not ${setting}`);
  }
  const what = (value) => (typeof value === 'bigint' ? `${value}n` : JSON.stringify(value) ?? String(value));
  const code = setting.framerateCode;
  if (typeof code !== 'number' || !Number.isInteger(code)) {
    throw new TypeError(`tsrecorder: ${call}: framerateCode must be one of the FRAMERATE_* codes, not ${what(code)}`);
  }
  if (!FRAMERATE_CODES.includes(code)) {
    throw new RangeError(`tsrecorder: ${call}: framerateCode ${what(code)} is none of the FRAMERATE_* codes ` +
                         '(FRAMERATE_24P, _25P, _30P, _50P, _60P)');
  }
  const record = { framerateCode: code };
  for (const field of ['videoBitrate', 'audioBitrate']) {
    const value = setting[field];
    if (typeof value === 'number') {
      if (!Number.isSafeInteger(value)) {
        throw new TypeError(`tsrecorder: ${call}: ${field} must be an integer (bit/s), not ${what(value)}`);
      }
    } else if (typeof value === 'bigint') {
      if (value < INT64_MIN || value > INT64_MAX) {
        throw new RangeError(`tsrecorder: ${call}: ${field} ${what(value)} does not fit the field's 64 bits`);
      }
    } else {
      throw new TypeError(`tsrecorder: ${call}: ${field} must be an integer (bit/s), not ${what(value)}`);
    }
    record[field] = value;
  }
  for (const field of ['bFrames', 'cabac']) {
    if (typeof setting[field] !== 'boolean') {
      throw new TypeError(`tsrecorder: ${call}: ${field} must be true or false, not ${what(setting[field])}`);
    }
    record[field] = setting[field] ? 1 : 0;
  }
  return record;
}

// Applies every field of `setting` (an object as getEncodingSetting() gives)
// or none. Returns true when applied; false when the device refused a value
// (the library prints which) or no device is attached. Throws a TypeError or
// RangeError, and writes nothing, for a field that is not sound.
function setEncodingSetting(setting) {
  return lib().setEncodingSetting(validSetting(setting, 'setEncodingSetting')) === 1;
}

// Prints the device report on standard output (the process's own handle, so
// it is not ordered with console.log output, which Node buffers).
function printInfo() {
  lib().printInfo();
}

// Bounds how long a byte waits in the library's batch buffer: 0 (the default)
// keeps full batches; N sends the held bytes at the first packet that finds the
// oldest of them N ms old. Checked only when a packet arrives; takes effect at
// the next packet, before or during a capture.
function setBatchLatency(milliseconds) {
  if (typeof milliseconds !== 'number' || !Number.isInteger(milliseconds)) {
    throw new TypeError(`tsrecorder: setBatchLatency takes a whole number of milliseconds, not ${milliseconds}`);
  }
  if (milliseconds < 0 || milliseconds > 0x7fffffff) {
    throw new RangeError('tsrecorder: setBatchLatency: the batch latency is 0 (full batches) or a number of ' +
                         `milliseconds up to 2147483647, not ${milliseconds}`);
  }
  lib().setBatchLatency(milliseconds);
}

// The library's console lines as 'line' events (the text without its line
// ending). While no one listens, each line goes to process.stdout as the
// library would print it (CRLF on Windows, as its text-mode stdout does). Once a listener was added the library hands every
// line over, so the callback is never taken back: taking it back could wait
// for a line that is waiting for this thread.
const consoleLines = new EventEmitter();
let consoleHandle = null;
function dispatchConsoleLine(pointer) {
  const line = decodeName(pointer);
  if (consoleLines.listenerCount('line') > 0) {
    consoleLines.emit('line', line);
  } else {
    process.stdout.write(line + EOL);
  }
}
consoleLines.on('newListener', (event) => {
  if (event !== 'line' || consoleHandle !== null) return;
  const f = lib();
  consoleHandle = koffi.register(guarded(dispatchConsoleLine), koffi.pointer(NameCallbackType));
  f.setConsoleLineCallback(consoleHandle);
});

Object.assign(module.exports, {
  load,
  findLibrary,
  consoleLines,
  setDeviceDiscoverCallback,
  setDeviceRemovedCallback,
  setModeChangeCallback,
  setMPEG2TSPacketCallback,
  initRecorders,
  shutdownRecorders,
  startCapture,
  stopCapture,
  getEncodingSetting,
  setEncodingSetting,
  printInfo,
  setBatchLatency,
  FRAMERATE_24P,
  FRAMERATE_25P,
  FRAMERATE_30P,
  FRAMERATE_50P,
  FRAMERATE_60P,
  DeviceMode,
  E_DEVICE_NOT_CONNECTED,
  ...HRESULTS,
  ...EVENTS,
  ...FLAGS,
  DEVICE_NAME_SIZE,
  EncodingSettingType,
  TsrEventType,
  TsrDeviceInfoType,
});
// The declaration tables, for tests/bindings.
Object.defineProperty(module.exports, 'declarations', { value: { PROTOTYPES, DECLARATIONS } });

// For recording.js: the owner of the capture, and its own calls.
Object.defineProperty(module.exports, 'ownership', {
  value: {
    claim: (recording) => { owner = recording; },
    release: (recording) => { if (owner === recording) owner = null; },
    asOwner,
  },
});

// For devices.js: the functions and types it builds on.
Object.defineProperty(module.exports, 'internals', {
  value: {
    lib, guarded, copyBatch, validSetting, bitrateOut, EncodingSettingType, TsrDeviceInfoType,
    types: { TsrEventCallbackType, TsrPacketCallbackType, TsrLineCallbackType },
    hold: (delta) => { state.devices += delta; updateKeepAlive(); },
    contextStarted: () => { state.context = true; },
  },
});

// For recording.js, which checks its settings before it starts anything.
Object.defineProperty(module.exports, 'checkSettingFields', {
  value: (fields, call) => {
    for (const name of Object.keys(fields)) {
      if (!['framerateCode', 'videoBitrate', 'bFrames', 'audioBitrate', 'cabac'].includes(name)) {
        throw new TypeError(`tsrecorder: ${call}: ${name} is no setting (the fields: framerateCode, videoBitrate, ` +
                            'bFrames, audioBitrate, cabac)');
      }
    }
    validSetting({ framerateCode: FRAMERATE_25P, videoBitrate: 0, bFrames: false, audioBitrate: 0, cabac: false,
                   ...fields }, call);
  },
});

// The stream shape over these calls (recording.js requires this module).
const { Recording, DeviceRemovedError } = require('./recording');
module.exports.Recording = Recording;
module.exports.DeviceRemovedError = DeviceRemovedError;
Object.assign(module.exports, require('./devices'));
