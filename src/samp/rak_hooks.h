#pragma once
// Installing the RakNet client hooks and the incoming-RPC hook, what can be
// done with them afterwards, and taking them out at shutdown.
#include <cstdint>

namespace kx::sdk {

// Creates the KXRakClient and hooks the client's eight functions, then, where
// the build has one, SA:MP's incoming-RPC routine. True when the client hooks
// are attached (also when the incoming hook could not be added). A second call
// after success installs nothing and returns false.
bool InitRakNetHooks();

// Hooks Connect, Disconnect, both Sends, Receive and the three RPC entries of
// the interface whose table is `table`. A function hooked by an earlier,
// failed attempt keeps its hook and counts as attached.
bool AttachClientHooks(uint32_t interfaceObject, uint32_t table);

// Feeds an RPC to SA:MP's own incoming-RPC routine, past the detour, with the
// receiver and sender of the last incoming RPC.
void ReplayBlockedRpc(uint8_t id, const uint8_t* bytes, int32_t size);

enum class RearmResult {
  kArmed,         // our jump is in place: nothing written
  kRearmed,       // the stock bytes were there and our jump is back
  kRefused,       // the entry holds foreign bytes: nothing written
  kNotInstalled,  // no incoming hook to re-arm
  kWriteFailed,
};
// Puts our jump back over SA:MP's incoming-RPC routine, but only over exactly
// the stock bytes the hook was built from.
RearmResult RearmIncomingRpcHook();

// Takes every client hook and the incoming-RPC hook out, SA:MP's bytes back
// as they were; the client wrapper stays and now reaches SA:MP's functions
// directly. Answers how many hooks were taken out.
int RemoveRakNetHooks();

}  // namespace kx::sdk
