#pragma once
// The language of the player-facing texts, from `overlay_lang`: exactly "en"
// or "EN" picks English, every other value (default "cz") Czech. One rule for
// the handshake's chat lines, the overlay and the capture's texts.
#include <string_view>

namespace qv::core {

inline constexpr std::string_view kOverlayLangSetting = "overlay_lang";
inline constexpr std::string_view kOverlayLangDefault = "cz";

constexpr bool IsEnglishLang(std::string_view value) { return value == "en" || value == "EN"; }

}  // namespace qv::core
