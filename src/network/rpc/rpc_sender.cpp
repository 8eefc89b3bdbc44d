#include "network/rpc/rpc_sender.h"

#include <cstdio>
#include <utility>

#include "core/log/log.h"
#include "wire/protocol.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/thread_slot.h"

namespace qv::network {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {
// Held as command + 1, so a thread that never set it reads -1.
platform::ThreadSlot gSendCommand;
}  // namespace

int CurrentSendCommand() { return static_cast<int>(gSendCommand.Get()) - 1; }
void SetCurrentSendCommand(int command) { gSendCommand.Set(static_cast<uintptr_t>(command + 1)); }

namespace {

// RakNet's HIGH_PRIORITY, RELIABLE_ORDERED, ordering channel 0, no time-stamp shift.
constexpr int32_t kPriority = 1;
constexpr int32_t kReliability = 9;
constexpr int8_t kOrderingChannel = 0;
constexpr bool kShiftTimestamp = false;

constexpr uint32_t kStatsRoundMs = 1000;
constexpr uint32_t kRateWarnAt = 150;
constexpr uint32_t kBacklogCheckMs = 3000;
constexpr uint32_t kBacklogWarnAt = 800;
// RakNet's statistics record: four send-buffer counters (one per priority)
// first, the resend counter at byte 84.
constexpr uint32_t kStatsSendBufferCounters = 4;
constexpr uint32_t kStatsResentOffset = 84;

constexpr uint8_t kClientEventsRpc = static_cast<uint8_t>(CustomRpc::ClientEvents);

bool HandshakeAllows(int id) { return SendableBeforeHandshake(id) || HandshakeAccepted.load(std::memory_order_acquire); }

void FormatTop(char (&out)[48], const SendStatEntry* e) {
  out[0] = '\0';
  if (e == nullptr) return;
  const int id = static_cast<int>(e->key >> 16);
  const uint32_t command = e->key & 0xFFFFu;
  if (command == 0xFFFFu) std::snprintf(out, sizeof out, "  rpc %d = %u", id, e->count);
  else std::snprintf(out, sizeof out, "  rpc %d/cmd %d = %u", id, static_cast<int>(command), e->count);
}

}  // namespace

RpcSender::RpcSender(const RpcSenderDeps& deps) : deps_(deps) {
  for (SendStatEntry& e : stats_) e = {kFreeStatKey, 0};
}

void RpcSender::Count(int id) {
  ++secondTotal_;
  const uint32_t key = (static_cast<uint32_t>(id) << 16) | (static_cast<uint32_t>(CurrentSendCommand()) & 0xFFFFu);
  for (SendStatEntry& e : stats_) {
    if (e.key == key) {
      ++e.count;
      return;
    }
    if (e.key == kFreeStatKey) {
      e = {key, 1};
      return;
    }
  }
}

bool RpcSender::Transmit(int id, RakNet::BitStream* payload) {
  Count(id);
  return deps_.link->Rpc(static_cast<uint8_t>(id), payload, kPriority, kReliability, kOrderingChannel,
                         kShiftTimestamp);
}

bool RpcSender::SendRpcNow(int id, RakNet::BitStream* payload) {
  if (!deps_.link->HasClient()) return false;
  if (!HandshakeAllows(id)) return false;
  return Transmit(id, payload);
}

bool RpcSender::SendRpc(int id, RakNet::BitStream* payload) {
  const uint32_t gameThread = gameThreadId_.load(std::memory_order_acquire);
  const uint32_t self = deps_.threadId();
  // Until the first frame names the game thread, nobody may drive RakNet.
  if (gameThread != 0 && self == gameThread) return SendRpcNow(id, payload);
  // No client yet: the send fails now rather than being queued and dropped unseen.
  if (gameThread == 0 && !deps_.link->HasClient()) return false;

  if (!HandshakeAllows(id)) return false;
  DeferredRpc entry{id, {}, 0};
  if (payload != nullptr) {
    entry.bitCount = static_cast<int>(payload->GetNumberOfBitsUsed());
    const unsigned char* data = payload->GetData();
    if (data != nullptr) entry.bytes.assign(data, data + payload->GetNumberOfBytesUsed());
  }
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (queue_.size() < kDeferredQueueMax) {
    queue_.push_back(std::move(entry));
    lock.unlock();
    if (!deferralLogged_.exchange(true)) {
      LogF(kLogInf,
           "sdk: RPC %d prislo z vlakna %lu, ne z herniho (%lu) - odkladam ho na nejblizsi snimek. Do RakNetu smi "
           "jen herni vlakno.",
           id, static_cast<unsigned long>(self), static_cast<unsigned long>(gameThread));
    }
    return true;
  }
  if (!queueFullLogged_.exchange(true)) {
    LogF(kLogWrn,
         "sdk: fronta odlozenych RPC je plna - herni vlakno ji neodebira. Dalsi zpravy z cizich vlaken se "
         "zahazuji.");
  }
  return false;
}

void RpcSender::FlushDeferredSends() {
  gameThreadId_.store(deps_.threadId(), std::memory_order_release);
  LogSendStats();

  std::deque<DeferredRpc> local;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.empty()) return;
    local.swap(queue_);
  }
  for (const DeferredRpc& entry : local) {
    RakNet::BitStream stream;
    if (entry.bitCount > 0) stream.WriteBits(entry.bytes.data(), static_cast<uint32_t>(entry.bitCount), false);
    // Refused since it was queued (client gone, handshake withdrawn): dropped.
    if (!deps_.link->HasClient() || !HandshakeAllows(entry.rpcId)) continue;
    Transmit(entry.rpcId, &stream);
  }
}

