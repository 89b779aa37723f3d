# The release: everything a Windows user needs in one zip,
# tsrecorder-<version>-win64.zip, made by CPack from the install rules
# (scripts/package runs it). Beside the library's own install rules (src/)
# and the programs' (root CMakeLists.txt), this adds the module definition
# file, the bindings, the docs, the C example and the top-level texts.
if(NOT WIN32)
  return()
endif()

install(FILES ${CMAKE_BINARY_DIR}/generated/tsrecorder.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# Sources only: nothing a local npm install, Python or javac may have left.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION bindings COMPONENT bindings
        PATTERN node_modules EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "*.class" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT documentation)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
        DESTINATION . COMPONENT documentation)
# The README's C examples, with the CMake file that builds them against the
# unpacked tree (the repository's tests of them stay behind).
install(FILES ${PROJECT_SOURCE_DIR}/examples/record_to_file.c ${PROJECT_SOURCE_DIR}/examples/record_two_devices.c
              ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION examples COMPONENT documentation)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tsrecorder)
set(CPACK_PACKAGE_VENDOR "The tsrecorder authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tsrecorder-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# One folder inside the zip, named like the zip, so unpacking never scatters files.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The release carries no debug information; the build folder keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
