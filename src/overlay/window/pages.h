#pragma once
// The read-out pages of the settings window's first tabs, drawn into the body.
namespace qv::overlay {

void DrawAssetsPage();
void DrawActorsPage();
void DrawPlayersPage();

}  // namespace qv::overlay
