#pragma once
// Offsets into the game's objects and addresses of the game's globals used by
// the actor layer (GTA San Andreas 1.0 US). Objects are addressed as uint32_t.
#include <cstdint>

namespace qv::gta::layout {

// Any entity.
inline constexpr uint32_t kEntityVtable = 0x00;
inline constexpr uint32_t kEntityPlacement = 0x04;  // 3 x f32, used when there is no matrix
inline constexpr uint32_t kEntityMatrix = 0x14;     // pointer
inline constexpr uint32_t kEntityRwObject = 0x18;   // pointer; a clump when its first byte is 2
inline constexpr uint32_t kEntityFlags = 0x1C;      // bit 0 uses collision
inline constexpr uint32_t kEntityModel = 0x22;      // u16
inline constexpr uint32_t kEntityType = 0x36;       // u8; low 3 bits: 2 vehicle, 3 ped

inline constexpr uint32_t kEntityFlagCollision = 1u << 0;
inline constexpr uint32_t kEntityFlagStatic = 1u << 2;
inline constexpr uint32_t kEntityFlagContacted = 1u << 3;
inline constexpr uint32_t kEntityFlagInWorldLists = 1u << 18;

// Matrix rows.
inline constexpr uint32_t kMatrixRight = 0x00;
inline constexpr uint32_t kMatrixForward = 0x10;
inline constexpr uint32_t kMatrixUp = 0x20;
inline constexpr uint32_t kMatrixPos = 0x30;

// Physical.
inline constexpr uint32_t kPhysicalFlags = 0x40;    // u32
inline constexpr uint32_t kPhysicalMoveSpeed = 0x44;  // 3 x f32
inline constexpr uint32_t kPhysicalMoveSpeedZ = 0x4C;
inline constexpr uint32_t kPhysicalMovingList = 0xB4;
inline constexpr uint32_t kPhysicalSurface = 0xBA;  // u8
inline constexpr uint32_t kPhysicalAttachedTo = 0xFC;
inline constexpr uint32_t kPhysFlagDisableMoveForce = 1u << 5;
inline constexpr uint32_t kPhysFlagDontApplySpeed = 1u << 13;

// Ped.
inline constexpr uint32_t kPedFlags = 0x46C;       // u32
inline constexpr uint32_t kPedInVehicleByte = 0x46D;  // bit 0
inline constexpr uint32_t kPedIntelligence = 0x47C;  // pointer; task manager at intelligence + 4
inline constexpr uint32_t kIntelligenceTaskManager = 0x04;
inline constexpr uint32_t kPedCreatedBy = 0x484;   // u8
inline constexpr uint32_t kPedRootMotion = 0x4D8;  // 2 x f32
inline constexpr uint32_t kPedState = 0x530;       // u32
inline constexpr uint32_t kPedMoveState = 0x534;   // u32
inline constexpr uint32_t kPedHealth = 0x540;      // f32
inline constexpr uint32_t kPedRestoreWord = 0x538;  // i32
inline constexpr uint32_t kPedShift = 0x550;       // 2 x f32
inline constexpr uint32_t kPedCurrentRotation = 0x558;
inline constexpr uint32_t kPedTargetRotation = 0x55C;
inline constexpr uint32_t kPedStandingOn = 0x568;
inline constexpr uint32_t kPedSlope = 0x578;       // 3 x f32
inline constexpr uint32_t kPedVehicle = 0x58C;     // pointer
inline constexpr uint32_t kPedArmour = 0x548;      // f32
inline constexpr uint32_t kPedWeapons = 0x5A0;     // 13 x 28-byte records
inline constexpr uint32_t kWeaponRecordSize = 28;
inline constexpr uint32_t kWeaponSlotCount = 13;
inline constexpr uint32_t kWeaponState = 0x04;     // u32
inline constexpr uint32_t kWeaponClip = 0x08;      // u32
inline constexpr uint32_t kPedCurrentWeaponSlot = 0x718;  // u8
inline constexpr uint32_t kPedWeaponObject = 0x4F4;       // pointer: the weapon entity in hand
inline constexpr uint32_t kWeaponType = 0x00;             // i32, first word of a slot record
inline constexpr uint32_t kPedFlagLocomotionLock = 1u << 26;
inline constexpr uint32_t kPedStateDying1 = 54, kPedStateDying2 = 55, kPedStateDying3 = 56;
inline constexpr uint8_t kCreatedByMission = 3;
// The float -0.001 in the vertical move speed marks the game's steep-slope arm.
inline constexpr uint32_t kSteepSlopeArmBits = 0xBA83126F;

// Vehicle.
inline constexpr uint32_t kVehicleStatusByte = 0x36;     // u8; bits 3..7 the status, bits 0..2 the entity type
inline constexpr uint32_t kVehicleAutopilotMission = 0x3BA;  // u8
inline constexpr uint32_t kVehicleCruiseSpeed = 0x3D0;  // u8
inline constexpr uint32_t kVehicleGasPedal = 0x49C;     // f32
inline constexpr uint32_t kVehicleBrakePedal = 0x4A0;   // f32
inline constexpr uint32_t kVehicleHealth = 0x4C0;       // f32; 1.0 or less is a wreck
inline constexpr uint32_t kVehicleFlagsWord = 0x428;    // bit 0x10 set while an actor holds the vehicle
inline constexpr uint32_t kVehicleDriver = 0x460;
inline constexpr uint32_t kVehiclePassengers = 0x464;  // 8 x pointer
inline constexpr uint32_t kVehiclePassengerCount = 8;

// Task manager.
inline constexpr uint32_t kTaskManagerPrimary = 0x00;  // 5 x pointer
inline constexpr uint32_t kTaskManagerPrimaryCount = 5;
inline constexpr uint32_t kTaskManagerSecondary0 = 0x14;
inline constexpr uint32_t kTaskWord8 = 0x08;

// Clump animation data (found through the plug-in offset at kClumpAnimOffsetVar).
inline constexpr uint32_t kAnimDataRootMotionPtr = 0x0C;
inline constexpr uint32_t kAnimDataRootFlagsPtr = 0x10;
inline constexpr uint8_t kRootFlagIgnoreTrans = 1u << 2;
inline constexpr uint8_t kRootFlagHasVel = 1u << 3;
inline constexpr uint8_t kRwObjectTypeClump = 2;

// Animation (blend association).
inline constexpr uint32_t kAnimHierarchyPtr = 0x14;
inline constexpr uint32_t kAnimBlend = 0x18;
inline constexpr uint32_t kAnimTime = 0x20;
inline constexpr uint32_t kAnimSpeed = 0x24;
inline constexpr uint32_t kAnimId = 0x2C;     // i16
inline constexpr uint32_t kAnimFlags = 0x2E;  // u16

// Weapon info record.
inline constexpr uint32_t kWeaponInfoModel = 0x0C;  // i32

// Game image: a live object's vtable lies inside it.
inline constexpr uint32_t kImageBegin = 0x400000;
inline constexpr uint32_t kImageEnd = 0xD00000;
// Task classes' vtables lie here.
inline constexpr uint32_t kTaskVtableBegin = 0x85F000;
inline constexpr uint32_t kTaskVtableEnd = 0x85F000 + 0x14000;

// Globals.
inline constexpr uint32_t kTaskPoolSlots = 0xB744A8;  // u32 base of the slot array
inline constexpr uint32_t kTaskPoolCount = 0xB744B0;  // i32
inline constexpr uint32_t kTaskPoolSlotSize = 256;
inline constexpr int32_t kTaskPoolMaxCount = 99999;  // counts outside 1..this are not trusted
inline constexpr uint32_t kPedPoolPtr = 0xB74490;    // pointer to {objects, flags, size}
inline constexpr uint32_t kPoolObjects = 0x00;
inline constexpr uint32_t kPoolFlags = 0x04;
inline constexpr uint32_t kPoolSize = 0x08;
inline constexpr uint32_t kPedSize = 0x7C4;
// Block sizes a frame step copies in one read: four vectors and two attachment
// words; the intelligence's task manager (its primary and secondary slots).
inline constexpr uint32_t kMatrixSize = 0x48;
inline constexpr uint32_t kIntelligenceTaskSpan = 0x40;
inline constexpr uint32_t kVehicleCopySize = 0x988;  // the largest vehicle class
inline constexpr int32_t kPedPoolMaxSize = 4096;
inline constexpr uint32_t kObjectPoolPtr = 0xB7449C;  // pointer to {objects, flags, size}
inline constexpr uint32_t kObjectSize = 0x19C;
// Limit adjusters raise the stock 350; far beyond that the record is not trusted.
inline constexpr int32_t kObjectPoolMaxSize = 65536;
inline constexpr uint32_t kSurfaceTable = 0xB79538;
inline constexpr uint32_t kClumpAnimOffsetVar = 0xB5F878;
inline constexpr uint32_t kReplayByte = 0xA43088;

// Model information.
inline constexpr uint32_t kModelInfoTable = 0xA9B0C8;  // 20000 pointers by model id
inline constexpr int32_t kModelIdCount = 20000;
// The game's model-info type numbers (its model-type query).
inline constexpr int32_t kModelTypeAtomic = 1, kModelTypeTimed = 3, kModelTypeWeapon = 4, kModelTypeClump = 5,
                         kModelTypeVehicle = 6, kModelTypePed = 7, kModelTypeLodAtomic = 8;
// The stock id ranges, for when the model type cannot be trusted.
inline constexpr uint32_t kLastPedModelId = 311, kFirstVehicleModelId = 400, kLastVehicleModelId = 611,
                          kFirstWeaponModelId = 321, kLastWeaponModelId = 372;
inline constexpr uint32_t kModelInfoClump = 0x1C;     // pointer
inline constexpr uint32_t kPedModelInfoHitCol = 0x34;  // the hit collision model

// RenderWare object and frame.
inline constexpr uint32_t kRwObjectParent = 0x04;  // the frame
inline constexpr uint32_t kRwFrameMatrix = 0x10;   // the frame's matrix, inline

// Object.
inline constexpr uint32_t kEntityHeading = 0x10;  // f32 of the placement (simple transform)
inline constexpr uint32_t kObjectType = 0x13C;    // u8
inline constexpr uint8_t kObjectTypeTemporary = 2;

// Handling.
inline constexpr uint32_t kHandlingDataManager = 0xC2B9C8;
inline constexpr uint32_t kStockHandlingBlocks = 0xC2B9DC;
inline constexpr uint32_t kHandlingBlockSize = 224;
inline constexpr uint32_t kStockHandlingCount = 210;
inline constexpr uint32_t kVehicleHandling = 0x384;       // pointer to the block in use
inline constexpr uint32_t kVehicleHandlingFlags = 0x38C;  // u32
inline constexpr uint32_t kVehicleMass = 0x8C;
inline constexpr uint32_t kVehicleTurnMass = 0x90;
inline constexpr uint32_t kVehicleBuoyancy = 0xA0;
inline constexpr uint32_t kVehicleCentreOfMass = 0xA4;  // 3 x f32
inline constexpr uint32_t kVehicleClass = 0x590;       // u32

// Collision model and data (hit spheres).
inline constexpr uint32_t kColNodeInfos = 0x8A630C;  // 12 x 28 bytes
inline constexpr uint32_t kColNodeInfoSize = 28;
inline constexpr uint32_t kColNodeBone = 0x00;    // i32
inline constexpr uint32_t kColNodeField = 0x04;   // i32
inline constexpr uint32_t kColNodeRadius = 0x14;  // f32
inline constexpr uint32_t kColModelData = 0x2C;   // pointer
inline constexpr uint32_t kColDataSphereCount = 0x00;  // i16
inline constexpr uint32_t kColDataSpheres = 0x08;      // pointer
inline constexpr uint32_t kColSphereSize = 20;         // centre 3 x f32, radius f32, surface 4 bytes
inline constexpr uint32_t kColSphereRadius = 0x0C;

// The game's clothes descriptor of the last build of model 0 (120 bytes): the
// outfit builds, the clone builds and the clothes retry all mark it stale here.
inline constexpr uint32_t kLastModel0Description = 0xBC1C78;
inline constexpr uint32_t kClothesDescriptionBytes = 120;

// RenderWare's Direct3D 9 device pointer (RwD3D9Device).
inline constexpr uint32_t kRwD3d9Device = 0xC97C28;

}  // namespace qv::gta::layout
