#pragma once
// The media stack's byte stream over a station's response our own client
// holds (Windows): the source reader decodes it and requests nothing itself.
#include <memory>

#include "render/audio/stream_body.h"

struct IMFByteStream;

namespace qv::render {

// One reference, the caller's; null when it cannot be made. The response's
// Content-Type and URL go with it as the decoder's hints.
IMFByteStream* CreateHttpByteStream(std::unique_ptr<StreamBody> body);

}  // namespace qv::render
