'use strict';
// Node.js binding of tsrecorder.dll, over the koffi FFI (Windows x64).
//
// The DLL is loaded on the first call that needs it: from `load(path)`, or
// as "tsrecorder.dll" through the normal DLL search (the folder of node.exe,
// the system folders, PATH).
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

const koffi = require('koffi');

// Frame-rate codes of EncodingSetting.framerateCode ('e24p' ... 'e60p').
const FRAMERATE_24P = 0x65323470;
const FRAMERATE_25P = 0x65323570;
const FRAMERATE_30P = 0x65333070;
const FRAMERATE_50P = 0x65353070;
const FRAMERATE_60P = 0x65363070;

// What the mode-change callback receives.
const DeviceMode = Object.freeze({ IDLE: 0, ENCODING: 1, STOPPING: 2, OTHER: 3 });

// The library's record: 40 bytes, natural alignment (offsets 0, 8, 16, 24, 32).
// Anonymous koffi types, so that two copies of this module can coexist.
const EncodingSettingType = koffi.struct({
  framerateCode: 'int32_t',
  videoBitrate: 'int64_t',
  bFrames: 'uint8_t',
  audioBitrate: 'int64_t',
  cabac: 'uint8_t',
});
const NameCallbackType = koffi.proto('void', ['void *']);
const ModeChangeCallbackType = koffi.proto('void', ['int32_t']);
const TsPacketCallbackType = koffi.proto('void', ['void *', 'int32_t']);

let native = null;   // the loaded functions
let nativePath = null;

