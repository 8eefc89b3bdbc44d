/*
 * Turns server messages into game objects that exist only near the local player. The message
 * handlers store the wanted model and pose in a slot and mark it in two id sets; the frame step
 * walks the slots in use, compares distances and creates or deletes. Init has to run first, since
 * the handlers and the frame step do nothing until it has. Creating, posing and deleting run
 * inside RunGuarded, so a failed access is reported and the frame goes on.
 */
#include "world/objects/object_streamer.h"

#include <cmath>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/fault_report.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_services.h"
#include "world/hitspheres/model_queries.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::core::LogF;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::RunGuarded;

namespace {

constexpr char kTickName[] = "ObjectStreamer::Tick";
constexpr char kDespawnName[] = "ObjectStreamer::DespawnSlot";
constexpr char kPoseName[] = "ObjectStreamer::SetObjectPose";
constexpr float kDegToRad = 0.017453292f;

// NaN is tested first because both comparisons are false for it; passed on, it would make the
// range test in Tick false at every distance. Otherwise 5 becomes 20, and 5000 or infinity becomes
// 1000.
float ClampDrawDistance(float d) {
  if (std::isnan(d)) return kObjectMinDrawDistance;
  if (d < kObjectMinDrawDistance) return kObjectMinDrawDistance;
  if (d > kObjectMaxDrawDistance) return kObjectMaxDrawDistance;
  return d;
}

// The limit is inclusive and applies to each axis alone: 20000 passes, 20001 does not. It also
// keeps the squared distance in Tick finite.
bool InWorld(float c) { return std::isfinite(c) && std::fabs(c) <= kObjectCoordLimit; }

void ResetSlot(ObjectSlot& slot) { slot = ObjectSlot{}; }

// Removes the object from the world and deletes it (deleting destructor, 1).
void DeleteObject(uint32_t object) {
  // The world has to let go of the object before the destructor frees its memory.
  routines::kWorldRemove(object);
  const uint32_t vtable = ReadGame<uint32_t>(object + L::kEntityVtable);
  // The destructor's address comes from the object's own vtable, whose entries are 4 bytes wide,
  // so the right class is torn down.
  const routines::DeletingDtor dtor(ReadGame<uint32_t>(vtable + 4 * routines::kDeletingDtorEntry), "object dtor");
  dtor(object, 1);
}

}  // namespace

ObjectStreamer& ObjectStreamer::Instance() {
  static ObjectStreamer streamer;
  return streamer;
}

ObjectSlot* ObjectStreamer::GetSlots() {
  if (!slots_) slots_ = std::make_unique<ObjectSlot[]>(kObjectSlotCount);
  return slots_.get();
}

bool IsKnownModel(uint32_t model) {
  // The range is checked before the id becomes a table offset. An unreadable entry counts as 0, so
  // it means an unknown model.
  if (model == 0 || model >= static_cast<uint32_t>(L::kModelIdCount)) return false;
  return qv::platform::Mem().ReadOr<uint32_t>(L::kModelInfoTable + 4 * model, 0) != 0;
}

bool IsObjectModel(uint32_t model) {
  if (!IsKnownModel(model)) return false;
  const ModelQueries& q = CurrentModelQueries();
  if (q.calibrateModelTypes()) {
    const uint32_t info = qv::platform::Mem().ReadOr<uint32_t>(L::kModelInfoTable + 4 * model, 0);
    switch (q.getModelType(info)) {
      case L::kModelTypeAtomic:
      case L::kModelTypeTimed:
      case L::kModelTypeClump:
      case L::kModelTypeLodAtomic:
        return true;
      case L::kModelTypeWeapon:
      case L::kModelTypeVehicle:
      case L::kModelTypePed:
        return false;
      default:
        break;  // a type with no meaning here: the id decides
    }
  }
  // Reached when the model types could not be calibrated or the type matched no case above. Both
  // ends of each range are inclusive.
  const bool ped = model <= L::kLastPedModelId;
  const bool vehicle = model >= L::kFirstVehicleModelId && model <= L::kLastVehicleModelId;
  const bool weapon = model >= L::kFirstWeaponModelId && model <= L::kLastWeaponModelId;
  return !ped && !vehicle && !weapon;
}

void ObjectStreamer::Init() {
  ObjectSlot* slots = GetSlots();
  for (uint32_t i = filled_.Next(0); i != filled_.kEnd; i = filled_.Next(i + 1)) ResetSlot(slots[i]);
  filled_.Clear();
  active_.Clear();
  ready_ = true;
  LogF(kLogInf, "ObjectStreamer: ready");
}

