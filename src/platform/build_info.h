#pragma once

namespace qv::core {

// The build's own version, compared by the self-updater with the manifest's.
inline constexpr const char kPluginVersion[] = QV_PLUGIN_VERSION;

// "win32", "win64", "host", ... : which tier this binary was built for.
const char* BuildTier();

}  // namespace qv::core
