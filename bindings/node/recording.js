'use strict';
// A recording as a Readable stream of batches (Buffers), over the flat calls
// of index.js:
//
//   const rec = await tsr.Recording.start({ maxQueueBytes: 8 << 20 });
//   await pipeline(rec, fs.createWriteStream('capture.ts'));   // ends after rec.stop()
//
// The device cannot be paused, so the stream does not push back on it:
// batches wait in a queue of at most `maxQueueBytes`, and a batch that does
// not fit while the consumer lags is dropped and counted (`dropped`, the
// 'drop' event). Besides the queue, the stream's own buffer holds at most one
// batch. Events: 'device' (name), 'removed' (name), 'mode' (DeviceMode
// value), 'drop' ({ batch, size, offset }), and the stream's own.
// stop() (or destroy(), or leaving a for-await loop early) stops the capture,
// delivers its final batches, ends the stream and shuts the recorder down.

const { Readable } = require('stream');
const tsr = require('./index');

const DEFAULT_QUEUE_BYTES = 8 * 1024 * 1024;
const OPTIONS = ['dll', 'maxQueueBytes', 'deviceTimeoutMs', 'settings', 'batchLatencyMs', 'onConsoleLine', 'signal'];

// A TypeError for what is not a whole number, a RangeError for one outside
// 1..most, as Node's own options are checked.
function positiveInteger(options, name, fallback, most = Number.MAX_SAFE_INTEGER) {
  const value = options[name] === undefined ? fallback : options[name];
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`tsrecorder: Recording option ${name} must be a positive integer, not ${value}`);
  }
  if (value <= 0 || value > most) {
    throw new RangeError(`tsrecorder: Recording option ${name} must be from 1 to ${most}, not ${value}`);
  }
  return value;
}

// What a Recording ends with when its device leaves: 'error' then 'close'.
class DeviceRemovedError extends Error {
  constructor(device) {
    super(`tsrecorder: the device "${device}" was removed; the recording ended (plug it in again and start a ` +
          'new Recording)');
    this.name = 'DeviceRemovedError';
    this.code = 'TSRECORDER_DEVICE_REMOVED';
    this.device = device;
  }
}

let active = null;  // the library is process-wide: one Recording at a time
const own = (fn) => tsr.ownership.asOwner(fn);

