#include "ui/cef/js_bridge.h"

namespace qv::ui {

// A falsy data becomes {}; the message leaves as a navigation of a hidden
// iframe, so the page itself never unloads; a throwing handler spares the rest.
// The token lives only in this closure: a frame of another origin cannot read
// it, so it cannot speak for the page.
const char* const JsBridgeScript = R"JS((function () {
  if (window.qv) return;
  var token = '__QV_BRIDGE_TOKEN__';
  var handlers = [];
  window.qv = {
    emit: function (name, data) {
      var payload = encodeURIComponent(JSON.stringify({ name: name, data: data || {} }));
      var frame = document.createElement('iframe');
      frame.style.display = 'none';
      frame.src = 'qv://event/' + token + '/' + payload;
      document.documentElement.appendChild(frame);
      setTimeout(function () {
        if (frame.parentNode) frame.parentNode.removeChild(frame);
      }, 0);
    },
    onMessage: function (callback) {
      handlers.push(callback);
    },
    _deliver: function (message) {
      for (var i = 0; i < handlers.length; i++) {
        try {
          handlers[i](message);
        } catch (e) {}
      }
    }
  };
})();
)JS";

std::string BridgeScriptFor(std::string_view token) {
  std::string script = JsBridgeScript;
  const size_t slot = script.find(kBridgeTokenSlot);
  if (slot != std::string::npos) script.replace(slot, kBridgeTokenSlot.size(), token);
  return script;
}

std::string BuildDeliveryCall(std::string_view json) {
  std::string out = "window.qv && qv._deliver('";
  out.reserve(out.size() + json.size() + json.size() / 8 + 4);
  for (char c : json) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += "');";
  return out;
}

}  // namespace qv::ui
