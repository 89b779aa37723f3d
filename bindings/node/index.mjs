// The ES module entry of bindings/node: the CommonJS module's exports by
// name (Node cannot see names that index.js assigns in bulk), and as the
// default export, whose `native` is the loaded functions once load() ran.
// tests/bindings checks that every export of index.js is here.
import { createRequire } from 'module';

const tsr = createRequire(import.meta.url)('./index.js');
export default tsr;

export const {
  load, findLibrary, consoleLines,
  setDeviceDiscoverCallback, setDeviceRemovedCallback, setModeChangeCallback, setMPEG2TSPacketCallback,
  initRecorders, shutdownRecorders, startCapture, stopCapture, getEncodingSetting, setEncodingSetting, printInfo,
  setBatchLatency,
  FRAMERATE_24P, FRAMERATE_25P, FRAMERATE_30P, FRAMERATE_50P, FRAMERATE_60P, DeviceMode,
  E_DEVICE_NOT_CONNECTED, E_DEVICE_GONE, E_BUSY, E_UNKNOWN_DEVICE, E_INVALID_HANDLE, E_BUFFER_TOO_SMALL, E_IN_CALLBACK,
  EVENT_ARRIVED, EVENT_REMOVED, EVENT_MODE_CHANGED, DEVICE_OPEN, DEVICE_GONE, DEVICE_ATTACHED, DEVICE_NAME_SIZE,
  EncodingSettingType, TsrEventType, TsrDeviceInfoType,
  Recording, DeviceRemovedError,
  devices, listDevices, waitForDevices, openDevice, Device, DeviceRecording, TsrError,
} = tsr;
