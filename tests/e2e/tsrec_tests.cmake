# End-to-end tests of tsrec.exe under Wine against simencoder.dll, one ctest
# per case of the area scripts tsrec_*.sh. Included from tools/tsrec/CMakeLists.txt in the
# windows build.
if(NOT TARGET tsrec OR NOT TARGET simencoder)
  message(STATUS "tsrec end-to-end tests need tsrec and simencoder.dll: not added")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/case_scripts.cmake)

# Each area's script holds its cases as functions: e2e.tsrec.NAME.
foreach(area record console outputs segments devices)
  tsr_add_case_script(e2e.tsrec ${CMAKE_CURRENT_LIST_DIR}/tsrec_${area}.sh TIMEOUT 240
                      ARGS $<TARGET_FILE:tsrec> ${CMAKE_CURRENT_BINARY_DIR}/e2e
                      PROPERTIES REQUIRED_FILES $<TARGET_FILE:simencoder>)
endforeach()
# Unattended recording: reconnects, stalls, --continue after a kill, the status file.
tsr_add_case_script(e2e.tsrec.unattended ${CMAKE_CURRENT_LIST_DIR}/tsrec_unattended.sh TIMEOUT 240
                    ARGS $<TARGET_FILE:tsrec> ${CMAKE_CURRENT_BINARY_DIR}/e2e
                    PROPERTIES REQUIRED_FILES $<TARGET_FILE:simencoder>)
# Killed at random moments: what each kind of output leaves on disk.
add_test(NAME e2e.tsrec.crash
         COMMAND ${TSR_E2E_BASH} ${CMAKE_CURRENT_LIST_DIR}/tsrec_crash_e2e.sh $<TARGET_FILE:tsrec>
                 ${CMAKE_CURRENT_BINARY_DIR}/e2e)
set_tests_properties(e2e.tsrec.crash PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 REQUIRED_FILES $<TARGET_FILE:simencoder>)
