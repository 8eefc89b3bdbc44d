// The detours, each with the shape of the function it replaces; they only
// forward to the decisions and reach the game through the trampolines.
#include "fixes/ped_body/clothes_fixes.h"
#include "fixes/ped_body/ped_body_env.h"
#include "fixes/ped_body/ped_body_layout.h"
#include "fixes/ped_body/ped_nobody_fix.h"

namespace qv::fixes::pedbody {
namespace {

#define QV_FASTCALL __attribute__((fastcall))
#define QV_CDECL __attribute__((cdecl))

template <class Row>
auto Through(const Row& row, PedDetour d) {
  return platform::GameRoutine<Row::kConvention, typename Row::Signature>(PedTrampoline(d), row.Name());
}

// thiscall in the game: the entity in ECX, EDX handed on as it came.
void QV_FASTCALL CreateRwObjectDetour(uint32_t entity, uint32_t edx) {
  if (PedTrampoline(PedDetour::kCreateRwObject) == 0) return;
  OnCreateRwObject(entity, [&] { Through(kCreateRwObject, PedDetour::kCreateRwObject)(entity, edx); });
}

void QV_CDECL BuildClothesPieceDetour(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  if (PedTrampoline(PedDetour::kBuildClothesPiece) == 0) return;
  BuildClothesPiece([&] { Through(kBuildClothesPiece, PedDetour::kBuildClothesPiece)(a, b, c, d, e); });
}

uint32_t QV_CDECL ClothesTxdLookupDetour(int32_t slot, uint32_t key, uint32_t passed, uint32_t next) {
  return ClothesTxdLookup(
      slot, key, next, [&] { return Through(kClothesTxdLookup, PedDetour::kClothesTxdLookup)(slot, key, passed, next); },
      PedTrampoline(PedDetour::kClothesTxdLookup) != 0);
}

}  // namespace

void* NativePedDetour(PedDetour which) {
  switch (which) {
    case PedDetour::kCreateRwObject: return reinterpret_cast<void*>(&CreateRwObjectDetour);
    case PedDetour::kBuildClothesPiece: return reinterpret_cast<void*>(&BuildClothesPieceDetour);
    case PedDetour::kClothesTxdLookup: return reinterpret_cast<void*>(&ClothesTxdLookupDetour);
  }
  return nullptr;
}

}  // namespace qv::fixes::pedbody
