# Tier-wide flags. Toolchain files pick the compiler; this picks what is built.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The sloppiness lets ccache cache the test programs, which use a precompiled header.
  set(QV_CCACHE_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
      "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE_LAUNCHER})
endif()

set(QV_BUILD_TESTS ON)
set(QV_BUILD_DELIVERABLES OFF)
if(QV_TIER STREQUAL "win32")
  # The deliverables, and the tests that run them in a 32-bit Windows process
  # (scripts/build builds only the deliverables).
  set(QV_BUILD_DELIVERABLES ON)
endif()

# A 32-bit x86 target: the game's own architecture (win32 and x86 tiers).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QV_X86_32 ON)
else()
  set(QV_X86_32 OFF)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# The deliverables' code generation, in one place for every tree built that
# way: the win32 tier, and any tier with QV_DELIVERABLE_FLAGS (with a Release
# build: the x86 tree bench/icount-frames counts in), so a count there runs the
# code the module ships.
# - every target: each function in a section of its own, and the sections
#   nothing reaches left out of the link (unity batches put a whole batch's
#   code into one object file). No data sections: mingw's linker places the
#   zero-filled ones among the initialised data, and the DLL grew by its
#   240 KB of zeros;
# - the plug-in's own code (the core library and the module's entry,
#   src/CMakeLists.txt): the strong stack protector, whose failure routine is
#   the crash reporter's own on Windows (core/crash/crash_reporter_win.cpp).
option(QV_DELIVERABLE_FLAGS "Build with the deliverables' code generation" OFF)
set(QV_DELIVERABLE_BUILD OFF)
if(QV_TIER STREQUAL "win32" OR QV_DELIVERABLE_FLAGS)
  set(QV_DELIVERABLE_BUILD ON)
endif()
set(QV_DELIVERABLE_TARGET_FLAGS -ffunction-sections)
set(QV_DELIVERABLE_PLUGIN_FLAGS -fstack-protector-strong)
if(QV_DELIVERABLE_BUILD)
  add_compile_options(${QV_DELIVERABLE_TARGET_FLAGS})
  add_link_options(-Wl,--gc-sections)
endif()

# The test tiers keep line tables only: a failure's backtrace still names file
# and line, and every compile is about a sixth cheaper than with full debug
# information. The deliverables (win32) keep their tier's own flags.
if(NOT QV_DELIVERABLE_BUILD)
  add_compile_options(-g1)
endif()

if(WIN32)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
  # Only system DLLs may be imported: the C++ runtime and winpthread go in statically.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Every test tier links about a hundred test programs against the whole core
# each; lld does that in half the time of the default linker. lld puts a
# fixed-address program at 0x400000, where the simulated game image goes, so
# the x86 tier's static programs go where the default linker puts them, well
# above the game's range (the fuzz tier's programs are position-independent).
set(QV_LLD_IMAGE_BASE_x86 0x8048000)
find_program(QV_LLD ld.lld)
if(QV_TIER MATCHES "^(host|host-asan|x86|fuzz)$")
  if(QV_LLD)
    add_link_options(-fuse-ld=lld)
    if(DEFINED QV_LLD_IMAGE_BASE_${QV_TIER})
      add_link_options(-Wl,--image-base=${QV_LLD_IMAGE_BASE_${QV_TIER}})
    endif()
  endif()
endif()

# The win64 tier's test programs link with LLD too (about a sixth of GNU ld's
# time for a static PE program), through the driver shim in cmake/lld-mingw.
# The deliverables (win32) keep GNU ld.
if(QV_TIER STREQUAL "win64" AND QV_LLD)
  add_link_options(-B${CMAKE_SOURCE_DIR}/cmake/lld-mingw/)
endif()

if(QV_TIER STREQUAL "host-asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every test case starts its program anew, and a position-independent one
  # spends about half of an empty sanitizer run relocating itself: the
  # sanitizer tier's programs are linked at a fixed address.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

if(QV_TIER STREQUAL "fuzz")
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  # The per-access checks of the undefined-behaviour sanitizer (null, alignment,
  # pointer wrap, dynamic type) put a compare before nearly every load, call and
  # index, and comparison tracing turns each into a traced call the fuzzer takes
  # for a comparison of the code under test. A null or wrapped pointer still
  # faults or is reported by AddressSanitizer when used; host-asan replays every
  # corpus input with the whole set.
  add_compile_options(-fno-sanitize=null,alignment,pointer-overflow,vptr)
  # Indirect-call tracing feeds only libFuzzer's value profile, which no run of
  # ours turns on: without it each virtual call's trace is work thrown away.
  add_compile_options(-fno-sanitize-coverage=indirect-calls)
  # No coverage counters or comparison tracing in the standard library's
  # functions (cmake/fuzz_coverage_ignore.txt): they were about half of every
  # target's counters. The list's digest is on the command line, so editing it
  # rebuilds everything, past the compiler cache too.
  set(ignore ${CMAKE_SOURCE_DIR}/cmake/fuzz_coverage_ignore.txt)
  file(SHA1 ${ignore} ignore_digest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore})
  add_compile_options(-fsanitize-coverage-ignorelist=${ignore} -DQV_FUZZ_COVERAGE_IGNORE=${ignore_digest})
  add_link_options(-fsanitize=address,undefined)
  # libFuzzer clears and scans every coverage counter linked in, once per input,
  # and a target links the whole core. Each function in its own section lets the
  # linker drop the functions no target reaches, and their counters with them.
  # AddressSanitizer's per-global records (dropped with their global) need
  # data sections and an exported variable in each module: see
  # tests/fuzz/module_anchor.h, applied to every target once all are defined.
  add_compile_options(-ffunction-sections -fdata-sections -fsanitize-address-globals-dead-stripping)
  add_link_options(-Wl,--gc-sections)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_fuzz_anchor_modules)
