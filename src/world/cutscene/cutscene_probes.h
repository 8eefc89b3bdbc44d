#pragma once
// The diagnostic probes of a playing scene: each examines the cast, above all
// the player's assembled body, against the stock art and the other cast
// members drawn in the same frame, and only logs. Each runs under the fault
// guard; a fault writes the probe's own warning and the scene keeps playing.
#include <cstdint>
#include <string>

namespace qv::gta {

class CutsceneManager;

// The body: the first live cutscene object whose model is `bodySlot` or 1.
struct ProbeContext {
  int32_t bodySlot = -1;
};

void ProbeInstanceState(const ProbeContext& ctx);
void ProbeAnimationReach(const ProbeContext& ctx);
void ProbeSkinHeaders(const ProbeContext& ctx);
void ProbePieceBones(const ProbeContext& ctx);
// Returns the live cast count it saw (the actor filters are applied with it).
int32_t ProbeCastInventory(const ProbeContext& ctx, const char* label);
void ProbeMergedSkin(const ProbeContext& ctx);
void ProbeHardwareSkin(const ProbeContext& ctx);
void ProbeInWorldBody(const ProbeContext& ctx);
void ProbeHandSkinning(const ProbeContext& ctx);

}  // namespace qv::gta
