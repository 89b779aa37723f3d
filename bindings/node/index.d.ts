// Types of bindings/node (index.js, recording.js, devices.js).
/// <reference types="node" />
import { Readable } from 'stream';
import { EventEmitter } from 'events';

export const FRAMERATE_24P: number;
export const FRAMERATE_25P: number;
export const FRAMERATE_30P: number;
export const FRAMERATE_50P: number;
export const FRAMERATE_60P: number;

export const DeviceMode: Readonly<{ IDLE: 0; ENCODING: 1; STOPPING: 2; OTHER: 3 }>;

/** startCapture() and stopCapture() without an attached device: 0x8007048F as a signed 32-bit number. */
export const E_DEVICE_NOT_CONNECTED: number;

/** koffi's type names of the callbacks and of every export, as load() declares them. */
export const declarations: {
  readonly PROTOTYPES: Readonly<Record<string, [string, string[]]>>;
  readonly DECLARATIONS: Readonly<Record<string, [string, string[]]>>;
};

/** The settings as getEncodingSetting() reads them. */
export interface EncodingSetting {
  /** One of the FRAMERATE_* codes. */
  framerateCode: number;
  /** Bits per second. */
  videoBitrate: number;
  bFrames: boolean;
  /** Bits per second. */
  audioBitrate: number;
  /** true: CABAC, false: CAVLC. */
  cabac: boolean;
}

/** What setEncodingSetting() takes: the bitrates may also be BigInts within 64 bits. */
export interface EncodingSettingInput extends Omit<EncodingSetting, 'videoBitrate' | 'audioBitrate'> {
  videoBitrate: number | bigint;
  audioBitrate: number | bigint;
}

/** koffi's type of the library's 40-byte record, for calls through `native`. */
export const EncodingSettingType: unknown;

/**
 * The raw exports as koffi functions, null until the DLL is loaded. Never call
 * native.stopCapture() or native.shutdownRecorders() synchronously: they wait
 * for callbacks that need the JavaScript thread.
 */
export const native: Readonly<Record<string, Function>> | null;

/** Loads the DLL (default: findLibrary()); once per process, main thread only. */
export function load(path?: string): typeof import('./index');
/** TSRECORDER_DLL's file, else tsrecorder.dll beside the module, else the release zip's bin/tsrecorder.dll, else "tsrecorder.dll". */
export function findLibrary(): string;

export function setDeviceDiscoverCallback(callback: ((name: string) => void) | null): void;
export function setDeviceRemovedCallback(callback: ((name: string) => void) | null): void;
export function setModeChangeCallback(callback: ((mode: number) => void) | null): void;
/**
 * The Buffer is a copy, the callback's to keep. Set while a stop is pending,
 * the new callback takes over once that stop has resolved.
 */
export function setMPEG2TSPacketCallback(callback: ((batch: Buffer) => void) | null): void;

/** true when device discovery runs. Throws while an earlier start is still running or a stop is pending. */
export function initRecorders(): boolean;
/** Stops a capture still running (warning once), then resolves once discovery has ended and the last batch was delivered. */
export function shutdownRecorders(): Promise<void>;
/** The device's HRESULT; negative is a failure. Throws while a stop or shutdown is pending. */
export function startCapture(): number;
/** Issued at once; resolves with the device's HRESULT once every batch of the capture has arrived. */
export function stopCapture(): Promise<number>;

export function getEncodingSetting(): EncodingSetting;
/**
 * true when applied; false when the device refused a value or no device is attached.
 * Throws a TypeError (wrong type) or RangeError (outside the field, not a frame-rate code), writing nothing.
 */
export function setEncodingSetting(setting: EncodingSettingInput): boolean;
export function printInfo(): void;
/**
 * Bounds how long a byte waits in the library's batch buffer, in whole milliseconds: 0 (the
 * default) keeps full batches. Checked only when a packet arrives. Throws a TypeError for a
 * value that is not a whole number, a RangeError for a negative one.
 */
export function setBatchLatency(milliseconds: number): void;

/**
 * The library's console lines as 'line' events, each the text without its line ending, on the
 * JavaScript thread. While no one listens, lines go to process.stdout as the library prints them.
 */
export const consoleLines: import('events').EventEmitter & {
  on(event: 'line', listener: (line: string) => void): any;
};

export interface RecordingOptions {
  /** Path for load(), when the DLL is not loaded yet. */
  dll?: string;
  /** Bound of the queue of batches waiting for the consumer (default 8 MiB). */
  maxQueueBytes?: number;
  /** How long start() waits for the device (default 10000; at most 2147483647). */
  deviceTimeoutMs?: number;
  /** Settings to change before the capture starts, checked as setEncodingSetting() checks them. */
  settings?: Partial<EncodingSettingInput>;
  /** setBatchLatency() for this recording (0: full batches); set back to 0 when it ends. */
  batchLatencyMs?: number;
  /** The library's console lines while it runs, instead of standard output (also 'console' events). */
  onConsoleLine?: (line: string) => void;
  /** Its abort stops the recording, as stop() does (a start under way fails). */
  signal?: AbortSignal;
}

