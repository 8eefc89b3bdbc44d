# qv_embed_bytes(<input file> <header to include> <function> <output .cpp>)
# Writes a .cpp that defines `std::span<const unsigned char> qv::overlay::<function>()`
# over the file's bytes, so the library (and host tests) carry the same bytes
# the deliverable ships. Rewritten only when the input changes.
function(qv_embed_bytes input header function output)
  file(SHA256 "${input}" sha)
  set(stamp "${output}.sha256")
  set(old "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" old)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  if(EXISTS "${output}" AND old STREQUAL sha)
    return()
  endif()
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_count "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  get_filename_component(name "${input}" NAME)
  file(WRITE "${output}"
    "// Generated from ${name} by cmake/QvEmbed.cmake.\n"
    "#include \"${header}\"\n\nnamespace qv::overlay {\nnamespace {\n"
    "alignas(4) const unsigned char kBytes[${byte_count}] = {\n${bytes}\n};\n}  // namespace\n\n"
    "std::span<const unsigned char> ${function}() { return {kBytes, sizeof(kBytes)}; }\n\n"
    "}  // namespace qv::overlay\n")
  file(WRITE "${stamp}" "${sha}")
endfunction()
