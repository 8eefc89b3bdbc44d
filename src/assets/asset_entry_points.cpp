/*
 * Forwards plain function calls to the process-wide asset objects, so callers need neither class.
 * Nearly all of them go to AssetManager, which gets its cache folder path in InitAssets; the
 * stream is passed on by reference and read there, not here. No state is held and no result is
 * checked at this level.
 */
#include "assets/asset_entry_points.h"

#include "assets/asset_manager.h"
#include "assets/transfer_manager.h"
#include "core/lifecycle/data_paths.h"

namespace qv::assets {

void InitAssets() { AssetManager::Instance().Init(core::DataPaths::File(core::kAssetCacheFolderName)); }
void AssetsFrameStep() { AssetManager::Instance().OnGameProcess(); }
void ShutdownAssets() { AssetManager::Instance().Shutdown(); }
// The one call that bypasses AssetManager and asks TransferManager itself, which owns the running
// chunk transfers.
uint32_t ActiveTransferCount() { return TransferManager::Instance().ActiveTransferCount(); }

void HandleManifest(RakNet::BitStream& bs) { AssetManager::Instance().OnManifest(bs); }
void HandleXferBegin(RakNet::BitStream& bs) { AssetManager::Instance().OnXferBegin(bs); }
void HandleXferChunk(RakNet::BitStream& bs) { AssetManager::Instance().OnXferChunk(bs); }
void HandleCancel(RakNet::BitStream& bs) { AssetManager::Instance().OnCancel(bs); }
void HandleXferUrl(RakNet::BitStream& bs) { AssetManager::Instance().OnXferUrl(bs); }
void HandleWorldPlayerAdd(RakNet::BitStream& bs) { AssetManager::Instance().OnWorldPlayerAdd(bs); }
void HandleCreateObject(RakNet::BitStream& bs) { AssetManager::Instance().OnCreateObject(bs); }
void HandleSetPlayerSkin(RakNet::BitStream& bs) { AssetManager::Instance().OnSetPlayerSkin(bs); }
void HandleApply(RakNet::BitStream& bs) { AssetManager::Instance().OnApply(bs); }
void HandleWorldVehicleAdd(RakNet::BitStream& bs) { AssetManager::Instance().OnWorldVehicleAdd(bs); }

}  // namespace qv::assets
