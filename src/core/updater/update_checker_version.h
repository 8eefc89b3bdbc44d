#pragma once
// Version order of the update manifest's "latest" against the build's own.
#include <cstdint>
#include <string_view>

namespace qv::core {

struct UpdateVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
};

// Reads up to three dot-separated decimal components; a fourth is ignored and
// any other character ends the scan, dropping the component in progress.
// Components saturate at INT32_MAX so a long digit run cannot wrap to a small
// (or negative) number.
UpdateVersion ParseUpdateVersion(std::string_view text);

// True when `latest` names a version above `current`; an empty text never does.
bool IsNewerVersion(std::string_view latest, std::string_view current);

}  // namespace qv::core
