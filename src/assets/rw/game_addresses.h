#pragma once
// The game data the RenderWare model layer reads and writes (GTA San Andreas
// 1.0 US): fixed tables, and offsets inside the game's model, collision and
// RenderWare objects. Objects are addressed as uint32_t.
#include <cstdint>

#include "game/game_layout.h"
#include "game/rw_geometry_layout.h"

namespace qv::assets::rw::GameAddresses {

// Tables.
using qv::gta::layout::kModelInfoTable;  // pointer per model id
inline constexpr uint32_t kModelIdCount = 20000;       // ids 0..19999; nothing above is ever indexed
inline constexpr uint32_t kStreamingTable = 0x8E4CC0;  // entry per streaming id
inline constexpr uint32_t kStreamingEntrySize = 20;
inline constexpr uint32_t kStreamingTxdBase = 20000;   // a TXD slot is streaming id 20000 + slot
// TXD slots the streaming table holds after the models; no slot at or past it is indexed.
inline constexpr uint32_t kTxdSlotLimit = 5000;
inline constexpr uint32_t kTxdPoolPtr = 0xC8800C;      // pointer to the TXD pool
inline constexpr uint32_t kPoolObjects = 0x00;         // the pool's entry array
inline constexpr uint32_t kPoolSize = 0x08;            // i32 entry count
inline constexpr uint32_t kTxdEntrySize = 12;
inline constexpr uint32_t kTxdEntryDictionary = 0x00;
inline constexpr uint32_t kCurrentModelId = 0xB71840;  // read by the per-atomic binding callback

// Model info.
inline constexpr uint32_t kInfoVtable = 0x00;
inline constexpr uint32_t kInfoRefCount = 0x08;     // u16
inline constexpr uint32_t kInfoTxdSlot = 0x0A;      // i16
inline constexpr uint32_t kInfoObjectInfo = 0x10;   // i16
inline constexpr uint32_t kInfoFlags = 0x12;        // u16
inline constexpr uint32_t kInfoColModel = 0x14;     // pointer
inline constexpr uint32_t kInfoRwObject = 0x1C;     // RpClump, or RpAtomic for atomic models
inline constexpr uint32_t kVehicleInfoStructure = 0x5C;  // vehicle model infos only
inline constexpr uint32_t kInfoFlagsClearedByCollision = 0x20 | 0x80;
inline constexpr uint32_t kVirtualGetModelType = 4;  // slot numbers
inline constexpr uint32_t kVirtualSetClump = 16;
inline constexpr uint32_t kScratchModelInfoSize = 256;

// Model-info types as GetModelType numbers them.
inline constexpr int32_t kTypeAtomic = 1, kTypeTimed = 3, kTypeWeapon = 4, kTypeClump = 5, kTypeVehicle = 6,
                         kTypePed = 7, kTypeLod = 8;

// Collision model (48 bytes) and its data.
inline constexpr uint32_t kColModelSize = 48;
inline constexpr uint32_t kColSlot = 0x28;       // u8
inline constexpr uint32_t kColFlag = 0x29;       // u8
inline constexpr uint32_t kColData = 0x2C;       // pointer
inline constexpr uint8_t kColSlotCustom = 169;   // the slot byte of a collision this layer installs
inline constexpr uint32_t kColDataTriangleCount = 0x04;  // u16
inline constexpr uint32_t kColDataLineCount = 0x06;      // u8
inline constexpr uint32_t kColDataLines = 0x10;          // pointer
inline constexpr uint32_t kColDataTriangles = 0x18;      // pointer
inline constexpr uint32_t kTriangleSize = 8;
inline constexpr uint32_t kTriangleLight = 7;            // u8
inline constexpr uint8_t kDefaultLight = 0x1C;
inline constexpr uint32_t kLineSize = 32;
inline constexpr uint32_t kLineStartZ = 8;               // f32

// RenderWare.
inline constexpr uint32_t kTexRaster = 0x00;
inline constexpr uint32_t kTexDictionary = 0x04;
inline constexpr uint32_t kTexLink = 0x08;  // {next, previous}
inline constexpr uint32_t kTexName = 0x10;  // 32 chars
inline constexpr uint32_t kTexNameSize = 32;
inline constexpr uint32_t kDictTextureList = 0x08;  // list head {next, previous}
inline constexpr uint32_t kLinkNext = 0x00;
inline constexpr uint32_t kLinkPrevious = 0x04;
inline constexpr uint32_t kObjectFlags = 0x02;       // u8 of every RwObject
inline constexpr uint32_t kObjectParent = 0x04;      // an atomic's frame, a frame's parent frame
inline constexpr uint32_t kClumpAtomicList = 0x08;   // list head {next, previous}
inline constexpr uint32_t kAtomicClumpLink = 0x40;   // the atomic's link in that list
inline constexpr uint32_t kFramePosition = 0x40;     // 3 f32 of the frame's modelling matrix
inline constexpr uint8_t kAtomicRenderFlag = 0x04;   // rpATOMICRENDER
inline constexpr uint32_t kAtomicGeometry = 0x18;

// RwRaster.
inline constexpr uint32_t kRasterWidth = 0x0C;       // i32
inline constexpr uint32_t kRasterHeight = 0x10;      // i32
inline constexpr uint32_t kRasterDepth = 0x14;       // i32
inline constexpr uint32_t kRasterStride = 0x18;      // i32, bytes per row while locked
inline constexpr uint32_t kRasterFormat = 0x23;      // u8
inline constexpr uint32_t kRasterD3dTexture = 0x34;  // IDirect3DTexture9*

// RpGeometry.
inline constexpr uint32_t kGeometryLockFlags = 0x0C;     // u16
inline constexpr uint16_t kGeometryLockTexCoords = 0x10; // asks RenderWare to re-upload the coordinates
inline constexpr uint32_t kGeometryTriangleCount = 0x10; // i32
using qv::gta::layout::kGeometryMaterialCount;
using qv::gta::layout::kGeometryMaterials;
using qv::gta::layout::kGeometryVertices;
inline constexpr uint32_t kGeometryTriangles = 0x2C;     // 8 bytes each: three u16 vertices, u16 material
inline constexpr uint32_t kGeometryTexCoords = 0x34;     // first set: {u, v} f32 per vertex
inline constexpr uint32_t kTriangleBytes = 8;
inline constexpr uint32_t kMaterialTexture = 0x00;
inline constexpr uint8_t kRwObjectTypeClump = qv::gta::layout::kRwObjectTypeClump;

// Model preview: the game's main camera, and the camera, frame and atomic
// fields it reads and writes. The device pointer is the game-call layer's.
inline constexpr uint32_t kMainCamera = 0xC1703C;        // pointer to the game's RwCamera
using qv::gta::layout::kRwD3d9Device;
inline constexpr uint32_t kCameraFrame = 0x04;
inline constexpr uint32_t kCameraViewWindow = 0x68;      // x, y f32
inline constexpr uint32_t kFrameModelling = 0x10;        // RwMatrix: right, flags, up, pad, at, pad, pos, pad
inline constexpr uint32_t kMatrixBytes = 64;
inline constexpr uint32_t kAtomicBoundingSphere = 0x1C;  // centre x, y, z, radius f32

// Entity.
inline constexpr uint32_t kEntityVtable = 0x00;
inline constexpr uint32_t kEntityModel = 0x22;  // u16
inline constexpr uint32_t kImageBegin = 0x400000;
inline constexpr uint32_t kImageEnd = 0xD00000;  // one past the last vtable address trusted

// Frame names live somewhere in this window of an RwFrame.
inline constexpr uint32_t kFrameNameScanBegin = 164;
inline constexpr uint32_t kFrameNameScanEnd = 384;

// RenderWare chunk types the layer looks for.
inline constexpr uint32_t kChunkTexDictionary = 0x16;
inline constexpr uint32_t kChunkClump = 0x10;

// RwStreamOpen arguments: a memory stream over bytes already checked, opened for reading.
inline constexpr int32_t kStreamMemory = 3;
inline constexpr int32_t kStreamRead = 1;
inline constexpr int32_t kRequestFlags = 22;  // CStreaming::RequestModel: keep and priority

}  // namespace qv::assets::rw::GameAddresses
