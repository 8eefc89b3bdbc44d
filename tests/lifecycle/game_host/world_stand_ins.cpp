#include "lifecycle/game_host/world_stand_ins.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lifecycle/game_host/stand_in_routine.h"

namespace qv::test::game_host {
namespace {

#define THISCALL __attribute__((thiscall))

// The routines' addresses in the game (1.0 US).
constexpr uint32_t kSetPedInCarDirect = 0x650280;        // cdecl (ped, vehicle, seat, as driver)
constexpr uint32_t kPedRestartLocomotion = 0x5E4A00;     // thiscall (ped)
constexpr uint32_t kObjectCreate = 0x5A1F60;             // cdecl (model, for script) -> object
constexpr uint32_t kWorldAdd = 0x563220;                 // cdecl (entity)
constexpr uint32_t kWorldRemove = 0x563280;              // cdecl (entity)
constexpr uint32_t kMatrixSetRotate = 0x59B120;          // thiscall (matrix, x, y, z)
constexpr uint32_t kMatrixUpdateRw = 0x59AD70;           // thiscall (matrix, rw matrix)
constexpr uint32_t kTransformUpdateRw = 0x54EF40;        // thiscall (transform, rw matrix)
constexpr uint32_t kEntityUpdateRwFrame = 0x532B00;      // thiscall (entity)
constexpr uint32_t kRequestModel = 0x4087E0;             // cdecl (model, flags)
constexpr uint32_t kLoadAllRequestedModels = 0x40EA10;   // cdecl (only quick)
constexpr uint32_t kConvertHandling = 0x6F5080;          // thiscall (manager, block)
constexpr uint32_t kGetPedRef = 0x54FF60;                // cdecl (ped) -> script handle
constexpr uint32_t kGetVehicleRef = 0x54FFC0;            // cdecl (vehicle) -> script handle
constexpr uint32_t kScriptInit = 0x4648E0;               // thiscall (script)
constexpr uint32_t kScriptProcessOneCommand = 0x469EB0;  // thiscall (script) -> u8
constexpr uint32_t kPedRestoreOnFoot = 0x5DED50;         // thiscall (ped)
constexpr uint32_t kPedRefreshOnFoot = 0x5E52E0;         // thiscall (ped)
constexpr uint32_t kPedClearWeaponHold = 0x64F6E0;       // cdecl (ped)
constexpr uint32_t kPedClearVehicleAnim = 0x64F680;      // cdecl (ped)

// The script opcodes that walk a ped to a point (straight, or along the
// paths); their arguments: handle, x, y, z, move state, time.
constexpr uint16_t kOpGoStraight = 0x05D3, kOpFollowPath = 0x05F5;
constexpr uint32_t kScriptCurrentIp = 0x14;
// How far the game walks a ped a frame, and where it counts as arrived.
constexpr float kWalkStep = 0.25f;

// Class tables: a ped's and a vehicle's only need to lie in the image; an
// object's first entry is its deleting destructor, a model information's
// entries answer its type. Ours sit in a quiet stretch of the game's data.
constexpr uint32_t kPedTable = 0x86C358;
constexpr uint32_t kVehicleTable = 0x871120;
constexpr uint32_t kObjectTable = 0xC08000;
constexpr uint32_t kModelInfoTable = 0xC08040;
constexpr uint32_t kModelInfoEntries = 8;

// The game's model information pointers, and the one object model with some.
constexpr uint32_t kModelInfos = 0xA9B0C8;
constexpr int32_t kObjectModel = 1598;
constexpr int32_t kModelTypeAtomic = 1;

// The stock handling blocks by handling index; model 411 uses index 5.
constexpr uint32_t kStockHandling = 0xC2B9DC;
constexpr uint32_t kHandlingBlock = 224;
constexpr int32_t kHandlingModel = 411;
constexpr uint32_t kHandlingIndex = 5;

// Object fields.
constexpr uint32_t kMatrixAt = 0x14, kPlacement = 0x04, kModel = 0x22, kTypeByte = 0x36;
constexpr uint32_t kMoveSpeed = 0x44, kPedMoveState = 0x534;
constexpr uint32_t kPedVehicle = 0x58C, kPedInVehicle = 0x46D, kPedHealth = 0x540, kPedState = 0x530;
constexpr uint32_t kVehicleDriver = 0x460, kVehicleHandling = 0x384, kVehicleHandlingFlags = 0x38C;
constexpr uint32_t kVehicleMass = 0x8C, kVehicleTurnMass = 0x90, kVehicleHealth = 0x4C0;
constexpr uint32_t kEntityBytes = 0x1000;  // an entity, its matrix in the page after it

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

template <class T>
T Get(uint32_t address) {
  T v;
  std::memcpy(&v, At(address), sizeof v);
  return v;
}
template <class T>
void Set(uint32_t address, T v) {
  std::memcpy(At(address), &v, sizeof v);
}
void SetVector(uint32_t address, float x, float y, float z) {
  Set(address, x);
  Set(address + 4, y);
  Set(address + 8, z);
}

struct Entity {
  uint32_t id;
  uint32_t at;
  bool walking;
  float toX, toY;
};
struct Object {
  uint32_t at;
  int32_t model;
  bool inWorld;
  bool deleted;
};

// Everything the world changes while the game runs lives on the heap (the
// program's own data in the game's range is compared at exit); this pointer
// is set once, before the module loads.
struct World {
  std::vector<Entity> peds, vehicles;
  std::vector<Object> objects;
  std::vector<std::vector<uint8_t>> lastHandling;  // per vehicle: the pointer and the block last printed
  std::vector<uint8_t> stockAtStart;
  std::string events;
};
World* gWorld;

void Event(const char* text) {
  gWorld->events += text;
  gWorld->events += '\n';
}

// An entity of the game: zeroed, its class table, a matrix facing +x at the
// place, and the entity type.
uint32_t MakeEntity(uint32_t table, uint8_t type, int32_t x, int32_t y, int32_t z) {
  auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kEntityBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (page == nullptr) return 0;
  const uint32_t e = Addr(page), m = e + kEntityBytes;
  Set(e, table);
  Set(e + kMatrixAt, m);
  Set<uint8_t>(e + kTypeByte, type);
  SetVector(m + 0x00, 0.f, -1.f, 0.f);  // right
  SetVector(m + 0x10, 1.f, 0.f, 0.f);   // forward
  SetVector(m + 0x20, 0.f, 0.f, 1.f);   // up
  SetVector(m + 0x30, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  SetVector(e + kPlacement, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  return e;
}

// --- The game's routines ---------------------------------------------------

// The game's conversion of a handling block from the handling file's units:
// the engine's acceleration per driven axle, the brakes, the collision
// damage per tonne and the top speed into the game's speed units.
THISCALL void ConvertHandling(void*, uint8_t* block) {
  const uint32_t b = Addr(block);
  const float axles = Get<uint8_t>(b + 0x74) == '4' ? 4.f : 2.f;
  Set(b + 0x7C, Get<float>(b + 0x7C) * 0.0004f / axles);
  Set(b + 0x94, Get<float>(b + 0x94) * 0.0004f);
  const float mass = Get<float>(b + 0x04);
  if (mass > 0.f) Set(b + 0xC8, Get<float>(b + 0xC8) * 2000.f / mass);
  float top = Get<float>(b + 0x84) * 0.00555556f;
  if (Get<uint32_t>(b + 0x00) != 0x29 && (Get<uint32_t>(b + 0xD0) & 0x1000000u) != 0) top /= 1.2f;
  Set(b + 0x88, top);
}

void __cdecl SetPedInCarDirect(uint32_t ped, uint32_t vehicle, int32_t seat, int32_t asDriver) {
  char line[96];
  std::snprintf(line, sizeof line, "ped-seated ped=%08X vehicle=%08X seat=%ld driver=%ld", static_cast<unsigned>(ped),
                static_cast<unsigned>(vehicle), static_cast<long>(seat), static_cast<long>(asDriver));
  Event(line);
  if (ped == 0 || vehicle == 0 || seat < 0 || seat > 8) return;
  Set(vehicle + kVehicleDriver + 4 * static_cast<uint32_t>(seat), ped);
  Set(ped + kPedVehicle, vehicle);
  Set<uint8_t>(ped + kPedInVehicle, Get<uint8_t>(ped + kPedInVehicle) | 1);
}

THISCALL void PedRestartLocomotion(uint32_t ped) {
  char line[64];
  std::snprintf(line, sizeof line, "locomotion-restarted %08X", static_cast<unsigned>(ped));
  Event(line);
}

void __cdecl RequestModel(int32_t model, int32_t flags) {
  char line[64];
  std::snprintf(line, sizeof line, "model-requested %ld flags=%ld", static_cast<long>(model), static_cast<long>(flags));
  Event(line);
}

void __cdecl LoadAllRequestedModels(int32_t) {}

uint32_t __cdecl ObjectCreate(int32_t model, int32_t) {
  if (model < 0 || model >= 20000 || Get<uint32_t>(kModelInfos + 4 * static_cast<uint32_t>(model)) == 0) {
    Event("object-null");
    return 0;
  }
  const uint32_t o = MakeEntity(kObjectTable, 4, 0, 0, 0);
  if (o == 0) return 0;
  Set<uint16_t>(o + kModel, static_cast<uint16_t>(model));
  gWorld->objects.push_back({o, model, false, false});
  char line[64];
  std::snprintf(line, sizeof line, "object-created %08X model=%ld", static_cast<unsigned>(o), static_cast<long>(model));
  Event(line);
  return o;
}

Object* FindObject(uint32_t at) {
  for (Object& o : gWorld->objects)
    if (o.at == at && !o.deleted) return &o;
  return nullptr;
}

void __cdecl WorldAdd(uint32_t entity) {
  char line[48];
  std::snprintf(line, sizeof line, "object-added %08X", static_cast<unsigned>(entity));
  Event(line);
  if (Object* o = FindObject(entity)) o->inWorld = true;
}

void __cdecl WorldRemove(uint32_t entity) {
  char line[48];
  std::snprintf(line, sizeof line, "object-removed %08X", static_cast<unsigned>(entity));
  Event(line);
  if (Object* o = FindObject(entity)) o->inWorld = false;
}

// The object's deleting destructor: its memory stays, its table goes, so a
// later use of the pointer finds no game object there.
THISCALL void ObjectDeletingDestructor(uint32_t object, int32_t free) {
  char line[64];
  std::snprintf(line, sizeof line, "object-deleted %08X free=%ld", static_cast<unsigned>(object), static_cast<long>(free));
  Event(line);
  if (Object* o = FindObject(object)) {
    o->deleted = true;
    Set<uint32_t>(object, 0);
  }
}

// The rotation from three angles in radians: about y, then x, then z.
THISCALL void MatrixSetRotate(uint32_t matrix, float x, float y, float z) {
  const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z), sz = std::sin(z);
  SetVector(matrix + 0x00, cz * cy - sz * sx * sy, sz * cy + cz * sx * sy, -cx * sy);
  SetVector(matrix + 0x10, -sz * cx, cz * cx, sx);
  SetVector(matrix + 0x20, cz * sy + sz * sx * cy, sz * sy - cz * sx * cy, cx * cy);
}

THISCALL void MatrixUpdateRw(uint32_t, uint32_t) {}
THISCALL void TransformUpdateRw(uint32_t, uint32_t) {}
THISCALL void EntityUpdateRwFrame(uint32_t) {}

// Script handles: a ped's or vehicle's place in the lists here, plus one (0: none).
int32_t __cdecl GetPedRef(uint32_t ped) {
  for (size_t i = 0; i < gWorld->peds.size(); ++i)
    if (gWorld->peds[i].at == ped) return static_cast<int32_t>(i + 1);
  return 0;
}
int32_t __cdecl GetVehicleRef(uint32_t vehicle) {
  for (size_t i = 0; i < gWorld->vehicles.size(); ++i)
    if (gWorld->vehicles[i].at == vehicle) return static_cast<int32_t>(i + 1);
  return 0;
}

THISCALL void ScriptInit(uint32_t) {}

// One command of a script: the walking opcodes start the ped's walk to the
// point; every command is told in the records.
THISCALL uint8_t ScriptProcessOneCommand(uint32_t script) {
  const uint32_t ip = Get<uint32_t>(script + kScriptCurrentIp);
  const uint16_t op = Get<uint16_t>(ip);
  int32_t args[6] = {};
  uint32_t at = ip + 2;
  for (int32_t& a : args) {
    if (Get<uint8_t>(at) == 0) break;
    a = Get<int32_t>(at + 1);
    at += 5;
  }
  char line[128];
  std::snprintf(line, sizeof line, "script %04X %ld %08lX %08lX %08lX %ld %ld", op, static_cast<long>(args[0]),
                static_cast<unsigned long>(args[1]), static_cast<unsigned long>(args[2]),
                static_cast<unsigned long>(args[3]), static_cast<long>(args[4]), static_cast<long>(args[5]));
  Event(line);
  if ((op == kOpGoStraight || op == kOpFollowPath) && args[0] >= 1 &&
      static_cast<size_t>(args[0]) <= gWorld->peds.size()) {
    Entity& p = gWorld->peds[static_cast<size_t>(args[0] - 1)];
    p.walking = true;
    std::memcpy(&p.toX, &args[1], 4);
    std::memcpy(&p.toY, &args[2], 4);
  }
  return 0;
}

THISCALL void PedOnFootRoutine(uint32_t) {}
void __cdecl PedOnFootCleanUp(uint32_t) {}

// The game's walk: a walking ped goes a step a frame towards its point on
// the ground, facing it and with the step as its speed, and stands once there.
void Walk(Entity& p) {
  if (!p.walking) return;
  const uint32_t m = Get<uint32_t>(p.at + kMatrixAt);
  const float x = Get<float>(m + 0x30), y = Get<float>(m + 0x34), z = Get<float>(m + 0x38);
  const float dx = p.toX - x, dy = p.toY - y, d = std::sqrt(dx * dx + dy * dy);
  if (d <= kWalkStep) {
    p.walking = false;
    SetVector(m + 0x30, p.toX, p.toY, z);
    SetVector(p.at + kPlacement, p.toX, p.toY, z);
    SetVector(p.at + kMoveSpeed, 0.f, 0.f, 0.f);
    Set<uint32_t>(p.at + kPedMoveState, 1);
    return;
  }
  const float ux = dx / d, uy = dy / d;
  SetVector(m + 0x00, uy, -ux, 0.f);
  SetVector(m + 0x10, ux, uy, 0.f);
  SetVector(m + 0x30, x + kWalkStep * ux, y + kWalkStep * uy, z);
  SetVector(p.at + kPlacement, x + kWalkStep * ux, y + kWalkStep * uy, z);
  SetVector(p.at + kMoveSpeed, kWalkStep * ux, kWalkStep * uy, 0.f);
  Set<uint32_t>(p.at + kPedMoveState, 4);
}

// A model information of an object model: every entry of its table answers "atomic".
THISCALL int32_t ModelTypeAtomic(uint32_t) { return kModelTypeAtomic; }

// A stock handling block as the game keeps it: the handling file's line of
// the model, converted to game units.
void LayOutStockHandling() {
  const uint32_t b = kStockHandling + kHandlingIndex * kHandlingBlock;
  std::memset(At(b), 0, kHandlingBlock);
  Set<uint32_t>(b + 0x00, kHandlingIndex);
  const struct {
    uint32_t off;
    float value;
  } kFloats[] = {
      {0x04, 1400.f}, {0x0C, 2725.3f}, {0x10, 1.5f},  {0x14, 0.f},   {0x18, 0.1f},  {0x1C, -0.25f}, {0x24, 0.5f},
      {0x28, 0.7f},   {0x7C, 8.f},     {0x80, 10.f},  {0x84, 200.f}, {0x8C, -0.2f}, {0x94, 10.f},   {0x98, 0.5f},
      {0xA0, 30.f},   {0xA4, 0.8f},    {0xA8, 0.5f},  {0xAC, 1.2f},  {0xB0, 0.1f},  {0xB4, 0.f},    {0xB8, 0.3f},
      {0xBC, -0.15f}, {0xC0, 0.5f},    {0xC4, 0.3f},  {0xC8, 0.7f},  {0xD4, 0.2f},
  };
  for (const auto& f : kFloats) Set(b + f.off, f.value);
  Set<uint8_t>(b + 0x20, 70);    // percent submerged
  Set<uint8_t>(b + 0x74, 'R');   // drive type
  Set<uint8_t>(b + 0x75, 'P');   // engine type
  Set<uint8_t>(b + 0x76, 5);     // gears
  Set<uint32_t>(b + 0xCC, 0x40002004u);  // model flags
  Set<uint32_t>(b + 0xD0, 0x00000001u);  // handling flags
  Set<uint32_t>(b + 0x78, 0x00000001u);
  Set<uint32_t>(b + 0xD8, 25000);        // monetary value
  Set<uint8_t>(b + 0xDD, 1);             // rear lights
  Set<uint8_t>(b + 0xDE, 1);             // animation group
  ConvertHandling(nullptr, At(b));
}

// The vehicle's copy of its handling block's physical values, as the game
// sets them when it gives a vehicle a block.
void GiveHandling(uint32_t vehicle, uint32_t block) {
  Set(vehicle + kVehicleHandling, block);
  Set(vehicle + kVehicleHandlingFlags, Get<uint32_t>(block + 0xD0));
  Set(vehicle + kVehicleMass, Get<float>(block + 0x04));
  Set(vehicle + kVehicleTurnMass, Get<float>(block + 0x0C));
}

std::vector<long> Integers(const std::string& rest, size_t n) {
  std::vector<long> v;
  const char* p = rest.c_str();
  char* end = nullptr;
  while (v.size() < n) {
    const long x = std::strtol(p, &end, 10);
    if (end == p) break;
    v.push_back(x);
    p = end;
  }
  return v;
}

template <class Fn>
Fn SampExport(const char* name) {
  HMODULE samp = GetModuleHandleA("samp.dll");
  return samp ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(samp, name))) : nullptr;
}

std::string Bits3(uint32_t at) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X,%08X,%08X", static_cast<unsigned>(Get<uint32_t>(at)),
                static_cast<unsigned>(Get<uint32_t>(at + 4)), static_cast<unsigned>(Get<uint32_t>(at + 8)));
  return text;
}

