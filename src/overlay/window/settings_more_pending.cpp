// Settings sub-tabs this build does not carry yet.
#include "overlay/overlay.h"

namespace qv::overlay {

void Overlay::DrawSettingsHudNet() {}
void Overlay::DrawSettingsCaptures() {}
void Overlay::DrawSettingsSystem() {}
void Overlay::DrawSettingsAbout() {}

}  // namespace qv::overlay