void RpcSender::LogSendStats() {
  const uint32_t now = deps_.tickMs();
  if (!statsStarted_) {
    statsStarted_ = true;
    lastStatsTick_ = now;
    return;
  }
  if (now - lastStatsTick_ < kStatsRoundMs) return;

  if (secondTotal_ >= kRateWarnAt) {
    const SendStatEntry* top[3] = {nullptr, nullptr, nullptr};
    for (const SendStatEntry& e : stats_) {
      if (e.key == kFreeStatKey) break;
      if (top[0] == nullptr || e.count > top[0]->count) {
        top[2] = top[1];
        top[1] = top[0];
        top[0] = &e;
      } else if (top[1] == nullptr || e.count > top[1]->count) {
        top[2] = top[1];
        top[1] = &e;
      } else if (top[2] == nullptr || e.count > top[2]->count) {
        top[2] = &e;
      }
    }
    char text[3][48];
    for (int i = 0; i < 3; ++i) FormatTop(text[i], top[i]);
    LogF(kLogWrn, "sdk: ZA POSLEDNI SEKUNDU ODESLANO %u zprav (strop pro varovani %u). Nejcastejsi:%s%s%s",
         secondTotal_, kRateWarnAt, text[0], text[1], text[2]);
  }
  secondTotal_ = 0;
  lastStatsTick_ = now;
  for (SendStatEntry& e : stats_) e = {kFreeStatKey, 0};

  if (now - lastBacklogTick_ < kBacklogCheckMs || !deps_.link->HasClient() ||
      !HandshakeAccepted.load(std::memory_order_acquire)) {
    return;
  }
  lastBacklogTick_ = now;
  uint32_t waiting = 0;
  uint32_t resent = 0;
  const bool ok = platform::RunGuarded([&] {
    if (!deps_.link->IsConnected()) return;
    const uint32_t record = deps_.link->StatisticsAddress();
    if (record == 0) return;
    uint32_t counters[kStatsSendBufferCounters] = {};
    if (!platform::Mem().Read(record, counters, sizeof counters)) return;
    for (uint32_t c : counters) waiting += c;
    platform::Mem().ReadValue(record + kStatsResentOffset, resent);
  });
  if (!ok) waiting = 0;
  if (waiting >= kBacklogWarnAt) {
    LogF(kLogWrn,
         "sdk: v odchozi fronte RakNetu ceka %u zprav (preposlano celkem %u). Server v tomhle stavu hlasi "
         "messageholelimit.",
         waiting, resent);
  }
}

bool RpcSender::SendChannelRpc(uint8_t event, RakNet::BitStream* payload) {
  RakNet::BitStream stream;
  stream.Write(event);
  if (payload != nullptr && payload->GetData() != nullptr) {
    stream.Write(reinterpret_cast<const char*>(payload->GetData()), payload->GetNumberOfBytesUsed());
  }
  SetCurrentSendCommand(event);
  const bool sent = SendRpc(kClientEventsRpc, &stream);
  SetCurrentSendCommand(-1);
  return sent;
}

size_t RpcSender::QueuedCount() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

bool SendRpc(int id, RakNet::BitStream* payload) { return RpcSender::Instance().SendRpc(id, payload); }
bool SendRpcNow(int id, RakNet::BitStream* payload) { return RpcSender::Instance().SendRpcNow(id, payload); }
void FlushDeferredSends() { RpcSender::Instance().FlushDeferredSends(); }
bool SendChannelRpc(uint8_t event, RakNet::BitStream* payload) {
  return RpcSender::Instance().SendChannelRpc(event, payload);
}

}  // namespace qv::network
