# Drives one consumer test: takes the package from an install prefix or from
# the build folder, builds the outside project against it with the same
# toolchain, runs it, and checks which versions the package accepts.
#
# -D variables: MODE (install | build-tree), MAIN_BUILD, SOURCE_DIR, WORK,
# GENERATOR, MAKE_PROGRAM, TOOLCHAIN, C_COMPILER, C_FLAGS, LINKER_FLAGS,
# BUILD_TYPE, EMULATOR, EXPECT (no-sdk, or device: also record from the
# simulated encoder), VERSION, EXPECT_FILES (paths under the install
# prefix, ;-separated).
cmake_minimum_required(VERSION 3.21)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "consumer.${MODE}: ${text}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(JOIN " " line ${ARGN})
    fail("`${line}` failed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Where find_package is pointed. A cross build's find root would re-root
# CMAKE_PREFIX_PATH under the MinGW sysroot, so there the package folder is
# named directly, as cross-building users do.
if(MODE STREQUAL "install")
  set(prefix ${WORK}/prefix)
  run(${CMAKE_COMMAND} --install ${MAIN_BUILD} --prefix ${prefix} --config ${BUILD_TYPE})
  foreach(file ${EXPECT_FILES})
    if(NOT EXISTS ${prefix}/${file})
      fail("the install lacks ${file}")
    endif()
  endforeach()
  if(TOOLCHAIN)
    set(locate -Dtsrecorder_DIR=${prefix}/lib/cmake/tsrecorder)
  else()
    set(locate -DCMAKE_PREFIX_PATH=${prefix})
  endif()
elseif(MODE STREQUAL "build-tree")
  set(locate -Dtsrecorder_DIR=${MAIN_BUILD})
else()
  fail("unknown MODE ${MODE}")
endif()

set(common -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${locate})
if(MAKE_PROGRAM)
  list(APPEND common -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND common -DCMAKE_C_COMPILER=${C_COMPILER})
endif()

# Build and run the consumer.
set(build ${WORK}/consumer)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/project -B ${build} ${common}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${build} --config ${BUILD_TYPE})
file(GLOB_RECURSE program LIST_DIRECTORIES false ${build}/consumer ${build}/consumer.exe)
if(NOT program)
  fail("the consumer was not built")
endif()
list(GET program 0 program)

# Under Wine the program runs from an application folder of its own (the
# exe and the DLLs beside it) inside the main build, so that the Wine runner
# picks the main build's prefix, where the simulated encoder is registered.
if(EMULATOR)
  get_filename_component(program_dir ${program} DIRECTORY)
  file(GLOB dlls ${program_dir}/*.dll)
  set(app ${WORK}/app)
  file(COPY ${program} ${dlls} DESTINATION ${app})
  get_filename_component(program_name ${program} NAME)
  set(program ${app}/${program_name})
endif()

# The Wine runner picks the build folder's registered or bare prefix by
# itself; a prefix named by the caller would be used as it is for both.
unset(ENV{WINEPREFIX})

# Runs the consumer in one situation; BARE: a Wine prefix with nothing
# registered, as on a machine without the encoder's SDK.
function(run_consumer situation)
  if(situation STREQUAL "device")
    set(digest ${WORK}/digest.txt)
    file(REMOVE ${digest})
    # Fast delivery: the test needs bytes, not real time.
    set(ENV{SIMENCODER_SCENARIO} "speed=fast;digest=${digest}")
    set(args device ${digest})
    unset(ENV{WINE_RUN_BARE})
  else()
    set(args no-sdk)
    set(ENV{WINE_RUN_BARE} 1)
  endif()
  execute_process(COMMAND ${EMULATOR} ${program} ${args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  unset(ENV{WINE_RUN_BARE})
  message("[${situation}]\n${out}${err}")
  if(NOT rc EQUAL 0)
    fail("the consumer failed (${situation}, ${rc})")
  endif()
  if(situation STREQUAL "no-sdk")
    # What a host sees when the SDK is not installed: the class is not registered.
    string(REGEX MATCH
           "(^|\n)-2147221164\nS_OK0\nREGDB_E_CLASSNOTREG-2147221164\n[^\n]*\n[^\n]*\n[^\n]*\nError initializing StreamingDrivers\n"
           lines "${out}")
    if(NOT lines)
      fail("initRecorders() did not print the class-not-registered lines")
    endif()
  endif()
endfunction()

run_consumer(no-sdk)
if(EXPECT STREQUAL "device")
  run_consumer(device)
endif()

# Which versions the package accepts: the same major version, not newer.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ ${VERSION})
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
set(cases "${major}|accepted" "${major}.${minor}|accepted" "${major}.${next_minor}|refused"
          "${next_major}.0|refused")
if(major GREATER 0)
  math(EXPR previous_major "${major} - 1")
  list(APPEND cases "${previous_major}.0|refused")
endif()
foreach(case ${cases})
  string(REPLACE "|" ";" case ${case})
  list(GET case 0 request)
  list(GET case 1 want)
  set(probe ${WORK}/probe-${request})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/version_probe -B ${probe} ${common} -DREQUEST=${request}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT rc EQUAL 0 OR NOT said MATCHES "probe: ${want}")
    fail("asking for version ${request} of ${VERSION}: want ${want}, got:\n${said}")
  endif()
endforeach()
message("consumer.${MODE}: built, ran and versions checked")
