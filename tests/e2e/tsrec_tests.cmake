# End-to-end tests of tsrec.exe under Wine against simencoder.dll, one ctest
# per case of tsrec_e2e.sh. Included from tools/tsrec/CMakeLists.txt in the
# windows build.
if(NOT TARGET tsrec OR NOT TARGET simencoder)
  message(STATUS "tsrec end-to-end tests need tsrec and simencoder.dll: not added")
  return()
endif()
find_program(TSREC_E2E_BASH bash REQUIRED)

set(tsrec_e2e_cases
  record damaged check info info-unreadable settings quiet settings-failures refused-setting no-device no-sdk
  existing-file no-folder disk-full start-fails removed other-unit-removed usage numbers device-names
  control-names narrow-console ctrl-c stdout stdout-closed stalled-output udp udp-errors udp-outage segment segment-tables segment-times hls hls-delete hls-browser force-keeps-old
  disk-full-small play-file)
foreach(case IN LISTS tsrec_e2e_cases)
  add_test(NAME tsrec.e2e.${case}
           COMMAND ${TSREC_E2E_BASH} ${CMAKE_CURRENT_LIST_DIR}/tsrec_e2e.sh ${case} $<TARGET_FILE:tsrec>
                   ${CMAKE_CURRENT_BINARY_DIR}/e2e)
  set_tests_properties(tsrec.e2e.${case} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
                       REQUIRED_FILES $<TARGET_FILE:simencoder>)
endforeach()
# Unattended recording: reconnects, stalls, --continue after a kill, the status file.
foreach(case IN ITEMS reconnect reconnect-file-udp rearrive-without-reconnect stall continue reconnect-browser)
  add_test(NAME tsrec.e2e.unattended.${case}
           COMMAND ${TSREC_E2E_BASH} ${CMAKE_CURRENT_LIST_DIR}/tsrec_unattended_e2e.sh ${case} $<TARGET_FILE:tsrec>
                   ${CMAKE_CURRENT_BINARY_DIR}/e2e)
  set_tests_properties(tsrec.e2e.unattended.${case} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
                       REQUIRED_FILES $<TARGET_FILE:simencoder>)
endforeach()
# Killed at random moments: what each kind of output leaves on disk.
add_test(NAME tsrec.e2e.crash
         COMMAND ${TSREC_E2E_BASH} ${CMAKE_CURRENT_LIST_DIR}/tsrec_crash_e2e.sh $<TARGET_FILE:tsrec>
                 ${CMAKE_CURRENT_BINARY_DIR}/e2e)
set_tests_properties(tsrec.e2e.crash PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 REQUIRED_FILES $<TARGET_FILE:simencoder>)
tsr_use_test_streams(tsrec.e2e.play-file tsrec.e2e.segment-tables)
