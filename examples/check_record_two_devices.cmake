# Runs the two-device example against two simulated encoders, twins by name,
# for a few seconds: each file holds exactly the bytes its own device
# delivered (by the simulator's digest per device), and ffprobe reads both.
# -D: PROGRAM, EMULATOR, FFPROBE, WORK
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
unset(ENV{WINEPREFIX})
set(ENV{SIMENCODER_SCENARIO} "names=Twin,Twin;digest@1=${WORK}/first.txt;digest@2=${WORK}/second.txt")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${WORK}/first.ts ${WORK}/second.ts 3 WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "record_two_devices failed (${rc})")
endif()
if(NOT out MATCHES "Device [0-9]+: Twin #1 of 2 -> [^\n]*first.ts\n" OR
   NOT out MATCHES "Device [0-9]+: Twin #2 of 2 -> [^\n]*second.ts\n")
  message(FATAL_ERROR "the twins were not told apart by their ordinals")
endif()
foreach(name first second)
  file(SIZE ${WORK}/${name}.ts size)
  file(READ ${WORK}/${name}.txt delivered)
  if(NOT delivered MATCHES "bytes=([0-9]+)")
    message(FATAL_ERROR "unreadable digest of the ${name} device: ${delivered}")
  endif()
  if(NOT size EQUAL CMAKE_MATCH_1 OR size EQUAL 0)
    message(FATAL_ERROR "${name}.ts has ${size} bytes, its device delivered ${CMAKE_MATCH_1}")
  endif()
  execute_process(COMMAND ${FFPROBE} -v error -show_entries stream=codec_name -of csv=p=0 ${WORK}/${name}.ts
                  RESULT_VARIABLE rc OUTPUT_VARIABLE codecs ERROR_VARIABLE problems)
  if(NOT rc EQUAL 0 OR NOT problems STREQUAL "" OR NOT codecs MATCHES "h264" OR NOT codecs MATCHES "aac")
    message(FATAL_ERROR "ffprobe cannot read ${name}.ts as H.264 + AAC (${rc}):\n${problems}${codecs}")
  endif()
  message("record_two_devices: ${name}.ts has the ${size} bytes its device delivered")
endforeach()