std::string HexBytes(uint32_t at, uint32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    s += kDigits[*At(at + i) >> 4];
    s += kDigits[*At(at + i) & 15];
  }
  return s;
}

}  // namespace

void LayOutWorldRoutines() {
  gWorld = new World;
  PlaceRoutine(kSetPedInCarDirect, reinterpret_cast<const void*>(&SetPedInCarDirect));
  PlaceRoutine(kPedRestartLocomotion, reinterpret_cast<const void*>(&PedRestartLocomotion));
  PlaceRoutine(kObjectCreate, reinterpret_cast<const void*>(&ObjectCreate));
  PlaceRoutine(kWorldAdd, reinterpret_cast<const void*>(&WorldAdd));
  PlaceRoutine(kWorldRemove, reinterpret_cast<const void*>(&WorldRemove));
  PlaceRoutine(kMatrixSetRotate, reinterpret_cast<const void*>(&MatrixSetRotate));
  PlaceRoutine(kMatrixUpdateRw, reinterpret_cast<const void*>(&MatrixUpdateRw));
  PlaceRoutine(kTransformUpdateRw, reinterpret_cast<const void*>(&TransformUpdateRw));
  PlaceRoutine(kEntityUpdateRwFrame, reinterpret_cast<const void*>(&EntityUpdateRwFrame));
  PlaceRoutine(kRequestModel, reinterpret_cast<const void*>(&RequestModel));
  PlaceRoutine(kLoadAllRequestedModels, reinterpret_cast<const void*>(&LoadAllRequestedModels));
  PlaceRoutine(kConvertHandling, reinterpret_cast<const void*>(&ConvertHandling));
  PlaceRoutine(kGetPedRef, reinterpret_cast<const void*>(&GetPedRef));
  PlaceRoutine(kGetVehicleRef, reinterpret_cast<const void*>(&GetVehicleRef));
  PlaceRoutine(kScriptInit, reinterpret_cast<const void*>(&ScriptInit));
  PlaceRoutine(kScriptProcessOneCommand, reinterpret_cast<const void*>(&ScriptProcessOneCommand));
  PlaceRoutine(kPedRestoreOnFoot, reinterpret_cast<const void*>(&PedOnFootRoutine));
  PlaceRoutine(kPedRefreshOnFoot, reinterpret_cast<const void*>(&PedOnFootRoutine));
  PlaceRoutine(kPedClearWeaponHold, reinterpret_cast<const void*>(&PedOnFootCleanUp));
  PlaceRoutine(kPedClearVehicleAnim, reinterpret_cast<const void*>(&PedOnFootCleanUp));
  Set(kObjectTable, Addr(reinterpret_cast<const void*>(&ObjectDeletingDestructor)));
  for (uint32_t i = 0; i < kModelInfoEntries; ++i)
    Set(kModelInfoTable + 4 * i, Addr(reinterpret_cast<const void*>(&ModelTypeAtomic)));
  auto* info = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (info != nullptr) {
    Set(Addr(info), kModelInfoTable);
    Set(kModelInfos + 4 * kObjectModel, Addr(info));
  }
  LayOutStockHandling();
  const uint32_t stock = kStockHandling + kHandlingIndex * kHandlingBlock;
  gWorld->stockAtStart.assign(At(stock), At(stock) + kHandlingBlock);
}

