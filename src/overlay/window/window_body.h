#pragma once
// The settings window's body: header, main tab row with the search field,
// the selected page or the search results, and the footer.
#include <cstdint>

namespace kx::sdk {
struct ConnectionInfo;
}

namespace qv::overlay {

// What the body reads of other subsystems; null entries mean the system's own.
struct WindowBodySources {
  int (*livePeers)() = nullptr;                             // peers heard lately
  const kx::sdk::ConnectionInfo* (*connection)() = nullptr;  // the server the game talks to
};
// Binds a row (nullptr: the system's own); returns the previous one.
const WindowBodySources* BindWindowBodySources(const WindowBodySources* sources);

// The Players tab only exists while peers are live; the Developer tab is never drawn.
bool MainTabShown(int32_t tab, bool peersLive);
// The tab to draw: the current one, or Assets when it is not shown.
int32_t ShownTab(int32_t currentTab, bool peersLive);
// The search field joins the tab row only when the row leaves it room.
bool SearchFieldFits(float freeWidth, float s);

// The owners row's window body entry.
void DrawWindowBody();

}  // namespace qv::overlay
