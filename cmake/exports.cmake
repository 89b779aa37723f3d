# The exported names of tsrecorder, in one place. The Windows module
# definition file and the ELF version script are both written from it.
set(TSRECORDER_EXPORTS
  setDeviceDiscoverCallback
  setDeviceRemovedCallback
  setModeChangeCallback
  setMPEG2TSPacketCallback
  initRecorders
  shutdownRecorders
  startCapture
  stopCapture
  getEncodingSetting
  setEncodingSetting
  printInfo
  setBatchLatency
  setConsoleLineCallback)

list(JOIN TSRECORDER_EXPORTS "\n  " _tsr_def_lines)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/tsrecorder.def
     CONTENT "LIBRARY tsrecorder.dll\nEXPORTS\n  ${_tsr_def_lines}\n")
list(JOIN TSRECORDER_EXPORTS ";\n    " _tsr_map_lines)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/tsrecorder.map
     CONTENT "{\n  global:\n    ${_tsr_map_lines};\n  local: *;\n};\n")
