# Records passes of the looped sample to a file and checks that ffmpeg reads
# it as one clean stream: the first pass is the file itself, ffmpeg decodes
# every pass with nothing to report, ffprobe sees H.264 + AAC for the whole
# length with decode times that only rise, and tsreport (when installed)
# finds no continuity-counter gap.
#   cmake -DDUMP=tsr_stream_dump -DSAMPLE=sample.ts -DWORK=dir [-DINPUT=1 -DPASS_MS=N] -P check_loop.cmake
# With INPUT the dump loops SAMPLE itself instead of the built-in sample, and
# each pass lasts PASS_MS (default the sample's 3200).
find_program(FFMPEG ffmpeg)
find_program(FFPROBE ffprobe)
find_program(TSREPORT tsreport)
if(NOT FFMPEG OR NOT FFPROBE)
  message("SKIPPED: ffmpeg or ffprobe is not installed")
  return()
endif()

if(INPUT AND NOT EXISTS ${SAMPLE})
  message("SKIPPED: ${SAMPLE} was not made (see the test_streams.make test)")
  return()
endif()

file(MAKE_DIRECTORY ${WORK})
set(passes 4)
set(input)
if(INPUT)
  set(input --input ${SAMPLE})
  set(passes 2)  # one splice is enough for the made streams, larger than the sample
endif()
if(NOT PASS_MS)
  set(PASS_MS 3200)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# Pass 0 is the source unchanged.
run(${DUMP} ${input} --chunk 1 ${WORK}/one.ts 1)
run(${CMAKE_COMMAND} -E compare_files ${SAMPLE} ${WORK}/one.ts)

run(${DUMP} ${input} ${WORK}/loops.ts ${passes})

run(${FFMPEG} -nostdin -v error -i ${WORK}/loops.ts -f null -)
if(NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "ffmpeg reports problems in the looped stream:\n${out}${err}")
endif()

run(${FFPROBE} -v error -show_entries stream=codec_name:format=duration -of default=noprint_wrappers=1 ${WORK}/loops.ts)
string(REGEX MATCHALL "codec_name=[a-z0-9]+" codecs "${out}")
list(REMOVE_DUPLICATES codecs)
if(NOT codecs STREQUAL "codec_name=h264;codec_name=aac")
  message(FATAL_ERROR "expected one H.264 and one AAC stream, ffprobe says:\n${out}")
endif()
string(REGEX MATCH "duration=([0-9.]+)" _ "${out}")
set(duration ${CMAKE_MATCH_1})
math(EXPR expected_ms "${passes} * ${PASS_MS}")
string(REGEX REPLACE "^([0-9]+)\\.([0-9][0-9][0-9]).*" "\\1\\2" duration_ms "${duration}000")
math(EXPR off "${duration_ms} - ${expected_ms}")
if(off LESS -100 OR off GREATER 100)
  message(FATAL_ERROR "ffprobe reads ${duration} s, expected ${passes} x ${PASS_MS} ms")
endif()

# Decode times rise steadily through every splice; ffmpeg alone would not
# complain about a stream that jumps back to its start.
run(${FFPROBE} -v error -show_entries packet=stream_index,dts -of csv=p=0 ${WORK}/loops.ts)
string(REGEX MATCHALL "[0-9]+,[0-9]+" packets "${out}")
list(LENGTH packets count)
if(count LESS 100)
  message(FATAL_ERROR "ffprobe lists only ${count} packets:\n${out}")
endif()
set(last_0 "")
set(last_1 "")
foreach(p IN LISTS packets)
  string(REPLACE "," ";" p "${p}")
  list(GET p 0 index)
  list(GET p 1 dts)
  if(NOT "${last_${index}}" STREQUAL "" AND NOT dts GREATER "${last_${index}}")
    message(FATAL_ERROR "stream ${index}: decode time ${dts} after ${last_${index}}")
  endif()
  set(last_${index} ${dts})
endforeach()

if(TSREPORT)
  run(${TSREPORT} -b ${WORK}/loops.ts)
  if(out MATCHES "discontinuity|CC error")
    string(REGEX MATCHALL "[^\n]*(discontinuity|CC error)[^\n]*" lines "${out}")
    message(FATAL_ERROR "tsreport finds continuity-counter errors:\n${lines}")
  endif()
endif()
message("looped ${passes} passes: ${duration} s of h264 + aac, decoded without errors")
