#pragma once
// The page side of the bridge (window.qv) and the calls that feed it.
#include <string>
#include <string_view>

namespace qv::ui {

// Defines window.qv once per document: emit(name, data), onMessage(callback),
// _deliver(message). Holds kBridgeTokenSlot where the client's token goes.
extern const char* const JsBridgeScript;
inline constexpr std::string_view kBridgeTokenSlot = "__QV_BRIDGE_TOKEN__";
// The script as one client injects it: its token in the slot.
std::string BridgeScriptFor(std::string_view token);

// Navigations to this prefix carry a page message ("qv://event/<token>/<payload>");
// compared case-sensitively.
inline constexpr std::string_view kBridgeEventPrefix = "qv://event/";
// The token: 16 random bytes as 32 lower-case hex digits.
inline constexpr size_t kBridgeTokenBytes = 16;

// "window.qv && qv._deliver('<json>');" with the text escaped for a
// single-quoted literal: backslash, apostrophe, LF and CR.
std::string BuildDeliveryCall(std::string_view json);

}  // namespace qv::ui
