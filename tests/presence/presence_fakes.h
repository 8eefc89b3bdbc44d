#pragma once
// A scripted chat-client pipe and a clock that only records sleeps.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/presence/discord_rpc.h"
#include "core/presence/discord_rpc_payload.h"
#include "support/fake_os.h"

namespace qv::test {

class FakePresencePipe : public qv::core::PresencePipe {
 public:
  std::set<int> listening;   // indices where a client answers the open
  bool answersReady = true;  // a READY frame follows the handshake
  bool failWrites = false;
  std::vector<int> openAttempts;
  std::vector<std::pair<int, std::vector<uint8_t>>> writes;  // pipe index, frame bytes
  std::deque<uint8_t> inbox;
  int closes = 0;

  bool Open(int index) override {
    openAttempts.push_back(index);
    if (!listening.count(index)) return false;
    open_ = index;
    inbox.clear();
    return true;
  }
  bool IsOpen() const override { return open_ >= 0; }
  void Close() override {
    if (open_ >= 0) ++closes;
    open_ = -1;
  }
  bool Write(const uint8_t* data, uint32_t size) override {
    if (open_ < 0 || failWrites) return false;
    writes.emplace_back(open_, std::vector<uint8_t>(data, data + size));
    if (size >= 4 && data[0] == qv::core::kPresenceHandshake && answersReady) Push(1, R"({"cmd":"DISPATCH","evt":"READY"})");
    return true;
  }
  bool Peek(uint32_t& available) override {
    if (open_ < 0) return false;
    available = static_cast<uint32_t>(inbox.size());
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) override {
    got = 0;
    if (open_ < 0) return false;
    while (got < size && !inbox.empty()) {
      buffer[got++] = inbox.front();
      inbox.pop_front();
    }
    return got > 0;
  }
  void Push(uint32_t opcode, const std::string& payload) {
    const std::vector<uint8_t> f = qv::core::BuildPresenceFrame(opcode, payload);
    inbox.insert(inbox.end(), f.begin(), f.end());
  }
  int OpenIndex() const { return open_; }

 private:
  int open_ = -1;
};

// The worker's clock and sleeps: FakeOs, with the ids the tests expect.
inline void SetPresenceClock(FakeOs& os) {
  os.unixTime = 1700000000;
  os.tick = 4242;
  os.pid = 777;
}

// Frame bytes split back into opcode and payload text.
inline std::pair<uint32_t, std::string> SplitFrame(const std::vector<uint8_t>& f) {
  if (f.size() < 8) return {~0u, {}};
  const uint32_t op = f[0] | (f[1] << 8) | (f[2] << 16) | (static_cast<uint32_t>(f[3]) << 24);
  const uint32_t len = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24);
  if (len != f.size() - 8) return {~0u, "<bad length>"};
  return {op, std::string(f.begin() + 8, f.end())};
}

}  // namespace qv::test