class Recording extends Readable {
  // options: { dll, maxQueueBytes, deviceTimeoutMs, settings, batchLatencyMs }
  //   dll              path for load(), when not loaded yet
  //   maxQueueBytes    bound of the queue (default 8 MiB)
  //   deviceTimeoutMs  how long start() waits for the device (default 10000)
  //   settings         fields of getEncodingSetting() to change before the
  //                    capture starts (checked as setEncodingSetting() checks)
  //   batchLatencyMs   setBatchLatency() for this recording: how long a byte
  //                    may wait in the library's batch buffer (0: full batches);
  //                    set back to 0 when it ends
  //   onConsoleLine    fn(line): the library's console lines while it runs,
  //                    instead of standard output (also 'console' events)
  constructor(options = {}) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('tsrecorder: new Recording() takes an options object');
    }
    super({ objectMode: true, highWaterMark: 1 });
    this.maxQueueBytes = positiveInteger(options, 'maxQueueBytes', DEFAULT_QUEUE_BYTES);
    // setTimeout() takes at most 2^31-1 ms (a longer one fires at once).
    this.deviceTimeoutMs = positiveInteger(options, 'deviceTimeoutMs', 10000, 0x7fffffff);
    for (const name of Object.keys(options)) {
      if (!OPTIONS.includes(name)) {
        throw new TypeError(`tsrecorder: ${name} is no Recording option (the options: ${OPTIONS.join(', ')})`);
      }
    }
    if (options.settings !== undefined) {
      if (options.settings === null || typeof options.settings !== 'object') {
        throw new TypeError('tsrecorder: Recording option settings must be an object of setting fields');
      }
      tsr.checkSettingFields(options.settings, 'Recording option settings');
    }
    const latency = options.batchLatencyMs;
    if (latency !== undefined && (typeof latency !== 'number' || !Number.isInteger(latency))) {
      throw new TypeError('tsrecorder: Recording option batchLatencyMs must be 0 (full batches) or a whole number ' +
                          `of milliseconds, not ${latency}`);
    }
    if (latency !== undefined && (latency < 0 || latency > 0x7fffffff)) {
      throw new RangeError('tsrecorder: Recording option batchLatencyMs must be 0 (full batches) or a number of ' +
                           `milliseconds up to 2147483647, not ${latency}`);
    }
    if (options.onConsoleLine !== undefined && typeof options.onConsoleLine !== 'function') {
      throw new TypeError('tsrecorder: Recording option onConsoleLine must be a function');
    }
    const { signal } = options;
    if (signal !== undefined && (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean' ||
                                 typeof signal.addEventListener !== 'function')) {
      throw new TypeError('tsrecorder: Recording option signal must be an AbortSignal');
    }
    this._options = options;
    this.device = null;             // the device's name once start() has found it
    this.received = { batches: 0, bytes: 0 };
    this.dropped = { batches: 0, bytes: 0 };
    this.queuedBytes = 0;           // bytes waiting in the queue now
    this.maxQueuedBytes = 0;        // the most that ever waited
    this._queue = [];
    this._accepted = 0;             // bytes taken into the stream
    this._wanting = false;          // the consumer asked for more (_read)
    this._phase = 'new';            // new | starting | capturing | stopping | done
    this._stopping = null;
    this._warnedDrop = false;
    this._latencySet = false;
    this._consoleListener = null;
    this._error = null;             // a DeviceRemovedError, raised once the queue is drained
  }

  // A Recording started: found the device, applied `settings`, capturing.
  static async start(options) {
    const recording = new Recording(options);
    await recording.start();
    return recording;
  }

  // Waits for a Recording that is still closing (as after a for-await loop
  // left early); refuses while another one runs.
  async start() {
    if (this._phase !== 'new') throw new Error('tsrecorder: this Recording was started already');
    this._phase = 'starting';
    while (active !== null) {
      if (active._stopping === null) {
        this._phase = 'new';
        throw new Error('tsrecorder: another Recording is running; the library records one device per process: ' +
                        'stop() it first');
      }
      await active._stopping.catch(() => {});
      if (this._phase !== 'starting') {
        throw new Error('tsrecorder: the Recording was stopped or destroyed before it started');
      }
    }
    active = this;
    tsr.ownership.claim(this);
    try {
      this._watchSignal();
      if (this._options.dll !== undefined) tsr.load(this._options.dll);
      if (this._options.onConsoleLine !== undefined) {
        const onLine = this._options.onConsoleLine;
        this._consoleListener = (line) => { onLine(line); this.emit('console', line); };
        tsr.consoleLines.on('line', this._consoleListener);
      }
      let found;
      const device = new Promise((resolve) => { found = resolve; });
      own(() => {
        tsr.setDeviceDiscoverCallback((name) => found(name));
        tsr.setDeviceRemovedCallback((name) => this._removed(name));
        tsr.setModeChangeCallback((mode) => this.emit('mode', mode));
        tsr.setMPEG2TSPacketCallback((batch) => this._arrive(batch));
      });
      if (!own(() => tsr.initRecorders())) {
        throw new Error('tsrecorder: initRecorders() failed (the library printed why): is the encoder SDK installed?');
      }
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(resolve, this.deviceTimeoutMs, null); });
      const name = await Promise.race([device, late]);
      clearTimeout(timer);
      if (this._phase !== 'starting') {
        throw new Error('tsrecorder: the Recording was stopped or destroyed before its device was found');
      }
      if (name === null) {
        throw new Error(`tsrecorder: no encoder was attached within ${this.deviceTimeoutMs} ms; ` +
                        'check that it is plugged in and powered, or raise deviceTimeoutMs');
      }
      this.device = name;
      this.emit('device', name);
      if (this._options.settings !== undefined) {
        const wanted = { ...tsr.getEncodingSetting(), ...this._options.settings };
        if (!tsr.setEncodingSetting(wanted)) {
          throw new Error('tsrecorder: the device refused the settings (the library printed which value)');
        }
      }
      if (this._options.batchLatencyMs !== undefined) {
        tsr.setBatchLatency(this._options.batchLatencyMs);
        this._latencySet = true;
      }
      const hr = own(() => tsr.startCapture());
      if (hr < 0) {
        throw new Error(`tsrecorder: startCapture() failed with HRESULT 0x${(hr >>> 0).toString(16).toUpperCase()}`);
      }
      this._phase = 'capturing';
    } catch (error) {
      // The error that ended the start is the one to report, not a later one.
      await (this._phase === 'starting' ? this.stop() : this._stopping).catch(() => {});
      throw error;
    }
    return this;
  }

  // An AbortSignal's abort stops the recording (a start under way fails, as
  // a stop() then makes it); the stream then ends as after stop().
  _watchSignal() {
    const { signal } = this._options;
    if (signal === undefined) return;
    if (signal.aborted) throw new Error('tsrecorder: the Recording\'s signal was aborted before it started');
    const abort = () => { this.stop().catch(() => {}); };
    signal.addEventListener('abort', abort, { once: true });
    this.once('close', () => signal.removeEventListener('abort', abort));
  }

  // The flat interface names devices only: the attached device is the first
  // of that name (twins cannot be told apart here).
  _removed(name) {
    this.emit('removed', name);
    if (this._phase === 'capturing' && name === this.device && this._error === null) {
      this._error = new DeviceRemovedError(name);
      this.stop().catch(() => {});
    }
  }

  // The end of the stream once the queue has drained: the device's removal,
  // or the end of the data.
  _end() {
    if (this.readableEnded || this.destroyed) return;
    if (this._error !== null) this.destroy(this._error);
    else this.push(null);
  }

  _arrive(batch) {
    if (this._phase === 'done') return;
    this.received.batches += 1;
    this.received.bytes += batch.length;
    if (this._wanting && this._queue.length === 0) {
      this._accepted += batch.length;
      this._wanting = this.push(batch);
      return;
    }
    // A batch larger than the whole bound still passes an empty queue.
    if (this._queue.length > 0 && this.queuedBytes + batch.length > this.maxQueueBytes) {
      this.dropped.batches += 1;
      this.dropped.bytes += batch.length;
      if (this.listenerCount('drop') > 0) {
        this.emit('drop', { batch, size: batch.length, offset: this._accepted });
      } else if (!this._warnedDrop) {
        this._warnedDrop = true;
        process.emitWarning(`tsrecorder: the recording's consumer lags and its queue of ${this.maxQueueBytes} ` +
                            'bytes is full: dropping batches (counted in recording.dropped; listen for ' +
                            "'drop' to see each, or raise maxQueueBytes)", { code: 'TSRECORDER_DROPPED' });
      }
      return;
    }
    this._accepted += batch.length;
    this._queue.push(batch);
    this.queuedBytes += batch.length;
    if (this.queuedBytes > this.maxQueuedBytes) this.maxQueuedBytes = this.queuedBytes;
  }

  _read() {
    this._wanting = true;
    while (this._wanting && this._queue.length > 0) {
      const batch = this._queue.shift();
      this.queuedBytes -= batch.length;
      this._wanting = this.push(batch);
    }
    if (this._queue.length === 0 && this._phase === 'done') this._end();
  }

  // Stops the capture (its final batches join the stream), ends the stream
  // once the queue has drained and shuts the recorder down. Resolves with
  // stopCapture()'s HRESULT; calling it again gives the same Promise.
  stop() {
    if (this._stopping === null) this._stopping = this._finish();
    return this._stopping;
  }

  async _finish() {
    const capturing = this._phase === 'capturing';
    if (active !== this) {
      // Never got the library (stopped while it waited for the previous one).
      this._phase = 'done';
      if (this._queue.length === 0 && !this.destroyed) this._end();
      return 0;
    }
    this._phase = 'stopping';
    let hr = 0;
    try {
      if (capturing) hr = await own(() => tsr.stopCapture());
      await own(() => tsr.shutdownRecorders());
    } finally {
      if (this._latencySet) tsr.setBatchLatency(0);
      if (this._consoleListener !== null) tsr.consoleLines.removeListener('line', this._consoleListener);
      own(() => {
        tsr.setMPEG2TSPacketCallback(null);
        tsr.setDeviceDiscoverCallback(null);
        tsr.setDeviceRemovedCallback(null);
        tsr.setModeChangeCallback(null);
      });
      this._phase = 'done';
      if (active === this) active = null;
      tsr.ownership.release(this);
      if (this._queue.length === 0) this._end();
    }
    return hr;
  }

  _destroy(error, callback) {
    this._queue = [];
    this.queuedBytes = 0;
    if (this._phase === 'new') {
      callback(error);
      return;
    }
    this.stop().then(() => callback(error), (stopError) => callback(error || stopError));
  }

  // await using rec = await Recording.start(...)
  [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    return this.stop();
  }
}

module.exports = { Recording, DeviceRemovedError };
