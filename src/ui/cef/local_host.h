#pragma once
// The synthetic host under which the plug-in serves its own pages over https.
namespace qv::ui {

inline constexpr const char* kLocalHost = "qv.local";

}  // namespace qv::ui
