/*
 * Gives a body to peds that the game's own creation left without one. OnCreateRwObject runs the
 * creation, and Mend then works from cheap to costly: a substitute already known for the model,
 * one reload of the model itself, then a search through the candidate models. What it learns stays
 * in g_noBody, so later peds with the same model skip the steps that failed. If nothing works, the
 * ped gets its own model back and stays without a body.
 */
#include "fixes/ped_body/ped_nobody_fix.h"

#include <array>

#include "fixes/patches/gta_patches.h"
#include "fixes/ped_body/ped_body_env.h"
#include "fixes/ped_body/ped_body_layout.h"
#include "game/game_services.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/rate_limit.h"

namespace qv::fixes::pedbody {
namespace {

using platform::Mem;
using platform::RateLimiter;
using platform::RunGuarded;

struct NoBodyState {
  bool installed = false;
  // Set while a mend runs. NeedsMending then answers false, so a creation that reaches the detour
  // from inside the mend gets only the game's own work and cannot start a second mend.
  bool reentry = false;
  std::array<ModelSubstitution, kSubstitutionCap> table{};
  size_t count = 0;
  // One bit per model id: model 105 is bit 1 of byte 13.
  std::array<uint8_t, kModelIdCount / 8> triedModels{};
  uint32_t lastRetryTick = 0;  // 0: no retry yet
};
NoBodyState g_noBody;
RateLimiter g_noteLog{5, 200};
RateLimiter g_substituteLog{2, 250};
RateLimiter g_bodilessLog{3, 100};

void Note(int32_t model, const char* why) {
  uint64_t n = 0;
  if (!g_noteLog.ShouldLog(&n)) return;
  PedLine(core::kLogWrn, "GtaPatches: pednobody_crash - postava bez tela, model %d, nezkousim: %s (#%u)", model, why,
          static_cast<unsigned>(n));
}

bool HasBody(uint32_t entity) {
  uint32_t body = 0;
  return Mem().ReadValue(entity + kEntityRwObject, body) && body != 0;
}

// The entity's set-model-without-creating operation, under a guard.
bool SetModelOnly(uint32_t entity, int32_t model) {
  return RunGuarded([&] {
    uint32_t table = 0, fn = 0;
    if (!Mem().ReadValue(entity + kEntityVtable, table) ||
        !Mem().ReadValue(table + 4 * kEntitySetModelOnlySlot, fn))
      throw 0;
    SetModelOnlyRoutine(fn, "CEntity::SetModelIndexNoCreate")(entity, model);
  });
}

bool TrySubstitute(uint32_t entity, int32_t candidate, platform::FunctionRef<void()> create) {
  // The model has to change before create runs, because create builds the body for the model the
  // entity then has. A create that returns normally still counts as failed when no body appears.
  if (!SetModelOnly(entity, candidate)) return false;
  if (!RunGuarded([&] { create(); })) return false;
  return HasBody(entity);
}

int32_t FindSubstitute(uint32_t entity, int32_t failed, platform::FunctionRef<void()> create) {
  for (int32_t candidate : kSubstituteCandidates) {
    // The model that just failed is not its own substitute: for model 9 the order is 7, 26, 23, 0.
    // When all of them fail, the entity may still carry the last candidate, which Mend puts right.
    if (candidate == failed) continue;
    if (!RunGuarded([&] { gta::RequestGameModel(candidate); })) continue;
    gta::LoadRequestedModelsGuarded();
    if (TrySubstitute(entity, candidate, create)) return candidate;
  }
  return -1;
}

const ModelSubstitution* FindSubstitution(int32_t model) {
  for (size_t i = 0; i < g_noBody.count; ++i) {
    if (g_noBody.table[i].model == model) return &g_noBody.table[i];
  }
  return nullptr;
}

bool Tried(int32_t model) { return (g_noBody.triedModels[static_cast<size_t>(model) / 8] >> (model % 8)) & 1; }
void MarkTried(int32_t model) { g_noBody.triedModels[static_cast<size_t>(model) / 8] |= uint8_t(1u << (model % 8)); }

// A ped without a body after the game's creation; everything else is left alone.
bool NeedsMending(uint32_t entity) {
  if (entity == 0 || g_noBody.reentry) return false;
  uint8_t type = 0;
  if (!Mem().ReadValue(entity + kEntityType, type) || (type & kEntityTypeMask) != kEntityTypePed) return false;
  uint32_t body = 0;
  // Not the same as !HasBody: an unreadable body field answers false here, so such an entity is
  // left alone instead of being mended.
  return Mem().ReadValue(entity + kEntityRwObject, body) && body == 0;
}

// The model, when its model-info slot holds something; -1 after the note.
int32_t CheckedModel(uint32_t entity) {
  uint16_t model = 0;
  if (!Mem().ReadValue(entity + kEntityModel, model)) return -1;
  const int32_t id = model;
  // This bound also protects Tried and MarkTried, which index their bit array with the id
  // unchecked.
  if (id >= kModelIdCount) {
    Note(id, "index mimo tabulku model info");
    return -1;
  }
  uint32_t info = 0;
  if (!Mem().ReadValue(kModelInfoTable + 4u * static_cast<uint32_t>(id), info)) {
    Note(id, "tabulku model info nejde precist");
    return -1;
  }
  if (info == 0) {
    Note(id, "slot v tabulce model info je prazdny");
    return -1;
  }
  return id;
}

void Mend(uint32_t entity, platform::FunctionRef<void()> create) {
  const int32_t model = CheckedModel(entity);
  if (model < 0) return;

  // A known substitute comes first, so these peds cost no reload and are not held back by the
  // retry window.
  if (const ModelSubstitution* known = FindSubstitution(model)) {
    g_noBody.reentry = true;
    const bool ok = TrySubstitute(entity, known->substitute, create);
    g_noBody.reentry = false;
    uint64_t n = 0;
    if (!ok) {
      Note(model, "ani nahradni model uz telo nevyrobil");
    } else if (g_substituteLog.ShouldLog(&n)) {
      PedLine(core::kLogWrn, "GtaPatches: pednobody_crash - model %d nejde nacist, postava dostala nahradni model %d (uz po %u.)",
              model, known->substitute, static_cast<unsigned>(n));
    }
    return;
  }
  if (Tried(model)) {
    Note(model, "uz jsme to na nem zkouseli");
    return;
  }
  const uint32_t now = Env().tickMs();
  // Unsigned difference: a tick count that wrapped since still measures right.
  if (g_noBody.lastRetryTick != 0 && now - g_noBody.lastRetryTick < kRetryWindowMs) {
    // Returns before MarkTried, so the model keeps its one reload for a later ped once 2000 ms
    // have passed since the last retry of any model.
    Note(model, "strop pokusu na streamer, zkusim to u dalsi postavy");
    return;
  }
  // Zero means that no retry has happened yet, so a tick count of exactly 0 is stored as 1.
  g_noBody.lastRetryTick = now != 0 ? now : 1;
  MarkTried(model);
  g_noBody.reentry = true;
  // The guard's result is not needed: whether the reload worked is judged by the body alone.
  RunGuarded([&] {
    gta::RequestModelGuarded(model);
    gta::LoadRequestedModelsGuarded();
    create();
  });
  if (HasBody(entity)) {
    g_noBody.reentry = false;
    return;
  }
  // With all 16 rows taken no search is made, since its result could not be stored. This check
  // also keeps the append below within the table.
  const int32_t substitute = g_noBody.count < kSubstitutionCap ? FindSubstitute(entity, model, create) : -1;
  if (substitute < 0) SetModelOnly(entity, model);  // its own model back, still without a body
  g_noBody.reentry = false;

  if (substitute >= 0) {
    // From here on, peds with this model take the known-substitute path at the top of Mend.
    g_noBody.table[g_noBody.count++] = {model, substitute};
    PedLine(core::kLogWrn,
            "GtaPatches: pednobody_crash - model %d nejde nacist; postavy s nim ted dostavaji model %d. Bez tela by "
            "hra spadla na 0x004D68BA nebo na nekterem z ~60 dalsich mist",
            model, substitute);
    return;
  }
  uint64_t n = 0;
  if (g_bodilessLog.ShouldLog(&n)) {
    PedLine(core::kLogWrn,
            "GtaPatches: pednobody_crash - model %d nejde nacist a nezabral ani zadny nahradni; postava zustava bez "
            "tela (#%u). Tohle je pricina padu na 0x004D68BA a dalsich ~60 mistech",
            model, static_cast<unsigned>(n));
  }
}

}  // namespace

void OnCreateRwObject(uint32_t entity, platform::FunctionRef<void()> create) {
  // Runs once and outside any guard, as the game would have run it; Mend may call it again for the
  // same entity.
  create();
  if (NeedsMending(entity)) Mend(entity, create);
}

bool InstallPedNoBodyFix() {
  if (g_noBody.installed) return true;
  if (!GtaPatches::VerifyBytes(kCreateRwObject.Address(), bytes::kCreateRwObject, sizeof bytes::kCreateRwObject)) {
    PedLine(core::kLogWrn,
            "GtaPatches: pednobody_crash - bajty hry nesedi s 1.0 US na 0x533D30, patch nenainstalovan");
    return false;
  }
  const core::HookSite site{"pednobody_crash", kCreateRwObject.Address(), Env().detour(PedDetour::kCreateRwObject),
                            &TrampolineSlot(PedDetour::kCreateRwObject)};
  if (!Env().hooks->Install(site).ok()) {
    // The detour takes a null trampoline as nothing to call through, so a failed install must not
    // leave a value here.
    TrampolineSlot(PedDetour::kCreateRwObject) = nullptr;
    return false;
  }
  g_noBody.installed = true;
  return true;
}

bool UninstallPedNoBodyFix() {
  if (!g_noBody.installed) return true;
  // Still reached from the game: the detour keeps its trampoline, so entities still get their object.
  if (!Env().hooks->Unhook(TrampolineSlot(PedDetour::kCreateRwObject))) return false;
  TrampolineSlot(PedDetour::kCreateRwObject) = nullptr;
  g_noBody.installed = false;
  return true;
}

// The span covers the rows filled at the time of the call; a substitution added later needs a new
// call.
std::span<const ModelSubstitution> PedSubstitutions() { return {g_noBody.table.data(), g_noBody.count}; }

// The range test comes first because Tried does no check of its own; -1 answers false.
bool ModelRetried(int32_t model) { return model >= 0 && model < kModelIdCount && Tried(model); }

void ResetPedNoBodyForTest() {
  g_noBody = NoBodyState{};
  TrampolineSlot(PedDetour::kCreateRwObject) = nullptr;
  g_noteLog.Reset();
  g_substituteLog.Reset();
  g_bodilessLog.Reset();
}

}  // namespace qv::fixes::pedbody
