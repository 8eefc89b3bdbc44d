# The browser API: our stand-in declarations by default (tests bind a fake
# runtime, the deliverables start none); QV_CEF_ROOT points at a browser (CEF)
# binary distribution of the release named in the stand-in's cef_api_hash.h
# (CEF 103.0.x, 32-bit Windows), whose include/ then replaces the stand-in.
set(QV_CEF_ROOT "" CACHE PATH "A browser (CEF) binary distribution; empty: the stand-in without a runtime")
set(QV_CEF_STAND_IN_DIR "${CMAKE_SOURCE_DIR}/src/ui/cef/stand_in")

if(QV_CEF_ROOT)
  list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/ui/cef/stand_in/")

  # Everything the build takes from the distribution, named when missing.
  set(missing "")
  foreach(need include/cef_app.h include/cef_api_hash.h libcef_dll Release/libcef.dll Release/libcef.lib)
    if(NOT EXISTS "${QV_CEF_ROOT}/${need}")
      list(APPEND missing "${need}")
    endif()
  endforeach()
  find_program(QV_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool i686-w64-mingw32-dlltool dlltool)
  find_program(QV_GENDEF NAMES gendef)
  if(NOT QV_DLLTOOL)
    list(APPEND missing "dlltool (binutils-mingw-w64)")
  endif()
  if(NOT QV_GENDEF)
    list(APPEND missing "gendef (mingw-w64-tools)")
  endif()
  if(missing)
    message(FATAL_ERROR "QV_CEF_ROOT=${QV_CEF_ROOT} lacks: ${missing}")
  endif()

  # The C++ wrapper over the runtime's C API, built from the distribution's sources.
  file(GLOB_RECURSE QV_CEF_WRAPPER_SOURCES CONFIGURE_DEPENDS "${QV_CEF_ROOT}/libcef_dll/*.cc")
  add_library(qv_cef_wrapper STATIC ${QV_CEF_WRAPPER_SOURCES})
  target_include_directories(qv_cef_wrapper PUBLIC ${QV_CEF_ROOT})
  target_compile_definitions(qv_cef_wrapper PUBLIC WRAPPING_CEF_SHARED NOMINMAX UNICODE _UNICODE)
  # Its string wrapper calls strlen with only <memory.h> and <string> included,
  # which declare it under MSVC but not under GCC's library.
  target_compile_options(qv_cef_wrapper PRIVATE -include cstring)

  # The helper imports the runtime at load time.
  add_library(qv_cef_runtime_import INTERFACE)
  target_link_libraries(qv_cef_runtime_import INTERFACE "${QV_CEF_ROOT}/Release/libcef.lib")

  # The plug-in binds it lazily: delay-load thunks, resolved against the module
  # the backend loads by full path from the "cef" folder on the first Create.
  set(QV_CEF_DELAY_LIB "${CMAKE_BINARY_DIR}/libcef_delay.a")
  add_custom_command(OUTPUT ${QV_CEF_DELAY_LIB}
    COMMAND ${QV_GENDEF} - "${QV_CEF_ROOT}/Release/libcef.dll" > "${CMAKE_BINARY_DIR}/libcef.def"
    COMMAND ${QV_DLLTOOL} --input-def "${CMAKE_BINARY_DIR}/libcef.def" --dllname libcef.dll
            --output-delaylib ${QV_CEF_DELAY_LIB}
    DEPENDS "${QV_CEF_ROOT}/Release/libcef.dll" VERBATIM)
  add_custom_target(qv_cef_delay_lib DEPENDS ${QV_CEF_DELAY_LIB})
  add_library(qv_cef_runtime_delay INTERFACE)
  add_dependencies(qv_cef_runtime_delay qv_cef_delay_lib)
  target_link_libraries(qv_cef_runtime_delay INTERFACE ${QV_CEF_DELAY_LIB})
endif()

# Usable from any folder (the helper's too): no variable of this file's scope.
function(qv_cef_attach target)
  if(NOT QV_CEF_ROOT)
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src/ui/cef/stand_in")
    return()
  endif()
  target_compile_definitions(${target} PUBLIC QV_WITH_CEF_DISTRIBUTION=1)
  target_link_libraries(${target} PUBLIC qv_cef_wrapper qv_cef_runtime_delay)
endfunction()
