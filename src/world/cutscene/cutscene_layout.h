#pragma once
// The game's cutscene machinery (GTA San Andreas 1.0 US): globals and object
// offsets the cutscene module reads and writes. Objects are uint32_t.
#include <cstdint>

namespace qv::gta::cutscene_layout {

// Cutscene manager state.
inline constexpr uint32_t kLoadStatus = 0xB5F84C;      // i32: 0 nothing, 1 loading, 2 loaded
inline constexpr uint32_t kCutsceneDir = 0xB5F848;     // pointer
inline constexpr uint32_t kAnimLoaded = 0xB5F850;      // u8
inline constexpr uint32_t kFailedLoadBytes = 0xB5F851; // 2 bytes cleared after a failed load
inline constexpr uint32_t kProcessing = 0xB5F852;      // u8
inline constexpr uint32_t kSkipped = 0xB5F854;         // u8
inline constexpr uint32_t kClearedBeforeLoad = 0xB5F85C;  // u8
inline constexpr uint32_t kLoaderFlag = 0xBC4005;      // u8, set around the loader call on request
inline constexpr uint32_t kHasCameraPath = 0xBC4006;   // u8
inline constexpr uint32_t kSceneOffset = 0xBC4034;     // 3 x f32
inline constexpr uint32_t kPlayStatus = 0xBC3FE0;      // i32
inline constexpr uint32_t kObjectCount = 0xBC3FE4;     // i32, trusted 1..50
inline constexpr uint32_t kObjects = 0xBC3F18;         // pointers
inline constexpr uint32_t kCastCount = 0xBC3FE8;       // i32, trusted below 51
inline constexpr uint32_t kCastModels = 0xBC31C0;      // 50 x i32
inline constexpr uint32_t kCastNames = 0xBC38C8;       // 50 x 32 bytes
inline constexpr uint32_t kCastNameSize = 32;
inline constexpr int32_t kCastMax = 50;
inline constexpr uint32_t kAnimBlocks = 0xB4EA30;      // i32 used
inline constexpr int32_t kAnimBlockCapacity = 180;
inline constexpr uint32_t kAnimations = 0xB4EA2C;      // i32
inline constexpr uint32_t kSkipCheck = 0x4D5D10;       // the skip-button check's first bytes
// What 1.0 US holds there (mov al, [kSkipped]); anything else is not a routine we know.
inline constexpr uint8_t kSkipCheckStock[3] = {0xA0, 0x54, 0xF8};

// Model and streaming tables.
inline constexpr uint32_t kModelInfos = 0xA9B0C8;      // pointer per model id
inline constexpr int32_t kModelIds = 20000;
inline constexpr uint32_t kStreamingInfo = 0x8E4CC0;   // 20 bytes per model id
inline constexpr uint32_t kStreamingSize = 20;
inline constexpr int32_t kStreamingIds = 26000;
inline constexpr uint32_t kStreamNext = 0x00, kStreamPrev = 0x02, kStreamNextOnCd = 0x04;  // u16 links
inline constexpr uint32_t kStreamArchive = 0x07;       // u8
inline constexpr uint32_t kStreamOffset = 0x08;        // u32 sectors
inline constexpr uint32_t kStreamSectors = 0x0C;       // u32 sectors
inline constexpr uint32_t kStreamLoadState = 0x10;     // u32, 1 loaded

// Model information.
inline constexpr uint32_t kInfoClass = 0x00;           // the virtual table
inline constexpr uint32_t kInfoKey = 0x04;             // u32 name key
inline constexpr uint32_t kInfoRefs = 0x08;            // u16
inline constexpr uint32_t kInfoTxd = 0x0A;             // i16
inline constexpr uint32_t kInfoByte0C = 0x0C;
inline constexpr uint32_t kInfoFlags = 0x12;           // u16
inline constexpr uint32_t kInfoColModel = 0x14;
inline constexpr uint32_t kInfoDrawDistance = 0x18;    // f32
inline constexpr uint32_t kInfoClump = 0x1C;
inline constexpr uint32_t kInfoWord34 = 0x34;
inline constexpr uint32_t kPedInfoSize = 68;
inline constexpr int32_t kSpecialCharTemplate = 290;   // the game's first special-character slot
inline constexpr uint32_t kPedStoreUsed = 0xB478F8;    // i32
inline constexpr uint32_t kPedStore = 0xB478FC;        // 278 x 68 bytes
inline constexpr int32_t kPedStoreCapacity = 278;

// Ped and clothes.
inline constexpr uint32_t kPedPlayerData = 0x480;
inline constexpr uint32_t kPlayerDataClothes = 0x04;
inline constexpr uint32_t kClothesFat = 0x70;
inline constexpr uint32_t kClothesMuscle = 0x74;
inline constexpr uint32_t kBoneRows = 0xBBC8C8;        // 10 rows of 128 bytes, i16 ids

// Cutscene objects.
inline constexpr uint32_t kObjectRwObject = 0x18;
inline constexpr uint32_t kObjectModel = 0x22;         // i16

// RenderWare objects.
inline constexpr uint8_t kRwClump = 2;
inline constexpr uint32_t kClumpAtomics = 0x08;        // list head
inline constexpr uint32_t kAtomicFlags = 0x02;         // u8; 0x04 drawn
inline constexpr uint32_t kAtomicResEntry = 0x14;
inline constexpr uint32_t kAtomicGeometry = 0x18;
inline constexpr uint32_t kAtomicLink = 0x40;
inline constexpr uint32_t kAtomicRenderCallback = 0x48;
inline constexpr uint32_t kGeomFlags = 0x08;
inline constexpr uint32_t kGeomTriangleCount = 0x10;
inline constexpr uint32_t kGeomVertexCount = 0x14;
inline constexpr uint32_t kGeomMorphTargets = 0x18;
inline constexpr uint32_t kGeomTriangles = 0x2C;
inline constexpr uint32_t kGeomMeshHeader = 0x54;
inline constexpr uint32_t kGeomResEntry = 0x58;
inline constexpr uint32_t kGeomFirstMorph = 0x5C;
inline constexpr uint32_t kMorphPositions = 0x14;
inline constexpr uint32_t kMorphNormals = 0x18;
inline constexpr uint32_t kSkinBoneCount = 0x00;
inline constexpr uint32_t kSkinUsedBones = 0x04;
inline constexpr uint32_t kSkinUsedBoneIds = 0x08;
inline constexpr uint32_t kSkinBindMatrices = 0x0C;
inline constexpr uint32_t kSkinMaxWeights = 0x10;
inline constexpr uint32_t kSkinBoneIndices = 0x14;
inline constexpr uint32_t kSkinWeights = 0x18;
inline constexpr uint32_t kSkinTested = 0x1C;
inline constexpr uint32_t kSkinShader = 0x20;
inline constexpr uint32_t kHierFlags = 0x00;
inline constexpr uint32_t kHierNodeCount = 0x04;
inline constexpr uint32_t kHierMatrices = 0x08;
inline constexpr uint32_t kHierNodes = 0x10;
inline constexpr uint32_t kHierNodeSize = 16;
inline constexpr uint32_t kSkinExtOffsetVar = 0xC978A4;  // the atomic's skin extension offset
inline constexpr uint32_t kGeomSkinOffsetVar = 0xC978A8;
inline constexpr uint32_t kSkinCapsHw = 0xC978E0, kSkinCapsShaders = 0xC978E4, kSkinCapsBoneLimit = 0xC978E8,
                          kSkinCapsMaxConst = 0xC978EC;

// Render callbacks of the game.
inline constexpr uint32_t kInWorldPedRender = 0x7335B0;
inline constexpr uint32_t kAtomicDefaultRender = 0x7491C0;

// The cast parser's csplay instruction: opcode 0xBD then the model id.
inline constexpr uint32_t kCastParserOpcode = 0x5B10AA;
inline constexpr uint32_t kCastParserImmediate = 0x5B10AB;

// Archives and texture dictionaries.
inline constexpr uint32_t kImgArchives = 0x8E48D8;     // 8 x 48 bytes, path first
inline constexpr uint32_t kImgArchiveSize = 48;
inline constexpr int kImgArchiveCount = 8;
inline constexpr uint32_t kTxdPoolVar = 0xC8800C;      // pointer to {objects, flags, size}
inline constexpr uint32_t kTxdSlotSize = 12;
inline constexpr uint32_t kTxdSlotKey = 8;

// CGame::Process, searched for a call of the cutscene update.
inline constexpr uint32_t kGameProcessBegin = 0x53BEE0;
inline constexpr uint32_t kGameProcessEnd = 0x53C4E0;

}  // namespace qv::gta::cutscene_layout
