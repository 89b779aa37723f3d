// Types of bindings/node (index.js).

export const FRAMERATE_24P: number;
export const FRAMERATE_25P: number;
export const FRAMERATE_30P: number;
export const FRAMERATE_50P: number;
export const FRAMERATE_60P: number;

export const DeviceMode: Readonly<{ IDLE: 0; ENCODING: 1; STOPPING: 2; OTHER: 3 }>;

export interface EncodingSetting {
  /** One of the FRAMERATE_* codes. */
  framerateCode: number;
  /** Bits per second. */
  videoBitrate: number | bigint;
  bFrames: boolean;
  /** Bits per second. */
  audioBitrate: number | bigint;
  /** true: CABAC, false: CAVLC. */
  cabac: boolean;
}

/** Loads the DLL (default "tsrecorder.dll" through the DLL search); once per process. */
export function load(path?: string): typeof import('./index');

export function setDeviceDiscoverCallback(callback: ((name: string) => void) | null): void;
export function setDeviceRemovedCallback(callback: ((name: string) => void) | null): void;
export function setModeChangeCallback(callback: ((mode: number) => void) | null): void;
/** The Buffer is a copy, the callback's to keep. */
export function setMPEG2TSPacketCallback(callback: ((batch: Buffer) => void) | null): void;

/** true when device discovery runs. Throws while an earlier start is still running. */
export function initRecorders(): boolean;
/** Resolves once discovery has ended and the last batch was delivered. */
export function shutdownRecorders(): Promise<void>;
/** The device's HRESULT; negative is a failure. */
export function startCapture(): number;
/** Resolves with the device's HRESULT once every batch of the capture has arrived. */
export function stopCapture(): Promise<number>;

export function getEncodingSetting(): EncodingSetting;
/** true when applied; false when the device refused a value or no device is attached. */
export function setEncodingSetting(setting: EncodingSetting): boolean;
export function printInfo(): void;
