#pragma once
// A live station's request, made by our own HTTP client: every redirect
// followed and judged by the tune's rules, every hop's resolved and
// connected address checked.
#include <string>
#include <string_view>

#include "platform/http/http_get.h"
#include "render/audio/radio_manager.h"
#include "render/audio/source_cancel.h"

namespace qv::render {

inline constexpr int32_t kStreamConnectTimeoutMs = 10000;

// `cancel` aborts the walk from another thread.
StreamLanding LandStream(core::HttpTransport& transport, const std::string& url, std::string_view allowedHosts,
                         SourceCancel& cancel);

}  // namespace qv::render
