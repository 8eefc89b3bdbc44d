#pragma once
// The page side of the bridge (window.qv) and the calls that feed it.
#include <string>
#include <string_view>

namespace qv::ui {

// Defines window.qv once per document: emit(name, data), onMessage(callback),
// _deliver(message).
extern const char* const JsBridgeScript;

// Navigations to this prefix carry a page message; compared case-sensitively.
inline constexpr std::string_view kBridgeEventPrefix = "qv://event/";

// "window.qv && qv._deliver('<json>');" with the text escaped for a
// single-quoted literal: backslash, apostrophe, LF and CR.
std::string BuildDeliveryCall(std::string_view json);

}  // namespace qv::ui