/** What a Recording is destroyed with when its device leaves ('error', then 'close'). */
export class DeviceRemovedError extends Error {
  readonly code: 'TSRECORDER_DEVICE_REMOVED';
  /** The removed device's name. */
  readonly device: string;
}

export interface DropInfo {
  /** The dropped batch. */
  batch: Buffer;
  size: number;
  /** Bytes the stream had taken in before this batch. */
  offset: number;
}

/**
 * One recording, as a Readable of Buffers (object mode) with a bounded queue:
 * a batch that does not fit while the consumer lags is dropped and counted.
 */
export class Recording extends Readable {
  constructor(options?: RecordingOptions);
  /** A Recording that has found the device, applied its settings and is capturing. */
  static start(options?: RecordingOptions): Promise<Recording>;
  start(): Promise<this>;
  /** Stops the capture, ends the stream once drained, shuts down; stopCapture()'s HRESULT. */
  stop(): Promise<number>;
  readonly device: string | null;
  readonly maxQueueBytes: number;
  readonly deviceTimeoutMs: number;
  readonly queuedBytes: number;
  readonly maxQueuedBytes: number;
  readonly received: { readonly batches: number; readonly bytes: number };
  readonly dropped: { readonly batches: number; readonly bytes: number };
  [Symbol.asyncIterator](): NodeJS.AsyncIterator<Buffer>;

  on(event: 'device' | 'removed' | 'console', listener: (text: string) => void): this;
  on(event: 'mode', listener: (mode: number) => void): this;
  on(event: 'drop', listener: (drop: DropInfo) => void): this;
  on(event: 'data', listener: (batch: Buffer) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
}

export const E_DEVICE_GONE: number;
export const E_BUSY: number;
export const E_UNKNOWN_DEVICE: number;
export const E_INVALID_HANDLE: number;
export const E_BUFFER_TOO_SMALL: number;
export const E_IN_CALLBACK: number;
export const EVENT_ARRIVED: 1;
export const EVENT_REMOVED: 2;
export const EVENT_MODE_CHANGED: 3;
export const DEVICE_OPEN: 1;
export const DEVICE_GONE: 2;
export const DEVICE_ATTACHED: 4;
export const DEVICE_NAME_SIZE: 256;
/** koffi's types of the device interface's records. */
export const TsrEventType: unknown;
export const TsrDeviceInfoType: unknown;

/** A call of the device interface failed; `hresult` is its code (E_BUSY ...). */
export class TsrError extends Error {
  readonly hresult: number;
}

/** A device as the library lists it. */
export interface DeviceInfo {
  /** One per arrival, never used again in the process. */
  readonly id: number;
  readonly name: string;
  /** 1, 2, ... among the devices of this name, in arrival order. */
  readonly ordinal: number;
  /** How many listed devices share the name. */
  readonly twins: number;
  /** "NAME", or "NAME#N" among twins. */
  readonly label: string;
  readonly mode: number;
  readonly open: boolean;
  readonly gone: boolean;
}

/** What 'arrival', 'removal' and 'mode' events carry. */
export interface DeviceEvent {
  readonly id: number;
  readonly name: string;
  readonly label: string;
}

/** Arrivals, removals and mode changes of every device, from the first use of the device interface on. */
export const devices: import('events').EventEmitter & {
  on(event: 'arrival' | 'removal', listener: (device: DeviceEvent) => void): any;
  on(event: 'mode', listener: (device: DeviceEvent, mode: number) => void): any;
};

/** The devices listed now, in arrival order. */
export function listDevices(): DeviceInfo[];
/** The list once it holds `count` devices, or after `timeoutMs` what there is. */
export function waitForDevices(count?: number, timeoutMs?: number): Promise<DeviceInfo[]>;
/** Opens a listed device (or its id): TsrError E_BUSY when open already, E_UNKNOWN_DEVICE when it left. */
export function openDevice(device: DeviceInfo | number): Promise<Device>;

export interface DeviceRecordingOptions {
  signal?: AbortSignal;
  maxQueueBytes?: number;
  settings?: Partial<EncodingSettingInput>;
  batchLatencyMs?: number;
}

/** An opened device. */
export class Device extends EventEmitter {
  readonly id: number;
  readonly name: string;
  readonly label: string;
  readonly gone: boolean;
  getEncodingSetting(): EncodingSetting;
  /** Applies every field or none; a TsrError with the device's HRESULT for a refused one. */
  setEncodingSetting(setting: EncodingSettingInput): void;
  setBatchLatency(milliseconds: number): void;
  /** The device report's lines. */
  report(): string[];
  /** A DeviceRecording of this device, capturing. One at a time per device. */
  record(options?: DeviceRecordingOptions): Promise<DeviceRecording>;
  /** Stops a capture still running and closes the device. */
  close(): Promise<void>;
}

/** A recording of one device: a Recording's stream, queue and stop; its device leaving destroys it with a DeviceRemovedError naming it. */
export class DeviceRecording extends Recording {}
