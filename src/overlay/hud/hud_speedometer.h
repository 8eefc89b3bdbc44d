#pragma once
// The local player's speed for the speedometer dial, read from the game.
namespace qv::overlay {

// Length of the move-speed vector of the local player's vehicle, or of the
// ped on foot; 0 without a ped or when a read fails. Every object is checked
// with IsValidEntity before its fields are read.
float ReadLocalMoveSpeed();

}  // namespace qv::overlay
