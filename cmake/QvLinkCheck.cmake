# Run after the plug-in's link (cmake -P), before it is stripped:
#   NM       the toolchain's nm
#   MODULE   the linked module, symbols still in it
#   OBJECTS  the project's objects and archives in the link, ';'-separated
# Fails when a project object calls into emulated TLS (a thread_local, or
# std::call_once, on mingw: a call chain on every access that may allocate),
# or when the module pulled in a standard locale facet (std::filesystem or
# iostreams drag every facet in: hundreds of KB of the module).
foreach(v NM MODULE OBJECTS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "QvLinkCheck: ${v} is not set")
  endif()
endforeach()

set(found "")
foreach(obj IN LISTS OBJECTS)
  if(NOT obj MATCHES "\\.(obj|o|a)$")
    continue()  # resources
  endif()
  execute_process(COMMAND "${NM}" -A -u "${obj}" OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "QvLinkCheck: ${NM} failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[^\n]*__emutls_get_address[^\n]*" hits "${out}")
  list(APPEND found ${hits})
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "QvLinkCheck: project objects use emulated TLS (thread_local or std::call_once):\n  ${text}")
endif()

execute_process(COMMAND "${NM}" -C "${MODULE}" OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "QvLinkCheck: ${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*std::[_a-z0-9]*(num_get|time_get|money_get)[^\n]*" facets "${out}")
if(facets)
  list(LENGTH facets n)
  list(SUBLIST facets 0 5 first)
  list(JOIN first "\n  " text)
  message(FATAL_ERROR "QvLinkCheck: ${MODULE} links ${n} locale facet symbols, e.g.\n  ${text}")
endif()
