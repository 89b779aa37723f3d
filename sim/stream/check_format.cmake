# Checks that sample.ts is what sim/stream/sample.h says it is, since the
# simulated device reports those values as its current encoding mode: size,
# frame rate, B-frames and entropy coding from the H.264 headers, the video
# bitrate from the encoder's own record in the stream, audio from ffprobe.
#   cmake -DDUMP=tsr_stream_dump -DSAMPLE=sample.ts -DWORK=dir [-DREAD=1] -P check_format.cmake
# With READ the stated values are those readStreamFormat reads from SAMPLE
# (what the device reports for a file= stream), and its video bitrate,
# measured from the bytes, may lie up to 12% off the encoder's target (the
# sample's 3.2 s carry 1.32 Mbit/s of a 1.2 Mbit/s setting).
find_program(FFMPEG ffmpeg)
find_program(FFPROBE ffprobe)
if(NOT FFMPEG OR NOT FFPROBE)
  message("SKIPPED: ffmpeg or ffprobe is not installed")
  return()
endif()
if(READ AND NOT EXISTS ${SAMPLE})
  message("SKIPPED: ${SAMPLE} was not made (see the test_streams.make test)")
  return()
endif()
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# stated_<key>: what sample.h says.
if(READ)
  run(${DUMP} --read-format ${SAMPLE})
  set(stated_by "the format read from the stream")
else()
  run(${DUMP} --format)
  set(stated_by "sim/stream/sample.h")
endif()
string(REGEX MATCHALL "[a-z_]+=[0-9]+" pairs "${out}")
foreach(pair IN LISTS pairs)
  string(REGEX REPLACE "=.*" "" key "${pair}")
  string(REGEX REPLACE ".*=" "" value "${pair}")
  set(stated_${key} ${value})
endforeach()

set(problems "")
macro(expect what found stated)
  if(NOT "${found}" STREQUAL "${stated}")
    string(APPEND problems "  ${what}: the stream has '${found}', ${stated_by} says '${stated}'\n")
  endif()
endmacro()

run(${FFPROBE} -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate
    -of default=noprint_wrappers=1 ${SAMPLE})
string(REGEX MATCH "width=([0-9]+)" _ "${out}")
expect("width" "${CMAKE_MATCH_1}" "${stated_width}")
string(REGEX MATCH "height=([0-9]+)" _ "${out}")
expect("height" "${CMAKE_MATCH_1}" "${stated_height}")
string(REGEX MATCH "r_frame_rate=([0-9/]+)" _ "${out}")
expect("frame rate" "${CMAKE_MATCH_1}" "${stated_fps}/1")

run(${FFPROBE} -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate
    -of default=noprint_wrappers=1 ${SAMPLE})
string(REGEX MATCH "sample_rate=([0-9]+)" _ "${out}")
expect("audio sample rate" "${CMAKE_MATCH_1}" "${stated_sample_rate}")
string(REGEX MATCH "channels=([0-9]+)" _ "${out}")
expect("audio channels" "${CMAKE_MATCH_1}" "${stated_channels}")
# What ffprobe measures over 3.2 s lies a little off the encoder's setting.
string(REGEX MATCH "bit_rate=([0-9]+)" _ "${out}")
math(EXPR off "${CMAKE_MATCH_1} - ${stated_audio_bitrate}")
math(EXPR tolerance "${stated_audio_bitrate} / 20")
if(off LESS -${tolerance} OR off GREATER ${tolerance})
  string(APPEND problems "  audio bitrate: ffprobe measures ${CMAKE_MATCH_1}, ${stated_by} says ${stated_audio_bitrate}\n")
endif()

# The parameter sets and slice headers as the decoder reads them.
run(${FFMPEG} -nostdin -hide_banner -v info -i ${SAMPLE} -map 0:v -c copy -bsf:v trace_headers -f null -)
string(REGEX MATCH "entropy_coding_mode_flag +[01] = ([01])" _ "${err}")
expect("CABAC" "${CMAKE_MATCH_1}" "${stated_cabac}")
set(bframes 0)
if(err MATCHES " slice_type +[01]+ = [16]\n")  # B, as 1 or 6
  set(bframes 1)
endif()
expect("B-frames" "${bframes}" "${stated_bframes}")

# The encoder's settings, as x264 writes them into the stream itself.
run(${FFMPEG} -nostdin -v error -y -i ${SAMPLE} -map 0:v -c copy -f h264 ${WORK}/video.h264)
file(STRINGS ${WORK}/video.h264 settings REGEX "x264 - core")
if(settings MATCHES " bitrate=([0-9]+) ")
  math(EXPR bitrate "${CMAKE_MATCH_1} * 1000")
  if(READ)
    math(EXPR off "${bitrate} - ${stated_video_bitrate}")
    math(EXPR tolerance "${bitrate} * 12 / 100")
    if(off LESS -${tolerance} OR off GREATER ${tolerance})
      string(APPEND problems "  video bitrate: the encoder's setting is ${bitrate}, read ${stated_video_bitrate}\n")
    endif()
  else()
    expect("video bitrate" "${bitrate}" "${stated_video_bitrate}")
  endif()
else()
  string(APPEND problems "  video bitrate: the stream carries no encoder settings to read it from\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${SAMPLE} and ${stated_by} disagree:\n${problems}")
endif()
message("${SAMPLE} is ${stated_width}x${stated_height} at ${stated_fps} fps, ${stated_video_bitrate} bit/s, "
        "B-frames ${stated_bframes}, CABAC ${stated_cabac}, audio ${stated_audio_bitrate} bit/s, as ${stated_by} says")
