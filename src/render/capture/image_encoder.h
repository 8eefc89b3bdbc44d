#pragma once
// Writes a packed B, G, R, A image (alpha 255) as PNG or JPEG. Production
// binds the system's imaging component (image_encoder_win.cpp); tests a fake.
#include <cstdint>
#include <string>

namespace qv::render {

struct ImageToEncode {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0, stride = 0;
  bool jpeg = false;
  int quality = 90;  // 1..100, JPEG only
};

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  // `path` in UTF-8; true only when the whole file was committed.
  virtual bool Encode(const std::string& path, const ImageToEncode& image) = 0;
};

ImageEncoder& SystemImageEncoder();

}  // namespace qv::render
