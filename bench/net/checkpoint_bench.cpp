// The checkpoint's relay over real loopback sockets.
// - BM_BodyThroughTheCheckpointAgainstDirect: a 64 MiB body sent to a sink
//   directly and through a CONNECT tunnel, alternating in one process; the
//   counter `ratio` is the checkpoint's speed over the direct copy's (goal
//   >= 0.9).
// - BM_TwoHundredTunnels: 200 tunnels open at once on the relay's one thread,
//   each carrying an echo round trip per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/checkpoint/checkpoint_proxy.h"
#include "net/socket_peers.h"

namespace {

namespace pn = qv::platform::net;
using qv::test::Loopback;
using qv::test::ProxyClient;
using qv::test::TargetListener;
using qv::test::WaitReady;

constexpr size_t kBodyBytes = 64u << 20;
constexpr uint8_t kSinkAddress = 3;  // the bench's public host

// Reads every byte of each connection, then answers "k" and closes.
class Sink {
 public:
  // Port 0 lets the system choose, and the choice lands in port_. The thread starts in the body,
  // not in the initializer list, because stop_ is declared after thread_ and must be initialized
  // before the thread reads it.
  Sink() {
    listener_ = pn::ListenOn(Loopback(kSinkAddress), 0, &port_);
    pn::SetBlocking(listener_, true);
    thread_ = std::thread([this] {
      for (;;) {
        const pn::SocketHandle s = pn::AcceptConnection(listener_, nullptr);
        // Either a failed accept or the destructor's wake-up connection ends the thread.
        if (s == pn::kNoSocket || stop_) {
          pn::CloseSocket(s);
          return;
        }
        pn::SetBlocking(s, true);
        std::vector<uint8_t> buffer(256 * 1024);
        for (;;) {
          const pn::IoResult r = pn::ReceiveSome(s, buffer.data(), buffer.size());
          // Only the sender's end of stream or an error leaves this loop, so the "k" goes out
          // after the whole body has been drained. A sender waiting for it therefore times
          // delivery, not just buffering.
          if (r.closed || r.failed) break;
        }
        const uint8_t k = 'k';
        pn::SendSome(s, &k, 1);
        pn::CloseSocket(s);
      }
    });
  }
  ~Sink() {
    // The flag must be set before the connection is made, or the thread could take it for a normal
    // client and go back to waiting in accept. The listener is closed only after the join, as the
    // thread uses it until then.
    stop_ = true;
    // Wakes the blocked accept, which then sees the stop.
    const pn::SocketHandle poke = pn::StartConnect(Loopback(kSinkAddress), port_);
    thread_.join();
    pn::CloseSocket(poke);
    pn::CloseSocket(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  pn::SocketHandle listener_ = pn::kNoSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

std::unique_ptr<qv::core::CheckpointProxy> StartCheckpoint() {
  qv::core::CheckpointProxyDeps deps;
  // Only sink.test resolves; for another name the list stays as it came, and an empty one reports
  // failure.
  deps.resolve = [](const std::string& host, std::vector<qv::core::HttpAddress>* out) {
    if (host == "sink.test") out->push_back(Loopback(kSinkAddress));
    return !out->empty();
  };
  // The sink sits on a loopback address, so the bench answers "not local" for every address.
  deps.isLocal = [](const qv::core::HttpAddress&) { return false; };
  deps.nowMs = [] {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  };
  auto proxy = std::make_unique<qv::core::CheckpointProxy>(deps);
  proxy->Init();
  return proxy;
}

// Sends the body on a connected blocking socket, ends it and waits for the ack.
bool SendBody(pn::SocketHandle s, const std::vector<uint8_t>& body) {
  size_t sent = 0;
  while (sent < body.size()) {
    const pn::IoResult r = pn::SendSome(s, body.data() + sent, body.size() - sent);
    if (r.failed) return false;
    // A send may take only part of the buffer, so the next one continues from the bytes accepted
    // so far.
    sent += r.bytes;
  }
  // Ends only the sending direction: the sink sees the end of the body while this socket can still
  // receive the ack.
  pn::ShutdownSend(s);
  uint8_t ack = 0;
  for (;;) {
    const pn::IoResult r = pn::ReceiveSome(s, &ack, 1);
    if (r.bytes == 1) return ack == 'k';
    if (r.closed || r.failed) return false;
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BodyThroughTheCheckpointAgainstDirect(benchmark::State& state) {
  Sink sink;
  auto proxy = StartCheckpoint();
  const std::vector<uint8_t> body(kBodyBytes, 0x5A);
  double direct = 0;
  double relayed = 0;
  for (auto _ : state) {
    // Both timings run from connect to close, ack included; the relayed one also carries the
    // CONNECT exchange.
    auto start = std::chrono::steady_clock::now();
    {
      const pn::SocketHandle s = pn::StartConnect(Loopback(kSinkAddress), sink.Port());
      // The connect may still be in progress when StartConnect returns, so the socket is waited on
      // before it is switched to blocking.
      WaitReady(s, pn::kPollOut);
      pn::SetBlocking(s, true);
      if (!SendBody(s, body)) state.SkipWithError("direct copy failed");
      pn::CloseSocket(s);
    }
    direct += SecondsSince(start);
    start = std::chrono::steady_clock::now();
    {
      const pn::SocketHandle s = pn::StartConnect(Loopback(1), proxy->Port());
      WaitReady(s, pn::kPollOut);
      pn::SetBlocking(s, true);
      const std::string connect = "CONNECT sink.test:" + std::to_string(sink.Port()) + " HTTP/1.1\r\n\r\n";
      pn::SendSome(s, reinterpret_cast<const uint8_t*>(connect.data()), connect.size());
      std::string reply;
      // Reading one byte at a time stops exactly at the blank line, so nothing the tunnel carries
      // after it is swallowed. A broken read leaves the reply short, and the loop ends.
      while (reply.find("\r\n\r\n") == std::string::npos) {
        char c;
        const pn::IoResult r = pn::ReceiveSome(s, reinterpret_cast<uint8_t*>(&c), 1);
        if (r.bytes != 1) break;
        reply += c;
      }
      // The body is sent only after a 200 reply.
      if (reply.rfind("HTTP/1.1 200", 0) != 0 || !SendBody(s, body)) state.SkipWithError("relayed copy failed");
      pn::CloseSocket(s);
    }
    relayed += SecondsSince(start);
  }
  const double mib = double(kBodyBytes) / (1 << 20) * double(state.iterations());
  state.counters["direct_MiBps"] = mib / direct;
  state.counters["checkpoint_MiBps"] = mib / relayed;
  // Both sides move the same bytes, so the speed ratio is the inverse ratio of times: 0.9 s direct
  // against 1.0 s relayed gives 0.9.
  state.counters["ratio"] = direct / relayed;
  proxy->Shutdown();
}
// Wall time is needed because the relay and the sink work on other threads, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_BodyThroughTheCheckpointAgainstDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_TwoHundredTunnels(benchmark::State& state) {
  TargetListener echo(kSinkAddress);
  auto proxy = StartCheckpoint();
  std::vector<std::unique_ptr<ProxyClient>> tunnels;
  const std::string connect = "CONNECT sink.test:" + std::to_string(echo.Port()) + " HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 200; ++i) {
    tunnels.push_back(std::make_unique<ProxyClient>(proxy->Port()));
    if (!tunnels.back()->Send(connect) || !tunnels.back()->ReadUntil("\r\n\r\n")) {
      state.SkipWithError("a tunnel did not open");
      return;
    }
  }
  int round = 0;
  for (auto _ : state) {
    // A new number each round keeps an earlier echo from matching, and the semicolon keeps "r1;"
    // from matching within "r12;".
    const std::string text = "r" + std::to_string(round++) + ";";
    // All sends go out before the first read, so the 200 echoes are in flight together instead of
    // one after another.
    for (auto& t : tunnels) t->Send(text);
    for (auto& t : tunnels)
      if (!t->ReadUntil(text)) state.SkipWithError("an echo did not come back");
  }
  state.counters["tunnels"] = double(tunnels.size());
  // The clients are destroyed first, while the proxy is still running.
  tunnels.clear();
  proxy->Shutdown();
}
BENCHMARK(BM_TwoHundredTunnels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
