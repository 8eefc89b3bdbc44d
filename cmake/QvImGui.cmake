# Dear ImGui from Debian's source package and the overlay's embedded display
# and UI text fonts, all fetched and checked by scripts/fetch-deps at configure time into
# a download folder outside the source tree (no source of either is committed).
#   qv_imgui        static library: the core everywhere; the win32 and dx9 back
#                   ends as well on Windows (headless core on host, asan, fuzz)
#   QV_EMBEDDED_SOURCES  generated .cpp files holding the font's and the
#                   overlay images' bytes, compiled into qv_core so host tests
#                   load the bytes the DLL ships
if(DEFINED ENV{QV_DEPS_DIR})
  set(qv_deps_default "$ENV{QV_DEPS_DIR}")
else()
  set(qv_deps_default "$ENV{HOME}/.cache/qv-plugin-deps")
endif()
set(QV_DEPS_DIR "${qv_deps_default}" CACHE PATH "Download folder of the fetched third-party pieces")

set(QV_IMGUI_DIR "${CMAKE_BINARY_DIR}/_deps/imgui")
set(QV_DISPLAY_FONT_FILE "${CMAKE_BINARY_DIR}/_deps/LeagueSpartan-Bold.otf")
set(QV_UI_FONT_FILE "${CMAKE_BINARY_DIR}/_deps/OpenSans-Regular-subset.ttf")
set(QV_UI_FALLBACK_FONT_FILE "${CMAKE_BINARY_DIR}/_deps/DejaVuSans-subset.ttf")

# One fetch at a time per download folder: several build trees may configure at once.
file(MAKE_DIRECTORY "${QV_DEPS_DIR}")
file(LOCK "${QV_DEPS_DIR}/.lock" GUARD FILE TIMEOUT 600)
foreach(item imgui font uifont uifallback)
  if(item STREQUAL "imgui")
    set(dest "${QV_IMGUI_DIR}")
  elseif(item STREQUAL "uifont")
    set(dest "${QV_UI_FONT_FILE}")
  elseif(item STREQUAL "uifallback")
    set(dest "${QV_UI_FALLBACK_FONT_FILE}")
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
# No debug windows (metrics, stack tool, debug log): nothing opens them, and
# they are tens of KB of the module.
target_compile_definitions(qv_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_DISABLE_DEBUG_TOOLS)
# Third-party code: its warnings are not ours to fix.
target_compile_options(qv_imgui PRIVATE -w)
# Tiers whose programs never draw a frame with it (no test there links it,
# and the fuzz targets' linker drops all of it) build it unoptimised, at a
# third of the compile time. The deliverables, the host tier (whose benches
# time the overlay's frames) and the sanitizer tier keep their own flags.
set(QV_IMGUI_UNOPTIMISED_TIERS x86 win64 fuzz)
if(QV_TIER IN_LIST QV_IMGUI_UNOPTIMISED_TIERS)
  target_compile_options(qv_imgui PRIVATE -O0)
endif()
# The deliverable's ImGui is built for size: it draws the overlay and the HUD,
# never in the frames the instruction count covers, and at -O3 it was a fifth
# of the module (objects' code: -O3 741 KB, -O2 643 KB, -Os 474 KB).
if(QV_DELIVERABLE_BUILD)
  target_compile_options(qv_imgui PRIVATE -Os)
endif()
if(WIN32)
  target_link_libraries(qv_imgui PUBLIC d3d9 gdi32 dwmapi imm32)
endif()

# The font and the overlay's images as byte arrays.
include(${CMAKE_CURRENT_LIST_DIR}/QvEmbed.cmake)
set(QV_EMBEDDED_SOURCES
  "${CMAKE_BINARY_DIR}/generated/overlay/display_font_data.cpp"
  "${CMAKE_BINARY_DIR}/generated/overlay/ui_font_data.cpp"
  "${CMAKE_BINARY_DIR}/generated/overlay/ui_fallback_font_data.cpp"
  "${CMAKE_BINARY_DIR}/generated/overlay/banner_data.cpp"
  "${CMAKE_BINARY_DIR}/generated/overlay/badge_data.cpp"
  "${CMAKE_BINARY_DIR}/generated/overlay/wordmark_data.cpp")
qv_embed_bytes("${QV_DISPLAY_FONT_FILE}" overlay/display_font.h DisplayFontBytes
  "${CMAKE_BINARY_DIR}/generated/overlay/display_font_data.cpp")
qv_embed_bytes("${QV_UI_FONT_FILE}" overlay/display_font.h UiFontBytes
  "${CMAKE_BINARY_DIR}/generated/overlay/ui_font_data.cpp")
qv_embed_bytes("${QV_UI_FALLBACK_FONT_FILE}" overlay/display_font.h UiFallbackFontBytes
  "${CMAKE_BINARY_DIR}/generated/overlay/ui_fallback_font_data.cpp")
foreach(art banner:banner.png:BannerBytes badge:badge.png:BadgeBytes)
  string(REPLACE ":" ";" parts "${art}")
  list(GET parts 0 stem)
  list(GET parts 1 file)
  list(GET parts 2 fn)
  qv_embed_bytes("${CMAKE_SOURCE_DIR}/src/overlay/art/${file}" overlay/overlay_art.h ${fn}
    "${CMAKE_BINARY_DIR}/generated/overlay/${stem}_data.cpp")
endforeach()
# The wordmark: the product's name set in the display font just fetched,
# rendered here so the letters are the font's own.
set(QV_WORDMARK_FILE "${CMAKE_BINARY_DIR}/generated/overlay/wordmark.png")
execute_process(
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-deps" "${QV_DEPS_DIR}" fonttools
  OUTPUT_VARIABLE qv_fonttools_path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${qv_fonttools_path}"
          python3 "${CMAKE_SOURCE_DIR}/scripts/make-overlay-art" --wordmark "${QV_DISPLAY_FONT_FILE}" "${QV_WORDMARK_FILE}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-overlay-art could not render the wordmark: ${err}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make-overlay-art")
qv_embed_bytes("${QV_WORDMARK_FILE}" overlay/overlay_art.h WordmarkBytes
  "${CMAKE_BINARY_DIR}/generated/overlay/wordmark_data.cpp")