function load(path = 'tsrecorder.dll') {
  if (native !== null) {
    if (path !== nativePath) {
      throw new Error(`tsrecorder: ${nativePath} is already loaded; load() takes one DLL per process`);
    }
    return module.exports;
  }
  let dll;
  try {
    dll = koffi.load(path);
  } catch (error) {
    throw new Error(`tsrecorder: cannot load ${path} (${error.message}); ` +
                    'pass its full path to load(), or put it beside node.exe or on PATH');
  }
  const kernel32 = koffi.load('kernel32.dll');
  native = {
    setDeviceDiscoverCallback: dll.func('setDeviceDiscoverCallback', 'void', [koffi.pointer(NameCallbackType)]),
    setDeviceRemovedCallback: dll.func('setDeviceRemovedCallback', 'void', [koffi.pointer(NameCallbackType)]),
    setModeChangeCallback: dll.func('setModeChangeCallback', 'void', [koffi.pointer(ModeChangeCallbackType)]),
    setMPEG2TSPacketCallback: dll.func('setMPEG2TSPacketCallback', 'void', [koffi.pointer(TsPacketCallbackType)]),
    initRecorders: dll.func('initRecorders', 'int', []),
    shutdownRecorders: dll.func('shutdownRecorders', 'void', []),
    startCapture: dll.func('startCapture', 'int32_t', []),
    stopCapture: dll.func('stopCapture', 'int32_t', []),
    getEncodingSetting: dll.func('getEncodingSetting', 'void *', []),
    setEncodingSetting: dll.func('setEncodingSetting', 'uint8_t', [koffi.pointer(EncodingSettingType)]),
    printInfo: dll.func('printInfo', 'void', []),
    // int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH in, int inLength, LPWSTR out, int outLength)
    multiByteToWideChar: kernel32.func('MultiByteToWideChar', 'int',
                                       ['uint32_t', 'uint32_t', 'void *', 'int', 'void *', 'int']),
  };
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

// The registered koffi callback behind each setter. A replaced one may still
// be running or queued for the JavaScript thread, so it is released only
// once the library can no longer call it: packet callbacks when a capture
// has stopped, device callbacks when discovery has ended.
const slots = {
  discover: { current: null, retired: [] },
  removed: { current: null, retired: [] },
  mode: { current: null, retired: [] },
  packet: { current: null, retired: [] },
};

function install(slot, setter, fn, type, wrap) {
  if (fn !== null && fn !== undefined && typeof fn !== 'function') {
    throw new TypeError(`tsrecorder: ${setter} takes a function or null, not ${typeof fn}`);
  }
  const f = lib();
  const next = fn ? koffi.register(guarded(wrap(fn)), koffi.pointer(type)) : null;
  f[setter](next);
  if (slot.current !== null) slot.retired.push(slot.current);
  slot.current = next;
}

function release(...names) {
  for (const name of names) {
    for (const handle of slots[name].retired) koffi.unregister(handle);
    slots[name].retired = [];
  }
}

function setDeviceDiscoverCallback(fn) {
  install(slots.discover, 'setDeviceDiscoverCallback', fn, NameCallbackType, (f) => (name) => f(decodeName(name)));
}
function setDeviceRemovedCallback(fn) {
  install(slots.removed, 'setDeviceRemovedCallback', fn, NameCallbackType, (f) => (name) => f(decodeName(name)));
}
function setModeChangeCallback(fn) {
  install(slots.mode, 'setModeChangeCallback', fn, ModeChangeCallbackType, (f) => (mode) => f(mode));
}
// fn(batch: Buffer): the Buffer is the caller's to keep.
function setMPEG2TSPacketCallback(fn) {
  install(slots.packet, 'setMPEG2TSPacketCallback', fn, TsPacketCallbackType, (f) => (data, size) => {
    const batch = Buffer.allocUnsafe(size);
    if (size > 0) batch.set(new Uint8Array(koffi.view(data, size)));
    f(batch);
  });
}

// What this process has started, so that the calls that would block the
// JavaScript thread are refused instead of hanging it.
const state = { running: false, capturing: false, pending: Promise.resolve(), keepAlive: null };

// The SDK's callbacks reach JavaScript through koffi, which holds no handle
// on the event loop: without one of our own, Node would exit while waiting
// for a device or a batch. Held while discovery runs or a capture does.
function updateKeepAlive() {
  const wanted = state.running || state.capturing;
  if (wanted && state.keepAlive === null) {
    state.keepAlive = setInterval(() => {}, 0x7fffffff);
  } else if (!wanted && state.keepAlive !== null) {
    clearInterval(state.keepAlive);
    state.keepAlive = null;
  }
}

// Returns true when device discovery is running; the device-discovered
// callback follows. Throws while an earlier start is still running: await
// shutdownRecorders() first (ending it from here would wait for callbacks
// that need this thread).
function initRecorders() {
  if (state.running || state.capturing) {
    throw new Error('tsrecorder: the recorder is already running; await stopCapture() and ' +
                    'shutdownRecorders() before calling initRecorders() again');
  }
  const ok = lib().initRecorders() === 1;
  state.running = ok;
  updateKeepAlive();
  return ok;
}

// Runs an export on a koffi worker thread, after any earlier one has settled.
function later(name, after) {
  const f = lib();
  const run = () => new Promise((resolve, reject) => {
    f[name].async((error, result) => (error ? reject(error) : resolve(result)));
  }).then((result) => { after(); updateKeepAlive(); return result; });
  const result = state.pending.then(run, run);
  state.pending = result.catch(() => {});
  return result;
}

// Resolves when discovery has ended and the last batch has been delivered.
function shutdownRecorders() {
  return later('shutdownRecorders', () => {
    state.running = false;
    release('discover', 'removed', 'mode', 'packet');
  });
}

// Returns the device's HRESULT (negative: failure).
function startCapture() {
  const hr = lib().startCapture();
  if (hr >= 0) state.capturing = true;
  updateKeepAlive();
  return hr;
}

// Resolves with the device's HRESULT once the capture has stopped and every
// batch of it has reached the packet callback.
function stopCapture() {
  return later('stopCapture', () => {
    state.capturing = false;
    release('packet');
  });
}

// The device's current settings as a plain object:
//   { framerateCode, videoBitrate, bFrames, audioBitrate, cabac }
// (bFrames and cabac as booleans). With no device attached, all zero.
// The library's record is not freed: it has no export for that (40 bytes).
function getEncodingSetting() {
  const pointer = lib().getEncodingSetting();
  if (pointer === null) throw new Error('tsrecorder: getEncodingSetting() ran out of memory');
  const raw = koffi.decode(pointer, EncodingSettingType);
  return {
    framerateCode: raw.framerateCode,
    videoBitrate: raw.videoBitrate,
    bFrames: raw.bFrames !== 0,
    audioBitrate: raw.audioBitrate,
    cabac: raw.cabac !== 0,
  };
}

// Applies every field of `setting` (an object as getEncodingSetting() gives)
// or none. Returns true when applied; false when the device refused a value
// (the library prints which) or no device is attached.
function setEncodingSetting(setting) {
  if (setting === null || typeof setting !== 'object') {
    throw new TypeError('tsrecorder: setEncodingSetting takes an object as getEncodingSetting() returns');
  }
  for (const field of ['videoBitrate', 'audioBitrate']) {
    if (!Number.isSafeInteger(setting[field]) && typeof setting[field] !== 'bigint') {
      throw new TypeError(`tsrecorder: setEncodingSetting: ${field} must be an integer, not ${setting[field]}`);
    }
  }
  const code = setting.framerateCode;
  if (!Number.isInteger(code) || code < -0x80000000 || code > 0xffffffff) {
    throw new TypeError(`tsrecorder: setEncodingSetting: framerateCode must be a 32-bit code, not ${code}`);
  }
  return lib().setEncodingSetting({
    framerateCode: setting.framerateCode | 0,
    videoBitrate: setting.videoBitrate,
    bFrames: setting.bFrames ? 1 : 0,
    audioBitrate: setting.audioBitrate,
    cabac: setting.cabac ? 1 : 0,
  }) === 1;
}

// Prints the device report on standard output (the process's own handle, so
// it is not ordered with console.log output, which Node buffers).
function printInfo() {
  lib().printInfo();
}

Object.assign(module.exports, {
  load,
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
  FRAMERATE_24P,
  FRAMERATE_25P,
  FRAMERATE_30P,
  FRAMERATE_50P,
  FRAMERATE_60P,
  DeviceMode,
  EncodingSettingType,
});
