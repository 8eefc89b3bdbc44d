// The game's model tables and the routines a model's art goes through, in the
// stand-in game: what a server's custom model needs to reach the game's
// model table through the shipped module.
//
// Model infos (in the model table at the game's address, each with a virtual
// table whose GetModelType answers the game's type numbers): 0 and 170 peds,
// 400 a vehicle (the module calibrates the type query on 0 and 400), 1337 an
// atomic object; 170 and 1337 loaded with stock art.
//
// The routines, each a jump from the game's address to ours, in the game's
// calling convention:
//   CStreaming::RequestModel / LoadAllRequestedModels / RemoveModel: a
//     requested model with a model info and no art gets stock art (a clump
//     of one atomic for a ped, an atomic for an object), as the game streams
//     a clone from its parent's archive entry;
//   RwStreamOpen (memory streams), RwStreamFindChunk, RwStreamClose;
//   RpClumpStreamRead: a clump of as many atomics as the clump's struct
//     says, marked with the FNV-1a of the whole file it was read from;
//   RpClumpGetNumAtomics, RpClumpForAllAtomics, RpClumpDestroy;
//   CPedModelInfo::SetClump: the clump becomes the model info's art;
//   CFileLoader::SetRelatedModelInfoCB: the atomic moves out of its clump
//     into the model info of the game's current model id;
//   the current texture dictionary, CTxdStore's current slot and its
//     references, the embedded-collision receiver: kept, not used.
// Art objects live outside the game's range; so does the state of these
// stand-ins, so the bytes compared at exit see only what the module writes.
#include "lifecycle/game_host/model_stand_ins.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lifecycle/game_host/stand_in_routine.h"

