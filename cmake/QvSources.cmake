# Source selection by file-name suffix, so a new file needs no CMake edit:
#   name.cpp        portable: every tier
#   name_win.cpp    Windows edge: win32 and win64
#   name_posix.cpp  POSIX stand-in of a Windows edge: host, host-asan, x86, fuzz
#   name_x86.cpp    needs a 32-bit x86 process: win32 and x86
# Files under an `entry/` folder are a program's entry point and are added to
# that program only.
function(qv_collect_sources out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    foreach(f IN LISTS files)
      if(f MATCHES "/entry/")
        continue()
      endif()
      if(f MATCHES "_win\\.(cpp|c)$")
        if(NOT WIN32)
          continue()
        endif()
      elseif(f MATCHES "_posix\\.(cpp|c)$")
        if(WIN32)
          continue()
        endif()
      endif()
      if(f MATCHES "_x86\\.(cpp|c)$" AND NOT QV_X86_32)
        continue()
      endif()
      list(APPEND result "${f}")
    endforeach()
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Windows libraries the plug-in's edge code uses; all are system DLLs. Media
# Foundation is bound at run time (render/media): only its GUIDs are linked.
set(QV_WIN_SYSTEM_LIBS
  kernel32 user32 advapi32 bcrypt shell32 ole32 oleaut32 uuid imm32
  winhttp ws2_32 winmm dbghelp psapi d3d9 windowscodecs
  mfuuid)

# Unity builds: a target's sources compile in batches of QV_UNITY_BATCH_SIZE
# files, so the shared headers are parsed once per batch instead of once per
# file (most of a file's compile time). Turn it off (-DQV_UNITY_BUILD=OFF) for
# a tight edit-compile loop on one file, or to check that each file includes
# what it uses. A file that cannot share a batch (a file-scope name that
# clashes with another file's, a macro it leaves behind) opts out in the
# folder that adds it to a target:
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(QV_UNITY_BUILD "Compile each target's sources in batches" ON)
set(QV_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch (0: one batch per target)")
# qv_core is built in every tier and its files share most of their headers: a
# batch of 48 compiles in about three quarters of the time of three batches of
# 16, and one of 96 in about four fifths of two of 48 (host: 115 against 140
# CPU-s for the library); larger batches gain little more and leave a 2-core
# build fewer jobs to overlap.
set(QV_CORE_UNITY_BATCH_SIZE 96 CACHE STRING "Source files per unity batch of qv_core")

# qv_unity_build(<target> [<batch size>]): the batch size defaults to QV_UNITY_BATCH_SIZE.
function(qv_unity_build target)
  set(batch ${QV_UNITY_BATCH_SIZE})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(QV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()
