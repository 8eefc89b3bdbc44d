// Tab 5: the player's settings of every subsystem, in six sub-tabs.
#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/window_tables.h"

namespace qv::overlay {

// The strip's result picks the page: 1 to 5 go to their own sub-tab, 0 and unexpected values to
// General, so the cases must follow the order of kSettingsSubTabs.
void Overlay::DrawSettingsPage() {
  constexpr int kCount = static_cast<int>(sizeof(kSettingsSubTabs) / sizeof(kSettingsSubTabs[0]));
  const char* labels[kCount];
  for (int i = 0; i < kCount; ++i) labels[i] = OverlayEnglish ? kSettingsSubTabs[i].en : kSettingsSubTabs[i].cz;
  const int tab = DrawTabStrip("set", &settingsSubTab, labels, kCount);
  // Published before the sub-tab draws, replacing the -1 that DrawWindowBody left in PageSubTab.
  PageTab = kSettingsTab;
  PageSubTab = tab;
  switch (tab) {
    case 1: DrawSettingsVisual(); break;
    case 2: DrawSettingsHudNet(); break;
    case 3: DrawSettingsCaptures(); break;
    case 4: DrawSettingsSystem(); break;
    case 5: DrawSettingsAbout(); break;
    default: DrawSettingsGeneral(); break;
  }
}

}  // namespace qv::overlay
