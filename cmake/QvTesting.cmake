# Test helpers shared by every tests/<component>/CMakeLists.txt.
include(GoogleTest)

if(QV_TIER STREQUAL "win64")
  # Each run gets the build tree's private prefix; see scripts/wine-run.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
elseif(QV_TIER STREQUAL "win32")
  # 32-bit Windows programs under the WoW64 Wine of the root scripts/setup
  # builds, or emulated where the kernel runs no 32-bit code.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine32-run;${CMAKE_BINARY_DIR}/wineprefix")
endif()

set(QV_ALL_TEST_TIERS host host-asan x86 win64)

# A program runs all its cases in one process, as one CTest test: a process
# start costs more than most cases (about 0.6 s under 32-bit Wine, 0.3 CPU-s
# with the sanitizers, and tens of milliseconds natively on a loaded 2-core
# machine, where 2,400 host cases each in a process of their own took most of
# the host tier's three-minute run). A failing program's output names each
# failed case. QV_CTEST_PER_CASE=ON registers every case as a test of its own
# instead (ctest -R on a case name), except in the tiers below, whose starts
# are too dear for that.
option(QV_CTEST_PER_CASE "One CTest test per GoogleTest case, each in its own process" OFF)
set(QV_WHOLE_PROGRAM_TIERS win32 host-asan)
# Seconds a whole program may take (times the win32 tier's time scale, at
# most QV_WIN32_MAX_TIME_SCALE: scripts/win32-probe's emulated factor is 4).
set(QV_PROGRAM_TIMEOUT 600)
set(QV_WIN32_MAX_TIME_SCALE 8)

