#pragma once
// A live station's request, made by our own HTTP client: every redirect
// followed and judged by the tune's rules, every hop's resolved and
// connected address checked, and the response it lands on kept open for the
// decoder to read.
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_get.h"
#include "render/audio/radio_manager.h"
#include "render/audio/source_cancel.h"

namespace qv::render {

inline constexpr int32_t kStreamConnectTimeoutMs = 10000;

// kOk carries the landing's response, read through `transport`; `cancel`
// aborts the walk and, later, a read of the response.
StreamLanding OpenStream(std::unique_ptr<core::HttpTransport> transport, const std::string& url,
                         std::string_view allowedHosts, const std::shared_ptr<SourceCancel>& cancel);

}  // namespace qv::render
