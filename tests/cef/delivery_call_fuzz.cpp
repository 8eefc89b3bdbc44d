// Any JSON text the server sends: read as a script, the delivery call's string
// literal holds exactly that text and closes only at the final "');".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cef/delivery_call_reader.h"
#include "ui/cef/js_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  if (!qv::test::DeliversExactly(qv::ui::BuildDeliveryCall(json), json)) std::abort();
  return 0;
}
