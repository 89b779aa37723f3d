'use strict';
// Several devices, over the library's device interface: a list of devices
// with ids, an EventEmitter of arrivals and removals, and each device opened
// as an object that records into a stream of its own.
//
//   const [a, b] = await tsr.waitForDevices(2);
//   const left = await tsr.openDevice(a);
//   const rec = await left.record({ maxQueueBytes: 32 << 20 });
//   await pipeline(rec, fs.createWriteStream('left.ts'));   // ends after rec.stop()
//
// The calls that wait for the SDK's threads (a capture's stop, a device's
// close) run on a koffi worker thread and return Promises, as stopCapture()
// does: the SDK's thread may be waiting for this thread to run a callback.

const { EventEmitter } = require('events');
const koffi = require('koffi');
const tsr = require('./index');
const { Recording, DeviceRemovedError } = require('./recording');

const {
  lib, guarded, copyBatch, validSetting, bitrateOut, EncodingSettingType, TsrDeviceInfoType, types, hold, contextStarted,
} = tsr.internals;

// An HRESULT of the device interface, as an Error with `hresult`.
const WORDS = {
  [tsr.E_BUSY]: 'the device is open already (through another handle, or attached by the flat calls)',
  [tsr.E_UNKNOWN_DEVICE]: 'no device has this id now (it left, or never came)',
  [tsr.E_DEVICE_GONE]: 'the device left',
  [tsr.E_IN_CALLBACK]: 'called from inside a callback; call it from elsewhere',
  [tsr.E_INVALID_HANDLE]: 'the device is closed',
};
class TsrError extends Error {
  constructor(call, hresult) {
    const hex = (hresult >>> 0).toString(16).toUpperCase().padStart(8, '0');
    super(`tsrecorder: ${call} failed with HRESULT 0x${hex}${WORDS[hresult] ? `: ${WORDS[hresult]}` : ''}`);
    this.name = 'TsrError';
    this.hresult = hresult;
  }
}
function checked(call, hresult) {
  if (hresult < 0) throw new TsrError(call, hresult);
  return hresult;
}
// A call on a koffi worker thread, for those that wait for the SDK's threads.
function later(name, ...args) {
  return new Promise((resolve, reject) => {
    lib()[name].async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

const MODES = Object.fromEntries(Object.entries(tsr.DeviceMode).map(([name, value]) => [value, name]));

// A device as the library lists it.
function describe(raw) {
  const label = raw.nameCount > 1 ? `${raw.name}#${raw.nameOrdinal}` : raw.name;
  return Object.freeze({
    id: raw.id, name: raw.name, ordinal: raw.nameOrdinal, twins: raw.nameCount, label,
    mode: raw.mode in MODES ? raw.mode : tsr.DeviceMode.OTHER,
    open: (raw.flags & tsr.DEVICE_OPEN) !== 0, gone: (raw.flags & tsr.DEVICE_GONE) !== 0,
  });
}

// The module's one context, made on first use: its discovery runs until the
// process ends, and 'arrival', 'removal' and 'mode' events come from it.
const devices = new EventEmitter();
let context = null;
const opened = new Map();  // device id -> Device

function theContext() {
  if (context !== null) return context;
  const f = lib();
  // No call into the library from here: the SDK's thread waits for this one.
  const onEvent = koffi.register(guarded((event) => {
    const e = koffi.decode(event, tsr.TsrEventType);
    const device = opened.get(e.device);
    const what = Object.freeze({ id: e.device, name: e.name, label: device !== undefined ? device.label : e.name });
    if (e.kind === tsr.EVENT_ARRIVED) {
      devices.emit('arrival', what);
    } else if (e.kind === tsr.EVENT_REMOVED) {
      if (device !== undefined) device._removed();
      devices.emit('removal', what);
    } else if (e.kind === tsr.EVENT_MODE_CHANGED) {
      if (device !== undefined) device._mode(e.mode);
      devices.emit('mode', what, e.mode);
    }
  }), koffi.pointer(types.TsrEventCallbackType));
  const out = Buffer.alloc(8);
  checked('tsrCreateContext()', f.tsrCreateContext(onEvent, null, out));
  context = { handle: koffi.decode(out, 'void *'), onEvent };
  // Events come from the SDK's threads from now on: an exit must not wait
  // for one (see index.js), though the context alone keeps nothing alive.
  contextStarted();
  return context;
}

function rawInfo(id) {
  const record = Buffer.alloc(koffi.sizeof(TsrDeviceInfoType));
  record.writeUInt32LE(record.length, 0);  // size: what this binding's record holds
  checked(`tsrGetDeviceInfo(${id})`, lib().tsrGetDeviceInfo(theContext().handle, id, record));
  return koffi.decode(record, TsrDeviceInfoType);
}

// The devices listed now, in arrival order.
function listDevices() {
  const f = lib();
  const { handle } = theContext();
  for (;;) {
    const count = new Int32Array(1);
    checked('tsrListDevices()', f.tsrListDevices(handle, null, 0, count));
    const ids = new Int32Array(Math.max(1, count[0]));
    const hr = f.tsrListDevices(handle, ids, ids.length, count);
    if (hr === tsr.E_BUFFER_TOO_SMALL) continue;  // another arrived meanwhile
    checked('tsrListDevices()', hr);
    const found = [];
    for (const id of Array.from(ids.subarray(0, count[0]))) {
      try {
        found.push(describe(rawInfo(id)));
      } catch (error) {
        if (error.hresult !== tsr.E_UNKNOWN_DEVICE) throw error;  // left since it was listed
      }
    }
    return found;
  }
}

// Resolves with the list once it holds `count` devices, or after `timeoutMs`
// with what there is (devices arrive shortly after the context starts).
function waitForDevices(count = 1, timeoutMs = 10000) {
  if (!Number.isInteger(count) || !Number.isInteger(timeoutMs)) {
    throw new TypeError('tsrecorder: waitForDevices(count, timeoutMs) takes two whole numbers');
  }
  if (count < 0 || timeoutMs < 0 || timeoutMs > 0x7fffffff) {
    throw new RangeError(`tsrecorder: waitForDevices: count ${count} and timeoutMs ${timeoutMs} out of range`);
  }
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const poll = () => {
      try {
        const found = listDevices();
        if (found.length >= count || Date.now() >= deadline) resolve(found);
        else setTimeout(poll, 20);
      } catch (error) {
        reject(error);
      }
    };
    poll();
  });
}

// An opened device. Its calls throw a TsrError once it is closed; a device
// that left stays an object, its calls failing with E_DEVICE_GONE.
class Device extends EventEmitter {
  constructor(info, handle) {
    super();
    Object.assign(this, { id: info.id, name: info.name, label: info.label, gone: false });
    this._handle = handle;
    this._recording = null;
    this._onPacket = null;  // the handle's koffi callback, unregistered once it is closed
    this._closing = null;
  }

  _live(call) {
    if (this._handle === null) throw new TsrError(call, tsr.E_INVALID_HANDLE);
    return this._handle;
  }

  _removed() {
    this.gone = true;
    if (this._recording !== null) this._recording._removed(this.label);
    this.emit('removed');
  }

  _mode(mode) {
    if (this._recording !== null) this._recording.emit('mode', mode);
    this.emit('mode', mode);
  }

  getEncodingSetting() {
    const record = Buffer.alloc(koffi.sizeof(EncodingSettingType));
    checked('tsrGetEncodingSetting()', lib().tsrGetEncodingSetting(this._live('tsrGetEncodingSetting()'), record));
    const raw = koffi.decode(record, EncodingSettingType);
    return {
      framerateCode: raw.framerateCode, videoBitrate: bitrateOut(raw.videoBitrate), bFrames: raw.bFrames !== 0,
      audioBitrate: bitrateOut(raw.audioBitrate), cabac: raw.cabac !== 0,
    };
  }

  // Applies every field or none; a TsrError with the device's HRESULT for a refused one.
  setEncodingSetting(setting) {
    const record = validSetting(setting, 'Device.setEncodingSetting');
    checked('tsrSetEncodingSetting()', lib().tsrSetEncodingSetting(this._live('tsrSetEncodingSetting()'), record));
  }

  setBatchLatency(milliseconds) {
    if (typeof milliseconds !== 'number' || !Number.isInteger(milliseconds)) {
      throw new TypeError(`tsrecorder: setBatchLatency takes a whole number of milliseconds, not ${milliseconds}`);
    }
    if (milliseconds < 0 || milliseconds > 0x7fffffff) {
      throw new RangeError(`tsrecorder: the batch latency is 0 to 2147483647 ms, not ${milliseconds}`);
    }
    checked('tsrSetBatchLatency()', lib().tsrSetBatchLatency(this._live('tsrSetBatchLatency()'), milliseconds));
  }

  // The device report's lines.
  report() {
    const lines = [];
    const onLine = koffi.register((line) => lines.push(koffi.decode(line, 'char', -1)),
                                  koffi.pointer(types.TsrLineCallbackType));
    try {
      checked('tsrPrintInfo()', lib().tsrPrintInfo(this._live('tsrPrintInfo()'), onLine, null));
    } finally {
      koffi.unregister(onLine);
    }
    return lines;
  }

  // A DeviceRecording of this device, capturing: a Readable of its batches
  // as Recording is, with its own bounded queue (maxQueueBytes, settings,
  // batchLatencyMs). One at a time per device.
  async record(options = {}) {
    const recording = new DeviceRecording(this, options);
    await recording.start();
    return recording;
  }

  // Stops a capture still running (its last batches join its stream) and
  // closes the handle. Calling it again gives the same Promise.
  close() {
    if (this._closing === null) this._closing = this._close();
    return this._closing;
  }

  async _close() {
    if (this._recording !== null) await this._recording.stop().catch(() => {});
    if (this._handle === null) return;
    const handle = this._handle;
    this._handle = null;
    const hr = await later('tsrCloseDevice', handle);
    opened.delete(this.id);
    if (this._onPacket !== null) koffi.unregister(this._onPacket);
    this._onPacket = null;
    hold(-1);
    checked('tsrCloseDevice()', hr);
  }

  // await using device = await tsr.openDevice(...)
  [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    return this.close();
  }
}

// Opens a device (a listed one, or its id); a TsrError with E_BUSY when it is
// open already, E_UNKNOWN_DEVICE when it left.
async function openDevice(device) {
  const id = device !== null && typeof device === 'object' ? device.id : device;
  if (!Number.isInteger(id)) throw new TypeError(`tsrecorder: openDevice() takes a listed device or its id, not ${device}`);
  const info = describe(rawInfo(id));
  const out = Buffer.alloc(8);
  checked(`tsrOpenDevice(${id})`, lib().tsrOpenDevice(theContext().handle, id, out));
  const opening = new Device(info, koffi.decode(out, 'void *'));
  opened.set(id, opening);
  hold(1);
  return opening;
}

// A recording of one opened Device, as a Readable of batches (see Recording):
// its device leaving destroys it with a DeviceRemovedError naming it
// ("NAME#N" among twins); another device's doesn't reach it.
class DeviceRecording extends Recording {
  constructor(device, options = {}) {
    const { settings, batchLatencyMs, maxQueueBytes, signal, ...rest } = options;
    if (Object.keys(rest).length > 0) {
      throw new TypeError(`tsrecorder: ${Object.keys(rest)[0]} is no option of Device.record() (the options: ` +
                          'maxQueueBytes, settings, batchLatencyMs, signal)');
    }
    super({ settings, batchLatencyMs, maxQueueBytes, signal });
    this._device = device;
    this.device = device.label;
  }

  async start() {
    if (this._phase !== 'new') throw new Error('tsrecorder: this Recording was started already');
    const device = this._device;
    if (device._recording !== null && device._recording._phase !== 'done') {
      throw new Error(`tsrecorder: ${device.label} records already; stop() that Recording first`);
    }
    this._phase = 'starting';
    device._recording = this;
    try {
      this._watchSignal();
      const handle = device._live('tsrStartCapture()');
      if (device._onPacket === null) {
        // One koffi callback per handle, set before any capture: setting it
        // while batches flow would wait for one that waits for this thread.
        device._onPacket = koffi.register(guarded((data, size) => {
          if (device._recording !== null) device._recording._arrive(copyBatch(data, size));
        }), koffi.pointer(types.TsrPacketCallbackType));
        checked('tsrSetPacketCallback()', lib().tsrSetPacketCallback(handle, device._onPacket, null));
      }
      if (this._options.settings !== undefined) {
        device.setEncodingSetting({ ...device.getEncodingSetting(), ...this._options.settings });
      }
      if (this._options.batchLatencyMs !== undefined) device.setBatchLatency(this._options.batchLatencyMs);
      this._phase = 'capturing';
      checked('tsrStartCapture()', lib().tsrStartCapture(handle));
      hold(1);
      this._held = true;
    } catch (error) {
      await this.stop().catch(() => {});
      throw error;
    }
    return this;
  }

  async _finish() {
    const capturing = this._phase === 'capturing';
    this._phase = 'stopping';
    let hr = 0;
    try {
      const handle = this._device._handle;
      if (capturing && handle !== null) {
        hr = await later('tsrStopCapture', handle);
        if (this._options.batchLatencyMs !== undefined) lib().tsrSetBatchLatency(handle, 0);
      }
    } finally {
      this._phase = 'done';
      if (this._held) hold(-1);
      this._held = false;
      if (this._queue.length === 0) this._end();
    }
    return hr;
  }

  _removed(label) {
    if (this._phase === 'capturing' && this._error === null) {
      this._error = new DeviceRemovedError(label);
      this.stop().catch(() => {});
    }
  }
}

module.exports = { devices, listDevices, waitForDevices, openDevice, Device, DeviceRecording, TsrError };
