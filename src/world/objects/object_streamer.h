#pragma once
// Server-defined objects placed in the game world by distance, outside
// SA:MP's own object system: the server fills slots, each frame the objects
// that came within their draw distance of the local player are created and
// those that went 15 m beyond it are deleted. Game thread only.
#include <cstdint>
#include <memory>

#include "platform/rate_limit.h"
#include "world/id_set.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

inline constexpr int kObjectSlotCount = 4096;
inline constexpr float kObjectDefaultDrawDistance = 200.f;
inline constexpr float kObjectMinDrawDistance = 20.f;
inline constexpr float kObjectMaxDrawDistance = 1000.f;
// An object is kept this far past its draw distance before it goes.
inline constexpr float kObjectDespawnSlack = 15.f;
inline constexpr int kObjectCreatesPerFrame = 4;
// Server positions beyond this (or not finite) are dropped: the world is far smaller.
inline constexpr float kObjectCoordLimit = 20000.f;
inline constexpr uint16_t kObjectRemoveAll = 0xFFFF;

struct ObjectSlot {
  uint8_t active = 0;
  uint32_t model = 0;
  float x = 0.f, y = 0.f, z = 0.f;
  float rotZ = 0.f;  // heading, degrees
  float rotX = 0.f, rotY = 0.f;  // degrees, 0 when not sent
  float drawDistance = kObjectDefaultDrawDistance;
  uint32_t object = 0;  // the game object, 0 when none
};

class ObjectStreamer {
 public:
  static ObjectStreamer& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  ObjectStreamer() = default;
  ObjectStreamer(const ObjectStreamer&) = delete;
  ObjectStreamer& operator=(const ObjectStreamer&) = delete;

  // The slot table, allocated and set to defaults on first use.
  ObjectSlot* GetSlots();

  // Start-up: every slot to its defaults, ready.
  void Init();
  // ObjectSet and ObjectRemove, the stream on their first field.
  void OnObjectRpc(RakNet::BitStream& bs);
  void OnObjectRemove(RakNet::BitStream& bs);
  void DespawnSlot(ObjectSlot& slot);
  // The per-frame step.
  void Tick();
  // Shutdown: every object deleted, every slot back to its defaults.
  void Shutdown();

  bool IsReady() const { return ready_; }

 private:
  bool SpawnSlot(ObjectSlot& slot);
  // The slot's object is still a live game object of the slot's model; a
  // stale pointer is forgotten without being touched.
  bool ObjectStillOurs(ObjectSlot& slot);

  std::unique_ptr<ObjectSlot[]> slots_;
  // The slots a server message filled since the table was last all
  // defaults: start-up and shutdown reset only them.
  IdSet<kObjectSlotCount> filled_;
  // The slots in use, for the frame's walk: it visits only them, in slot
  // order, and does nothing without one.
  IdSet<kObjectSlotCount> active_;
  bool ready_ = false;
  qv::platform::RateLimiter badModel_{5, 100};
  qv::platform::RateLimiter badPose_{5, 100};
  qv::platform::RateLimiter staleObject_{5, 100};
};

// Puts an object at a position with rotations in degrees. Guarded callers
// only (a failed access throws).
void SetObjectPose(uint32_t object, float x, float y, float z, float rotZ, float rotX, float rotY);

// A model id that names a model with model information (1..19999).
bool IsKnownModel(uint32_t model);
// A known model of the object class (no ped, vehicle or weapon): the game's
// model type when it is trusted, else the id ranges.
bool IsObjectModel(uint32_t model);

// The frame-stage, start-up and shutdown rows.
void ObjectStreamerInit();
void ObjectStreamerTick();
void ObjectStreamerShutdown();

}  // namespace qv::gta
