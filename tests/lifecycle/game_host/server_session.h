#pragma once
// The stand-in server of a session (QV_GAME_HOST_SERVER=<script>): a script
// of timed entries the game host plays frame by frame through the stand-in
// samp.dll's RakNet client and incoming-RPC routine, on the game thread as
// SA:MP would, and the records of that samp.dll (what was sent, what reached
// SA:MP) printed per frame. The script, one entry a line, '#' a comment:
//   <frame> in <hex bytes>          a packet for SA:MP's incoming-RPC routine
//   <frame> out <rpc id> [<hex>]    SA:MP sends its own RPC (client slot 25)
//   <frame> packet <hex bytes>      a packet for SA:MP's next receive; every
//                                   frame SA:MP takes what the client hands
//                                   out (slot 8, "samp-packet <hex>") and gives
//                                   it back (slot 9, "packet-freed <hex>")
//   <frame> send-stream <hex>       SA:MP sends a packet as a stream (slot 6)
//   <frame> send-data <hex>         or as bytes (slot 7)
//   <frame> player <x> <y> <z>      the game's local player ped (FindPlayerPed)
//                                   at whole-unit coordinates
//                                   there, on foot, still, facing +x
//   <frame> actor|vehicle ...       SA:MP shows a game ped or vehicle
//                                   (world_stand_ins.h, which also prints
//                                   the world every frame)
//   <frame> model <id>              what the game's model table holds for the
//                                   id (with QV_GAME_HOST_MODELS set, see
//                                   model_stand_ins.h)
//   <frame> connect                 SA:MP connects (again) (client slot 1)
//   <frame> command <text>          SA:MP's chat input runs a command
//   <frame> shot <name>             the finished frame saved as <name>.bmp in
//                                   QV_GAME_HOST_SHOTS
//   <frame> dialog                  where SA:MP's shown dialog is, beside the
//                                   game window's client size
//   <frame> clock hold|run|+<ms>    the module's clock (its GetTickCount)
//                                   held at its value, moving 16 ms a game
//                                   frame and as far as asked; or let run on
//   <frame> await log <text>        before the frame: the game runs frames of
//   <frame> await wave-worker       its own until the module's log holds the
//                                   text, or the module wrote sound to WinMM
//                                   from a thread other than the game's
// Every waveOutWrite of the module is counted through its import of WinMM
// and printed with the frame ("wave-writes game=<n> worker=<n>").
// Frames count from the first game frame after start-up, 0 on.
// Also the bytes at exit: the game's range and samp.dll's code are taken
// before the module loads and compared on the way out of the process, after
// the module's exit teardown.
#include <windows.h>

#include <string>
#include <vector>

namespace qv::test::game_host {

// The script's path, or null when this run plays no server.
const char* ServerScript();
// samp.dll from QV_GAME_HOST_SAMP (a path) or beside the program.
HMODULE LoadSampDll();
// The bytes as they are before the module loads, and the way out that
// compares them at exit.
void SnapshotBeforeModule();
// "samp-hooks ..." after start-up: which of samp.dll's entries are detoured.
void PrintSampHooks();
// The script's entries of `frame`, then what samp.dll recorded, each line
// prefixed "frame=<n> ".
void PlayServerFrame(const char* script, int frame);
// The module's import of GetTickCount taken over for the script's clock.
void WatchModuleClock(HMODULE module);
// The module's import of waveOutWrite counted on the way through.
void WatchWaveOut(HMODULE module);
// The script's waits before `frame`: `filler` runs a frame of the game until
// each holds or its time is up (two minutes times the tier's time scale).
void AwaitServerFrame(const char* script, int frame, const char* log, void (*filler)(void*), void* context);
// Whether the module's log at `path` holds `text` (read while it is written).
bool LogHolds(const char* path, const char* text);
// The names of the shots the script asks for at `frame`.
std::vector<std::string> ServerShots(const char* script, int frame);

}  // namespace qv::test::game_host