endif()

# Every object file of the fuzz tier gets one exported variable of its own
# name: a unity batch from the lines put before each of its files (the first
# one defines it; __FILE__ is the batch), any other file from the forced
# header with a name made from its path.
function(qv_fuzz_anchor_modules)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${sub})
    list(APPEND targets ${own})
  endwhile()
  set(header ${CMAKE_SOURCE_DIR}/tests/fuzz/module_anchor.h)
  set(batch_lines
    "#ifndef QV_MODULE_ANCHORED"
    "#define QV_MODULE_ANCHORED"
    "__attribute__((visibility(\"hidden\"))) extern \"C\" const char qv_module_anchor __asm__(\"qv_module_anchor.\" __FILE__)\;"
    "__attribute__((visibility(\"hidden\"))) const char qv_module_anchor = 0\;"
    "#endif")
  list(JOIN batch_lines "\n" batch_code)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    if(unity)
      set_property(TARGET ${t} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "${batch_code}")
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(s IN LISTS sources)
      if(NOT s MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      get_source_file_property(skip ${s} TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
      if(unity AND NOT skip)
        continue()
      endif()
      # Source properties belong to the folder: a file two of its targets
      # share gets them once. One file is never linked twice into a program.
      get_source_file_property(defs ${s} TARGET_DIRECTORY ${t} COMPILE_DEFINITIONS)
      if(defs MATCHES "QV_MODULE_ANCHOR=")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} OUTPUT_VARIABLE abs)
      cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE rel)
      set_property(SOURCE ${s} TARGET_DIRECTORY ${t} APPEND PROPERTY
        COMPILE_DEFINITIONS "QV_MODULE_ANCHOR=\"qv_module_anchor.${rel}\"")
      set_property(SOURCE ${s} TARGET_DIRECTORY ${t} APPEND PROPERTY COMPILE_OPTIONS -include ${header})
    endforeach()
  endforeach()
endfunction()

# qv_ship_stripped(<target>): the deliverable goes out without symbols; they
# stay beside it in <file>.debug, linked from the binary by its debug link so
# a debugger or crash-dump reader finds them.
function(qv_ship_stripped target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
