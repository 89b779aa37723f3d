# Cross build for 64-bit Windows with clang 14 and the LLVM tools, against
# the MinGW-w64 runtime and GCC's libstdc++ (posix thread model, so
# std::thread and std::mutex exist). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tsr_triple x86_64-w64-windows-gnu)
find_program(_tsr_clang NAMES clang-14 clang REQUIRED)
find_program(_tsr_clangxx NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${_tsr_clang})
set(CMAKE_CXX_COMPILER ${_tsr_clangxx})
set(CMAKE_C_COMPILER_TARGET ${_tsr_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_tsr_triple})
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-14 llvm-windres REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)

# clang would otherwise pick whichever MinGW GCC it finds first, possibly the
# win32 thread model whose libstdc++ has no std::thread: name the posix one.
set(_tsr_gcc_dir /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
set(_tsr_cxx_include ${_tsr_gcc_dir}/include/c++)
if(NOT EXISTS ${_tsr_cxx_include}/x86_64-w64-mingw32)
  message(FATAL_ERROR "MinGW-w64 GCC 12 (posix) not found in ${_tsr_gcc_dir}: install g++-mingw-w64-x86-64")
endif()
# The sysroot keeps the host's /usr/include off the search path.
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${_tsr_cxx_include} -isystem ${_tsr_cxx_include}/x86_64-w64-mingw32 -isystem ${_tsr_cxx_include}/backward")
# The compile flags above reach the link line too, where clang would call
# -nostdinc++ unused. libstdc++ and libgcc's emulated TLS need winpthread in
# every binary, which GCC's driver adds by itself and clang's does not; lld
# resolves archives in any order, so the flags may name it first.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${_tsr_gcc_dir} -Wno-unused-command-line-argument -lpthread")
endforeach()
# lld's MinGW driver knows --whole-archive but not --push-state/--pop-state,
# which CMake would otherwise wrap around $<LINK_LIBRARY:WHOLE_ARCHIVE,...>.
set(_CMAKE_LINKER_PUSHPOP_STATE_SUPPORTED FALSE CACHE INTERNAL "")

include(${CMAKE_CURRENT_LIST_DIR}/windows-cross-common.cmake)
