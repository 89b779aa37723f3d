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
  setConsoleLineCallback
  tsrCreateContext
  tsrDestroyContext
  tsrListDevices
  tsrGetDeviceInfo
  tsrOpenDevice
  tsrCloseDevice
  tsrSetPacketCallback
  tsrSetBatchLatency
  tsrStartCapture
  tsrStopCapture
  tsrGetEncodingSetting
  tsrSetEncodingSetting
  tsrPrintInfo)

# Ordinals as the linker numbered the first eleven (alphabetically), so a
# host that imports by ordinal still finds them; exports added later take the
# next numbers.
set(_tsr_ordinals
  getEncodingSetting 1 initRecorders 2 printInfo 3 setDeviceDiscoverCallback 4 setDeviceRemovedCallback 5
  setEncodingSetting 6 setMPEG2TSPacketCallback 7 setModeChangeCallback 8 shutdownRecorders 9 startCapture 10
  stopCapture 11 setBatchLatency 12 setConsoleLineCallback 13
  tsrCreateContext 14 tsrDestroyContext 15 tsrListDevices 16 tsrGetDeviceInfo 17 tsrOpenDevice 18 tsrCloseDevice 19
  tsrSetPacketCallback 20 tsrSetBatchLatency 21 tsrStartCapture 22 tsrStopCapture 23 tsrGetEncodingSetting 24
  tsrSetEncodingSetting 25 tsrPrintInfo 26)
set(_tsr_def_lines "")
foreach(_tsr_name IN LISTS TSRECORDER_EXPORTS)
  list(FIND _tsr_ordinals ${_tsr_name} _tsr_at)
  if(_tsr_at LESS 0)
    message(FATAL_ERROR "cmake/exports.cmake: ${_tsr_name} has no ordinal; give it the next free one")
  endif()
  math(EXPR _tsr_at "${_tsr_at} + 1")
  list(GET _tsr_ordinals ${_tsr_at} _tsr_ordinal)
  list(APPEND _tsr_def_lines "${_tsr_name} @${_tsr_ordinal}")
endforeach()
list(JOIN _tsr_def_lines "\n  " _tsr_def_lines)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/tsrecorder.def
     CONTENT "LIBRARY tsrecorder.dll\nEXPORTS\n  ${_tsr_def_lines}\n")
list(JOIN TSRECORDER_EXPORTS ";\n    " _tsr_map_lines)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/tsrecorder.map
     CONTENT "{\n  global:\n    ${_tsr_map_lines};\n  local: *;\n};\n")
