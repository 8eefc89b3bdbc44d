#pragma once
// The loading screen's answers to the handshake: it may open when the server
// accepted us before the player is in the game, and it closes when the player
// asks to spawn. Until the loading screen binds its own row, both do nothing.
namespace qv::ui {

struct LoadscreenOps {
  void (*onRequestClass)();  // Loadscreen::OnRequestClass
  void (*onRequestSpawn)();  // Loadscreen::OnRequestSpawn
};

const LoadscreenOps& CurrentLoadscreenOps();
// Binds a row (nullptr: back to the default); returns the previous one.
const LoadscreenOps* BindLoadscreenOps(const LoadscreenOps* ops);

}  // namespace qv::ui
