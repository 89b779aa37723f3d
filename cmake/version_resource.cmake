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
  # The file name from the target's properties, at configure time: a
  # generator expression would need file(GENERATE), whose output Ninja then
  # "builds" with an empty status line.
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(default_prefix "")
    set(default_suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(default_prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    set(default_suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  foreach(part PREFIX SUFFIX)
    get_target_property(value ${target} ${part})
    string(TOLOWER ${part} variable)
    if(value STREQUAL "value-NOTFOUND")
      set(value ${default_${variable}})
    endif()
    set(${variable} "${value}")
  endforeach()
  set(TSR_RC_FILE_NAME "${prefix}${name}${suffix}")
  set(TSR_RC_INTERNAL_NAME "${name}")
  set(TSR_RC_EXTRA_VALUES "")
  if(arg_SELF_REGISTER)
    set(TSR_RC_EXTRA_VALUES "            VALUE \"OLESelfRegister\", \"\"\n")
  endif()

  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${_tsr_version_rc_template} ${rc} @ONLY)
  # The debug flag per configuration, for multi-configuration generators.
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_DEFINITIONS $<$<CONFIG:Debug>:TSR_RC_DEBUG>)
  target_sources(${target} PRIVATE ${rc})
endfunction()
