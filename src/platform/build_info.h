#pragma once

namespace qv::core {

// Version banner, ready line and message-box texts.
inline constexpr const char kProductName[] = "RE Vozadu";
// The maker's web domain: chat lines, the settings window's header and footer.
inline constexpr const char kProductWebAddress[] = "qv-plugin.example";

// The build's own version, compared by the self-updater with the manifest's.
inline constexpr const char kPluginVersion[] = QV_PLUGIN_VERSION;

// "win32", "win64", "host", ... : which tier this binary was built for.
const char* BuildTier();

}  // namespace qv::core
