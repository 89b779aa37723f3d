# Runs the example as a user would meet it: on a machine without the
# encoder's SDK (the message it gives, and no file left), and against the simulated encoder
# for a few seconds (the file holds every byte the device delivered, by the
# simulator's digest, and ffprobe reads it as H.264 + AAC).
# -D: PROGRAM, EMULATOR, FFPROBE, WORK, EXPECT (device | no-sdk)
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(capture ${WORK}/capture.ts)
set(digest ${WORK}/digest.txt)
# The Wine runner picks the build folder's registered or bare prefix by
# itself; a prefix named by the caller would be used as it is for both.
unset(ENV{WINEPREFIX})

# A machine without the encoder's SDK: a Wine prefix with nothing registered.
set(ENV{WINE_RUN_BARE} 1)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${capture} 3 WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
unset(ENV{WINE_RUN_BARE})
message("[no SDK]\n${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "record_to_file succeeded without an SDK")
endif()
if(NOT out MATCHES "REGDB_E_CLASSNOTREG-2147221164\n.*Error initializing StreamingDrivers\n" OR
   NOT err MATCHES "Cannot start the encoder's SDK")
  message(FATAL_ERROR "record_to_file did not report the missing SDK")
endif()
if(EXISTS ${capture})
  message(FATAL_ERROR "record_to_file left ${capture} although it recorded nothing")
endif()
if(EXPECT STREQUAL "no-sdk")
  return()
endif()

# The simulated encoder, in real time.
file(REMOVE ${capture})
set(ENV{SIMENCODER_SCENARIO} "digest=${digest}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${capture} 3 WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("[simulated encoder]\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "record_to_file failed (${rc})")
endif()
file(SIZE ${capture} size)
if(NOT EXISTS ${digest})
  message(FATAL_ERROR "the simulator wrote no digest")
endif()
file(READ ${digest} delivered)
if(NOT delivered MATCHES "bytes=([0-9]+)")
  message(FATAL_ERROR "unreadable digest: ${delivered}")
endif()
set(delivered ${CMAKE_MATCH_1})
if(NOT size EQUAL delivered OR size EQUAL 0)
  message(FATAL_ERROR "the file has ${size} bytes, the device delivered ${delivered}")
endif()
if(NOT out MATCHES "Wrote ${size} bytes")
  message(FATAL_ERROR "the example's own count differs from the file's ${size} bytes")
endif()

execute_process(COMMAND ${FFPROBE} -v error -show_entries stream=codec_name -of csv=p=0 ${capture}
                RESULT_VARIABLE rc OUTPUT_VARIABLE codecs ERROR_VARIABLE problems)
if(NOT rc EQUAL 0 OR NOT problems STREQUAL "")
  message(FATAL_ERROR "ffprobe cannot read the recording (${rc}):\n${problems}")
endif()
# Streams are listed once for the file and again under their program.
string(REGEX REPLACE "[ \t\r\n]+" ";" codecs "${codecs}")
list(REMOVE_ITEM codecs "")
list(REMOVE_DUPLICATES codecs)
list(SORT codecs)
if(NOT codecs STREQUAL "aac;h264")
  message(FATAL_ERROR "want an H.264 and an AAC stream, ffprobe found: ${codecs}")
endif()
message("record_to_file: ${size} bytes of H.264 + AAC, all that the device delivered")
