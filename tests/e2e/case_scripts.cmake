# tsr_add_case_script(PREFIX SCRIPT TIMEOUT SECONDS [ARGS ARG...] [PROPERTIES PROP VALUE...])
# One test PREFIX.NAME per case that `bash SCRIPT --list` prints (a script
# whose cases are functions case_NAME, ending in run_cases of case_lib.sh),
# run as `bash SCRIPT NAME ARGS...`; exit 77 skips it. The script's list is
# the only one: an edit of the script reconfigures, so a new case is a test
# at the next build. A case that plays a stream of scripts/make-test-streams
# gets the fixture that makes them.
find_program(TSR_E2E_BASH bash REQUIRED)

function(tsr_add_case_script prefix script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ARGS;PROPERTIES")
  execute_process(COMMAND ${TSR_E2E_BASH} ${script} --list
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR listing STREQUAL "")
    message(FATAL_ERROR "${script} --list gave no cases (exit ${status}): ${errors}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words name)
    add_test(NAME ${prefix}.${name} COMMAND ${TSR_E2E_BASH} ${script} ${name} ${arg_ARGS})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77 ${arg_PROPERTIES})
    if("test-streams" IN_LIST words)
      tsr_use_test_streams(${prefix}.${name})
    endif()
  endforeach()
endfunction()
