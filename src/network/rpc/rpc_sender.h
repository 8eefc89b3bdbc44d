#pragma once
// The one way out for every message to the server. RakNet may only be driven
// from the game thread: a send from any other thread (or before the first
// frame told us which thread that is) is copied into a bounded queue that the
// frame stage FlushDeferredSends drains in order.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "network/rpc/rak_send_link.h"

namespace RakNet {
class BitStream;
}

namespace qv::network {

// The command byte being sent by a framing sender on this thread, -1 when none;
// it only feeds the statistics. Set it around the SendRpc call and put -1 back
// after.
int CurrentSendCommand();
void SetCurrentSendCommand(int command);

struct SendStatEntry {
  uint32_t key;    // (id << 16) | (command & 0xFFFF); kFreeStatKey when free
  uint32_t count;
};
inline constexpr uint32_t kFreeStatKey = 0xFFFFFFFFu;
inline constexpr size_t kSendStatEntries = 24;
inline constexpr size_t kDeferredQueueMax = 512;

struct DeferredRpc {
  int rpcId;
  std::vector<uint8_t> bytes;  // (bitCount + 7) / 8
  int bitCount;
};

struct RpcSenderDeps {
  RakSendLink* link;
  uint32_t (*tickMs)();
  uint32_t (*threadId)();
};
const RpcSenderDeps& ProductionRpcSenderDeps();

class RpcSender {
 public:
  static RpcSender& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit RpcSender(const RpcSenderDeps& deps);
  RpcSender(const RpcSender&) = delete;
  RpcSender& operator=(const RpcSender&) = delete;

  // Any thread. True: sent, or queued for the next frame.
  bool SendRpc(int id, RakNet::BitStream* payload);
  // Game thread. RakNet's own result; false without a client and for a
  // private id before the handshake.
  bool SendRpcNow(int id, RakNet::BitStream* payload);
  // Frame stage: records the game thread, runs LogSendStats, sends the queue.
  void FlushDeferredSends();
  // The per-second rate warning and the RakNet backlog warning.
  void LogSendStats();
  // One client event on RPC 206: the event byte, then the payload's bytes.
  bool SendChannelRpc(uint8_t event, RakNet::BitStream* payload);

  size_t QueuedCount();
  const SendStatEntry* Stats() const { return stats_; }
  uint32_t SecondTotal() const { return secondTotal_; }

 private:
  void Count(int id);
  bool Transmit(int id, RakNet::BitStream* payload);

  const RpcSenderDeps& deps_;
  std::atomic<uint32_t> gameThreadId_{0};  // 0 until the first frame
  SendStatEntry stats_[kSendStatEntries];
  uint32_t secondTotal_ = 0;
  bool statsStarted_ = false;
  uint32_t lastStatsTick_ = 0;
  uint32_t lastBacklogTick_ = 0;
  std::mutex queueMutex_;
  std::deque<DeferredRpc> queue_;
  std::atomic<bool> deferralLogged_{false};
  std::atomic<bool> queueFullLogged_{false};
};

// Through RpcSender::Instance().
bool SendRpc(int id, RakNet::BitStream* payload);
bool SendRpcNow(int id, RakNet::BitStream* payload);
void FlushDeferredSends();
bool SendChannelRpc(uint8_t event, RakNet::BitStream* payload);

}  // namespace qv::network