void ObjectStreamer::OnObjectRpc(RakNet::BitStream& bs) {
  if (!ready_) return;
  uint16_t index = 0;
  uint32_t model = 0;
  float x, y, z, rotZ, draw;
  if (!bs.Read(index) || !bs.Read(model) || !bs.Read(x) || !bs.Read(y) || !bs.Read(z) || !bs.Read(rotZ) ||
      !bs.Read(draw))
    return;
  // These two are optional at the end of the message: one that stops after the draw distance is
  // still accepted, with both at 0.
  float rotX = 0.f, rotY = 0.f;
  if (!bs.Read(rotX)) rotX = 0.f;
  if (!bs.Read(rotY)) rotY = 0.f;
  if (index >= kObjectSlotCount) return;
  // The model id reaches the game's streaming and model tables: nothing past them.
  if (model >= static_cast<uint32_t>(L::kModelIdCount)) {
    uint64_t n = 0;
    if (badModel_.ShouldLog(&n))
      LogF(kLogWrn, "ObjectStreamer: slot %u - model %u is not a model id, object dropped (#%llu)", index, model,
           static_cast<unsigned long long>(n));
    return;
  }
  // The draw distance is not checked here, because ClampDrawDistance copes with NaN and infinity.
  if (!InWorld(x) || !InWorld(y) || !InWorld(z) || !std::isfinite(rotZ) || !std::isfinite(rotX) ||
      !std::isfinite(rotY)) {
    uint64_t n = 0;
    if (badPose_.ShouldLog(&n))
      LogF(kLogWrn, "ObjectStreamer: slot %u - position or rotation out of the world, object dropped (#%llu)", index,
           static_cast<unsigned long long>(n));
    return;
  }
  ObjectSlot& slot = GetSlots()[index];
  // This mark outlives a removal, which clears only active_, so the slot's leftover values are
  // still reset at shutdown.
  filled_.Add(index);
  // The same model keeps its game object and only moves it. An inactive slot needs no despawn,
  // since its removal already cleared the object.
  const bool changed = slot.active && slot.model != model;
  // The old model's object goes before the slot forgets which model it was.
  if (changed) DespawnSlot(slot);
  slot.model = model;
  slot.x = x;
  slot.y = y;
  slot.z = z;
  slot.rotZ = rotZ;
  slot.rotX = rotX;
  slot.rotY = rotY;
  slot.drawDistance = ClampDrawDistance(draw);
  slot.active = 1;
  active_.Add(index);
  // After a model change the object is 0 here, and a later Tick creates the new one. A live object
  // is moved at once, without waiting for the frame step.
  if (slot.object == 0 || !ObjectStillOurs(slot)) return;
  const uint32_t object = slot.object;
  if (!RunGuarded([&] { SetObjectPose(object, x, y, z, rotZ, rotX, rotY); })) ReportGtaFault(kPoseName);
}

void ObjectStreamer::OnObjectRemove(RakNet::BitStream& bs) {
  if (!ready_) return;
  uint16_t index = 0;
  if (!bs.Read(index)) return;
  ObjectSlot* slots = GetSlots();
  // This value lies above the slot count, so it has to be tested before the range check below.
  if (index == kObjectRemoveAll) {
    // Only a slot in use can hold an object.
    for (uint32_t i = active_.Next(0); i != active_.kEnd; i = active_.Next(i + 1)) {
      DespawnSlot(slots[i]);
      slots[i].active = 0;
    }
    active_.Clear();
    return;
  }
  if (index >= kObjectSlotCount) return;
  DespawnSlot(slots[index]);
  slots[index].active = 0;
  active_.Remove(index);
}

bool ObjectStreamer::ObjectStillOurs(ObjectSlot& slot) {
  // The game may have deleted the object and reused its address, so a valid entity is not enough:
  // its model must match the slot's too. Callers rule out 0 beforehand. Clearing the field on a
  // mismatch lets Tick create a fresh object.
  const uint32_t object = slot.object;
  uint16_t model = 0;
  if (IsValidEntity(object) && qv::platform::Mem().ReadValue(object + L::kEntityModel, model) && model == slot.model)
    return true;
  slot.object = 0;
  uint64_t n = 0;
  if (staleObject_.ShouldLog(&n))
    LogF(kLogWrn, "ObjectStreamer: model %u - the slot's object is no longer ours, forgotten untouched (#%llu)",
         slot.model, static_cast<unsigned long long>(n));
  return false;
}

void ObjectStreamer::DespawnSlot(ObjectSlot& slot) {
  if (slot.object == 0 || !ObjectStillOurs(slot)) return;
  const uint32_t object = slot.object;
  // Cleared before the delete, so a fault halfway through cannot lead to a second delete of the
  // same address.
  slot.object = 0;
  if (!RunGuarded([&] { DeleteObject(object); })) ReportGtaFault(kDespawnName);
}

