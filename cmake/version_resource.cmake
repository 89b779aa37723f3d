# tsrecorder_add_version_resource(<target> DESCRIPTION <text> [SELF_REGISTER])
#
# Gives a Windows executable or DLL a VERSIONINFO resource: the project's
# version as file and product version, <text> as its description, and its
# file name as original and internal name. SELF_REGISTER marks a COM server
# that registers itself (DllRegisterServer), as installers look for.
# Does nothing outside Windows.
set(_tsr_version_rc_template ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(tsrecorder_add_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SELF_REGISTER" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "tsrecorder_add_version_resource(${target}): DESCRIPTION is required")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(TSR_RC_FILE_TYPE VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(TSR_RC_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "tsrecorder_add_version_resource(${target}): not an executable or DLL (${type})")
  endif()

  # A quote or backslash would end or escape the resource's string early.
  string(REPLACE "\"" "\"\"" TSR_RC_DESCRIPTION "${arg_DESCRIPTION}")
  string(REPLACE "\\" "\\\\" TSR_RC_DESCRIPTION "${TSR_RC_DESCRIPTION}")
  set(TSR_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(TSR_RC_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  set(TSR_RC_EXTRA_VALUES "")
  if(arg_SELF_REGISTER)
    set(TSR_RC_EXTRA_VALUES "            VALUE \"OLESelfRegister\", \"\"\n")
  endif()

  # configure_file fills the @-variables, file(GENERATE) then the target's
  # file name, which is known only at generate time.
  set(dir ${CMAKE_BINARY_DIR}/generated/version)
  configure_file(${_tsr_version_rc_template} ${dir}/${target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}-$<CONFIG>.rc INPUT ${dir}/${target}.rc.in)
  target_sources(${target} PRIVATE ${dir}/${target}-$<CONFIG>.rc)
endfunction()