namespace qv::test::game_host {
namespace {

constexpr uint32_t kModelInfoTable = 0xA9B0C8;
constexpr uint32_t kModelIdCount = 20000;
constexpr uint32_t kCurrentModelId = 0xB71840;
constexpr uint32_t kInfoRwObject = 0x1C;
constexpr uint32_t kVirtualGetModelType = 4, kVirtualSetClump = 16, kVtableSlots = 20;
constexpr uint32_t kInfoBytes = 776;  // the largest model info a clone copies
constexpr uint8_t kTypeAtomic = 1, kTypeVehicle = 6, kTypePed = 7;
constexpr uint32_t kChunkStruct = 1, kChunkHeaderBytes = 12, kMaxAtomics = 8;
constexpr int32_t kStreamMemory = 3;

// A clump or an atomic: what kind, the art it carries (0 stock, else the
// FNV-1a of the file it was read from), and the atomics a clump holds.
constexpr uint32_t kMagicClump = 0x504D4C43, kMagicAtomic = 0x4D4F5441, kMagicGone = 0x454E4F47;
struct Art {
  uint32_t magic;
  uint32_t source;
  uint32_t atomicCount;
  Art* atomics[kMaxAtomics];
};

struct Stream {
  const uint8_t* start;
  uint32_t length;
  uint32_t position;
};

struct MemoryBlock {
  const uint8_t* start;
  uint32_t length;
};

struct StockModel {
  uint32_t id;
  uint8_t type;
  bool loaded;
};
constexpr StockModel kStockModels[] = {
    {0, kTypePed, false}, {170, kTypePed, true}, {400, kTypeVehicle, false}, {1337, kTypeAtomic, true}};
constexpr size_t kStockCount = sizeof kStockModels / sizeof kStockModels[0];

struct State {
  uint8_t requested[kModelIdCount];
  uint32_t currentDictionary;
  int32_t currentTxdSlot;
  uint32_t pedTable[kVtableSlots], atomicTable[kVtableSlots], vehicleTable[kVtableSlots];
  alignas(4) uint8_t infos[kStockCount][kInfoBytes];
};
State* gState = nullptr;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
uint32_t Word(uint32_t address) {
  uint32_t v = 0;
  std::memcpy(&v, At(address), 4);
  return v;
}
void SetWord(uint32_t address, uint32_t v) { std::memcpy(At(address), &v, 4); }
template <class T>
uint32_t Address(T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t InfoOf(int32_t model) {
  return model >= 0 && static_cast<uint32_t>(model) < kModelIdCount ? Word(kModelInfoTable + 4 * model) : 0;
}

uint32_t Fnv1a(const uint8_t* bytes, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

Art* NewArt(uint32_t magic, uint32_t source) {
  Art* a = static_cast<Art*>(std::calloc(1, sizeof(Art)));
  if (a != nullptr) {
    a->magic = magic;
    a->source = source;
  }
  return a;
}

Art* NewClump(uint32_t source, uint32_t atomics) {
  Art* c = NewArt(kMagicClump, source);
  if (c == nullptr) return nullptr;
  for (uint32_t i = 0; i < atomics && i < kMaxAtomics; ++i) {
    c->atomics[i] = NewArt(kMagicAtomic, source);
    if (c->atomics[i] != nullptr) ++c->atomicCount;
  }
  return c;
}

// Stock art for a model info, by its class.
uint32_t StockArtFor(uint32_t info) {
  const uint32_t table = Word(info);
  if (table == Address(gState->atomicTable)) return Address(NewArt(kMagicAtomic, 0));
  return Address(NewClump(0, 1));
}

// The model infos' virtual GetModelType and the ped's SetClump.
uint8_t __attribute__((thiscall)) PedType(void*) { return kTypePed; }
uint8_t __attribute__((thiscall)) AtomicType(void*) { return kTypeAtomic; }
uint8_t __attribute__((thiscall)) VehicleType(void*) { return kTypeVehicle; }
void __attribute__((thiscall)) PedSetClump(void* info, uint32_t clump) {
  SetWord(Address(info) + kInfoRwObject, clump);
}

void __cdecl RequestModel(int32_t model, int32_t) {
  if (model >= 0 && static_cast<uint32_t>(model) < kModelIdCount) gState->requested[model] = 1;
}
void __cdecl LoadAllRequestedModels(int32_t) {
  for (uint32_t id = 0; id < kModelIdCount; ++id) {
    if (!gState->requested[id]) continue;
    gState->requested[id] = 0;
    const uint32_t info = InfoOf(static_cast<int32_t>(id));
    if (info != 0 && Word(info + kInfoRwObject) == 0) SetWord(info + kInfoRwObject, StockArtFor(info));
  }
}
void __cdecl RemoveModel(int32_t model) {
  const uint32_t info = InfoOf(model);
  if (info != 0) SetWord(info + kInfoRwObject, 0);
}

uint32_t __cdecl TexDictionaryGetCurrent() { return gState->currentDictionary; }
uint32_t __cdecl TexDictionarySetCurrent(uint32_t dictionary) {
  gState->currentDictionary = dictionary;
  return dictionary;
}
void __cdecl SetCurrentTxd(int32_t slot) { gState->currentTxdSlot = slot; }
void __cdecl TxdReference(int32_t) {}
uint32_t __cdecl TxdOfSlot(int32_t) { return 0; }
void __cdecl CollisionReceiver(uint32_t) {}

uint32_t __cdecl StreamOpen(int32_t type, int32_t, const MemoryBlock* block) {
  if (type != kStreamMemory || block == nullptr || block->start == nullptr) return 0;
  Stream* s = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
  if (s == nullptr) return 0;
  s->start = block->start;
  s->length = block->length;
  return Address(s);
}

int32_t __cdecl StreamFindChunk(Stream* s, uint32_t type, uint32_t* length, uint32_t* version) {
  while (s != nullptr && s->position + kChunkHeaderBytes <= s->length) {
    uint32_t header[3];
    std::memcpy(header, s->start + s->position, sizeof header);
    s->position += kChunkHeaderBytes;
    if (header[0] == type) {
      if (length != nullptr) *length = header[1];
      if (version != nullptr) *version = header[2];
      return 1;
    }
    if (header[1] > s->length - s->position) return 0;
    s->position += header[1];
  }
  return 0;
}

int32_t __cdecl StreamClose(Stream* s, void*) {
  std::free(s);
  return 1;
}

// Right after the clump's header: its struct, whose first word counts the atomics.
uint32_t __cdecl ClumpStreamRead(Stream* s) {
  if (s == nullptr || s->position + kChunkHeaderBytes + 4 > s->length) return 0;
  uint32_t header[3], atomics = 0;
  std::memcpy(header, s->start + s->position, sizeof header);
  std::memcpy(&atomics, s->start + s->position + kChunkHeaderBytes, 4);
  if (header[0] != kChunkStruct || header[1] < 4) return 0;
  s->position += kChunkHeaderBytes + header[1];
  return Address(NewClump(Fnv1a(s->start, s->length), atomics));
}

int32_t __cdecl ClumpGetNumAtomics(Art* clump) {
  if (clump == nullptr || clump->magic != kMagicClump) return 0;
  int32_t n = 0;
  for (Art* a : clump->atomics) n += a != nullptr;
  return n;
}

using AtomicCallback = uint32_t(__cdecl*)(uint32_t atomic, uint32_t data);
uint32_t __cdecl ClumpForAllAtomics(Art* clump, uint32_t callback, uint32_t data) {
  if (clump == nullptr || clump->magic != kMagicClump) return 0;
  for (Art* a : clump->atomics) {
    if (a != nullptr && reinterpret_cast<AtomicCallback>(static_cast<uintptr_t>(callback))(Address(a), data) == 0) break;
  }
  return Address(clump);
}

int32_t __cdecl ClumpDestroy(Art* clump) {
  if (clump == nullptr) return 0;
  for (Art*& a : clump->atomics) {
    if (a != nullptr) a->magic = kMagicGone;
    a = nullptr;
  }
  clump->magic = kMagicGone;
  return 1;
}

// data: {clump, 1}; the atomic leaves the clump for the current model's info.
uint32_t __cdecl SetRelatedModelInfo(Art* atomic, const uint32_t* data) {
  const uint32_t info = InfoOf(static_cast<int32_t>(Word(kCurrentModelId)));
  Art* clump = data != nullptr ? reinterpret_cast<Art*>(static_cast<uintptr_t>(data[0])) : nullptr;
  if (clump != nullptr && clump->magic == kMagicClump) {
    for (Art*& a : clump->atomics) {
      if (a == atomic) a = nullptr;
    }
  }
  if (info != 0) SetWord(info + kInfoRwObject, Address(atomic));
  return Address(atomic);
}

const char* TypeName(uint32_t info) {
  const uint32_t table = Word(info);
  if (table == Address(gState->pedTable)) return "ped";
  if (table == Address(gState->atomicTable)) return "atomic";
  if (table == Address(gState->vehicleTable)) return "vehicle";
  return "other";
}

}  // namespace

void LayOutModelStandIns() {
  char flag[4] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_MODELS", flag, sizeof flag) == 0) return;
  gState = static_cast<State*>(VirtualAlloc(nullptr, sizeof(State), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (gState == nullptr) return;
  gState->pedTable[kVirtualGetModelType] = Address(reinterpret_cast<void*>(&PedType));
  gState->pedTable[kVirtualSetClump] = Address(reinterpret_cast<void*>(&PedSetClump));
  gState->atomicTable[kVirtualGetModelType] = Address(reinterpret_cast<void*>(&AtomicType));
  gState->vehicleTable[kVirtualGetModelType] = Address(reinterpret_cast<void*>(&VehicleType));
  for (size_t i = 0; i < kStockCount; ++i) {
    const StockModel& m = kStockModels[i];
    const uint32_t info = Address(gState->infos[i]);
    SetWord(info, m.type == kTypePed      ? Address(gState->pedTable)
                  : m.type == kTypeAtomic ? Address(gState->atomicTable)
                                          : Address(gState->vehicleTable));
    if (m.loaded) SetWord(info + kInfoRwObject, StockArtFor(info));
    SetWord(kModelInfoTable + 4 * m.id, info);
  }
  const struct {
    uint32_t site;
    const void* routine;
  } routines[] = {
      {0x4087E0, reinterpret_cast<const void*>(&RequestModel)},
      {0x40EA10, reinterpret_cast<const void*>(&LoadAllRequestedModels)},
      {0x4089A0, reinterpret_cast<const void*>(&RemoveModel)},
      {0x7F3A90, reinterpret_cast<const void*>(&TexDictionaryGetCurrent)},
      {0x7F3A70, reinterpret_cast<const void*>(&TexDictionarySetCurrent)},
      {0x7319C0, reinterpret_cast<const void*>(&SetCurrentTxd)},
      {0x731A00, reinterpret_cast<const void*>(&TxdReference)},
      {0x731A30, reinterpret_cast<const void*>(&TxdReference)},
      {0x408340, reinterpret_cast<const void*>(&TxdOfSlot)},
      {0x41B350, reinterpret_cast<const void*>(&CollisionReceiver)},
      {0x7ECEF0, reinterpret_cast<const void*>(&StreamOpen)},
      {0x7ED2D0, reinterpret_cast<const void*>(&StreamFindChunk)},
      {0x7ECE20, reinterpret_cast<const void*>(&StreamClose)},
      {0x74B420, reinterpret_cast<const void*>(&ClumpStreamRead)},
      {0x7498E0, reinterpret_cast<const void*>(&ClumpGetNumAtomics)},
      {0x749B70, reinterpret_cast<const void*>(&ClumpForAllAtomics)},
      {0x74A310, reinterpret_cast<const void*>(&ClumpDestroy)},
      {0x537150, reinterpret_cast<const void*>(&SetRelatedModelInfo)},
      {0x4C7340, reinterpret_cast<const void*>(&PedSetClump)},
  };
  for (const auto& r : routines) PlaceRoutine(r.site, r.routine);
}

// "model <id>": "frame=<n> model <id> type=<ped|atomic|vehicle|other|none>
// rw=<clump|atomic|gone|none|other> atomics=<n> art=<stock|fnv1a hex>".
void PrintModel(int frame, const char* rest) {
  const int32_t id = std::atoi(rest);
  const uint32_t info = gState != nullptr ? InfoOf(id) : 0;
  if (info == 0) {
    std::printf("frame=%d model %ld type=none\n", frame, static_cast<long>(id));
    return;
  }
  const Art* art = reinterpret_cast<const Art*>(static_cast<uintptr_t>(Word(info + kInfoRwObject)));
  const char* kind = art == nullptr                  ? "none"
                     : art->magic == kMagicClump     ? "clump"
                     : art->magic == kMagicAtomic    ? "atomic"
                     : art->magic == kMagicGone      ? "gone"
                                                     : "other";
  char source[16] = "stock";
  if (art != nullptr && art->source != 0) std::snprintf(source, sizeof source, "%08lx", static_cast<unsigned long>(art->source));
  std::printf("frame=%d model %ld type=%s rw=%s atomics=%ld art=%s\n", frame, static_cast<long>(id), TypeName(info), kind,
              static_cast<long>(art != nullptr && art->magic == kMagicClump ? ClumpGetNumAtomics(const_cast<Art*>(art)) : 0),
              source);
}

}  // namespace qv::test::game_host