bool ObjectStreamer::SpawnSlot(ObjectSlot& slot) {
  // Only an object-class model with model information is asked of the game.
  if (!IsObjectModel(slot.model)) return false;
  const int32_t model = static_cast<int32_t>(slot.model);
  uint32_t object = 0;
  // The model is loaded before the object is created, and the pose is set before the object enters
  // the world, so it is added at its final place. A refused creation leaves only the lambda: ran
  // stays true and no fault is reported.
  const bool ran = RunGuarded([&] {
    RequestGameModel(model);
    LoadRequestedGameModels();
    object = routines::kCreateObject(model, 0);
    if (object == 0) return;
    SetObjectPose(object, slot.x, slot.y, slot.z, slot.rotZ, slot.rotX, slot.rotY);
    WriteGame<uint8_t>(object + L::kObjectType, L::kObjectTypeTemporary);
    routines::kWorldAdd(object);
    slot.object = object;
  });
  if (!ran) ReportGtaFault(kTickName);
  return slot.object != 0;
}

void ObjectStreamer::Tick() {
  // Nothing to stream: no game call and no walk of the slots this frame.
  if (!ready_ || active_.Empty()) return;
  uint32_t player = 0;
  if (!RunGuarded([&] { player = FindLocalPlayerPed(); })) {
    ReportGtaFault(kTickName);
    return;
  }
  if (!IsValidEntity(player)) return;
  GameVector at;
  if (!RunGuarded([&] { at = ReadEntityPosition(player); })) return;

  ObjectSlot* slots = GetSlots();
  int handled = 0;
  for (uint32_t i = active_.Next(0); i != active_.kEnd; i = active_.Next(i + 1)) {
    ObjectSlot& slot = slots[i];
    const float dx = slot.x - at.x, dy = slot.y - at.y, dz = slot.z - at.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float r = slot.drawDistance;
    // Squared values are compared, which saves a square root per slot. With a draw distance of 200
    // an object is created up to 200 and deleted beyond 215; in between the slot stays as it is,
    // so a player at the edge does not cause constant churn.
    if (d2 > r * r) {
      const float despawnRange = r + kObjectDespawnSlack;
      if (slot.object != 0 && d2 > despawnRange * despawnRange) DespawnSlot(slot);
      continue;
    }
    // A spent budget skips the slot but does not end the walk, so later slots can still despawn.
    // Lower slot numbers are served first.
    if (slot.object != 0 || handled >= kObjectCreatesPerFrame) continue;
    // Every attempt counts toward the frame's budget, created or not.
    ++handled;
    SpawnSlot(slot);
  }
}

void ObjectStreamer::Shutdown() {
  ready_ = false;
  if (!slots_) return;
  // Despawning comes before the reset, which would wipe the object address and the model it is
  // checked against.
  for (uint32_t i = filled_.Next(0); i != filled_.kEnd; i = filled_.Next(i + 1)) {
    DespawnSlot(slots_[i]);
    ResetSlot(slots_[i]);
  }
  filled_.Clear();
  active_.Clear();
}

void SetObjectPose(uint32_t object, float x, float y, float z, float rotZ, float rotX, float rotY) {
  const uint32_t matrix = ReadGame<uint32_t>(object + L::kEntityMatrix);
  // Without a matrix only the placement and heading below carry the pose, so rotX and rotY have no
  // effect.
  if (matrix != 0) {
    routines::kMatrixSetRotate(matrix, rotX * kDegToRad, rotY * kDegToRad, rotZ * kDegToRad);
    WriteGame(matrix + L::kMatrixPos, GameVector{x, y, z});
  }
  WriteGame(object + L::kEntityPlacement, GameVector{x, y, z});
  WriteGame<float>(object + L::kEntityHeading, rotZ * kDegToRad);
  const uint32_t rw = ReadGame<uint32_t>(object + L::kEntityRwObject);
  // Either pointer may be 0 when no render object is attached; the pose is then stored in the
  // entity alone.
  const uint32_t frame = rw ? ReadGame<uint32_t>(rw + L::kRwObjectParent) : 0;
  if (frame != 0) {
    if (matrix != 0)
      routines::kMatrixUpdateRw(matrix, frame + L::kRwFrameMatrix);
    else
      routines::kSimpleTransformUpdateRw(object + L::kEntityPlacement, frame + L::kRwFrameMatrix);
  }
  routines::kEntityUpdateRwFrame(object);
}

void ObjectStreamerInit() { ObjectStreamer::Instance().Init(); }
void ObjectStreamerTick() { ObjectStreamer::Instance().Tick(); }
void ObjectStreamerShutdown() { ObjectStreamer::Instance().Shutdown(); }

}  // namespace qv::gta
