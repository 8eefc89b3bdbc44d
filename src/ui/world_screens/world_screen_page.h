#pragma once
// The wrapper page that shows a video of the public video service on a world
// screen, and the volume script every screen page is driven with.
#include <string>
#include <string_view>

namespace qv::ui {

// The video service's https endpoints the page talks to, in one place.
inline constexpr std::string_view kVideoEmbedHost = "https://www.youtube.com";
inline constexpr std::string_view kVideoApiHost = "https://www.youtube.com";
inline constexpr std::string_view kVideoNoCookieHost = "https://www.youtube-nocookie.com";

inline constexpr std::string_view kWrapperPageFileName = "world-screen.html";

// The page's full text (UTF-8), the same at every start.
const std::string& WorldScreenPageText();

// Script that sets every medium of a page to `volume` percent (clamped to
// 0..100); built from the integer alone.
std::string VolumeScript(int volume);

}  // namespace qv::ui
