# TSR_SANITIZER: the sanitizer a build is instrumented with, for everything
# it compiles and links (the host-asan, host-tsan and fuzz presets set it):
#   address   AddressSanitizer with UndefinedBehaviorSanitizer
#   thread    ThreadSanitizer
#   fuzzer    libFuzzer's instrumentation with address and undefined
# Folders ask this variable which one it is, never the compiler flags.
set(TSR_SANITIZER "" CACHE STRING "Sanitizer to build with: address, thread, fuzzer, or empty for none")
set_property(CACHE TSR_SANITIZER PROPERTY STRINGS "" address thread fuzzer)

# What a program outside the build (tests/consumer) compiles and links with
# to use this build's libraries.
set(TSR_SANITIZER_COMPILE_FLAGS "")
set(TSR_SANITIZER_LINK_FLAGS "")
if(TSR_SANITIZER STREQUAL "address")
  set(TSR_SANITIZER_COMPILE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  set(TSR_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
elseif(TSR_SANITIZER STREQUAL "thread")
  set(TSR_SANITIZER_COMPILE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(TSR_SANITIZER_LINK_FLAGS -fsanitize=thread)
elseif(TSR_SANITIZER STREQUAL "fuzzer")
  # The fuzz targets add -fsanitize=fuzzer themselves, which brings main().
  set(TSR_SANITIZER_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                  -fno-sanitize-recover=all)
  set(TSR_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
elseif(NOT TSR_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TSR_SANITIZER is '${TSR_SANITIZER}': give address, thread, fuzzer, or leave it empty")
endif()
add_compile_options(${TSR_SANITIZER_COMPILE_FLAGS})
add_link_options(${TSR_SANITIZER_LINK_FLAGS})
