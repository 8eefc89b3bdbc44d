#pragma once
// The game's model tables and the RenderWare and streaming routines that a
// model's art goes through, stood in for in the stand-in game: laid out only
// when QV_GAME_HOST_MODELS is set (after the world's routines, whose model
// requests it then takes over), so every other session keeps the game as the
// world's stand-ins lay it out.

namespace qv::test::game_host {

// With QV_GAME_HOST_MODELS set: a few stock models in the model table and
// jumps from the routines' addresses to small stand-ins of our own.
void LayOutModelStandIns();
// "frame=<n> model <id> ...": what the model table holds for the id, read
// from the game's memory (see the file for the fields).
void PrintModel(int frame, const char* rest);

}  // namespace qv::test::game_host
