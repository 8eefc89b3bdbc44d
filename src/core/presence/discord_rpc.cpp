/*
 * Keeps the chat client's presence in step with the server's texts. Callers only change the
 * settings or texts and set the dirty flag; a single worker thread does the pipe work. Each of its
 * passes connects if needed, discards replies and sends the texts when dirty, then waits for the
 * next change. The mutex covers the two texts, while the flags and start time are atomics.
 */
#include "core/presence/discord_rpc.h"

#include <thread>
#include <utility>
#include <vector>

#include "core/presence/discord_rpc_payload.h"

namespace qv::core {
namespace {

constexpr uint32_t kRetryRestMs = 3000;
constexpr int kReadyChecks = 40;
constexpr uint32_t kReadyCheckMs = 50;
constexpr int kWaitSlices = 10;
constexpr uint32_t kWaitSliceMs = 200;

}  // namespace

DiscordRpc::DiscordRpc(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.spawn)
    deps_.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

void DiscordRpc::Log(LogLevel level, const std::string& line) {
  if (deps_.log != nullptr) deps_.log->Line(level, line);
}

void DiscordRpc::StartWorker() {
  bool expected = false;
  // The exchange lets one caller win, so repeated enabling starts no second worker. The task holds
  // a bare this, so the object must outlive it.
  if (workerStarted.compare_exchange_strong(expected, true)) deps_.spawn([this] { Worker(); });
}

void DiscordRpc::Configure(bool enable, const std::string& clientIdSetting) {
  clientId = clientIdSetting;
  if (!enable || clientId.empty()) {
    Log(kLogInf, "DiscordRpc: disabled (discord_enable=0 or no discord_client_id)");
    return;
  }
  const bool was = enabled.exchange(true);
  dirty.store(true);
  StartWorker();
  if (!was) Log(kLogInf, "DiscordRpc: enabled at runtime");
}

void DiscordRpc::SetEnabled(bool on) {
  if (on && clientId.empty()) {
    Log(kLogWrn, "DiscordRpc: cannot enable - no discord_client_id configured");
    return;
  }
  const bool was = enabled.exchange(on);
  dirty.store(true);
  if (on) StartWorker();
  if (was != on) Log(kLogInf, on ? "DiscordRpc: enabled at runtime" : "DiscordRpc: disabled at runtime");
}

void DiscordRpc::ApplyPresence(const std::string& newDetails, const std::string& newState, int32_t partyCurrent,
                               int32_t partyMax) {
  // Formatting happens before the lock is taken, and dirty is set only after both texts are
  // stored, so a worker that sees the flag copies the new pair.
  std::string full = FormatPresenceState(newState, partyCurrent, partyMax);
  {
    std::lock_guard<std::mutex> g(lock);
    details = newDetails;
    state = std::move(full);
  }
  dirty.store(true);
}

void DiscordRpc::Worker() {
  startTime.store(deps_.os->UnixTime());
  while (!stopRequested.load()) {
    // Taken before the pass, so a switch made during the pass ends the following wait at once.
    const bool enabledAtStart = enabled.load();
    if (RunPass()) Wait(enabledAtStart);
  }
  // The pipe closes before workerStarted clears, so a worker started after that does not share it
  // with this one.
  deps_.pipe->Close();
  workerStarted.store(false);
}

bool DiscordRpc::RunPass() {
  PresencePipe& pipe = *deps_.pipe;
  if (enabled.load()) {
    if (!pipe.IsOpen()) {
      if (!Connect()) {
        // No client running is the usual case: rest quietly and try again.
        deps_.os->SleepMs(kRetryRestMs);
        return false;
      }
      startTime.store(deps_.os->UnixTime());
      // A new connection has been sent no activity yet, so the current texts must go out even if
      // they have not changed.
      dirty.store(true);
    }
    Drain();
    // The flag is cleared before sending: a text that arrives during the write sets it again and
    // goes out on a later pass. After a failed write it is set again so the texts are not lost.
    if (dirty.exchange(false) && !SendActivity()) {
      pipe.Close();
      dirty.store(true);
      Log(kLogWrn, "DiscordRpc: pipe write failed - reconnecting");
    }
  } else if (pipe.IsOpen()) {
    pipe.Close();
    dirty.store(false);
    Log(kLogInf, "DiscordRpc: presence cleared (disabled)");
  }
  return true;
}

void DiscordRpc::Wait(bool enabledAtStart) {
  // Rests at most 10 x 200 ms = 2 s, and notices a new text, a switch or a stop within about one
  // 200 ms slice.
  for (int i = 0; i < kWaitSlices; ++i) {
    if (stopRequested.load() || dirty.load() || enabled.load() != enabledAtStart) return;
    deps_.os->SleepMs(kWaitSliceMs);
  }
}

bool DiscordRpc::Connect() {
  PresencePipe& pipe = *deps_.pipe;
  const std::string handshake = BuildHandshakePayload(clientId);
  // Tries pipe numbers 0 to 9 in turn. One that opens and takes the handshake gets 40 x 50 ms = 2
  // s to answer; without a reply it is closed before the next number is tried.
  for (int n = 0; n < kPresencePipeCount; ++n) {
    if (!pipe.Open(n)) continue;
    if (WriteFrame(kPresenceHandshake, handshake)) {
      for (int check = 0; check < kReadyChecks; ++check) {
        uint32_t available = 0;
        if (!pipe.Peek(available)) break;
        // A complete header waiting counts as the answer; Drain then discards the frame.
        if (available >= kPresenceHeaderBytes) {
          Drain();
          Log(kLogInf, "DiscordRpc: connected (READY received)");
          return true;
        }
        deps_.os->SleepMs(kReadyCheckMs);
      }
    }
    pipe.Close();
  }
  return false;
}

bool DiscordRpc::WriteFrame(uint32_t opcode, const std::string& payload) {
  if (!deps_.pipe->IsOpen()) return false;
  const std::vector<uint8_t> frame = BuildPresenceFrame(opcode, payload);
  return deps_.pipe->Write(frame.data(), static_cast<uint32_t>(frame.size()));
}

void DiscordRpc::Drain() {
  PresencePipe& pipe = *deps_.pipe;
  uint8_t scratch[4096];
  uint32_t available = 0;
  // Peek comes first, so a header is read only once all its bytes have arrived.
  while (pipe.Peek(available) && available >= kPresenceHeaderBytes) {
    uint8_t header[kPresenceHeaderBytes];
    uint32_t got = 0;
    if (!pipe.Read(header, sizeof header, got) || got != sizeof header) return;
    // The payload length is little-endian in bytes 4 to 7: 10 02 00 00 in hex means 0x210, or 528
    // bytes.
    const uint32_t length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                            (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
    uint32_t remaining = length < kPresenceDrainLimit ? length : kPresenceDrainLimit;
    while (remaining > 0) {
      const uint32_t want = remaining < sizeof scratch ? remaining : static_cast<uint32_t>(sizeof scratch);
      if (!pipe.Read(scratch, want, got) || got == 0) return;
      // A read may return less than asked, so the loop counts what came; the clamp keeps the
      // unsigned count from wrapping below zero.
      remaining -= got < remaining ? got : remaining;
    }
  }
}

bool DiscordRpc::SendActivity() {
  std::string d, s;
  {
    // The texts are copied so the lock is free again before the pipe write, and ApplyPresence
    // never waits on the pipe.
    std::lock_guard<std::mutex> g(lock);
    d = details;
    s = state;
  }
  const std::string payload = BuildActivityPayload(deps_.os->TickCount(), deps_.os->ProcessId(), d, s,
                                                   startTime.load());
  return WriteFrame(kPresenceFrame, payload);
}

}  // namespace qv::core
