#pragma once
// The network checkpoint: a forward proxy on 127.0.0.1 through which every
// connection for an address a server chose leaves the machine (the browser's
// pages and workers, WebSockets, WebRTC's TCP, radio streams, downloads). It
// resolves each name once, off the relay thread, refuses a target on the
// player's own machine or network, connects only to an address it checked,
// and relays bytes on one thread over non-blocking sockets.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log/line_sink.h"
#include "platform/http/http_get.h"

namespace qv::core {

struct CheckpointProxyDeps {
  LineSink* log = nullptr;
  // The player's allowed-host list (comma separated), read per request.
  std::function<std::string()> allowedHosts;
  // The system's resolver; called on a resolver thread, never the relay's.
  std::function<bool(const std::string& host, std::vector<HttpAddress>* out)> resolve;
  // The range table: true for an address of the player's machine or network.
  std::function<bool(const HttpAddress&)> isLocal;
  // A millisecond tick (wraps; compared by difference).
  std::function<uint32_t()> nowMs;
};

// The relay's bounds, each with why.
struct CheckpointLimits {
  // Clients at once: a page opens at most a few dozen; the rest is an attack.
  uint32_t maxClients = 256;
  // A request head must arrive within this (a slow client holds a slot).
  uint32_t headTimeoutMs = 10'000;
  // A connect that neither succeeds nor fails by then is answered 504.
  uint32_t connectTimeoutMs = 15'000;
  // A tunnel with no byte either way for this long is closed; a live page's
  // socket or a stream sends something much sooner.
  uint32_t idleTimeoutMs = 600'000;
  // Bytes held per direction of a tunnel: its memory, and enough for a
  // loopback relay at full speed.
  uint32_t bufferBytes = 64 * 1024;
  // Names resolved at once: each lookup may block its thread for seconds.
  uint32_t resolverThreads = 4;
  // Refusal lines: the first ones of a flood tell its story; then a sample.
  uint32_t refusalLinesFirst = 20;
  uint32_t refusalLinesEvery = 200;
};

class CheckpointProxy {
 public:
  static CheckpointProxy& Instance();
  explicit CheckpointProxy(CheckpointProxyDeps deps, CheckpointLimits limits = {});
  ~CheckpointProxy();
  CheckpointProxy(const CheckpointProxy&) = delete;
  CheckpointProxy& operator=(const CheckpointProxy&) = delete;

  // Listens on 127.0.0.1 at a port the system picks and starts the relay;
  // true when listening (again: true at once). One line either way.
  bool Init();
  // 0 while not listening.
  uint16_t Port() const { return port_.load(std::memory_order_acquire); }
  // Stops the relay and closes every connection.
  void Shutdown();
  // Has the relay look at its clock again (a test that moved it).
  void Wake();

  struct Shared;  // the relay's state, shared with the resolver threads

 private:
  void RelayLoop();

  CheckpointProxyDeps deps_;
  CheckpointLimits limits_;
  std::shared_ptr<Shared> shared_;
  std::thread relay_;
  std::atomic<uint16_t> port_{0};
};

// The process-wide checkpoint (start-up row) and the clients' view of it.
void InitNetworkCheckpoint();
void ShutdownNetworkCheckpoint();

}  // namespace qv::core
