#pragma once
// The overlay's three images, embedded (our own art; scripts/make-overlay-art
// draws them): the window header's banner, the header row's badge and the
// wordmark of the download panel, the server HUD and the About card (the
// product's name in the display font, rendered at configure time). All PNG:
// the one format every imaging component the overlay runs on decodes.
#include <span>

namespace qv::overlay {

std::span<const unsigned char> BannerBytes();    // PNG 600 x 338, RGB
std::span<const unsigned char> BadgeBytes();     // PNG 96 x 96, RGBA
std::span<const unsigned char> WordmarkBytes();  // PNG 174 x 17, RGB

}  // namespace qv::overlay
