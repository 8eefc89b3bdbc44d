// No imaging component and no module resources off Windows: the stand-in
// has no artwork, so the splash gives up at once and draws nothing.
#include "render/loadscreen_art/loadscreen_art.h"

namespace qv::render {
namespace {

class NoSplashArt final : public SplashArtSource {
 public:
  std::span<const uint8_t> Resource() override { return {}; }
  bool Decode(uintptr_t, std::span<const uint8_t>, uint32_t*, uint32_t*) override { return false; }
  void Release() override {}
  void DrawQuad(uintptr_t, const SplashSettings&, float, float) override {}
};

}  // namespace

SplashArtSource& ProductionSplashArtSource() {
  static NoSplashArt source;
  return source;
}

}  // namespace qv::render
