/*
 * Builds the one shared LoadscreenArt on first use, over the production source.
 */
#include "render/loadscreen_art/loadscreen_art.h"

namespace qv::render {

LoadscreenArt& LoadscreenArt::Instance() {
  static LoadscreenArt art(ProductionSplashArtSource());
  return art;
}

}  // namespace qv::render
