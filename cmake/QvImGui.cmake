# Dear ImGui from Debian's source package and the overlay's embedded display
# font, both fetched and checked by scripts/fetch-deps at configure time into
# a download folder outside the source tree (no source of either is committed).
#   qv_imgui        static library: the core everywhere; the win32 and dx9 back
#                   ends as well on Windows (headless core on host, asan, fuzz)
#   QV_DISPLAY_FONT_SOURCE  a generated .cpp holding the font's bytes, compiled
#                   into qv_core so host tests load the bytes the DLL ships
if(DEFINED ENV{QV_DEPS_DIR})
  set(qv_deps_default "$ENV{QV_DEPS_DIR}")
else()
  set(qv_deps_default "$ENV{HOME}/.cache/qv-plugin-deps")
endif()
set(QV_DEPS_DIR "${qv_deps_default}" CACHE PATH "Download folder of the fetched third-party pieces")

set(QV_IMGUI_DIR "${CMAKE_BINARY_DIR}/_deps/imgui")
set(QV_DISPLAY_FONT_FILE "${CMAKE_BINARY_DIR}/_deps/LeagueSpartan-Bold.otf")

# One fetch at a time per download folder: several build trees may configure at once.
file(MAKE_DIRECTORY "${QV_DEPS_DIR}")
file(LOCK "${QV_DEPS_DIR}/.lock" GUARD FILE TIMEOUT 600)
foreach(item imgui font)
  if(item STREQUAL "imgui")
    set(dest "${QV_IMGUI_DIR}")
  else()
    set(dest "${QV_DISPLAY_FONT_FILE}")
  endif()
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-deps" "${QV_DEPS_DIR}" ${item} "${dest}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(STRIP "${err}" err)
    message(FATAL_ERROR "${err}")
  endif()
endforeach()
file(LOCK "${QV_DEPS_DIR}/.lock" RELEASE)

set(QV_IMGUI_SOURCES
  ${QV_IMGUI_DIR}/imgui.cpp
  ${QV_IMGUI_DIR}/imgui_draw.cpp
  ${QV_IMGUI_DIR}/imgui_tables.cpp
  ${QV_IMGUI_DIR}/imgui_widgets.cpp)
if(WIN32)
  list(APPEND QV_IMGUI_SOURCES
    ${QV_IMGUI_DIR}/backends/imgui_impl_win32.cpp
    ${QV_IMGUI_DIR}/backends/imgui_impl_dx9.cpp)
endif()
add_library(qv_imgui STATIC ${QV_IMGUI_SOURCES})
target_include_directories(qv_imgui SYSTEM PUBLIC ${QV_IMGUI_DIR} ${QV_IMGUI_DIR}/backends)
target_compile_definitions(qv_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
# Third-party code: its warnings are not ours to fix.
target_compile_options(qv_imgui PRIVATE -w)
if(WIN32)
  target_link_libraries(qv_imgui PUBLIC d3d9 gdi32 dwmapi imm32)
endif()

# The font as a byte array.
set(QV_DISPLAY_FONT_SOURCE "${CMAKE_BINARY_DIR}/generated/overlay/display_font_data.cpp")
file(SHA256 "${QV_DISPLAY_FONT_FILE}" font_sha)
set(font_stamp "${QV_DISPLAY_FONT_SOURCE}.sha256")
set(old_sha "")
if(EXISTS "${font_stamp}")
  file(READ "${font_stamp}" old_sha)
endif()
if(NOT EXISTS "${QV_DISPLAY_FONT_SOURCE}" OR NOT old_sha STREQUAL font_sha)
  file(READ "${QV_DISPLAY_FONT_FILE}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_count "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  file(WRITE "${QV_DISPLAY_FONT_SOURCE}"
    "// Generated from LeagueSpartan-Bold.otf (SIL Open Font License 1.1) by cmake/QvImGui.cmake.\n"
    "#include \"overlay/display_font.h\"\n\nnamespace qv::overlay {\nnamespace {\n"
    "alignas(4) const unsigned char kBytes[${byte_count}] = {\n${bytes}\n};\n}  // namespace\n\n"
    "std::span<const unsigned char> DisplayFontBytes() { return {kBytes, sizeof(kBytes)}; }\n\n"
    "}  // namespace qv::overlay\n")
  file(WRITE "${font_stamp}" "${font_sha}")
endif()