bool PlayWorldEntry(int frame, const std::string& kind, const std::string& rest) {
  if (kind == "actor") {
    const std::vector<long> v = Integers(rest, 4);
    if (v.size() != 4) return true;
    const uint32_t ped = MakeEntity(kPedTable, 3, v[1], v[2], v[3]);
    Set(ped + kPedHealth, 100.f);
    Set<uint32_t>(ped + kPedState, 1);
    auto show = SampExport<bool(__cdecl*)(uint32_t, uint32_t)>("QvFakeSampShowActor");
    const bool shown = ped != 0 && show != nullptr && show(static_cast<uint32_t>(v[0]), ped);
    if (shown) gWorld->peds.push_back({static_cast<uint32_t>(v[0]), ped, false, 0.f, 0.f});
    std::printf("frame=%d actor-shown %ld ped=%08X %s\n", frame, v[0], static_cast<unsigned>(ped), shown ? "pooled" : "failed");
    return true;
  }
  if (kind == "vehicle") {
    const std::vector<long> v = Integers(rest, 5);
    if (v.size() != 5) return true;
    const uint32_t vehicle = MakeEntity(kVehicleTable, 2, v[2], v[3], v[4]);
    Set<uint16_t>(vehicle + kModel, static_cast<uint16_t>(v[1]));
    Set(vehicle + kVehicleHealth, 1000.f);
    if (v[1] == kHandlingModel) GiveHandling(vehicle, kStockHandling + kHandlingIndex * kHandlingBlock);
    auto add = SampExport<bool(__cdecl*)(uint32_t, uint32_t)>("QvFakeSampAddVehicle");
    const bool added = vehicle != 0 && add != nullptr && add(static_cast<uint32_t>(v[0]), vehicle);
    if (added) {
      gWorld->vehicles.push_back({static_cast<uint32_t>(v[0]), vehicle, false, 0.f, 0.f});
      gWorld->lastHandling.emplace_back();
    }
    std::printf("frame=%d vehicle-added %ld at=%08X %s\n", frame, v[0], static_cast<unsigned>(vehicle),
                added ? "pooled" : "failed");
    return true;
  }
  return false;
}

