#pragma once
// The game's side of the server's world for the session: the routines the
// module calls on peds, vehicles, streamed objects and handling blocks, laid
// out at their addresses as small entries jumping to our own bodies, and the
// peds and vehicles SA:MP shows, made by the script's entries:
//   <frame> actor <id> <x> <y> <z>            SA:MP shows actor <id>: a ped of
//                                             the game standing there, in
//                                             SA:MP's actor pool
//   <frame> vehicle <id> <model> <x> <y> <z>  SA:MP adds vehicle <id>: a game
//                                             vehicle there, facing +x, with
//                                             the model's stock handling
// (whole units). A ped the module orders to walk to a point (the script
// opcodes 05D3 and 05F5) goes there 0.25 m a frame, the game's part of the
// frame. Every frame, each ped, vehicle and live object as it is in the
// game's memory, floats as their bits in hex:
//   frame=<n> ped <id> pos=<x>,<y>,<z> fwd=<x>,<y>,<z> speed=<x>,<y>,<z> vehicle=<address>
//   frame=<n> vehicle <id> pos=.. fwd=.. up=.. speed=.. status=<byte> handling=<address> mass=<bits>
//   frame=<n> handling <id> at=<address> block=<224 bytes>   (when it changed)
//   frame=<n> object <address> model=<m> pos=.. fwd=.. place=.. world=<0|1>
// and what the game's routines were asked since the frame before
// ("ped-seated", "script", "object-created", "object-added", "object-removed",
// "object-deleted", "model-requested", "stock-handling-changed").
#include <string>

namespace qv::test::game_host {

// The routines, their tables and the stock data, before the module loads.
void LayOutWorldRoutines();
// Plays a world entry of the script; false when `kind` is not one.
bool PlayWorldEntry(int frame, const std::string& kind, const std::string& rest);
// The frame's records of the world.
void PrintWorld(int frame);

}  // namespace qv::test::game_host