macro(qv_setup_googletest)
  if(NOT TARGET gtest_main)
    set(QV_GTEST_SRC "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # The framework looks for Python for its own tests, which we do not build;
    # the search alone was two thirds of a tier's configure time.
    set(CMAKE_DISABLE_FIND_PACKAGE_Python TRUE)
    add_subdirectory(${QV_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
    unset(CMAKE_DISABLE_FIND_PACKAGE_Python)
    # Like the test bodies, the framework is built once and costs nothing measurable at run time.
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE ${QV_TEST_CODE_OPTIONS})
    endforeach()
  endif()
endmacro()

# Test bodies are built at -O0: they are compiled on every tier and run once,
# so optimising them only costs build time; the code under test (qv_core)
# keeps its tier's optimisation.
set(QV_TEST_CODE_OPTIONS -O0)

# One precompiled GoogleTest/GoogleMock header per tier, shared by every test
# program (parsing them is most of a small test file's build time). A program
# whose flags differ from these falls back to reading the headers.
macro(qv_setup_test_pch)
  if(NOT TARGET qv_test_pch)
    add_library(qv_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)
    target_link_libraries(qv_test_pch PRIVATE qv_core GTest::gmock GTest::gtest)
    target_compile_options(qv_test_pch PRIVATE ${QV_TEST_CODE_OPTIONS})
    target_precompile_headers(qv_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
endmacro()

# Tier names as used by the presets, with host-asan counting as host where a
# test asks for "host".
function(qv_tier_selected out_var)
  set(selected FALSE)
  foreach(t IN LISTS ARGN)
    if(t STREQUAL QV_TIER OR (t STREQUAL "host" AND QV_TIER STREQUAL "host-asan"))
      set(selected TRUE)
    endif()
  endforeach()
  set(${out_var} ${selected} PARENT_SCOPE)
endfunction()

# The entry of every test program: GoogleTest's runner, plus --qv_files to run
# only the cases of some files (tests/support/entry/test_main.cpp).
macro(qv_setup_test_main)
  if(NOT TARGET qv_test_main)
    add_library(qv_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/entry/test_main.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/entry/test_file_filter.cpp)
    target_link_libraries(qv_test_main PUBLIC GTest::gtest)
    target_compile_options(qv_test_main PRIVATE ${QV_TEST_CODE_OPTIONS})
  endif()
endmacro()

# One GoogleTest program of this tier (its cases are registered with
# qv_register_test_unit).
function(qv_build_test_program name)
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS" ${ARGN})
  qv_setup_googletest()
  qv_setup_test_pch()
  qv_setup_test_main()
  add_executable(${name} ${QT_SOURCES})
  # A program's test files compile in shared batches; a file whose file-scope
  # names clash with another file's of the same program opts out with
  # SKIP_UNITY_BUILD_INCLUSION in its folder (see qv_unity_build).
  qv_unity_build(${name})
  target_link_libraries(${name} PRIVATE qv_core qv_test_support GTest::gmock qv_test_main ${QT_LIBS})
  target_compile_options(${name} PRIVATE ${QV_TEST_CODE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
endfunction()

# Registers cases of PROGRAM with CTest as <unit>, labelled LABELS: all of
# them, or only those written in FILES (paths from the source root), run in
# WORKING_DIRECTORY (default: the current binary folder).
function(qv_register_test_unit unit)
  cmake_parse_arguments(QT "" "PROGRAM;WORKING_DIRECTORY" "LABELS;FILES;PROPERTIES" ${ARGN})
  if(NOT QT_WORKING_DIRECTORY)
    set(QT_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(files_arg)
  if(QT_FILES)
    list(JOIN QT_FILES "," files)
    set(files_arg "--qv_files=${files}")
  endif()
  if(NOT QV_CTEST_PER_CASE OR QV_TIER IN_LIST QV_WHOLE_PROGRAM_TIERS)
    # One CTest test per unit, every case in one process.
    # A program that dies half-way can leave with code 0: only GoogleTest's
    # own closing line counts as a pass.
    # scripts/wine32-run answers 77 only when scripts/win32-probe found that
    # this machine runs no 32-bit code: those runs are skips, not passes.
    # The exit code counts too (tests/support/exit-code-guard): a program that
    # passes every case and then crashes on its way out fails.
    add_test(NAME ${unit}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/exit-code-guard ${CMAKE_CROSSCOMPILING_EMULATOR}
        $<TARGET_FILE:${QT_PROGRAM}> --gtest_color=no ${files_arg}
      WORKING_DIRECTORY ${QT_WORKING_DIRECTORY})
    set_tests_properties(${unit} PROPERTIES LABELS "${QT_LABELS}" TIMEOUT ${QV_PROGRAM_TIMEOUT}
      SKIP_RETURN_CODE 77
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]" ${QT_PROPERTIES})
    if(QV_TIER STREQUAL "win32")
      # scripts/wine32-run holds the program to its limit times the probe's
      # time scale (emulated runs are slower); CTest's own is only a backstop.
      set_property(TEST ${unit} APPEND PROPERTY ENVIRONMENT QV_PROGRAM_TIMEOUT=${QV_PROGRAM_TIMEOUT})
      # A Wine prefix (so a Wine server and desktop) per test, not per
      # executable: the groups of one test program are tests of their own.
      set_property(TEST ${unit} APPEND PROPERTY ENVIRONMENT QV_WINE_PREFIX_NAME=${unit})
      math(EXPR backstop "${QV_PROGRAM_TIMEOUT} * ${QV_WIN32_MAX_TIME_SCALE} + 60")
      set_tests_properties(${unit} PROPERTIES TIMEOUT ${backstop})
    endif()
    return()
  endif()
  if(QT_FILES)
    message(FATAL_ERROR "qv_register_test_unit(${unit}): one case per test needs a program of its own")
  endif()
  # Names come from each suite's name generator; NO_PRETTY_VALUES keeps raw
  # parameter bytes (pointers among them) out of CTest's test names.
  gtest_discover_tests(${QT_PROGRAM}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${QT_WORKING_DIRECTORY}
    TEST_LIST ${unit}_TESTS
    PROPERTIES TIMEOUT 120 ${QT_PROPERTIES})
  # Labels are set after discovery: a list value does not survive PROPERTIES.
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${unit}_labels.cmake")
  file(WRITE "${label_file}"
    "if(${unit}_TESTS)\n  set_tests_properties(\${${unit}_TESTS} PROPERTIES LABELS \"${QT_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()

# One GoogleTest program of its own, all its cases registered under LABELS.
function(qv_add_test_program name)
  cmake_parse_arguments(QT "" "" "LABELS;SOURCES;LIBS;PROPERTIES" ${ARGN})
  qv_build_test_program(${name} SOURCES ${QT_SOURCES} LIBS ${QT_LIBS})
  qv_register_test_unit(${name} PROGRAM ${name} LABELS ${QT_LABELS} PROPERTIES ${QT_PROPERTIES})
endfunction()

# The tiers out of every tier that a TIERS list selects (host selects host-asan too).
function(qv_selected_tier_set out_var)
  set(result)
  foreach(tier IN ITEMS host host-asan x86 win64 win32)
    foreach(t IN LISTS ARGN)
      if(t STREQUAL tier OR (t STREQUAL "host" AND tier STREQUAL "host-asan"))
        list(APPEND result ${tier})
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# "_<lib>" for each of LIBS, sorted, without the qv_ prefix: the part of a
# test group's or program's name that says what it links beyond the rest.
function(qv_libs_suffix out_var)
  set(libs ${ARGN})
  list(SORT libs)
  set(suffix)
  foreach(lib IN LISTS libs)
    string(REGEX REPLACE "^qv_" "" lib "${lib}")
    string(APPEND suffix "_${lib}")
  endforeach()
  set(${out_var} "${suffix}" PARENT_SCOPE)
endfunction()

# qv_test(<name> LABELS <l...> SOURCES <s...> [TIERS <t...>] [LIBS <lib...>]
#         [PROPERTIES <ctest props...>] [OWN_PROGRAM])
# Registers the GoogleTest cases of SOURCES with CTest in the listed tiers
# (default: host only), labelled for `ctest -L`.
# Each program costs about 5 CPU-s per compile batch before its first line and
# a link, so the calls of one folder that select the same tiers and link the
# same LIBS form one group, one CTest test at the end of the folder:
# `qv_<folder>_<tiers>[_<libs>]_tests`, or <name> when the group has one call.
# Its cases carry the union of its calls' labels, so every `ctest -L` still
# runs the cases it ran (with QV_CTEST_PER_CASE, outside the whole-program
# tiers, each case is one, named by the case). The groups' programs span
# folders: see qv_make_test_groups.
# OWN_PROGRAM keeps <name> as a program of its own: give it when the folder
# uses the target after this call (target_*, add_dependencies, if(TARGET)) or
# a case reads its own program's file name. PROPERTIES implies it.
# Files of a group share unity batches like any program's: a file-scope name
# that clashes with another member's is renamed, or its file opts out with
# SKIP_UNITY_BUILD_INCLUSION.
function(qv_test name)
  cmake_parse_arguments(QT "OWN_PROGRAM" "" "LABELS;SOURCES;TIERS;LIBS;PROPERTIES" ${ARGN})
  if(NOT QT_TIERS)
    set(QT_TIERS host)
  endif()
  qv_tier_selected(selected ${QT_TIERS})
  if(NOT selected OR QV_TIER STREQUAL "fuzz")
    return()
  endif()
  if(QT_OWN_PROGRAM OR QT_PROPERTIES)
    qv_add_test_program(${name} LABELS ${QT_LABELS} SOURCES ${QT_SOURCES} LIBS ${QT_LIBS}
      PROPERTIES ${QT_PROPERTIES})
    return()
  endif()
  qv_selected_tier_set(tiers ${QT_TIERS})
  string(REPLACE ";" "_" group "${tiers}")
  string(REPLACE "host_host-asan" "host" group "${group}")
  string(REPLACE "-" "_" group "${group}")
  qv_libs_suffix(libs_suffix ${QT_LIBS})
  string(APPEND group "${libs_suffix}")
  set(sources)
  foreach(s IN LISTS QT_SOURCES)
    get_filename_component(s "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${s}")
  endforeach()
  get_property(groups DIRECTORY PROPERTY QV_TEST_GROUPS)
  if(NOT group IN_LIST groups)
    set_property(DIRECTORY APPEND PROPERTY QV_TEST_GROUPS ${group})
    set_property(DIRECTORY PROPERTY QV_TEST_GROUP_${group}_LIBS ${QT_LIBS})
  endif()
  set_property(DIRECTORY APPEND PROPERTY QV_TEST_GROUP_${group}_MEMBERS ${name})
  set_property(DIRECTORY APPEND PROPERTY QV_TEST_GROUP_${group}_SOURCES ${sources})
  set_property(DIRECTORY APPEND PROPERTY QV_TEST_GROUP_${group}_LABELS ${QT_LABELS})
  if(NOT groups)
    cmake_language(DEFER CALL qv_make_test_groups)
  endif()
endfunction()

# Test programs span folders: the groups of every folder that this tier builds
# and that link the same LIBS share one program, `qv_tests[_<libs>]`
# under tests/ (a compile batch of many small folders costs little more than
# one: the headers and GoogleTest's templates are compiled once). Each folder's
# group stays one CTest test under its old program name, running only its own
# files' cases (--qv_files) in its own binary folder. With one CTest test per
# case (QV_CTEST_PER_CASE, outside the whole-program tiers) a group keeps a
# program of its own, since case discovery lists a whole program.
if(NOT QV_CTEST_PER_CASE OR QV_TIER IN_LIST QV_WHOLE_PROGRAM_TIERS)
  set(QV_TEST_PROGRAMS_SPAN_FOLDERS ON)
else()
  set(QV_TEST_PROGRAMS_SPAN_FOLDERS OFF)
endif()

# At the end of a folder: one CTest test per group of qv_test calls, named
# for the call when the group has one, `qv_<folder>_<group>_tests` otherwise.
function(qv_make_test_groups)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  get_property(groups DIRECTORY PROPERTY QV_TEST_GROUPS)
  foreach(group IN LISTS groups)
    foreach(part MEMBERS SOURCES LABELS LIBS)
      get_property(${part} DIRECTORY PROPERTY QV_TEST_GROUP_${group}_${part})
    endforeach()
    # A file several calls list (a shared fixture or writer) is built once.
    list(REMOVE_DUPLICATES SOURCES)
    list(REMOVE_DUPLICATES LABELS)
    list(LENGTH MEMBERS count)
    if(count EQUAL 1)
      set(unit ${MEMBERS})
    else()
      set(unit qv_${folder}_${group}_tests)
    endif()
    if(NOT QV_TEST_PROGRAMS_SPAN_FOLDERS)
      qv_add_test_program(${unit} LABELS ${LABELS} SOURCES ${SOURCES} LIBS ${LIBS})
      continue()
    endif()
    foreach(s IN LISTS SOURCES)
      # Source properties belong to the folder that set them; the program is
      # made under tests/, so a file that compiles alone says so there.
      get_source_file_property(alone "${s}" SKIP_UNITY_BUILD_INCLUSION)
      if(alone)
        set_property(GLOBAL APPEND PROPERTY QV_TEST_COMPILE_ALONE "${s}")
      endif()
    endforeach()
    # The program: every group of this tier that links the same libraries.
    qv_libs_suffix(libs_suffix ${LIBS})
    set(key tests${libs_suffix})
    get_property(keys GLOBAL PROPERTY QV_TEST_PROGRAM_KEYS)
    if(NOT key IN_LIST keys)
      set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAM_KEYS ${key})
      set_property(GLOBAL PROPERTY QV_TEST_PROGRAM_${key}_LIBS ${LIBS})
    endif()
    set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAM_${key}_SOURCES ${SOURCES})
    set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAM_${key}_UNITS ${unit})
    set_property(GLOBAL PROPERTY QV_TEST_UNIT_${unit}_LABELS ${LABELS})
    set_property(GLOBAL PROPERTY QV_TEST_UNIT_${unit}_DIR ${CMAKE_CURRENT_BINARY_DIR})
    set_property(GLOBAL PROPERTY QV_TEST_UNIT_${unit}_SOURCES ${SOURCES})
    set_property(GLOBAL PROPERTY QV_TEST_UNIT_${unit}_BATCH ${folder})
  endforeach()
endfunction()

# Called once, from tests/CMakeLists.txt after every folder: the programs that
# span folders, and their folders' CTest tests.
function(qv_make_test_programs)
  get_property(alone GLOBAL PROPERTY QV_TEST_COMPILE_ALONE)
  if(alone)
    set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  get_property(keys GLOBAL PROPERTY QV_TEST_PROGRAM_KEYS)
  foreach(key IN LISTS keys)
    foreach(part SOURCES LIBS UNITS)
      get_property(${part} GLOBAL PROPERTY QV_TEST_PROGRAM_${key}_${part})
    endforeach()
    list(REMOVE_DUPLICATES SOURCES)
    set(program qv_${key})
    qv_build_test_program(${program} SOURCES ${SOURCES} LIBS ${LIBS})
    # One compile batch per folder or per bundle of folders in QV_TEST_BATCHES:
    # a folder's files share their namespaces and helpers, two folders' files
    # share a batch only where they were found not to clash.
    set_target_properties(${program} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(unit IN LISTS UNITS)
      foreach(part LABELS DIR SOURCES BATCH)
        get_property(${part} GLOBAL PROPERTY QV_TEST_UNIT_${unit}_${part})
      endforeach()
      set(FILES)
      foreach(s IN LISTS SOURCES)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${s}")
        list(APPEND FILES "${rel}")
      endforeach()
      foreach(bundle IN LISTS QV_TEST_BATCHES)
        string(REPLACE " " ";" bundle "${bundle}")
        if(BATCH IN_LIST bundle)
          list(GET bundle 0 BATCH)
        endif()
      endforeach()
      set_source_files_properties(${SOURCES} PROPERTIES UNITY_GROUP ${BATCH})
      qv_register_test_unit(${unit} PROGRAM ${program} LABELS ${LABELS} FILES ${FILES} WORKING_DIRECTORY ${DIR})
    endforeach()
  endforeach()
endfunction()

# qv_fuzz_target(<name> SOURCES <s...> MAX_LEN <bytes> [CORPUS <dir>] [LABELS <l...>]
#                [NO_LEAK_CHECK] [ASAN_OPTIONS <a=1:b=2>])
# In the fuzz tier: a libFuzzer program whose inputs are at most MAX_LEN bytes
# (the largest thing the code under test can be handed). In the host tiers: the
# same entry point fed every file of the corpus once, as a regression test.
# NO_LEAK_CHECK: the target keeps state across inputs on purpose, so the
# per-input leak check (run whenever an input's allocations outlive it) is off.
# ASAN_OPTIONS: sanitizer options of this target's runs, after (so over) the
# runner's own in scripts/fuzz-env.
function(qv_fuzz_target name)
  cmake_parse_arguments(QF "NO_LEAK_CHECK" "CORPUS;MAX_LEN;ASAN_OPTIONS" "SOURCES;LABELS" ${ARGN})
  if(NOT QF_MAX_LEN)
    message(FATAL_ERROR "qv_fuzz_target(${name}): MAX_LEN is required")
  endif()
  if(QV_TIER STREQUAL "fuzz")
    add_executable(${name} ${QF_SOURCES})
    qv_unity_build(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE qv_core)
    # Harnesses share the fuzz helpers in tests/support.
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    set(options "-detect_leaks=1")
    if(QF_NO_LEAK_CHECK)
      set(options "-detect_leaks=0")
    endif()
    if(QF_ASAN_OPTIONS)
      string(APPEND options " asan:${QF_ASAN_OPTIONS}")
    endif()
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS "${name}|${QF_CORPUS}|${QF_MAX_LEN}|${options}")
    return()
  endif()
  qv_tier_selected(selected host)
  if(NOT selected)
    return()
  endif()
  # The shared test support is already built as a library in these tiers; the
  # replays link it instead of compiling its files again. Every target's replay
  # is one program, made with the test programs (qv_make_fuzz_replays).
  set(sources)
  foreach(s IN LISTS QF_SOURCES)
    get_filename_component(s "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT s MATCHES "^${CMAKE_SOURCE_DIR}/tests/support/")
      list(APPEND sources "${s}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_FUZZ_REPLAYS ${name})
  set_property(GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_CORPUS ${QF_CORPUS})
  set_property(GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_LABELS ${QF_LABELS})
  set_property(GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_DIR ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# qv_fuzz_uncovered(<files...>): in the fuzz tier, files that are a harness's
# own checks or stand in for the platform get no coverage counters or comparison
# tracing (the sanitizers stay on): their branches are no paths of the code
# under test. A file with options of its own compiles outside the unity batch.
function(qv_fuzz_uncovered)
  if(QV_TIER STREQUAL "fuzz")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=fuzzer,fuzzer-no-link")
  endif()
endfunction()

# The corpus replays of every fuzz target in one program, qv_fuzz_replays:
# each harness's entry is compiled as qv_replay_<target>, found by name from a
# generated table; `<target>.corpus` runs `qv_fuzz_replays <target> <corpus>`.
function(qv_make_fuzz_replays)
  get_property(names GLOBAL PROPERTY QV_FUZZ_REPLAYS)
  if(NOT names)
    return()
  endif()
  set(all)
  set(decls)
  set(rows)
  foreach(name IN LISTS names)
    get_property(sources GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_SOURCES)
    foreach(s IN LISTS sources)
      # The harness file is the one that defines the entry; its helpers keep their names.
      file(READ "${s}" text)
      string(FIND "${text}" "LLVMFuzzerTestOneInput" at)
      if(at GREATER -1)
        set_source_files_properties("${s}" PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=qv_replay_${name}")
      endif()
    endforeach()
    list(APPEND all ${sources})
    string(APPEND decls "extern \"C\" int qv_replay_${name}(const uint8_t* data, size_t size);\n")
    string(APPEND rows "    {\"${name}\", &qv_replay_${name}},\n")
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(table "${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_targets.cpp")
  file(CONFIGURE OUTPUT "${table}" CONTENT "// Generated by qv_make_fuzz_replays.
#include \"support/fuzz_replay_targets.h\"

${decls}
namespace qv::test {

const ReplayTarget kReplayTargets[] = {
${rows}};
const size_t kReplayTargetCount = sizeof(kReplayTargets) / sizeof(kReplayTargets[0]);

}  // namespace qv::test
" @ONLY)
  add_executable(qv_fuzz_replays ${all} "${table}" ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  qv_unity_build(qv_fuzz_replays)
  target_link_libraries(qv_fuzz_replays PRIVATE qv_core qv_test_support)
  # Like the test bodies: a corpus replay runs once, its harness needs no optimising.
  target_compile_options(qv_fuzz_replays PRIVATE ${QV_TEST_CODE_OPTIONS})
  foreach(name IN LISTS names)
    foreach(part CORPUS LABELS DIR)
      get_property(${part} GLOBAL PROPERTY QV_FUZZ_REPLAY_${name}_${part})
    endforeach()
    add_test(NAME ${name}.corpus COMMAND qv_fuzz_replays ${name} ${CORPUS} WORKING_DIRECTORY ${DIR})
    set_tests_properties(${name}.corpus PROPERTIES LABELS "${LABELS}")
  endforeach()
endfunction()

# qv_benchmark(<name> SOURCES <s...> [LIBS <lib...>] [ICOUNT]): host only, built,
# not run by CTest. ICOUNT builds it in the x86 tier as well, against the
# untimed stand-in of Google Benchmark in bench/icount, for the instruction
# counts of bench/icount-frames.
function(qv_benchmark name)
  cmake_parse_arguments(QB "ICOUNT" "" "SOURCES;LIBS" ${ARGN})
  if(QB_ICOUNT AND QV_TIER STREQUAL "x86")
    add_executable(${name} EXCLUDE_FROM_ALL ${QB_SOURCES})
    target_include_directories(${name} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/bench/icount)
    target_link_libraries(${name} PRIVATE qv_core qv_test_support ${QB_LIBS})
    # The world at its game addresses, read through the process binding.
    target_compile_definitions(${name} PRIVATE QV_BENCH_WORLD_AT_ADDRESS)
    return()
  endif()
  if(NOT QV_TIER STREQUAL "host")
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${QB_SOURCES})
  target_link_libraries(${name} PRIVATE qv_core qv_test_support benchmark::benchmark ${QB_LIBS})
endfunction()

# qv_win32_benchmark(<name> SOURCES <s...> [TIERS <tier...>]): a plain timing
# program for the Windows tiers (win32 unless TIERS says otherwise), built, not
# run by CTest; run it through scripts/wine32-run, or wine64 for win64.
function(qv_win32_benchmark name)
  cmake_parse_arguments(QB "" "" "SOURCES;TIERS" ${ARGN})
  if(NOT QB_TIERS)
    set(QB_TIERS win32)
  endif()
  if(NOT QV_TIER IN_LIST QB_TIERS)
    return()
  endif()
  add_executable(${name} ${QB_SOURCES})
  target_link_libraries(${name} PRIVATE qv_core)
  target_link_options(${name} PRIVATE -mconsole)
endfunction()
