/*
 * Allocates the actor records on first use and hands them out by id. Each record is constructed in
 * place on one raw block, and GetOrCreateActor goes through GetActorTable, so callers need no
 * set-up call.
 */
#include "world/actors/actor_table.h"

#include <cstring>
#include <new>

namespace qv::gta {

ActorManager& ActorManager::Instance() {
  static ActorManager manager;
  return manager;
}

ActorState* GetActorTable() {
  ActorManager& m = ActorManager::Instance();
  if (m.table == nullptr) {
    void* block = ::operator new(sizeof(ActorState) * kActorTableSize);
    std::memset(block, 0, sizeof(ActorState) * kActorTableSize);
    auto* records = static_cast<ActorState*>(block);
    for (uint32_t i = 0; i < kActorTableSize; ++i) new (&records[i]) ActorState();
    m.table = records;
  }
  return m.table;
}

ActorState& GetOrCreateActor(uint16_t id) {
  ActorState& record = GetActorTable()[id];
  if (!record.inUse) {
    // Resetting comes before marking, because the reset also clears inUse.
    record = ActorState();
    record.id = id;
    ActorManager::Instance().MarkInUse(id);
  }
  return record;
}

}  // namespace qv::gta
