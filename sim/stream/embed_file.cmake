# Writes a C++ source that holds a file's bytes as an array, at build time:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=name.h -DNAMESPACE=ns -DFUNCTION=fn -P embed_file.cmake
# The source defines `ByteView ns::fn()` as declared in HEADER. Plain C++, so
# every compiler and cross build takes it; no assembler or linker tricks.
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: -D${var}=... is required")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "embed_file.cmake: ${INPUT} is empty")
endif()
math(EXPR bytes "${digits} / 2")
# Sixteen bytes a line keeps the source readable in a diff tool and an editor.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" body "${body}")
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${name} by embed_file.cmake; edit the file, not this.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
alignas(16) const std::uint8_t kBytes[${bytes}] = {
${body}
};
}  // namespace

ByteView ${FUNCTION}() { return ByteView{kBytes, sizeof kBytes}; }

}  // namespace ${NAMESPACE}
")
# Only touch the output when it changes, so a re-run does not rebuild.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
