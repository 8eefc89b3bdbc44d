#pragma once
// The per-instance clone an entity is bound to, for the observers that rewrite
// SA:MP's creation messages: by default AssetManager::LookupBoundClone over
// the asset manager's bindings; tests bind a scripted row.
#include <cstdint>

namespace qv::assets {

enum class CloneBinding : uint8_t {
  PlayerSkin,  // SkinBindings, outfit clones taken as they are
  Object,      // ObjectBindings, no outfit set
};

struct CloneLookup {
  // The clone's model id, or 0 when the entity has none (or its art is gone).
  int32_t (*lookupBoundClone)(CloneBinding binding, uint16_t entityId);
};

const CloneLookup& CurrentCloneLookup();
// Binds a row (nullptr: back to the default); returns the previous one.
const CloneLookup* BindCloneLookup(const CloneLookup* lookup);

}  // namespace qv::assets
