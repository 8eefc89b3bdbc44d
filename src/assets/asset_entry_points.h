#pragma once
// The asset subsystem as the composition root and the RPC binding table reach
// it: plain functions over the process-wide instances.
#include <cstdint>
#include <string>

namespace RakNet {
class BitStream;
}

namespace qv::assets {

// Start-up: the cache folder is "qv-cache" in the data folder.
void InitAssets();
// Frame stage "AssetManager::OnGameProcess".
void AssetsFrameStep();
void ShutdownAssets();
// Running chunk transfers, for the peer-sync report interval.
uint32_t ActiveTransferCount();

// Asset channel (RPC 205) handlers; each takes the stream after the command byte.
void HandleManifest(RakNet::BitStream& bs);    // 0 MANIFEST
void HandleXferBegin(RakNet::BitStream& bs);   // 1 XFER_BEGIN
void HandleXferChunk(RakNet::BitStream& bs);   // 2 XFER_CHUNK
void HandleCancel(RakNet::BitStream& bs);      // 5 CANCEL
void HandleXferUrl(RakNet::BitStream& bs);     // 8 XFER_URL
void HandleApply(RakNet::BitStream& bs);       // 6 APPLY
// SA:MP RPC 164, observed and never withheld.
void HandleWorldVehicleAdd(RakNet::BitStream& bs);

// Observers of SA:MP's own RPCs; each takes the whole payload.
void HandleWorldPlayerAdd(RakNet::BitStream& bs);  // RPC 32
void HandleCreateObject(RakNet::BitStream& bs);    // RPC 44
void HandleSetPlayerSkin(RakNet::BitStream& bs);   // RPC 153, may withhold the message

}  // namespace qv::assets