void PrintWorld(int frame) {
  World& w = *gWorld;
  size_t from = 0;
  while (from < w.events.size()) {
    const size_t to = w.events.find('\n', from);
    std::printf("frame=%d %s\n", frame, w.events.substr(from, to - from).c_str());
    from = to + 1;
  }
  w.events.clear();
  for (Entity& p : w.peds) {
    Walk(p);
    const uint32_t m = Get<uint32_t>(p.at + kMatrixAt);
    std::printf("frame=%d ped %u pos=%s fwd=%s speed=%s vehicle=%08X\n", frame, static_cast<unsigned>(p.id),
                Bits3(m + 0x30).c_str(), Bits3(m + 0x10).c_str(), Bits3(p.at + kMoveSpeed).c_str(),
                static_cast<unsigned>(Get<uint32_t>(p.at + kPedVehicle)));
  }
  for (size_t i = 0; i < w.vehicles.size(); ++i) {
    const Entity& v = w.vehicles[i];
    const uint32_t m = Get<uint32_t>(v.at + kMatrixAt);
    const uint32_t handling = Get<uint32_t>(v.at + kVehicleHandling);
    std::printf("frame=%d vehicle %u pos=%s fwd=%s up=%s speed=%s status=%02X handling=%08X mass=%08X\n", frame,
                static_cast<unsigned>(v.id), Bits3(m + 0x30).c_str(), Bits3(m + 0x10).c_str(), Bits3(m + 0x20).c_str(),
                Bits3(v.at + kMoveSpeed).c_str(), static_cast<unsigned>(Get<uint8_t>(v.at + kTypeByte)),
                static_cast<unsigned>(handling), static_cast<unsigned>(Get<uint32_t>(v.at + kVehicleMass)));
    if (handling == 0) continue;
    std::vector<uint8_t> now(At(handling), At(handling) + kHandlingBlock);
    now.insert(now.begin(), reinterpret_cast<const uint8_t*>(&handling), reinterpret_cast<const uint8_t*>(&handling) + 4);
    if (now == w.lastHandling[i]) continue;
    w.lastHandling[i] = now;
    std::printf("frame=%d handling %u at=%08X block=%s\n", frame, static_cast<unsigned>(v.id),
                static_cast<unsigned>(handling), HexBytes(handling, kHandlingBlock).c_str());
  }
  const uint32_t stock = kStockHandling + kHandlingIndex * kHandlingBlock;
  if (std::memcmp(At(stock), w.stockAtStart.data(), kHandlingBlock) != 0) {
    std::printf("frame=%d stock-handling-changed\n", frame);
    w.stockAtStart.assign(At(stock), At(stock) + kHandlingBlock);
  }
  for (const Object& o : w.objects) {
    if (o.deleted) continue;
    const uint32_t m = Get<uint32_t>(o.at + kMatrixAt);
    std::printf("frame=%d object %08X model=%ld pos=%s fwd=%s place=%s world=%d\n", frame, static_cast<unsigned>(o.at),
                static_cast<long>(o.model), Bits3(m + 0x30).c_str(), Bits3(m + 0x10).c_str(),
                Bits3(o.at + kPlacement).c_str(), o.inWorld ? 1 : 0);
  }
}

}  // namespace qv::test::game_host
