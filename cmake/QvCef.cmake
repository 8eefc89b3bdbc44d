# The browser API: our stand-in declarations by default (tests bind a fake
# runtime, the deliverables start none); QV_CEF_ROOT points at a browser binary
# distribution instead, whose include/ replaces the stand-in.
set(QV_CEF_ROOT "" CACHE PATH "A browser (CEF) binary distribution; empty: the stand-in without a runtime")
set(QV_CEF_STAND_IN_DIR "${CMAKE_SOURCE_DIR}/src/ui/cef/stand_in")

if(QV_CEF_ROOT)
  list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/ui/cef/stand_in/")
endif()

function(qv_cef_attach target)
  if(NOT QV_CEF_ROOT)
    target_include_directories(${target} PUBLIC ${QV_CEF_STAND_IN_DIR})
    return()
  endif()
  target_include_directories(${target} PUBLIC ${QV_CEF_ROOT})
  target_compile_definitions(${target} PUBLIC QV_WITH_CEF_DISTRIBUTION=1)
  target_link_libraries(${target} PUBLIC qv_cef_wrapper)
endfunction()
